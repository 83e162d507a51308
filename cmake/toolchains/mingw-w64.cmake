# What the Windows cross builds share; not a toolchain file on its own. The
# including file sets CMAKE_SYSTEM_PROCESSOR and ORVANE_TRIPLET.
# The -posix compilers: the win32 thread model has no std::mutex or std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${ORVANE_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVANE_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVANE_TRIPLET}-windres)
set(CMAKE_DLLTOOL ${ORVANE_TRIPLET}-dlltool)

# Debian's mingw-w64 libraries, and libebur128 and libsoxr built from Debian's
# sources by scripts/build-win-deps.sh.
set(CMAKE_FIND_ROOT_PATH /usr/${ORVANE_TRIPLET}
    ${CMAKE_CURRENT_LIST_DIR}/../../build-win-deps/${ORVANE_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine with a prefix of their own inside the build
# tree; ORVANE_WINE_OPTIONS picks a Wine other than the host's.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run.sh ${ORVANE_WINE_OPTIONS} ${CMAKE_BINARY_DIR}/wine)
