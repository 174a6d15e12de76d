# Two entry points: `make run [FILE=part.step]` and `make test`. Both install what is missing.
# `make diag FILE=part.step` prints the console report of one file.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build run diag test bench clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/quorlin $(FILE)

diag: build
	./$(BUILD)/diag $(FILE)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)

bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $$(cd bench && ls *.cpp 2>/dev/null | sed 's/\.cpp$$//;s/^/bench_/')
