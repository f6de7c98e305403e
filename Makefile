# Front door: `make` builds the five gauges and the preview pictures into
# dist/; `make test` also runs the test suites; `make install PREFIX=DIR`
# installs gauge-host, its man page and the modules.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
# The sub-makes' "Entering directory" lines say nothing a reader needs.
MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build test bench bench-page install sanitize fuzz clean format format-check

all: build
	@echo "make: modules in dist/ ($$(cd dist && echo *.gau)), previews and sweeps in dist/preview/, gauge-host and its man page in $(BUILD)/"

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release > /dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The test programs are not part of `make`: the target `tests` builds them.
test: build
	@cmake --build $(BUILD) -j $(JOBS) --target tests
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite under ASan + UBSan in build-sanitize/. Leaks inside system
# libraries are suppressed by name in tests/sanitizer/lsan.supp.
SANITIZE_BUILD ?= build-sanitize
# The quarantine of freed blocks is held to 64 MiB (256 by default): Unicorn
# allocates and frees as it runs, and a gauge that runs for its whole time
# limit would otherwise grow by the quarantine past the hostile tests' bound.
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:quarantine_size_mb=64 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizer/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# Then the served panel's and the live gauge's suites, where threads meet,
# under ThreadSanitizer in build-tsan/ (it cannot share a build with ASan);
# tests/sanitizer/tsan.supp names system libraries only.
TSAN_BUILD ?= build-tsan
TSAN_TESTS = web_api_test web_hostile_test live_gauge_test feed_udp_test web_feed_test \
	feed_recording_test
TSAN_ENV = TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/sanitizer/tsan.supp

sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGAUGE_SANITIZE=ON
	@$(SANITIZER_ENV) cmake --build $(SANITIZE_BUILD) -j $(JOBS) --target all tests
	@cd $(SANITIZE_BUILD) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS)
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGAUGE_TSAN=ON > /dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TESTS)
	@cd $(TSAN_BUILD) && $(TSAN_ENV) ctest --output-on-failure -j $(JOBS) -R '^(WebApi|WebServe|WebHostile|LiveGauge|FeedFixture|UdpFeedStatus|SimulatorInput|WebFeed|FeedRecording)[.]'

# libFuzzer targets under ASan + UBSan (clang), each run for FUZZ_SECONDS
# from the shipped modules (and the sample panel) as seeds; findings land in
# build-fuzz/findings/.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = load_fuzz records_fuzz mouse_list_fuzz panel_config_fuzz web_request_fuzz guest_code_fuzz

fuzz: build
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=Release -DGAUGE_FUZZ=ON \
		-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS)
	@scripts/run-fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target gauge-bench
	@$(BUILD)/bench/gauge-bench

# The served page in Chromium: the server on cpus 0-1, the browser on 2-3
# (SERVER_CPUS, BROWSER_CPUS, EIGHT_CPUS move them; see the script).
bench-page: build
	@GAUGE_HOST=$(BUILD)/gauge-host SOURCE_DIR=$(CURDIR) node bench/page_bench.mjs

# Every C++ file in the repository's own style (.clang-format), checked by
# CI; `make format` rewrites what drifted.
FORMATTED = $(shell git ls-files '*.cpp' '*.h' 2>/dev/null)
format-check: deps
	@clang-format --dry-run --Werror $(FORMATTED) && echo "format-check: $(words $(FORMATTED)) files as .clang-format says"

format: deps
	@clang-format -i $(FORMATTED)

install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) dist
