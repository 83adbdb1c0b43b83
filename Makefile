# The user's entry: make run, make test, make bench, make coverage (make help).
BUILD   ?= build
JOBS    ?= $(shell nproc)
FW      := $(BUILD)/fw
HOST    := $(BUILD)/host
SIM     := $(HOST)/sim/s3cev40-sim
ARGS    ?=
# V=1: every line of the build and of the test run; else a summary, with
# the whole log when something fails.
V       ?= 0

# The nested makes of CMake's build say nothing of the directories they enter.
MAKEFLAGS += --no-print-directory

# $(call quietly,LOG,COMMAND): COMMAND's output into LOG, shown only if it fails.
ifeq ($(V),1)
quietly = $(2)
else
quietly = mkdir -p $(dir $(1)) && { $(2); } >$(1) 2>&1 || { s=$$?; cat $(1); echo "(log: $(1))" >&2; exit $$s; }
endif

.PHONY: all help deps firmware host run test bench coverage soak check fuzz lint clean

all: host

help:
	@echo "make run      build the firmware and the simulator, start the cycle computer (ARGS=\"...\" for its options)"
	@echo "make test     build everything and run the test suite (a summary; V=1 for every line)"
	@echo "make bench    speed and size figures"
	@echo "make check    the test suite on a host part built with ASan and UBSan, in $(BUILD)/check"
	@echo "make coverage the firmware's line coverage by the test suite, in $(BUILD)/coverage"
	@echo "make fuzz     libFuzzer on the image loader, the script parser and the debugger's packets"
	@echo "make soak     the test suite with the long robustness runs, and make fuzz"
	@echo "make firmware the image alone: $(FW)/tavu.elf, tavu.bin, tavu.map"
	@echo "make lint     both house styles (clang-format) and the bug-prone checks (clang-tidy), changing no file"
	@echo "make clean    remove $(BUILD)"
	@echo "Variables: ARGS (make run), JOBS (parallel jobs, default $(JOBS)), V=1 (the full output), BUILD (default build)"

deps:
	@tools/deps.sh

# The firmware's build stays in view: it prints the size of every section
# after each link.
firmware: deps
	@cmake -S firmware -B $(FW) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/firmware/arm-none-eabi.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(FW) -j $(JOBS)

host: firmware
	@cmake -S . -B $(HOST) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVU_ELF=$(abspath $(FW))/tavu.elf >/dev/null
	@$(call quietly,$(HOST)/build.log,cmake --build $(HOST) -j $(JOBS))

run: firmware
	@cmake -S . -B $(HOST) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVU_ELF=$(abspath $(FW))/tavu.elf >/dev/null
	@$(call quietly,$(HOST)/build.log,cmake --build $(HOST) -j $(JOBS) --target s3cev40-sim)
	@$(SIM) $(ARGS)

# Quiet: the summary, and on a failure the whole log (the failed tests'
# output in it).
ifeq ($(V),1)
test: host
	cd $(HOST) && ctest --output-on-failure -j $(JOBS) -LE soak
else
test: host
	@cd $(HOST) && if ctest --output-on-failure -j $(JOBS) -LE soak >test.log 2>&1; then \
	    grep -E "tests passed|Total Test time" test.log; echo "(log: $(HOST)/test.log)"; \
	else s=$$?; cat test.log; echo "(log: $(HOST)/test.log)"; exit $$s; fi
endif

soak: host fuzz
	cd $(HOST) && TAVU_SOAK=1 ctest --output-on-failure -j $(JOBS)

# The suite again on a host part built with ASan and UBSan. Only the leaks
# of the libraries we link but do not build are let pass, by library name.
CHECK   := $(BUILD)/check
SANENV  := ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
           LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan.supp:print_suppressions=0 \
           UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
check: firmware
	@cmake -S . -B $(CHECK) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVU_SANITIZE=ON -DTAVU_ELF=$(abspath $(FW))/tavu.elf >/dev/null
	@cmake --build $(CHECK) -j $(JOBS)
	cd $(CHECK) && $(SANENV) ctest --output-on-failure -j $(JOBS) -LE soak

# libFuzzer on the image loader, the script parser and the debugger's
# packets, under ASan and UBSan: FUZZ_RUNS inputs each (at most FUZZ_TIME
# seconds), from the seeds in tests/fuzz/corpus. New inputs go to the build
# tree; a crash leaves its input there as crash-*.
FUZZ      := $(BUILD)/fuzz
FUZZ_RUNS ?= 10000
FUZZ_TIME ?= 1200
fuzz: deps
	@cmake -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTAVU_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ) -j $(JOBS)
	@for t in image script gdb; do \
	    mkdir -p $(FUZZ)/corpus-$$t && \
	    (cd $(FUZZ) && $(SANENV) tests/fuzz/fuzz_$$t -runs=$(FUZZ_RUNS) -max_total_time=$(FUZZ_TIME) \
	        -max_len=8192 -timeout=30 -rss_limit_mb=1024 -print_final_stats=1 \
	        corpus-$$t $(CURDIR)/tests/fuzz/corpus/$$t 2>fuzz-$$t.log) && \
	    grep -h "stat::number_of_executed_units\|Done" $(FUZZ)/fuzz-$$t.log | sed "s/^/fuzz_$$t: /" || \
	    { tail -n 40 $(FUZZ)/fuzz-$$t.log; exit 1; }; \
	done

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

# Both house styles (.clang-format of each layer) and the bug-prone checks of
# .clang-tidy on the board's sources; changes no file.
LINT     := $(BUILD)/lint
LINTSRC  := $(wildcard sim/*/*.cpp sim/*/*.h tests/*.cpp tests/*/*.cpp tests/*/*.h \
                       BSP/src/*.cpp BSP/include/*.h proyecto/*.cpp proyecto/*.h)
lint: firmware
	@cmake -S . -B $(LINT) -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVU_ELF=$(abspath $(FW))/tavu.elf >/dev/null
	@cmake --build $(LINT) --target web_assets >/dev/null
	@clang-format --dry-run -Werror $(LINTSRC)
	@ls sim/*/*.cpp | xargs -P $(JOBS) -n 4 clang-tidy -p $(LINT) --quiet 2>$(LINT)/tidy.err || \
	    { grep -v 'warnings generated' $(LINT)/tidy.err; exit 1; }
	@echo "lint: clean"

clean:
	rm -rf $(BUILD)
