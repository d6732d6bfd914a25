# make run: install what is missing, build, start the app.
# make test: install what is missing, build with sanitizers (the benchmarks too, so they always
#   compile; they are not run), run every test. Only this build treats warnings as errors: a
#   warning that only an optimising build or another compiler gives never stops run or bench.
# make bench: install what is missing, build the benchmarks optimised; run them from build/bench.
BUILD_DIR ?= build
TEST_BUILD_DIR ?= build-test
JOBS ?= $(shell nproc)
# A compiler cache, where one is installed, makes a rebuild after a clean clone cheap.
LAUNCHER := $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

.PHONY: deps build run test bench clean

deps:
	@bash scripts/deps.sh

build: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWENDRIL_BUILD_TESTS=OFF -DWENDRIL_WERROR=OFF >/dev/null
	@cmake --build $(BUILD_DIR) --target wendril -j $(JOBS)

run: build
	@./$(BUILD_DIR)/src/wendril

# Line tables are all the sanitizers' reports need; full debug information only makes the test
# binaries a quarter larger.
test: deps
	@cmake -S . -B $(TEST_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DWENDRIL_SANITIZE=ON -DWENDRIL_BUILD_BENCH=ON -DWENDRIL_WERROR=ON $(LAUNCHER) >/dev/null
	@cmake --build $(TEST_BUILD_DIR) -j $(JOBS)
	@cd $(TEST_BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DWENDRIL_BUILD_TESTS=OFF -DWENDRIL_WERROR=OFF >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR)
