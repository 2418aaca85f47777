# The two set-up commands: `make run` and `make test`. Both install what is missing first:
# `make run` only what building and running the program needs, `make test` everything.
BUILD_TYPE ?= RelWithDebInfo
RELEASE := build/release
ASAN := build/asan

.PHONY: all bootstrap bootstrap-run build build-asan run test bench fuzz clean

all: build

bootstrap:
	@scripts/bootstrap

bootstrap-run:
	@scripts/bootstrap --run

build: bootstrap
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DVORN_BUILD_TESTS=ON
	cmake --build $(RELEASE)

# The sanitizer tree is built with clang, as scripts/test-all does.
build-asan: bootstrap
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON -DVORN_BUILD_TESTS=ON \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
	cmake --build $(ASAN)

# Builds the program alone. The release folder is shared with `make test`: configured first by
# `make run` it leaves the tests out (their packages may be missing), and `make test` turns them
# on; one that has them keeps them, and still only the program is built here.
run: bootstrap-run
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  $(if $(wildcard $(RELEASE)/CMakeCache.txt),,-DVORN_BUILD_TESTS=OFF)
	cmake --build $(RELEASE) --target vorn
	scripts/run-vorn $(RELEASE)

# Every stage timed, the tests in a network namespace with only loopback (scripts/test-all).
test:
	@BUILD_TYPE=$(BUILD_TYPE) scripts/test-all

bench: build
	cmake --build $(RELEASE) --target benchmarks
	@for b in $(RELEASE)/bench/*_bench; do echo "== $$b"; $$b || exit 1; done

# libFuzzer targets (clang), each run for FUZZ_SECONDS on its corpus in build/fuzz/corpus. An
# input that takes more than 512 MB or 5 s is a finding, as a crash is.
FUZZ := build/fuzz
FUZZ_SECONDS ?= 180
fuzz: bootstrap
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_FUZZ=ON
	cmake --build $(FUZZ) --target vorn_fuzz
	@for f in $(FUZZ)/tests/fuzz/*_fuzz; do n=$$(basename $$f); mkdir -p $(FUZZ)/corpus/$$n; \
	  echo "== $$n ($(FUZZ_SECONDS) s)"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=512 -timeout=5 -artifact_prefix=$(FUZZ)/$$n- $(FUZZ)/corpus/$$n || exit 1; done

clean:
	rm -rf $(RELEASE) $(ASAN)

# The interface's browser tests and the real-window tests, N times in a row while LOAD busy loops
# take the processor, stopping at the first failure: a test that waits for a neighbouring state
# or for a fixed time instead of the state it asserts fails here. The loops end with the target.
N ?= 5
LOAD ?= 8
STRESS_BUILD ?= build/release
.PHONY: stress-ui
stress-ui:
	cmake -S . -B $(STRESS_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(STRESS_BUILD)
	@loops=; trap 'kill $$loops 2>/dev/null' EXIT; trap 'exit 130' INT TERM; \
	for _ in $$(seq 1 $(LOAD)); do yes >/dev/null & loops="$$loops $$!"; done; \
	for run in $$(seq 1 $(N)); do \
	  echo "== stress-ui: run $$run of $(N) under $(LOAD) busy loops"; \
	  ctest --test-dir $(STRESS_BUILD) -R '^(browser[.].*|webkit_window|webkit_resize|webkit_smoke)$$' \
	    --output-on-failure -j4 || exit 1; \
	done; echo "== stress-ui: $(N) runs green under $(LOAD) busy loops"
