# make run: install what the app is missing, build, start the app.
# make test: install what the app and the tests are missing, build with sanitizers (the
#   benchmarks too, so they always compile; they are not run), run every test. Only this build
#   treats warnings as errors: a warning that only an optimising build or another compiler gives
#   never stops run or bench.
# make bench: install what the app and the tests are missing (the benchmarks drive the tests'
#   programs), build the benchmarks optimised; run them from build/bench.
BUILD_DIR ?= build
TEST_BUILD_DIR ?= build-test
JOBS ?= $(shell nproc)
# A compiler cache, where one is installed, makes a rebuild after a clean clone cheap.
LAUNCHER := $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

.PHONY: deps deps-app deps-test build run test bench clean

# What building and running the app needs; the tests and benchmarks add their programs to it.
deps-app:
	@bash scripts/deps.sh app

deps-test:
	@bash scripts/deps.sh test

deps: deps-test

# Neither tests nor benchmarks: their frameworks are not installed for the app alone.
build: deps-app
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWENDRIL_BUILD_TESTS=OFF -DWENDRIL_BUILD_BENCH=OFF -DWENDRIL_WERROR=OFF >/dev/null
	@cmake --build $(BUILD_DIR) --target wendril -j $(JOBS)

run: build
	@./$(BUILD_DIR)/src/wendril

# Line tables are all the sanitizers' reports need; full debug information only makes the test
# binaries a quarter larger.
test: deps-test
	@cmake -S . -B $(TEST_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DWENDRIL_SANITIZE=ON -DWENDRIL_BUILD_BENCH=ON -DWENDRIL_WERROR=ON $(LAUNCHER) >/dev/null
	@cmake --build $(TEST_BUILD_DIR) -j $(JOBS)
	@bash scripts/run-tests.sh $(TEST_BUILD_DIR) $(JOBS)

bench: deps-test
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DWENDRIL_BUILD_TESTS=OFF -DWENDRIL_BUILD_BENCH=ON -DWENDRIL_WERROR=OFF >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR)
