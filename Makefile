# Two entry points: `make run [FILE=part.step]` and `make test`. Both install what is missing.
# `make diag FILE=part.step` prints the console report of one file.
# `make fuzz [FUZZ_SECONDS=600]` builds the reader fuzz targets with clang and runs each that long.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build run diag test bench clean fuzz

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

FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_TARGETS ?= stl_fuzz obj_fuzz soup_fuzz fcstd_fuzz threedxml_fuzz xml_fuzz zip_fuzz settings_fuzz
# Scratch folder for seeds, grown corpora and findings; at most 4 cores, at low priority.
FUZZ_WORK ?= /tmp/quorlin-fuzz
FUZZ_PARALLEL ?= 4

fuzz: deps
	@command -v clang++ >/dev/null || { echo "make fuzz needs clang: apt-get install clang"; exit 1; }
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORLIN_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS)
	FUZZ_WORK=$(FUZZ_WORK) FUZZ_PARALLEL=$(FUZZ_PARALLEL) bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)
