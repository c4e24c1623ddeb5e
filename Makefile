# The two commands of the README; each does all set-up on a fresh Debian machine.
JOBS ?= $(shell nproc)
# Compiled objects are reused across checkouts in other folders (a fresh clone, CI).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
BUILD ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
SOAK_SECONDS ?= 600

.PHONY: deps build test unit-asan bench demo fuzz soak lb package clean

deps:
	@./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_BUILD_BENCH=OFF
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) unit-asan

# The unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
unit-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=ON -DOSTREL_BUILD_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  ctest --test-dir $(ASAN_BUILD) -L unit --output-on-failure -j $(JOBS)

# Builds and starts the demo backend and ostrel-server; prints the sample reports' addresses.
demo:
	@BUILD=$(CURDIR)/$(BUILD) ./scripts/demo.sh

# Ends with the peers' report beside the ReportLab peer and a table of its goals (bench/peers.sh);
# PEERS_FULL=1 also runs it end to end at 100,000 rows.
bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@for b in $(BENCH_BUILD)/bench/bench_*; do echo "== $$b"; $$b || exit 1; done
	@echo "== report server under load: cached against fresh builds"; ./bench/server-load.sh $(BENCH_BUILD)
	@echo "== report server: 1, 4 and 16 report slots, 50 ms of backend wait per report"; ./bench/server-slots.sh $(BENCH_BUILD)
	@./bench/peers.sh $(BENCH_BUILD)

# Each fuzz program for FUZZ_SECONDS (clang, libFuzzer, AddressSanitizer); FUZZ_TARGETS="a b" picks some.
# Inputs that fail land in tests/fuzz/crashes/, which `make test` replays.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DOSTREL_FUZZ=ON -DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_BENCH=OFF
	cmake --build $(FUZZ_BUILD) --target fuzz_all -j $(JOBS)
	./tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# Saturating mixed load on ostrel-server for SOAK_SECONDS; fails on leaks of memory or descriptors.
soak: build
	./tests/soak/soak.sh $(BUILD) $(SOAK_SECONDS)

# Three instances behind nginx under wrk load, one stopped with SIGTERM and one killed mid-way:
# every answer must be 200 and the right report. Prints requests/s with 1, 2 and 3 instances
# when each report waits 50 ms on the backend.
lb: build
	LB_STEP=300 LB_RATES=20 ./tests/deploy/load-balancer.sh $(BUILD)/src/host/ostrel-server \
	  $(BUILD)/tools/demo-backend/ostrel-demo-backend

# The Debian package: $(BUILD)/ostrel_<version>_amd64.deb (cmake/Packaging.cmake).
package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
