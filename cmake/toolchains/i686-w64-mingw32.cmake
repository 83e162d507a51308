# 32-bit Windows with Debian's mingw-w64. The tests run under a 32-bit Wine
# of the project's own (scripts/install-deps.sh windows unpacks it into
# build-wine32/); a build without tests needs none.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(ORVANE_TRIPLET i686-w64-mingw32)

set(ORVANE_WINE32_ROOT ${CMAKE_CURRENT_LIST_DIR}/../../build-wine32/root)
get_filename_component(ORVANE_WINE32_ROOT ${ORVANE_WINE32_ROOT} ABSOLUTE)
# tests/ refuses to configure without it.
set(ORVANE_WINE32_REQUIRED ${ORVANE_WINE32_ROOT}/usr/lib/wine/wine)
set(ORVANE_WINE_OPTIONS --wine32 ${ORVANE_WINE32_ROOT})
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

# The import library in the short format of Microsoft's tools, which their
# /SAFESEH links accept (GNU dlltool's objects carry no SafeSEH mark).
find_program(ORVANE_IMPORT_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool)

# That Wine's ALSA is 32-bit, and so must be the test device it loads.
set(ORVANE_TESTDEV_TOOLCHAIN ${CMAKE_CURRENT_LIST_DIR}/i386-linux-gnu-clang.cmake)
set(ORVANE_TESTDEV_ALSA_LIBRARY ${ORVANE_WINE32_ROOT}/usr/lib/i386-linux-gnu/libasound.so.2)
