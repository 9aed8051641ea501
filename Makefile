# The two entry points a newcomer needs:
#   make run   builds the agent and starts it on a simulated device
#   make test  installs what is missing, builds and runs every test
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS  ?= $(shell nproc)

.PHONY: setup build build-asan run test test-asan bench clean

setup:
	@bash scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
build-asan: setup
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DAPAGENT_SANITIZE=ON -DAPAGENT_BENCHMARKS=OFF >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target unit_tests uci

run: build
	@bash scripts/run.sh $(BUILD)

test: build build-asan
	$(ASAN_BUILD)/tests/unit/unit_tests --gtest_brief=1 >$(ASAN_BUILD)/unit-asan.log 2>&1 \
	  || { tail -50 $(ASAN_BUILD)/unit-asan.log; exit 1; }
	@echo "unit tests under sanitizers: passed"
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole agent against a minimal libevent server inside the device simulator, then the
# config_get micro-benchmark (docs/benchmarks.md). Not part of make test.
bench: build
	@bash scripts/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
