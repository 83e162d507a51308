# The two set-up commands: `make demo` and `make test`. Both install what is missing.
.PHONY: all deps build demo test clean

all: build

deps:
	@scripts/install-deps.sh base

build: deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build -j "$$(nproc)"

demo: build
	@scripts/demo.sh build

# The cross suites need mingw-w64 and Wine, the ARM cross compilers, qemu-user
# and the ARM libraries.
test:
	@scripts/install-deps.sh base windows arm
	@scripts/run-tests.sh

clean:
	rm -rf build build-* *.configure.log
