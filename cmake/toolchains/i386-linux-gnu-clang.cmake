# 32-bit x86 Linux programs for the host, with clang: the ALSA test device that
# the 32-bit Wine of the i686 Windows build loads. gcc -m32 would need
# Debian's multilib packages, which upgrade the host's C library; clang needs
# only libc6-dev-i386 (at the host's version) and its own runtime.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_C_COMPILER_TARGET i386-linux-gnu)
# Debian's x86 C library headers serve both word sizes from the 64-bit
# multiarch directory; libc6-dev-i386 adds the 32-bit parts there.
set(CMAKE_C_FLAGS_INIT "-idirafter /usr/include/x86_64-linux-gnu")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "--rtlib=compiler-rt --unwindlib=none")
endforeach()
