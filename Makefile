# Front door: `make` builds the five gauges and the preview pictures into
# dist/; `make test` also runs the test suites; `make install PREFIX=DIR`
# installs gauge-host, its man page and the modules.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
# The sub-makes' "Entering directory" lines say nothing a reader needs.
MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build test bench install clean

all: build
	@echo "make: modules in dist/ ($$(cd dist && echo *.gau)), previews and sweeps in dist/preview/, gauge-host and its man page in $(BUILD)/"

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release > /dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@$(BUILD)/bench/gauge-bench

install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) dist
