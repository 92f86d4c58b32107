# Two commands for people: `make run` and `make test`. Each installs the
# Debian packages it needs that are missing (through sudo only when not
# root; see tools/need-packages).
SHELL := /bin/bash
.DEFAULT_GOAL := run

# What the programs need: `make run` and `make install` ask for these alone.
BUILD_PACKAGES := g++ cmake make ninja-build pkg-config nlohmann-json3-dev \
	libutf8proc-dev libplist-dev libexpat1-dev libcli11-dev
# What the tests need beside them: GoogleTest, Google Benchmark, clang for
# the ThreadSanitizer build, the format check, the Python client's tests
# (pytest and its parallel runner) and the scene schema's check, git for
# the packager's fresh clone, and man and col for the manual pages.
TEST_PACKAGES := libgtest-dev libgmock-dev libbenchmark-dev locales \
	clang-format clang libclang-rt-14-dev python3 python3-jsonschema git \
	man-db bsdextrautils python3-pytest python3-pytest-xdist
# What `make deb` needs beside the build's: the package tools and lintian.
DEB_PACKAGES := dpkg-dev fakeroot lintian file python3 man-db
NEED := ./tools/need-packages
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# SCENE=FILE: `make run` serves FILE in place of the built-in demo scene.
SCENE ?=
# FAST=1: `make run` serves in fast mode (pelmot-runner --fast).
FAST ?=
# The ThreadSanitizer build is made with clang (Debian 12 ships clang 14), so
# that its thread-safety analysis checks the locks; clang's runtime also
# holds libFuzzer. The fuzzers' llvm only `make fuzz` installs. FUZZ_S:
# seconds per target.
FUZZ_PACKAGES := llvm
FUZZ_S ?= 60

PREFIX ?= /usr/local

.PHONY: deps build-deps test-deps build programs run install test \
	test-default test-asan test-tsan bench fuzz clean deb

build-deps:
	@$(NEED) $(BUILD_PACKAGES)
test-deps: build-deps
	@$(NEED) $(TEST_PACKAGES)
deps: test-deps

build: test-deps
	cmake --preset default -DPELMOT_TESTS=ON -DPELMOT_BENCHMARKS=ON >/dev/null
	cmake --build --preset default -j $(JOBS)

# What `make run` starts and what the README uses right after it: the
# runner, the client and the scene tool. Without the test packages the
# build leaves the tests and benchmarks out.
programs: build-deps
	cmake --preset default $$($(NEED) --check $(TEST_PACKAGES) || \
	  echo -DPELMOT_TESTS=OFF -DPELMOT_BENCHMARKS=OFF) >/dev/null
	cmake --build --preset default -j $(JOBS) --target pelmot-runner pelmot \
	  pelmot-scene

run: programs
	@./tools/run-demo build/default "$(SCENE)" "$(FAST)"

# The programs and scenes under $(PREFIX), from a Release build of their own.
install: build-deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DPELMOT_TESTS=OFF -DPELMOT_BENCHMARKS=OFF \
	  -DCMAKE_INSTALL_PREFIX="$(PREFIX)" >/dev/null
	cmake --build build/release -j $(JOBS)
	cmake --install build/release

PRESETS := default asan tsan

# Each build's results also go to build/PRESET/junit.xml, for a CI to show.
$(addprefix test-,$(PRESETS)): test-%: test-deps
	cmake --preset $* -DPELMOT_TESTS=ON \
	  $(if $(filter default,$*),-DPELMOT_BENCHMARKS=ON) >/dev/null
	cmake --build --preset $* -j $(JOBS)
	ctest --preset $* -j $(JOBS) --output-junit junit.xml

# Every build's tests, then one summary of them all.
test: test-deps
	@status=0; \
	for preset in $(PRESETS); do \
	  rm -f build/$$preset/junit.xml; \
	  $(MAKE) --no-print-directory test-$$preset || status=1; \
	done; \
	./tools/test-summary $(addprefix build/,$(PRESETS)); \
	exit $$status

bench: build
	@for b in build/default/bench/*_bench; do echo "== $$b"; "$$b"; done

fuzz: test-deps
	@$(NEED) $(FUZZ_PACKAGES)
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	./fuzz/run-fuzzers build/fuzz $(FUZZ_S) $(JOBS)

clean:
	rm -rf build

# The Debian package, from a Release build of its own in build/deb/, with
# lintian's check (tools/deb/make-deb).
deb: build-deps
	@$(NEED) $(DEB_PACKAGES)
	JOBS=$(JOBS) ./tools/deb/make-deb build/deb

# Many clients of mixed traffic against the demo under chaos in fast mode,
# for SOAK_S seconds; prints what the README's soak figures are made of.
SOAK_S ?= 180
.PHONY: soak
soak: build-deps
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS) --target pelmot-runner pelmot-soak
	build/default/tools/pelmot-soak --seconds $(SOAK_S) -- \
	  build/default/tools/pelmot-runner --fast --chaos 1,0.05
