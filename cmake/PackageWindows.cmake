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

# The installer: `cmake --build --preset windows --target drelvik-setup` makes
# drelvik-<version>-win64-setup.exe in package/ with NSIS (Debian's nsis, 64-bit stubs) from
# ui/windows/drelvik-setup.nsi, holding the same stripped programs and README as the zip.
find_program(DRELVIK_MAKENSIS makensis)
if(DRELVIK_MAKENSIS)
  set(setup_files ${PROJECT_BINARY_DIR}/installer/files)
  set(setup_exe ${PROJECT_BINARY_DIR}/package/drelvik-${PROJECT_VERSION}-win64-setup.exe)
  set(setup_script ${PROJECT_SOURCE_DIR}/ui/windows/drelvik-setup.nsi)
  add_custom_command(
    OUTPUT ${setup_exe}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${setup_files} ${PROJECT_BINARY_DIR}/package
    COMMAND ${CMAKE_STRIP} -o ${setup_files}/drelvik.exe $<TARGET_FILE:drelvik>
    COMMAND ${CMAKE_STRIP} -o ${setup_files}/drelvik-cli.exe $<TARGET_FILE:drelvik-cli>
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_BINARY_DIR}/package/README.txt ${setup_files}
    COMMAND ${DRELVIK_MAKENSIS} -V2 -NOCD -DVERSION=${PROJECT_VERSION} -DFILES=${setup_files}
            -DICON=${PROJECT_SOURCE_DIR}/ui/windows/drelvik.ico -DOUTFILE=${setup_exe}
            ${setup_script}
    DEPENDS drelvik drelvik-cli ${setup_script} ${PROJECT_BINARY_DIR}/package/README.txt
            ${PROJECT_SOURCE_DIR}/ui/windows/drelvik.ico
    COMMENT "Packing ${setup_exe}"
    VERBATIM)
  add_custom_target(drelvik-setup DEPENDS ${setup_exe})
endif()
