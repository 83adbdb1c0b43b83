// The memory timing model's rows of make bench: host time and MCLK cycles per access.
#include "bench/memtiming_bench.h"

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "devices/cachemem.h"
#include "devices/memtiming.h"
#include "devices/sysregs.h"

namespace bench {

namespace {

// What the start-up code writes, BWSCON to MRSRB7.
constexpr std::uint32_t kMemconf[sim::kMemconRegs] = {
    0x01000000, 0x00000400, 0x00007FFC, 0x00000000, 0x00007FFC, 0x00000000, 0x00000000,
    0x00018000, 0x00000000, 0x0086041B, 0x00000016, 0x00000020, 0x00000000,
};

struct Figures {
    double ns = 0, cycles = 0;
};

// A loop of 64 ARM instructions in SDRAM, run over and over: each a
// sequential word fetch (the loop's branch a non-sequential one), every
// fourth a word access to a 2 KB table, loads and stores in turn.
Figures loop(std::uint32_t syscfg) {
    sim::SysRegs sys;
    sim::CacheMemory cache{sys};
    sys.reset();
    for (unsigned i = 0; i < sim::kMemconRegs; ++i) sys.write(sim::kBwscon + 4 * i, kMemconf[i], 4);
    sys.write(sim::kSyscfg, syscfg, 4);
    sim::MemTiming timing{sys, cache};
    constexpr std::uint32_t kCode = 0x0C100000, kTable = 0x0C200000;
    constexpr unsigned kRounds = 200000, kBody = 64;
    std::uint64_t now = 0, accesses = 0;
    const auto start = std::chrono::steady_clock::now();
    for (unsigned r = 0; r < kRounds; ++r)
        for (unsigned i = 0; i < kBody; ++i) {
            now += timing.access({kCode + 4 * i, 4, i != 0, true, false}, now);
            ++accesses;
            if (i % 4 == 3) {
                const std::uint32_t at = kTable + ((r * kBody + i) * 4 & 0x7FC);
                now += timing.access({at, 4, false, false, i % 8 == 7}, now);
                ++accesses;
            }
        }
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return {took.count() / static_cast<double>(accesses),
            static_cast<double>(now) / static_cast<double>(accesses)};
}

}  // namespace

bool memTimingRows() {
    struct Row {
        const char* name;
        std::uint32_t syscfg;
    };
    const Row rows[] = {
        {"  cache off (SYSCFG 0)", 0x0},
        {"  write buffer on", 0x8},
        {"  8 KB cache", 0x6},
        {"  8 KB cache and write buffer", 0xE},
    };
    std::printf("%-34s %12s %12s\n", "memory timing, a loop in SDRAM", "ns/access", "MCLK/access");
    for (const Row& r : rows) {
        const Figures f = loop(r.syscfg);
        std::printf("%-34s %12.1f %12.2f\n", r.name, f.ns, f.cycles);
    }
    std::printf(
        "  the model alone, as the core asks it for each memory cycle: 64 fetches,\n"
        "  8 loads and 8 stores a round\n");
    return true;
}

}  // namespace bench
