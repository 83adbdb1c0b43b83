# The user's entry: make run, make test, make bench.
BUILD   ?= build
JOBS    ?= $(shell nproc)
FW      := $(BUILD)/fw
HOST    := $(BUILD)/host
SIM     := $(HOST)/sim/s3cev40-sim
ARGS    ?=

.PHONY: all deps firmware host run test bench soak clean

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

clean:
	rm -rf $(BUILD)
