# The user's entry: make run, make test, make bench, make coverage.
BUILD   ?= build
JOBS    ?= $(shell nproc)
FW      := $(BUILD)/fw
HOST    := $(BUILD)/host
SIM     := $(HOST)/sim/s3cev40-sim
ARGS    ?=

.PHONY: all deps firmware host run test bench coverage soak clean

all: host

deps:
	@tools/deps.sh

firmware: deps
	@cmake -S firmware -B $(FW) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/firmware/arm-none-eabi.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(FW) -j $(JOBS)

host: firmware
	@cmake -S . -B $(HOST) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVU_ELF=$(abspath $(FW))/tavu.elf >/dev/null
	@cmake --build $(HOST) -j $(JOBS)

run: firmware
	@cmake -S . -B $(HOST) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVU_ELF=$(abspath $(FW))/tavu.elf >/dev/null
	@cmake --build $(HOST) -j $(JOBS) --target s3cev40-sim
	$(SIM) $(ARGS)

test: host
	cd $(HOST) && ctest --output-on-failure -j $(JOBS) -LE soak

soak: host
	cd $(HOST) && TAVU_SOAK=1 ctest --output-on-failure -j $(JOBS)

bench: host
	$(HOST)/tests/tavu_bench

# The suite's tests, each board that runs the image counting the lines it
# runs; then one report, drawn even when a test failed (which still fails
# the target).
COVERAGE := $(BUILD)/coverage
coverage: host
	@rm -rf $(COVERAGE) && mkdir -p $(COVERAGE)/runs
	@status=0; \
	(cd $(HOST) && TAVU_COVERAGE=$(CURDIR)/$(COVERAGE)/runs ctest --output-on-failure -j $(JOBS) -LE soak) || status=$$?; \
	tools/coverage.sh $(COVERAGE)/runs $(COVERAGE) $(CURDIR) && exit $$status

clean:
	rm -rf $(BUILD)
