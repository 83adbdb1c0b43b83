// Memory access times from the memory controller's registers, and the
// cache's hits, misses, LRU and write buffer.
#include <gtest/gtest.h>

#include <string>

#include "devices/cachemem.h"
#include "devices/memtiming.h"
#include "devices/state.h"
#include "devices/sysregs.h"

namespace sim {
namespace {

constexpr std::uint32_t kBankcon0 = kBwscon + 4;
constexpr std::uint32_t bankcon(unsigned n) {
    return kBankcon0 + 4 * n;
}
constexpr std::uint32_t kRefresh = kBwscon + 0x24, kBanksize = kBwscon + 0x28, kMrsrb6 = kBwscon + 0x2C;
constexpr std::uint32_t kNcachbe0 = kSyscfg + 4;
// What the start-up code writes, BWSCON to MRSRB7.
constexpr std::uint32_t kMemconf[kMemconRegs] = {
    0x01000000, 0x00000400, 0x00007FFC, 0x00000000, 0x00007FFC, 0x00000000, 0x00000000,
    0x00018000, 0x00000000, 0x0086041B, 0x00000016, 0x00000020, 0x00000000,
};
constexpr std::uint32_t kNoRefresh = 0x0006041B;  // the board's Trp and Trc, REFEN clear
constexpr std::uint32_t kRom = 0x00001000, kSdram = 0x0C100000;

struct DevMemTiming : ::testing::Test {
    SysRegs sys;
    CacheMemory cache{sys};
    MemTiming timing{sys, cache};
    std::uint64_t now = 1000;  // clear of cycle 0's refresh

    DevMemTiming() { board(); }
    // The registers as the start-up code leaves them, refresh off.
    void board() {
        sys.reset();
        for (unsigned i = 0; i < kMemconRegs; ++i) set(kBwscon + 4 * i, kMemconf[i]);
        set(kRefresh, kNoRefresh);
        set(kSyscfg, 0);
    }
    void set(std::uint32_t reg, std::uint32_t v) { sys.write(reg, v, 4); }
    // One access as the core makes it, the clock moving on by what it took.
    unsigned run(std::uint32_t addr, unsigned size, bool seq, bool write = false, bool fetch = false) {
        const unsigned c = timing.access({addr, size, seq, fetch, write}, now);
        now += c;
        return c;
    }
    unsigned read(std::uint32_t addr) { return run(addr, 4, false); }
};

struct BusCase {
    const char* what;
    std::uint32_t reg, value;  // one register set over the board's
    std::uint32_t addr;
    unsigned size;
    bool seq, write;
    unsigned cycles;
};

void expectBus(DevMemTiming& t, const BusCase& c) {
    SCOPED_TRACE(c.what);
    t.board();
    t.set(c.reg, c.value);
    EXPECT_EQ(t.timing.busCycles(c.addr, c.size, c.seq, c.write), c.cycles);
    EXPECT_EQ(t.run(c.addr, c.size, c.seq, c.write), c.cycles) << "through access()";
}

// A ROM/SRAM beat is Tacs + Tcos + Tacc + Tcoh + Tah; an access wider than
// the bank is one beat per bus width.
TEST_F(DevMemTiming, StaticBanksTakeTheSumOfTheirTimesPerBeat) {
    const BusCase cases[] = {
        {"the board's ROM, word fetch: two beats of 6", kBankcon0, 0x400, kRom, 4, false, false, 12},
        {"the board's ROM, Thumb fetch", kBankcon0, 0x400, kRom + 2, 2, true, false, 6},
        {"the board's ROM, byte", kBankcon0, 0x400, kRom + 1, 1, false, false, 6},
        {"reset BANKCON0: Tacc 14", kBankcon0, 0x700, kRom, 4, false, false, 28},
        {"8-segment latch, every field at its maximum", bankcon(1), 0x7FFC, 0x02140000, 1, false, true, 30},
        {"a word on the 8-bit latch bank: four beats", bankcon(1), 0x7FFC, 0x02140000, 4, false, false, 120},
        {"keypad bank, halfword: two beats", bankcon(3), 0x7FFC, 0x06000002, 2, false, false, 60},
        {"Tacs 1 Tcos 2 Tacc 3 Tcoh 4 Tah 1", bankcon(2), 0x2000 | 0x1000 | 0x200 | 0xC0 | 0x10, 0x04000000,
         1, false, false, 11},
        {"all fields 0: Tacc alone, 1", bankcon(4), 0, 0x08000000, 1, false, false, 1},
        {"SDRAM bank typed ROM/SRAM by MT 00", bankcon(6), 0x0300, kSdram, 2, false, false, 4},
    };
    for (const BusCase& c : cases) expectBus(*this, c);
}

// PMC: a sequential read inside the page the previous beat opened takes
// Tacp; the page's first beat, a non-sequential beat and writes the whole.
TEST_F(DevMemTiming, PageModeReadsTakeTacpInsideAPage) {
    // Bank 6 as a 16-bit ROM (MT 00).
    constexpr std::uint32_t kPage4 = 0x400 | 0x4 | 0x1;  // Tacc 6, Tacp 3, 4 data a page
    constexpr std::uint32_t kPage16 = 0x400 | 0x3;       // Tacc 6, Tacp 2, 16 data
    const std::uint32_t b6 = kSdram;
    const BusCase cases[] = {
        {"N word at a page start: full, then Tacp", bankcon(6), kPage4, b6, 4, false, false, 9},
        {"S word inside the 8-byte page", bankcon(6), kPage4, b6 + 4, 4, true, false, 6},
        {"S word at the next page", bankcon(6), kPage4, b6 + 8, 4, true, false, 9},
        {"N halfword inside a page", bankcon(6), kPage4, b6 + 2, 2, false, false, 6},
        {"S halfword inside a page", bankcon(6), kPage4, b6 + 2, 2, true, false, 3},
        {"S word write: no page mode", bankcon(6), kPage4, b6 + 4, 4, true, true, 12},
        {"16 data: a 32-byte page", bankcon(6), kPage16, b6 + 8, 4, true, false, 4},
        {"16 data: the next page", bankcon(6), kPage16, b6 + 0x20, 4, true, false, 8},
        {"without page mode", bankcon(6), 0x400 | 0xC, b6 + 4, 4, true, false, 12},
    };
    for (const BusCase& c : cases) expectBus(*this, c);
}

// Opening a row: Trp + Trcd + CL + 1 for a read, Trp + Trcd + 1 for a
// write; a new command on the open row CL + 1 or 1; the later beats of an
// access one clock each.
TEST_F(DevMemTiming, SdramOpensARowForANonSequentialAccessOnly) {
    const std::uint32_t slow = 0x18000 | 0x8 | 0x1;  // Trcd 4, 9 column bits
    const BusCase cases[] = {
        {"N word fetch: 2+2+2+1, then 1", bankcon(6), 0x18000, kSdram, 4, false, false, 8},
        {"S word fetch on the open row", bankcon(6), 0x18000, kSdram + 4, 4, true, false, 4},
        {"S Thumb fetch", bankcon(6), 0x18000, kSdram + 2, 2, true, false, 3},
        {"N byte load", bankcon(6), 0x18000, kSdram + 1, 1, false, false, 7},
        {"N word store", bankcon(6), 0x18000, kSdram, 4, false, true, 6},
        {"S word store", bankcon(6), 0x18000, kSdram + 4, 4, true, true, 2},
        {"S word at a 512-byte row's start", bankcon(6), 0x18000, kSdram + 0x200, 4, true, false, 8},
        {"Trcd 4", bankcon(6), slow, kSdram, 4, false, false, 10},
        {"9 column bits: 0x200 inside the row", bankcon(6), slow, kSdram + 0x200, 4, true, false, 4},
        {"CAS latency 3", kMrsrb6, 0x30, kSdram, 4, false, false, 9},
        {"CAS latency 1", kMrsrb6, 0x00, kSdram + 4, 4, true, false, 3},
        {"Trp 4", kRefresh, kNoRefresh | 0x200000, kSdram, 4, false, false, 10},
        {"bank 6 32 bits wide: one beat", kBwscon, 0x02000000, kSdram, 4, false, false, 7},
    };
    for (const BusCase& c : cases) expectBus(*this, c);
}

// Where each address goes: bank 0's width from the boot pins, BWSCON's
// for the others; BANKSIZE places bank 7; the SFRs, the SRAM and the
// rest answer in their own times.
TEST_F(DevMemTiming, BanksFollowBwsconBanksizeAndTheBootPins) {
    set(kBwscon, 0x01000006);  // DW0 written as 32 bits: read-only on the chip
    EXPECT_EQ(timing.width(0), 2u);
    EXPECT_EQ(timing.width(6), 2u);
    EXPECT_EQ(timing.width(1), 1u);
    MemTiming byte0{sys, cache, 1};
    EXPECT_EQ(byte0.busCycles(kRom, 4, false, false), 24u);

    struct Case {
        std::uint32_t banksize, addr;
        int bank;
    };
    const Case cases[] = {
        {0x16, 0x00000000, 0}, {0x16, 0x01BFFFFC, 0},  {0x16, 0x01C00000, -1}, {0x16, 0x01FFFFFC, -1},
        {0x16, 0x02000000, 1}, {0x16, 0x0BFFFFFC, 5},  {0x16, 0x0C7FFFFC, 6},  {0x16, 0x0C800000, 7},
        {0x16, 0x0CFFFFFC, 7}, {0x16, 0x0D000000, -1}, {0x14, 0x0C200000, 7},  {0x17, 0x0CFFFFFC, 6},
        {0x00, 0x0DFFFFFC, 6}, {0x00, 0x0E000000, 7},  {0x00, 0x0FFFFFFC, 7},  {0x16, 0x10000000, -1},
    };
    for (const Case& c : cases) {
        set(kBanksize, c.banksize);
        EXPECT_EQ(timing.bankAt(c.addr), c.bank) << std::hex << c.banksize << " " << c.addr;
    }
    set(kBanksize, 0x16);
    EXPECT_EQ(timing.type(6), MemTiming::Type::Sdram);
    EXPECT_EQ(timing.type(7), MemTiming::Type::Static);
    EXPECT_EQ(read(0x0C800000), 4u) << "bank 7, BANKCON7 0, 8 bits";
    EXPECT_EQ(read(0x01D50000), MemTiming::kSfrCycles);
    EXPECT_EQ(run(0x01D50000, 1, false, true), MemTiming::kSfrCycles);
    EXPECT_EQ(read(0x10000000), MemTiming::kSramCycles);
    EXPECT_EQ(read(0x10004000), MemTiming::kSramCycles) << "the LRU area";
    EXPECT_EQ(read(0x20000000), MemTiming::kNoBankCycles);
}

// A write takes effect at the next access, however the store changed:
// a register write, a reset, a restored snapshot.
TEST_F(DevMemTiming, ARegisterChangeTakesEffectAtOnce) {
    EXPECT_EQ(read(kRom), 12u);
    set(kBankcon0, 0x700);
    EXPECT_EQ(read(kRom), 28u);
    StateWriter saved;
    sys.saveState(saved);
    set(kBankcon0, 0x000);
    EXPECT_EQ(read(kRom), 2u);
    StateReader in(saved.data());
    ASSERT_TRUE(sys.restoreState(in));
    EXPECT_EQ(read(kRom), 28u) << "after a restore";
    set(kBankcon0, 0x000);
    sys.reset();
    EXPECT_EQ(read(kRom), 28u) << "after a reset: BANKCON0 0x700";
}

// One refresh every 2^11 - 1051 + 1 = 998 cycles, busy Trc = 5: an SDRAM
// access meeting it waits, and finds its row closed.
TEST_F(DevMemTiming, RefreshStallsSdramAndClosesItsRow) {
    set(kRefresh, 0x0086041B);
    struct Case {
        const char* what;
        std::uint64_t at;
        bool seq;
        unsigned cycles;
    };
    const Case cases[] = {
        {"N word between refreshes", 998 * 3 + 100, false, 8},
        {"S word, same period: the row open", 998 * 3 + 200, true, 4},
        {"S word 2 cycles into the next refresh: waits 3, opens the row", 998 * 4 + 2, true, 3 + 8},
        {"S word after it, row open again", 998 * 4 + 300, true, 4},
        {"S word past a refresh it did not meet: row closed", 998 * 5 + 10, true, 8},
        {"N word at a refresh's first cycle", 998 * 7, false, 5 + 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(timing.access({kSdram + 4, 4, c.seq, true, false}, c.at), c.cycles);
    }
    EXPECT_EQ(timing.stats().refreshWaits, 8u);
    EXPECT_EQ(timing.access({kRom, 4, false, true, false}, 998 * 8), 12u) << "ROM does not wait";

    struct Off {
        const char* what;
        std::uint32_t refresh;
    };
    for (const Off& o : {Off{"refresh off", kNoRefresh}, Off{"self refresh", 0x00C6041B}}) {
        set(kRefresh, o.refresh);
        EXPECT_EQ(timing.access({kSdram, 4, false, false, false}, 998 * 9), 8u) << o.what;
    }
}

struct DevMemTimingCache : DevMemTiming {
    DevMemTimingCache() { set(kSyscfg, 0x6); }
    static constexpr std::uint32_t kWay = 0x800;  // addresses this far apart share a line index
    bool hits(std::uint32_t addr) {
        const auto before = timing.stats().hits;
        run(addr, 4, false);
        return timing.stats().hits > before;
    }
};

// A miss fills the whole line, 16 bytes, from its first word; the line
// then hits in one cycle, whatever the access.
TEST_F(DevMemTimingCache, AMissFillsTheLineAndTheLineThenHits) {
    EXPECT_EQ(read(kSdram + 8), 7u + 7u) << "SDRAM: one row opened, 8 beats";
    EXPECT_EQ(run(kSdram, 2, true, false, true), MemTiming::kHitCycles);
    EXPECT_EQ(run(kSdram + 0xC, 1, false), MemTiming::kHitCycles);
    EXPECT_EQ(read(kSdram + 0x10), 14u) << "the next line";
    EXPECT_EQ(read(kRom + 4), 8 * 6u) << "ROM: 8 beats of 6";
    const unsigned line = (kSdram >> 4) & 127;
    EXPECT_EQ(cache.read(CacheMemory::kTagBase + line * 16, 4), (kSdram & ~0x7FFu) | 1)
        << "the fill's tag, as a program reads it";
    EXPECT_EQ(timing.stats().hits, 2u);
    EXPECT_EQ(timing.stats().misses, 3u);

    cache.write(CacheMemory::kTagBase + line * 16, 0, 4);  // a program invalidates the line
    EXPECT_EQ(read(kSdram), 14u);

    set(kSyscfg, 0);
    EXPECT_EQ(read(kSdram), 8u) << "the cache off: the bus's time";
    set(kSyscfg, 0x6);
    EXPECT_EQ(read(kSdram), MemTiming::kHitCycles) << "on again: the tags kept";
}

// Four ways, least recently used replaced; half the cache, two ways, the
// SRAM sets' tags untouched.
TEST_F(DevMemTimingCache, TheLeastRecentlyUsedWayIsReplaced) {
    const std::uint32_t a = kSdram, b = a + kWay, c = a + 2 * kWay, d = a + 3 * kWay, e = a + 4 * kWay;
    for (std::uint32_t addr : {a, b, c, d}) EXPECT_FALSE(hits(addr));
    const unsigned line = (a >> 4) & 127;
    for (unsigned w = 0; w < 4; ++w)
        EXPECT_EQ(cache.tag(w, line), (a + w * kWay) | 1) << "a cleared LRU fills way " << w << " in turn";
    EXPECT_TRUE(hits(a));
    EXPECT_FALSE(hits(e)) << "replaces b, the least recent";
    EXPECT_EQ(cache.tag(1, line), e | 1);
    for (std::uint32_t addr : {a, c, d, e}) EXPECT_TRUE(hits(addr)) << std::hex << addr;
    EXPECT_FALSE(hits(b)) << "replaces a";
    EXPECT_FALSE(hits(a)) << "replaces c";
    EXPECT_TRUE(hits(d));
    EXPECT_TRUE(hits(e));

    const std::uint32_t other = kSdram + 0x40;  // another line index
    const unsigned oline = (other >> 4) & 127;
    set(kSyscfg, 0x2);
    EXPECT_EQ(timing.ways(), 2u);
    for (std::uint32_t addr : {other, other + kWay, other + 2 * kWay}) EXPECT_FALSE(hits(addr));
    EXPECT_EQ(cache.tag(0, oline), ((other + 2 * kWay) & ~0x7FFu) | 1) << "the third replaced the first";
    EXPECT_EQ(cache.tag(1, oline), ((other + kWay) & ~0x7FFu) | 1) << "address bits 31:11 and valid";
    EXPECT_EQ(cache.tag(2, oline), 0u);
    EXPECT_EQ(cache.tag(3, oline), 0u);
    EXPECT_FALSE(hits(other));
    EXPECT_TRUE(hits(other + 2 * kWay));
}

// NCACHBE0/1's [start, end) in 4 KB, the SFRs and the SRAM are not cached.
TEST_F(DevMemTimingCache, NonCacheableAreasGoToTheBusEveryTime) {
    set(kNcachbe0, 0xC101C100);      // 0x0C100000-0x0C100FFF
    set(kNcachbe0 + 4, 0x00100000);  // the first 64 KB of ROM
    struct Case {
        std::uint32_t addr;
        bool cached;
    };
    const Case cases[] = {
        {kSdram, false},     {kSdram + 0xFFC, false}, {kSdram + 0x1000, true}, {kSdram - 4, true},
        {0x00000000, false}, {0x0000FFFC, false},     {0x00010000, true},      {0x01D50000, false},
        {0x10000000, false}, {0x20000000, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(timing.cacheable(c.addr), c.cached) << std::hex << c.addr;
        read(c.addr);
        EXPECT_EQ(hits(c.addr), c.cached) << std::hex << c.addr;
    }
    EXPECT_EQ(read(kSdram + 0x100), 8u);
    EXPECT_EQ(read(kSdram + 0x100), 8u);
    set(kNcachbe0, 0);
    EXPECT_EQ(read(kSdram + 0x100), 14u) << "cacheable again at once";
}

// Write-through, no allocation: a store costs its bus time, hit or miss,
// and a missed line stays out.
TEST_F(DevMemTimingCache, WritesGoThroughAndAllocateNothing) {
    EXPECT_EQ(run(kSdram, 4, false, true), 6u);
    EXPECT_FALSE(hits(kSdram));
    EXPECT_EQ(run(kSdram, 4, false, true), 6u) << "a hit goes to memory too";
    EXPECT_EQ(run(kSdram + 4, 4, true, true), 2u);
    EXPECT_TRUE(hits(kSdram + 4));
}

// Writes into the buffer take one cycle while an entry is free; they drain
// one after the other at the bank's write time, and a read of the bank
// waits until the buffer is empty; the SRAM does not.
TEST_F(DevMemTiming, TheWriteBufferTakesFourWritesAndDrainsBeforeARead) {
    set(kSyscfg, 0x8);
    const std::uint64_t t0 = now;
    struct Step {
        const char* what;
        std::uint32_t addr;
        bool write;
        unsigned cycles;
    };
    const Step steps[] = {
        {"1st: drains t0 .. t0+6", kSdram, true, 1},
        {"2nd: t0+6 .. t0+12", kSdram + 0x40, true, 1},
        {"3rd: .. t0+18", kSdram + 0x80, true, 1},
        {"4th: .. t0+24", kSdram + 0xC0, true, 1},
        {"SRAM read: no wait", 0x10000000, false, 1},
        {"5th at t0+5: waits for the 1st, then in", kSdram + 0x100, true, 1 + 1},
        {"SDRAM read at t0+7: waits for t0+30, then 8", kSdram, false, 23 + 8},
        {"empty: at once", kSdram + 0x200, true, 1},
    };
    for (const Step& s : steps) EXPECT_EQ(run(s.addr, 4, false, s.write), s.cycles) << s.what;
    EXPECT_EQ(now, t0 + 39);
    EXPECT_EQ(timing.stats().buffered, 6u);
    EXPECT_EQ(timing.stats().bufferWaits, 1u + 23u);

    now += 100;
    run(kSdram, 4, false, true);
    run(kSdram + 4, 4, false, true);
    set(kSyscfg, 0);
    EXPECT_EQ(run(kSdram + 8, 4, false, true), 10u + 6u) << "the buffer off: the store waits for it to empty";
}

// A snapshot keeps the writes still draining and the rows' refresh
// periods: the restored model times the next accesses as the saved one.
TEST_F(DevMemTiming, ASnapshotKeepsTheWriteBufferAndTheRows) {
    set(kSyscfg, 0x8);
    set(kRefresh, 0x0086041B);
    run(kSdram, 4, false);  // opens the row in this refresh period
    for (unsigned i = 0; i < 4; ++i) run(kSdram + 0x40 * i, 4, false, true);
    StateWriter saved;
    timing.saveState(saved);
    const std::uint64_t at = now;
    const unsigned full = run(kSdram + 0x100, 4, false, true);
    const unsigned load = run(kSdram + 4, 4, true);
    ASSERT_GT(full, 1u);

    MemTiming other{sys, cache};
    StateReader in(saved.data());
    ASSERT_TRUE(other.restoreState(in));
    EXPECT_TRUE(in.done());
    EXPECT_EQ(other.access({kSdram + 0x100, 4, false, false, true}, at), full);
    EXPECT_EQ(other.access({kSdram + 4, 4, true, false, false}, at + full), load);

    std::vector<std::uint8_t> bad = saved.data();
    bad[0] = 5;  // five writes queued in four entries
    StateReader badIn(bad);
    EXPECT_FALSE(other.restoreState(badIn));
    EXPECT_EQ(other.stats().buffered, 5u) << "kept as it was";
}

// With the cache on, a write hit through the buffer also costs one cycle,
// and a fill waits for the buffer like any read.
TEST_F(DevMemTimingCache, TheWriteBufferServesTheCacheToo) {
    set(kSyscfg, 0xE);
    EXPECT_EQ(read(kSdram), 14u);
    EXPECT_EQ(run(kSdram, 4, false, true), 1u);
    EXPECT_EQ(read(kSdram + 4), 1u) << "a hit does not wait for the buffer";
    EXPECT_EQ(read(kSdram + 0x10), 4u + 14u) << "a fill waits for the store to drain";
}

}  // namespace
}  // namespace sim
