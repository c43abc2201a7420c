# make test: installs what is missing, builds, runs every suite.
# make run:  builds and starts the program on a sample publication.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: setup configure build lint format test test-cpp test-viewer test-e2e test-fuzz run asan fuzz bench clean

setup:
	scripts/setup

configure:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: setup configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	$(MAKE) --no-print-directory lint test-cpp test-viewer test-e2e test-fuzz

# The page's types with unused locals and parameters refused, no export that no production module
# imports, no feature that imports another feature or the shell, no production function of 90
# lines or more, and every file in the house format (TARVO_SKIP_FORMAT_CHECK=1 leaves that last check out).
lint:
	cd viewer && npx tsc --noEmit
	node tools/unused-exports.mjs viewer
	node tools/feature-imports.mjs viewer
	node tools/function-lengths.mjs
	@if [ -n "$${TARVO_SKIP_FORMAT_CHECK:-}" ]; then echo "format check skipped (TARVO_SKIP_FORMAT_CHECK)"; else scripts/format --check; fi

# Formats every C++, TypeScript and .mjs file of the tree in place.
format:
	scripts/format --write

test-cpp:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

test-viewer:
	cd viewer && npx vitest run

test-e2e:
	scripts/test-e2e $(BUILD)

run: build
	scripts/run-sample $(BUILD)

# The whole C++ suite under AddressSanitizer and UndefinedBehaviorSanitizer.
asan:
	$(MAKE) --no-print-directory build BUILD=build-asan CMAKE_FLAGS="-DTARVO_SANITIZE=ON -DTARVO_GUI=OFF -DTARVO_BENCH=OFF"
	ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j $(JOBS) --timeout 900

# libFuzzer targets (clang 19: older clang lacks what libstdc++'s std::expected needs) and their
# seed corpus, e.g. build-fuzz/pubcore/fuzz_zip -max_total_time=60 build-fuzz/corpus/zip build-fuzz/corpus/seeds
fuzz:
	scripts/setup
	CC=clang-19 CXX=clang++-19 cmake -S . -B build-fuzz -G Ninja -DTARVO_FUZZ=ON -DTARVO_GUI=OFF -DTARVO_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	build-fuzz/pubcore/fuzz_seeds build-fuzz/corpus/seeds
	cp pubcore/tests/data/*.zip build-fuzz/corpus/seeds/

# Builds every fuzz target and runs each for a few seconds over the seeds (FUZZ_SECONDS each).
test-fuzz: fuzz
	scripts/fuzz-smoke build-fuzz

bench: build
	scripts/run-bench $(BUILD)

clean:
	rm -rf build build-asan build-fuzz viewer/dist
