# The two commands of the README: `make demo` and `make test`.
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: all build demo test test-sanitize bench clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

demo:
	scripts/install-deps
	$(MAKE) build
	scripts/demo $(BUILD)

# Every test: the normal build, then the same suite under AddressSanitizer
# and UndefinedBehaviorSanitizer in a build folder of its own.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300
	$(MAKE) test-sanitize

test-sanitize:
	JOBS=$(JOBS) tests/sanitize/run-sanitize.sh $(abspath $(BUILD))-sanitize

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks

clean:
	rm -rf $(BUILD) $(BUILD)-sanitize
