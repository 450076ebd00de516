# The Debian package: the target `deb` (or `cpack -G DEB` after a build) makes
# drelvik_<version>_<arch>.deb in the build folder from the install rules: both
# programs, the icons, the desktop entry, the file type and the manual pages. Its
# dependencies are computed from the programs' libraries by dpkg-shlibdeps (dpkg-dev).
set(CPACK_PACKAGE_NAME drelvik)
set(CPACK_PACKAGE_VENDOR Drelvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "take apart BABE flash and loader files")
set(CPACK_PACKAGE_DESCRIPTION
    "Drelvik reads the BABE header of a flash file and reports it. It lays a flash\n\
file's blocks out by load address into one raw image, 0xFF in the holes, or\n\
splits a loader file into its prologue and payload. It comes as a window\n\
(drelvik) and as a command line tool for scripts (drelvik-cli).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Drelvik developers")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package names the files it installs, not every folder above them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

# Packing builds what is installed, not every test and benchmark program first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
add_custom_target(deb
  COMMAND ${CMAKE_CPACK_COMMAND} -G DEB
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  COMMENT "Packing drelvik_${CPACK_PACKAGE_VERSION}_*.deb"
  VERBATIM)
add_dependencies(deb drelvik-cli)
if(TARGET drelvik)
  add_dependencies(deb drelvik)
endif()
