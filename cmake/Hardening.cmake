# One interface target that carries the hardening Debian gives its own packages'
# programs, for the shipped programs (drelvik, drelvik-cli) and the engine they link:
# stack protector, stack-clash probes, control-flow protection, position-independent
# executables, read-only relocations bound at start-up, and glibc's checked string and
# memory functions (_FORTIFY_SOURCE=3) in the optimised builds without sanitizers.
# Windows (mingw-w64): the stack protector, its runtime (libssp) linked in statically,
# and the PE flags asked for by name rather than left to the linker's defaults: ASLR
# with a 64-bit (high-entropy) address space, and DEP. The browser build has none.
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
if(MINGW)
  target_compile_options(drelvik_hardening INTERFACE -fstack-protector-strong)
  # -static (the toolchain's) makes the driver's -lssp the static libssp.a: no DLL.
  target_link_options(drelvik_hardening INTERFACE -fstack-protector-strong
                      "LINKER:--dynamicbase,--high-entropy-va,--nxcompat")
endif()
