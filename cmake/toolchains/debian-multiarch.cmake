# What the Linux cross builds share; not a toolchain file on its own. The
# including file sets ORVANE_TRIPLET (the GNU triplet, also Debian's multiarch
# directory) and ORVANE_QEMU (the qemu-user program that runs the tests).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ORVANE_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ORVANE_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ORVANE_TRIPLET})

# Target libraries come from the cross toolchain and from Debian's multiarch
# packages (/usr/lib/<triplet>); programs always from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ORVANE_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config answers for the target too (its multiarch .pc files, not the host's).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${ORVANE_TRIPLET}/pkgconfig:/usr/share/pkgconfig)

# The prefix is / rather than /usr/<triplet>: with the multiarch libc
# installed the latter mixes two dynamic loaders, and threads hang or crash.
set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVANE_QEMU} -L /)
