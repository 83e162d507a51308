# Cross build for 64-bit ARM Linux; tests run through qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ORVANE_TRIPLET aarch64-linux-gnu)
set(ORVANE_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)
