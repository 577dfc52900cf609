# `make demo` and `make test` do all the set-up themselves on a fresh Debian 12
# machine: missing packages are installed, the build is configured and built.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build test demo clean

all: build

deps:
	@scripts/ensure-deps.sh

# One build tree, with AddressSanitizer and UndefinedBehaviorSanitizer.
$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSENTRAVO_SANITIZE=ON

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

demo: build
	@scripts/demo.sh $(BUILD)/bin

clean:
	rm -rf $(BUILD)

# Fuzzing: every fuzz target built with libFuzzer (clang) in build-fuzz/ and
# run for FUZZ_SECONDS each on a working copy of its corpus.
FUZZ_SECONDS ?= 60
.PHONY: fuzz
fuzz: deps
	@[ -f build-fuzz/build.ninja ] || CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSENTRAVO_FUZZ=ON -DSENTRAVO_BUILD_TESTS=OFF -DSENTRAVO_BUILD_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzzers
	@scripts/run-fuzzers.sh build-fuzz $(FUZZ_SECONDS)
