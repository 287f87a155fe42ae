BUILD ?= build
JOBS ?= 2

.PHONY: all setup configure build run test bench clean

all: build

setup:
	@scripts/setup

configure:
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: setup build
	@scripts/run-dev $(BUILD)

test: setup build
	@scripts/check-windows
	@scripts/test-session ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: setup build
	@scripts/run-bench $(BUILD)

clean:
	rm -rf $(BUILD)
