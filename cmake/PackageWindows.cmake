# The portable Windows package: `cpack` in the windows build makes
# drelvik-<version>-win64.zip with drelvik.exe, drelvik-cli.exe and a short README in one
# folder. Both programs are static and need no DLLs beyond the system's; the zip gets
# them stripped (the build's own copies keep their symbols for debugging under Wine).
install(TARGETS drelvik drelvik-cli RUNTIME DESTINATION . COMPONENT portable)
configure_file(${CMAKE_CURRENT_LIST_DIR}/../docs/windows-package-readme.txt.in
               ${PROJECT_BINARY_DIR}/package/README.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/package/README.txt DESTINATION . COMPONENT portable)

set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_NAME drelvik)
set(CPACK_PACKAGE_VENDOR Drelvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME drelvik-${PROJECT_VERSION}-win64)
# Only the portable set: not the other install rules' layout (bin/), nor the test libraries'.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL portable)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/package)
include(CPack)
