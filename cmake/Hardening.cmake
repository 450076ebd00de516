# One interface target that carries the hardening Debian gives its own packages'
# programs, for the shipped programs (drelvik, drelvik-cli) and the engine they link:
# stack protector, stack-clash probes, control-flow protection, position-independent
# executables, read-only relocations bound at start-up, and glibc's checked string and
# memory functions (_FORTIFY_SOURCE=3) in the optimised builds without sanitizers.
# Linux only: the browser build has none of these, and the Windows build relies on what
# the mingw-w64 linker gives every program (ASLR, DEP).
add_library(drelvik_hardening INTERFACE)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set_property(TARGET drelvik_hardening PROPERTY INTERFACE_POSITION_INDEPENDENT_CODE ON)
  target_compile_options(drelvik_hardening INTERFACE
    -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  # Fortify needs the optimiser, and the sanitizers check the same calls their own way.
  if(NOT DRELVIK_SANITIZE)
    target_compile_options(drelvik_hardening INTERFACE
      $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3>)
  endif()
  target_link_options(drelvik_hardening INTERFACE "LINKER:-z,relro,-z,now")
endif()
