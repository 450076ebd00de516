# The Debian packages: the target `deb` (or `cpack -G DEB` after a build) makes one
# package per install component in the build folder, named <package>_<version>_<arch>.deb:
#   drelvik          (component drelvik) both programs, the icons, the desktop entry, the
#                    file type and the manual pages;
#   drelvik-dev      (component dev) the engine as a static library, its headers and the
#                    CMake package Drelvik;
#   python3-drelvik  (component python) the Python module, for Debian's Python 3; made
#                    only when the build installs a python component.
# Dependencies on shared libraries are computed by dpkg-shlibdeps (dpkg-dev); the Python
# module's on the interpreter from the version of Debian's python3 at configure time.
include_guard(GLOBAL)

get_cmake_property(drelvik_install_components COMPONENTS)
set(DRELVIK_DEBIAN_COMPONENTS drelvik dev)
if(python IN_LIST drelvik_install_components)
  list(APPEND DRELVIK_DEBIAN_COMPONENTS python)
endif()

set(CPACK_PACKAGE_NAME drelvik)
set(CPACK_PACKAGE_VENDOR Drelvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
# Each package's description starts with its own summary line; without a summary of the
# project's, CPack adds none in front of them.
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${DRELVIK_DEBIAN_COMPONENTS})
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Drelvik developers")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The packages name the files they install, not every folder above them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DRELVIK_PACKAGE_NAME drelvik)
set(CPACK_DEBIAN_DRELVIK_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_DRELVIK_DESCRIPTION
    "take apart BABE flash and loader files\n\
Drelvik reads the BABE header of a flash file and reports it. It lays a flash\n\
file's blocks out by load address into one raw image, 0xFF in the holes, or\n\
splits a loader file into its prologue and payload. It comes as a window\n\
(drelvik) and as a command line tool for scripts (drelvik-cli).")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME drelvik-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "take apart BABE flash and loader files - C++ library\n\
The engine of Drelvik for C++ programs: it reads the BABE header of a flash\n\
file, lays a flash file's blocks out by load address into an image, or splits a\n\
loader file into its prologue and payload, reporting each step to a log.\n\
This package holds the static library, its C++20 headers and the CMake package:\n\
find_package(Drelvik) gives the target Drelvik::core.")

if(python IN_LIST DRELVIK_DEBIAN_COMPONENTS)
  # The module is built for one Python version; Debian's python3 at configure time
  # names it, and the package asks for that version and no later one.
  set(DRELVIK_DEBIAN_PYTHON3 /usr/bin/python3 CACHE FILEPATH
      "Debian's Python 3, whose version the python3-drelvik package depends on")
  execute_process(
    COMMAND ${DRELVIK_DEBIAN_PYTHON3} -c
            "import sys; print('%d;%d' % sys.version_info[:2])"
    OUTPUT_VARIABLE drelvik_python3_version
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE drelvik_python3_status)
  if(NOT drelvik_python3_status EQUAL 0 OR NOT drelvik_python3_version MATCHES "^3;[0-9]+$")
    message(FATAL_ERROR "python3-drelvik: no version from ${DRELVIK_DEBIAN_PYTHON3} "
                        "(${drelvik_python3_status}): '${drelvik_python3_version}'")
  endif()
  list(GET drelvik_python3_version 1 drelvik_python3_minor)
  math(EXPR drelvik_python3_next "${drelvik_python3_minor} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-drelvik)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= 3.${drelvik_python3_minor}), python3 (<< 3.${drelvik_python3_next})")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION
      "take apart BABE flash and loader files - Python 3 module\n\
The engine of Drelvik as the Python 3 module drelvik: it reads the BABE header\n\
of a flash file, lays a flash file's blocks out by load address into an image,\n\
or splits a loader file into its prologue and payload.")
endif()

include(CPack)

# Packing builds what is installed, not every test and benchmark program first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
list(JOIN DRELVIK_DEBIAN_COMPONENTS ", " drelvik_debian_components_text)
add_custom_target(deb
  COMMAND ${CMAKE_CPACK_COMMAND} -G DEB
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  COMMENT "Packing the components ${drelvik_debian_components_text} as .deb files"
  VERBATIM)
add_dependencies(deb drelvik-cli drelvik_core)
if(TARGET drelvik)
  add_dependencies(deb drelvik)
endif()
# The Python module: the libraries built in python/.
get_property(drelvik_subdirectories DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
if(python IN_LIST DRELVIK_DEBIAN_COMPONENTS
   AND ${PROJECT_SOURCE_DIR}/python IN_LIST drelvik_subdirectories)
  get_property(drelvik_python_targets DIRECTORY ${PROJECT_SOURCE_DIR}/python
               PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS drelvik_python_targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(MODULE|SHARED)_LIBRARY$")
      add_dependencies(deb ${target})
    endif()
  endforeach()
endif()
