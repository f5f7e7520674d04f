# What each command installs (scripts/setup.sh, lists in scripts/packages/):
#   make run     the run lists: build and start the API server and Kelvo
#   make test    adds the test lists: build with the tests, run them (plus the sanitizer set)
#   make bench   adds the bench lists: build with the benchmarks and their peers
#   make build   everything (tests and benchmarks), the developers' build
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
CMAKE_FLAGS ?=
CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: setup setup-run setup-test setup-bench configure build build-run build-test \
	test test-main test-sanitize bench clean run

setup: setup-bench
setup-run:
	@bash scripts/setup.sh run
setup-test:
	@bash scripts/setup.sh run test
setup-bench:
	@bash scripts/setup.sh run test bench

configure: setup-bench
	$(CONFIGURE) -DBUILD_TESTING=ON -DKELVO_BENCH=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The programs only: no test or benchmark is configured, so none of their packages is needed.
build-run: setup-run
	$(CONFIGURE) -DBUILD_TESTING=OFF -DKELVO_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

build-test: setup-test
	$(CONFIGURE) -DBUILD_TESTING=ON -DKELVO_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test-main: build-test
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

test-sanitize: setup-test
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVO_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target kelvo_all_tests
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS) --timeout 600

# Both sets run whatever the first gave, so that one failing set does not hide
# the other; the status is a failure when either failed.
test:
	@sanitize=passed; main=passed; \
	$(MAKE) --no-print-directory test-sanitize || sanitize=FAILED; \
	$(MAKE) --no-print-directory test-main || main=FAILED; \
	echo "make test: sanitizer set $$sanitize, normal set $$main"; \
	[ $$sanitize = passed ] && [ $$main = passed ]

# `make bench`: the benchmarks and their peers, built; README says how to run each.
bench: build

# `make run`: build, then start the API server with the demo catalogue and Kelvo against it.
run: build-run
	bash scripts/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
