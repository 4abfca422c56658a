# Thin wrapper around CMake + Ninja. `make` builds into build/, `make test` runs every test,
# `make test-sanitize` runs them under ASan + UBSan, `make test-tsan` runs the thread tests
# under TSan, `make test-vm` runs the production programs against Debian's kernels in QEMU,
# `make demo` opens torvik's shell on the demo bench, `make fuzz` runs every fuzz target for
# FUZZ_SECONDS (default 60; clang, see scripts/fuzz.sh). `make deb` builds the Debian packages,
# `make image` the boot image (image/README.md); `make test-deb` and `make test-image` try them.
# `make deps` installs what all of this needs but the test suites' extras, `make deps-all` those too.
JOBS ?= $(shell nproc)
CTEST_FLAGS ?= --output-on-failure --no-tests=error -j $(JOBS)

.PHONY: all build test test-sanitize test-tsan test-vm demo fuzz clean deps deps-all deb test-deb image test-image

all: build

deps:
	@bash scripts/install-deps.sh

# QEMU and a second kernel (test-vm, test-image), clang (fuzz).
deps-all:
	@bash scripts/install-deps.sh --all

build/build.ninja:
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: build/build.ninja
	cmake --build build -j $(JOBS)

test: build
	cd build && ctest $(CTEST_FLAGS) -LE vm

# Two test machines boot at a time; each takes one core under software emulation.
test-vm: build
	cd build && ctest --output-on-failure --no-tests=error -j 2 -L vm

build-sanitize/build.ninja:
	cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address

test-sanitize: build-sanitize/build.ninja
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest $(CTEST_FLAGS)

build-tsan/build.ninja:
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=thread

test-tsan: build-tsan/build.ninja
	cmake --build build-tsan -j $(JOBS) --target tsan_tests
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest $(CTEST_FLAGS) -L tsan

# The demo builds only the program it runs.
demo: build/build.ninja
	@bash scripts/demo.sh

fuzz:
	@bash scripts/fuzz.sh

deb:
	@bash scripts/deb.sh build

test-deb: deb
	@bash scripts/test-deb.sh build

# The image takes the two production programs only.
image: build/build.ninja
	cmake --build build -j $(JOBS) --target torvik wipexa
	@bash image/build.sh build

test-image: image
	@bash image/test.sh build

clean:
	rm -rf build build-sanitize build-tsan build-fuzz
