# Cross build for 32-bit ARM hard-float Linux; tests run through qemu-user.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(ORVANE_TRIPLET arm-linux-gnueabihf)
set(ORVANE_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)

# Files over 2 GiB need 64-bit offsets on this 32-bit target. 64-bit time_t
# (_TIME_BITS=64) is left alone: it changes the ABI of Debian 12's armhf libasound.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")
