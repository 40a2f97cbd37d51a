# Entry points: `make test` (everything a fresh machine needs, then every
# test), `make demo` (the same set-up, the module alone, then
# examples/quickstart.py), `make build`, `make module`, `make sanitize-test`,
# `make bench`, `make difftest` (a long run of the differential tester: `make difftest N=20000 SEED=7 DIFFTEST_ARGS=--all-kinds`),
# and the long transaction runs `make crash-test` (300 kills) and `make
# concurrency-test` (minutes of load).
PYTHON ?= python3
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

export PYTHON
# ccache keys on paths relative to the checkout, so a second clone or
# worktree (CI's fresh clone among them) reuses what another one compiled.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

.PHONY: all deps configure build module test cpp-test py-test demo sanitize-test bench clean difftest crash-test concurrency-test

all: build

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DPython_EXECUTABLE="$$(command -v $(PYTHON))" $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The Python module alone (no C++ tests or tools): what the demo needs.
module: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target tolv

cpp-test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

py-test: build
	bash scripts/run-pytest.sh $(BUILD_DIR)

test: cpp-test py-test

CRASH_ROUNDS ?= 300
crash-test: build
	TOLV_CRASH_ROUNDS=$(CRASH_ROUNDS) bash scripts/run-pytest.sh $(BUILD_DIR) -s -k test_kill_during_concurrent_writes

CONCURRENCY_SECONDS ?= 45
concurrency-test: build
	TOLV_CONCURRENCY_SECONDS=$(CONCURRENCY_SECONDS) bash scripts/run-pytest.sh $(BUILD_DIR) -s -k test_concurrency

demo: module
	PYTHONPATH="$(CURDIR)/$(BUILD_DIR)/python$${PYTHONPATH:+:$$PYTHONPATH}" $(PYTHON) examples/quickstart.py

sanitize-test:
	LSAN_OPTIONS="suppressions=$(CURDIR)/tests/sanitizer/lsan.supp:print_suppressions=0" \
	$(MAKE) cpp-test BUILD_DIR=build-sanitize CMAKE_FLAGS="-DTOLV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

N ?= 20000
SEED ?= 1
DIFFTEST_ARGS ?=

difftest: build
	PYTHONPATH="$(CURDIR)/$(BUILD_DIR)/python$${PYTHONPATH:+:$$PYTHONPATH}" \
	$(PYTHON) -m tests.differential.run --queries $(N) --seed $(SEED) $(DIFFTEST_ARGS)

bench:
	$(MAKE) build BUILD_DIR=build-bench CMAKE_FLAGS="-DTOLV_BUILD_BENCH=ON"

clean:
	rm -rf build build-sanitize build-bench
