# The two set-up commands: `make demo` and `make test`. Both install what is missing.
# `make check` is the quick loop: build/ rebuilt incrementally, the native suite
# run without the tests labelled slow (real-time recordings, outside builds).
# `make bench` measures speed and memory (bench/RESULTS.md); `make fuzz` runs the
# fuzzers for FUZZ_SECONDS each. Neither is part of `make test`.
.PHONY: all deps build check demo test bench fuzz clean

FUZZ_SECONDS ?= 60

all: build

deps:
	@scripts/install-deps.sh base

build: deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build -j "$$(nproc)"

check: build
	ctest --test-dir build -j "$$(nproc)" --output-on-failure --no-label-summary --label-exclude slow

# Only what the demo runs is built, and quietly (the log is shown on failure).
demo: deps
	@scripts/demo.sh build

# The cross suites need mingw-w64 and Wine (and a private 32-bit Wine), the ARM
# cross compilers, qemu-user and the ARM libraries; the layout check clang-format.
test:
	@scripts/install-deps.sh base windows arm fuzz format
	@scripts/run-tests.sh

bench:
	@scripts/install-deps.sh base bench
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_BENCH=ON \
	  -DORVANE_BUILD_TESTS=OFF >/dev/null
	cmake --build build-bench -j "$$(nproc)"
	bench/compare.sh build-bench

fuzz:
	@scripts/install-deps.sh base fuzz
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DORVANE_SANITIZE=address -DORVANE_BUILD_FUZZ=ON -DORVANE_BUILD_TESTS=OFF >/dev/null
	cmake --build build-fuzz -j "$$(nproc)"
	fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build build-* *.configure.log
