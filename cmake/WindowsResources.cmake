# The window's Windows resources (icon, version block, manifest) for a target.
#
#   include(${PROJECT_SOURCE_DIR}/cmake/WindowsResources.cmake)
#   drelvik_add_windows_resources(drelvik)
#
# MinGW: windres compiles ui/windows/drelvik.rc, manifest included. MSVC: rc.exe
# compiles it without the manifest, which the linker embeds from the .manifest
# source instead, so that there is only one. The manifest is written from
# drelvik.manifest.in with the project's version.
function(drelvik_add_windows_resources target)
  set(folder ${PROJECT_SOURCE_DIR}/ui/windows)
  # The version goes in through a header: quoted strings on windres' command line lose
  # their quotes on the way to its preprocessor.
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  file(CONFIGURE OUTPUT ${generated}/drelvik_version.h CONTENT
"#define DRELVIK_VERSION_MAJOR ${PROJECT_VERSION_MAJOR}
#define DRELVIK_VERSION_MINOR ${PROJECT_VERSION_MINOR}
#define DRELVIK_VERSION_TEXT \"${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}\"
")
  configure_file(${folder}/drelvik.manifest.in ${generated}/drelvik.manifest @ONLY)
  set(definitions DRELVIK_VERSION_HEADER)
  if(MSVC)
    list(APPEND definitions DRELVIK_MANIFEST_BY_LINKER)
    target_sources(${target} PRIVATE ${generated}/drelvik.manifest)
  endif()
  target_sources(${target} PRIVATE ${folder}/drelvik.rc)
  set_property(SOURCE ${folder}/drelvik.rc TARGET_DIRECTORY ${target} APPEND PROPERTY
               COMPILE_DEFINITIONS ${definitions})
  # windres looks for the .ico and the .manifest on its include path, not beside the .rc.
  set_property(SOURCE ${folder}/drelvik.rc TARGET_DIRECTORY ${target} APPEND PROPERTY
               INCLUDE_DIRECTORIES ${folder} ${generated})
  set_property(SOURCE ${folder}/drelvik.rc TARGET_DIRECTORY ${target} APPEND PROPERTY
               OBJECT_DEPENDS ${folder}/drelvik.ico ${generated}/drelvik.manifest)
endfunction()
