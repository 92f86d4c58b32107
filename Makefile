# Two commands for people: `make run` and `make test`. Both install any
# missing Debian package first (through sudo only when not root).
SHELL := /bin/bash
.DEFAULT_GOAL := run

PACKAGES := g++ cmake make ninja-build pkg-config git nlohmann-json3-dev \
	libutf8proc-dev libplist-dev libexpat1-dev libgtest-dev libgmock-dev \
	libbenchmark-dev locales clang-format python3 libcli11-dev man-db clang \
	libclang-rt-14-dev python3-pytest python3-pytest-xdist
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

.PHONY: deps build programs run install test test-default test-asan test-tsan \
	bench fuzz clean

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' "$$p" 2>/dev/null | grep -q 'ok installed' \
	    || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  sudo=""; [ "$$(id -u)" -eq 0 ] || sudo=sudo; \
	  $$sudo apt-get update -qq && \
	  $$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi

build: deps
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

# What `make run` starts and what the README uses right after it: the
# runner, the client and the scene tool.
programs: deps
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS) --target pelmot-runner pelmot \
	  pelmot-scene

run: programs
	@./tools/run-demo build/default "$(SCENE)" "$(FAST)"

# The programs and scenes under $(PREFIX), from a Release build of their own.
install: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DPELMOT_TESTS=OFF -DPELMOT_BENCHMARKS=OFF \
	  -DCMAKE_INSTALL_PREFIX="$(PREFIX)" >/dev/null
	cmake --build build/release -j $(JOBS)
	cmake --install build/release

PRESETS := default asan tsan

$(addprefix test-,$(PRESETS)): test-%: deps
	cmake --preset $* >/dev/null
	cmake --build --preset $* -j $(JOBS)
	ctest --preset $* -j $(JOBS)

test: test-default test-asan test-tsan

bench: build
	@for b in build/default/bench/*_bench; do echo "== $$b"; "$$b"; done

fuzz: deps
	@$(MAKE) --no-print-directory deps PACKAGES="$(FUZZ_PACKAGES)"
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	./fuzz/run-fuzzers build/fuzz $(FUZZ_S) $(JOBS)

clean:
	rm -rf build

# Many clients of mixed traffic against the demo under chaos in fast mode,
# for SOAK_S seconds; prints what the README's soak figures are made of.
SOAK_S ?= 180
.PHONY: soak
soak: deps
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS) --target pelmot-runner pelmot-soak
	build/default/tools/pelmot-soak --seconds $(SOAK_S) -- \
	  build/default/tools/pelmot-runner --fast --chaos 1,0.05
