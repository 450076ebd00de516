# One interface target that carries the project's warning flags.
add_library(drelvik_warnings INTERFACE)
if(MSVC)
  target_compile_options(drelvik_warnings INTERFACE /W4 $<$<BOOL:${DRELVIK_WERROR}>:/WX>)
else()
  target_compile_options(drelvik_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wconversion -Wshadow
    $<$<BOOL:${DRELVIK_WERROR}>:-Werror>)
endif()
