# `make demo` and `make test` do all the set-up themselves on a fresh Debian 12
# machine: missing packages are installed, the build is configured and built.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build test demo clean check install package

all: build

deps:
	@scripts/ensure-deps.sh

# One build tree, with AddressSanitizer and UndefinedBehaviorSanitizer.
$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSENTRAVO_SANITIZE=ON

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Tests labelled "slow" are left out here and run by `make check` on the
# Release tree instead (the whole Debian package with its dependencies
# computed, as `make package` makes it: a minute on the sanitizer build's
# programs).
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600 -LE slow

demo: build
	@scripts/demo.sh $(BUILD)/bin

# Checks beside the tests, one target each so that CI can time them:
#  check-release  the programs, libraries and benchmarks in Release (GCC at
#                 -O3 sees what the sanitizer build does not; no tests, which
#                 the sanitizer tree builds and runs, so this is also the tree
#                 that shows the benchmarks build without them);
#  check-linking  how that tree is linked (one platform library, no program
#                 exports);
#  check-package  the Debian package made from that tree, whole, with its
#                 dependencies computed (the "slow" packaging test);
#  check-clang    the programs and libraries with clang and its lock analysis
#                 (-Wthread-safety);
#  check-format   the formatting of every source file.
# The Release tree compiles with debug information (-g, which changes no
# code), which the package keeps apart in sentravo-dbgsym.
RELEASE_CONFIG = -G Ninja -DCMAKE_BUILD_TYPE=Release -DSENTRAVO_BUILD_TESTS=OFF \
  "-DCMAKE_C_FLAGS_RELEASE=-O3 -DNDEBUG -g" "-DCMAKE_CXX_FLAGS_RELEASE=-O3 -DNDEBUG -g"
.PHONY: check-release check-linking check-package check-clang check-format
check: check-release check-linking check-package check-clang check-format

build-release/build.ninja: | deps
	cmake -S . -B build-release $(RELEASE_CONFIG)

check-release: deps build-release/build.ninja
	cmake --build build-release -j $(JOBS)

check-linking: check-release
	@scripts/check-linking.sh build-release

check-package: check-release
	tests/packaging/deb_test.sh full cpack build-release build-release/packaging-deb-full $(CURDIR)

check-clang: deps
	@[ -f build-clang/build.ninja ] || CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja \
	  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g0" -DSENTRAVO_BUILD_TESTS=OFF -DSENTRAVO_BUILD_BENCH=OFF
	cmake --build build-clang -j $(JOBS)

check-format:
	@scripts/check-format.sh

clean:
	rm -rf $(BUILD)

# Installing and packaging take the Release tree that `make check` builds
# (build-release/, no sanitizers): `make install PREFIX=/usr/local
# [DESTDIR=...]` installs the suite under PREFIX (programs and libraries in
# PREFIX/lib/sentravo/bin, the commands linked into PREFIX/bin, data, MIB,
# manual pages, systemd units); `make package` makes the Debian package
# build-release/package/sentravo_<version>_<arch>.deb with CPack.
PREFIX ?= /usr/local
INSTALL_BUILD ?= build-release
ifneq ($(INSTALL_BUILD),build-release)
$(INSTALL_BUILD)/build.ninja: | deps
	cmake -S . -B $(INSTALL_BUILD) $(RELEASE_CONFIG)
endif

install: deps $(INSTALL_BUILD)/build.ninja
	cmake --build $(INSTALL_BUILD) -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(INSTALL_BUILD) --prefix "$(PREFIX)"

package: deps $(INSTALL_BUILD)/build.ninja
	cmake --build $(INSTALL_BUILD) -j $(JOBS)
	cd $(INSTALL_BUILD) && cpack -G DEB

# Fuzzing: every fuzz target built with libFuzzer (clang) in build-fuzz/ and
# run for FUZZ_SECONDS each on a working copy of its corpus.
FUZZ_SECONDS ?= 60
.PHONY: fuzz
fuzz: deps
	@[ -f build-fuzz/build.ninja ] || CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSENTRAVO_FUZZ=ON -DSENTRAVO_BUILD_TESTS=OFF -DSENTRAVO_BUILD_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzzers
	@scripts/run-fuzzers.sh build-fuzz $(FUZZ_SECONDS)

# The trap-rate harness: a Release tree (no sanitizers) in build-release/, then
# the station's highest lossless trap rate beside snmptrapd's.
# TRAPSTORM_ARGS are passed on (e.g. --soak-seconds 0 --rates 5000,50000).
TRAPSTORM_ARGS ?=
.PHONY: trapstorm
trapstorm: deps
	@[ -f build-release/build.ninja ] || cmake -S . -B build-release $(RELEASE_CONFIG)
	cmake --build build-release -j 2 --target trapstorm
	build-release/bench/trapstorm/trapstorm $(TRAPSTORM_ARGS)

# MapSync's harness: a Release tree in build-release/, then a storm of
# formatted traps from 1,000 nodes through MapSync (status set, re-issued,
# window notified) at rising rates, and MapSync's CPU when idle with and
# without MapSyncIdleWaitMs. MAPSTORM_ARGS are passed on (e.g. --rates
# 500,1000 --idle-seconds 20).
MAPSTORM_ARGS ?=
.PHONY: mapstorm
mapstorm: deps
	@[ -f build-release/build.ninja ] || cmake -S . -B build-release $(RELEASE_CONFIG)
	cmake --build build-release -j 2 --target mapstorm
	build-release/bench/mapstorm/mapstorm $(MAPSTORM_ARGS)
