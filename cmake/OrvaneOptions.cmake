# Compiler settings shared by every target of the project.

set(ORVANE_SANITIZE "" CACHE STRING "Sanitizer build: empty, 'address' (ASan+UBSan) or 'thread'")

add_library(orvane_warnings INTERFACE)
target_compile_options(orvane_warnings INTERFACE
  $<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>:-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion>
  $<$<COMPILE_LANG_AND_ID:C,GNU,Clang>:-Wall -Wextra -Wpedantic>)

# Debug information is a third of a test file's compile time. "lines" keeps
# what a sanitizer's report or a backtrace shows (functions, files, lines:
# -g1), "none" nothing, for suites whose failures are read from their output.
set(ORVANE_DEBUG_INFO full CACHE STRING "Debug information: full (as the build type says), lines or none")
if(ORVANE_DEBUG_INFO STREQUAL "lines")
  add_compile_options(-g1)
elseif(ORVANE_DEBUG_INFO STREQUAL "none")
  add_compile_options(-g0)
elseif(NOT ORVANE_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "ORVANE_DEBUG_INFO must be full, lines or none")
endif()

# Sample arithmetic must not change with the target: no fused multiply-add.
add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>:-ffp-contract=off>)
# 32-bit x86 defaults to the x87 unit, which keeps intermediate results in
# extended precision and so scales some samples differently. SSE2 computes in
# single precision as every other target does, which makes SSE2 (Pentium 4,
# Athlon 64) the minimum processor. A host may call in with the stack aligned
# to 4 bytes only, so functions that need more realign it themselves.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86|i[3-6]86)$")
  add_compile_options(-msse2 -mfpmath=sse -mstackrealign)
endif()

if(ORVANE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # A C program linked with clang against the C++ module needs UBSan's C++ half.
  add_link_options("$<$<LINK_LANG_AND_ID:C,Clang>:-fsanitize-link-c++-runtime;-lstdc++>")
elseif(ORVANE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ORVANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ORVANE_SANITIZE must be empty, 'address' or 'thread'")
endif()

# Windows programs and the DLL carry their own C++ runtime, so that nothing
# but system DLLs (KERNEL32, msvcrt, WINMM) has to be found at run time.
if(MINGW)
  add_link_options(-static)
endif()

# On Linux the module and orvane carry the little of the C++ runtime they use
# (a mutex and condition variable; orvane's strings), so that a host loading
# the module, or orvane starting, maps and relocates no libstdc++ or libgcc_s:
# that is most of a short run's start-up. Sanitizer and fuzz builds keep the
# shared runtime their instrumentation expects.
function(orvane_own_runtime target)
  if(NOT WIN32 AND ORVANE_SANITIZE STREQUAL "" AND NOT ORVANE_BUILD_FUZZ
     AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
