# Korvane: `make run` builds and starts the program, `make test` builds with
# sanitizers and runs every test. Both install missing Debian packages first.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
# The package step and cmake; tests put stand-ins here.
INSTALL_DEPS ?= scripts/install-deps
CMAKE ?= cmake
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 15

# ccache, when present, keeps its cache outside the clone and shares hits between checkouts.
export CCACHE_DIR ?= $(HOME)/.cache/korvane-ccache
export CCACHE_BASEDIR ?= $(abspath $(CURDIR)/..)
export CCACHE_NOHASHDIR ?= 1
export CCACHE_MAXSIZE ?= 20G

.PHONY: all deps e2e-deps build check-build run test unit-test fuzz bench format clean

all: build

deps:
	@$(INSTALL_DEPS)

# The browser journeys' node modules, from the committed lock file (no browser is downloaded).
E2E_DIR := tests/e2e
e2e-deps: deps $(E2E_DIR)/node_modules/.package-lock.json

# Everything that needs a package (cmake, the compilers, npm) waits for the package step: an
# order-only prerequisite, so `make -jN` never runs them side by side.
$(E2E_DIR)/node_modules/.package-lock.json: $(E2E_DIR)/package.json $(E2E_DIR)/package-lock.json | deps
	cd $(E2E_DIR) && npm ci --no-audit --no-fund
	touch $@

$(BUILD)/build.ninja: | deps
	$(CMAKE) -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

# The programs only; the tests are built by `make test`.
PROGRAMS := korvane camera-bridge korvane-dev

build: deps $(BUILD)/build.ninja
	$(CMAKE) --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)

# The README's build, then every other source and header compiled on its own with the same
# flags: the unity test tree can hide a missing include that stops `make build`.
check-build: build
	scripts/check-sources $(BUILD) $(JOBS)

run: deps $(BUILD)/build.ninja
	$(CMAKE) --build $(BUILD) -j $(JOBS) --target korvane camera-bridge
	./$(BUILD)/korvane

# Test builds carry line tables only (-g1: a sanitizer report still names file and line) and link
# with gold: full debug information and the default linker cost much of the run's processor time.
TEST_DEBUG_FLAGS := -O1 -g1
TEST_LINKER := -fuse-ld=gold

$(ASAN_BUILD)/build.ninja: | deps
	$(CMAKE) -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="$(TEST_DEBUG_FLAGS)" -DCMAKE_C_FLAGS_DEBUG="$(TEST_DEBUG_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(TEST_LINKER)" -DCMAKE_MODULE_LINKER_FLAGS="$(TEST_LINKER)" \
	  -DCMAKE_SHARED_LINKER_FLAGS="$(TEST_LINKER)" \
	  -DKORVANE_SANITIZE=ON -DKORVANE_WERROR=ON -DKORVANE_UNITY=ON

unit-test: deps e2e-deps $(ASAN_BUILD)/build.ninja
	$(CMAKE) --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

$(FUZZ_BUILD)/build.ninja: | deps
	CC=clang CXX=clang++ $(CMAKE) -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="$(TEST_DEBUG_FLAGS)" -DCMAKE_C_FLAGS_DEBUG="$(TEST_DEBUG_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(TEST_LINKER)" -DKORVANE_FUZZ=ON -DKORVANE_WERROR=ON -DKORVANE_UNITY=ON

fuzz: deps $(FUZZ_BUILD)/build.ninja
	$(CMAKE) --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

test: unit-test fuzz

bench: deps
	$(CMAKE) -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_BENCH=ON
	$(CMAKE) --build build-bench -j $(JOBS)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) build-bench
