# The two commands: `make run` and `make test`. Both install what is missing first.
BUILD      ?= build
BENCHBUILD ?= build-bench
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps configure build run test bench clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/app/quiltview

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

bench: deps
	@cmake -S . -B $(BENCHBUILD) -DCMAKE_BUILD_TYPE=Release -DQUILTVIEW_BUILD_UI=OFF -DQUILTVIEW_BUILD_TESTS=OFF >/dev/null
	@cmake --build $(BENCHBUILD) -j $(JOBS)
	$(BENCHBUILD)/bench/quiltview-bench

clean:
	rm -rf $(BUILD) $(BENCHBUILD)
