# The two commands of the README, and a few for developers.
BUILD   ?= build
PRESET  ?= release
JOBS    ?= $(shell nproc)
CMAKE_ARGS ?=
CTEST_ARGS ?=

.PHONY: all deps configure build test demo bench sanitize fuzz format clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@scripts/loopback-only.sh ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# The demo needs only the client; the first run builds it and nothing else.
demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target tessaro-fetch
	@scripts/demo.sh $(BUILD)

bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target tessaro-fetch tessaro-bench tessaro-micro
	@scripts/bench.sh $(BUILD)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer (clang).
sanitize: deps
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSARO_SANITIZE=ON \
	  -DTESSARO_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@scripts/loopback-only.sh ctest --test-dir build-asan --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# libFuzzer targets, each run for a bounded smoke.
fuzz: deps
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARO_FUZZ=ON \
	  -DTESSARO_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzz-targets
	@scripts/fuzz-smoke.sh build-fuzz

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	@rm -rf $(BUILD) build-asan build-fuzz
