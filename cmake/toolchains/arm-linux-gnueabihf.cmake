# Cross build for 32-bit ARM hard-float Linux; tests run through qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

# Files over 2 GiB need 64-bit offsets on this 32-bit target. 64-bit time_t
# (_TIME_BITS=64) is left alone: it changes the ABI of Debian 12's armhf libasound.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")

# Target libraries come from the cross toolchain and from Debian's multiarch
# packages (/usr/lib/arm-linux-gnueabihf); programs always from the host.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config answers for the target too (its multiarch .pc files, not the host's).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)

# The prefix is / rather than /usr/arm-linux-gnueabihf: with the multiarch libc
# installed the latter mixes two dynamic loaders and threads crash.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /)
