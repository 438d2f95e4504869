# Shortcuts for those who have make. The README's two commands are
# scripts/demo and scripts/test, which need nothing but bash and apt.
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: all build demo test test-sanitize bench clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

demo:
	BUILD=$(BUILD) scripts/demo

# Every test: the normal build, then the same suite under AddressSanitizer
# and UndefinedBehaviorSanitizer in a build folder of its own.
test:
	BUILD=$(BUILD) JOBS=$(JOBS) scripts/test

test-sanitize:
	JOBS=$(JOBS) tests/sanitize/run-sanitize.sh $(abspath $(BUILD))-sanitize

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks

clean:
	rm -rf $(BUILD) $(BUILD)-sanitize
