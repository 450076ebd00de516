# Toolchain for 64-bit Windows with Debian's mingw-w64 (posix thread model); the
# `windows` preset uses it, and its tests run under Wine through scripts/wine-run.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DRELVIK_MINGW_TRIPLET x86_64-w64-mingw32)

# The -posix variants use winpthreads, so std::thread and std::mutex work.
set(CMAKE_C_COMPILER ${DRELVIK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DRELVIK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${DRELVIK_MINGW_TRIPLET}-windres)

# libgcc, libstdc++ and winpthread linked in, so the .exe needs only system DLLs
# (KERNEL32, msvcrt, SHELL32) on Windows and under Wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Headers, libraries and packages only from the mingw sysroot, never the Linux
# host's /usr/include or /usr/lib; build tools come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${DRELVIK_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/${DRELVIK_MINGW_TRIPLET}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Built programs (ctest, custom commands) run through Wine.
set(DRELVIK_WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh" CACHE FILEPATH
    "Runs a Windows program under Wine")
set(CMAKE_CROSSCOMPILING_EMULATOR "${DRELVIK_WINE_RUN}")
