# One interface target that carries the project's warning flags. Warnings become errors
# with CMake's own CMAKE_COMPILE_WARNING_AS_ERROR (on in the ci, windows and web presets).
add_library(drelvik_warnings INTERFACE)
if(MSVC)
  target_compile_options(drelvik_warnings INTERFACE /W4)
else()
  target_compile_options(drelvik_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
    -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual -Wimplicit-fallthrough)
endif()
