// Time on the running board, measured as firmware measures it, with PWM
// timer 0: the same loop from each memory the S3CEV40 has (16- and 32-bit
// SDRAM, ROM, internal SRAM), with the cache off and on, in ARM and Thumb
// state, and a memory-controller or SYSCFG change made mid-run, against
// each access's length as the memory controller's registers give it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "board/board.h"
#include "devices/cachemem.h"
#include "devices/memtiming.h"
#include "devices/sysregs.h"
#include "support/chip.h"
#include "support/guest_asm.h"
#include "support/test_board.h"

namespace sim {
namespace {

constexpr std::uint32_t kCode = 0x0C000000;     // the harness
constexpr std::uint32_t kResults = 0x0C008000;  // each phase's timer ticks
constexpr std::uint32_t kTcnto0 = chip::TCNTB0 + 8;
constexpr std::uint32_t kBankcon0 = chip::BWSCON + 4, kBankcon6 = chip::BWSCON + 0x1C;
constexpr std::uint32_t kRefresh = chip::BWSCON + 0x24;
constexpr std::uint32_t kNcachbe0 = kSyscfg + 4;
// Where the loop runs.
constexpr std::uint32_t kSdramLoop = 0x0C010000, kRomLoop = 0x00001000, kSramLoop = 0x10000000;

// What the start-up code writes, BWSCON to MRSRB7; the figures are taken
// with REFEN clear, a refresh's wait falling wherever the loop meets it.
constexpr std::uint32_t kMemconf[kMemconRegs] = {
    0x01000000, 0x00000400, 0x00007FFC, 0x00000000, 0x00007FFC, 0x00000000, 0x00000000,
    0x00018000, 0x00000000, 0x0086041B, 0x00000016, 0x00000020, 0x00000000,
};
constexpr std::uint32_t kNoRefresh = 0x0006041B;

// A board whose time goes by the chip's cycles.
BoardOptions chipBoard() {
    BoardOptions o = testBoardOptions();
    o.chipTiming = true;
    return o;
}

using Writes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The memory controller and cache as a MemTiming of its own sees them:
// what each access the loop makes lasts.
struct Chip {
    SysRegs sys;
    CacheMemory cache{sys};
    MemTiming timing{sys, cache};
    explicit Chip(const Writes& writes) {
        sys.reset();
        for (const auto& [reg, v] : writes) sys.write(reg, v, 4);
    }
    // One pass of the loop below, uncached: three instructions and a taken
    // branch, 5S + 1N of fetches where it lies.
    unsigned loop(std::uint32_t at, bool thumb) {
        const unsigned size = thumb ? 2 : 4;
        if (timing.ways() && timing.cacheable(at)) return 6 * MemTiming::kHitCycles;
        return 5 * timing.busCycles(at + 2 * size, size, true, false) +
               timing.busCycles(at, size, false, false);
    }
};

std::string loopSource(bool thumb) {
    if (thumb)
        return R"(
        .thumb
1:      adds r1, r1, r0
        eors r3, r1
        subs r0, #1
        bne 1b
        bx lr
    )";
    return R"(
1:      add r1, r1, r0
        eor r3, r3, r1
        subs r0, r0, #1
        bne 1b
        bx lr
    )";
}

// The harness, from SDRAM: two phases, each making its register write
// (REGn 0: none), then timing K passes of the loop at LOOP with timer 0
// (MCLK/2, restarted from 0xFFFF), the ticks to RES and RES + 4.
const char* const kHarness = R"(
        ldr r4, =TCNTO0
        ldr r8, =RES
        ldr r9, =REG1
        ldr r10, =VAL1
        bl phase
        ldr r9, =REG2
        ldr r10, =VAL2
        bl phase
done:   b done

phase:  mov r11, lr
        cmp r9, #0
        strne r10, [r9]
        ldr r2, =TCON
        mov r3, #2
        str r3, [r2]            @ manual update: TCNT0 = 0xFFFF
        mov r3, #1
        str r3, [r2]            @ start, one shot
        ldr r0, passes          @ a load whatever K is: no mov for a small one
        ldr r7, =LOOP
        ldr r5, [r4]
        mov lr, pc
        bx r7
        ldr r6, [r4]
        sub r5, r5, r6
        str r5, [r8], #4
        bx r11
        .ltorg
passes: .word K
)";

struct Phase {
    std::uint32_t reg = 0, value = 0;
};

// The loop: where, in which state, its source, and the r1 and r12 it
// starts with (r0 is its count).
struct Loop {
    std::uint32_t at;
    bool thumb;
    std::string source;
    std::uint32_t r1 = 0, r12 = 0;
};

// Runs the harness with k passes a phase; the ticks of each phase.
std::vector<std::uint32_t> timePhases(const Writes& setup, const Loop& l, std::uint32_t k, Phase p1,
                                      Phase p2) {
    const std::uint32_t loopAt = l.at;
    const bool thumb = l.thumb;
    Board b{chipBoard()};
    EXPECT_TRUE(b.busWrite(chip::WTCON, 4, 0));
    for (const auto& [reg, v] : setup) EXPECT_TRUE(b.busWrite(reg, 4, v));
    EXPECT_TRUE(b.busWrite(chip::TCFG0, 4, 0));
    EXPECT_TRUE(b.busWrite(chip::TCFG1, 4, 0));
    EXPECT_TRUE(b.busWrite(chip::TCNTB0, 4, 0xFFFF));
    const gasm::Defs defs = {
        {"TCNTO0", kTcnto0},      {"TCON", chip::TCON}, {"RES", kResults},  {"K", k},
        {"LOOP", loopAt | thumb}, {"REG1", p1.reg},     {"VAL1", p1.value}, {"REG2", p2.reg},
        {"VAL2", p2.value}};
    const std::vector<std::uint32_t> harness = gasm::assemble(kCode, defs, kHarness);
    const std::vector<std::uint8_t> loop = gasm::assembleBytes(loopAt, l.source);
    if (harness.empty() || loop.empty()) return {};
    EXPECT_TRUE(b.writeMemory(kCode, harness.data(), harness.size() * 4));
    EXPECT_TRUE(b.writeMemory(loopAt, loop.data(), loop.size()));
    b.setReg(PC, kCode);
    b.setReg(1, l.r1);
    b.setReg(12, l.r12);
    b.setBreakpoint(kCode + 0x20);  // done
    const StopReason why = b.runFor(100 * kMs);
    if (why != StopReason::Breakpoint) {
        ADD_FAILURE() << "the harness did not finish; pc 0x" << std::hex << b.reg(PC) << ", stop "
                      << static_cast<int>(why)
                      << (b.unmodelled().empty() ? "" : "; " + b.unmodelled().front());
        return {};
    }
    const std::uint32_t t1 = b.read32(kResults), t2 = b.read32(kResults + 4);
    EXPECT_LT(t1, 0xFFFFu) << "the timer ran out";
    EXPECT_LT(t2, 0xFFFFu) << "the timer ran out";
    return {t1, t2};
}

// MCLK cycles a pass of the loop, in each phase: the difference between
// runs of k1 and k2 passes, the harness's own time cancelling out.
constexpr std::uint32_t kK1 = 50, kK2 = 550;
std::vector<double> cyclesPerPass(const Writes& setup, const Loop& loop, Phase p1 = {}, Phase p2 = {}) {
    const auto a = timePhases(setup, loop, kK1, p1, p2);
    const auto b = timePhases(setup, loop, kK2, p1, p2);
    if (a.size() != 2 || b.size() != 2) return {};
    std::vector<double> out;
    for (int i = 0; i < 2; ++i)
        out.push_back(2.0 * (static_cast<double>(b[i]) - static_cast<double>(a[i])) / (kK2 - kK1));
    return out;
}
// The loop below.
std::vector<double> cyclesPerPass(const Writes& setup, std::uint32_t at, bool thumb, Phase p1 = {},
                                  Phase p2 = {}) {
    return cyclesPerPass(setup, Loop{at, thumb, loopSource(thumb)}, p1, p2);
}

// The start-up code's registers, refresh off, SYSCFG 0, with `more` over them.
Writes board(const Writes& more = {}) {
    Writes w;
    for (unsigned i = 0; i < kMemconRegs; ++i) w.push_back({chip::BWSCON + 4 * i, kMemconf[i]});
    w.push_back({kRefresh, kNoRefresh});
    w.push_back({kSyscfg, 0});
    w.insert(w.end(), more.begin(), more.end());
    return w;
}
// The cache's tags and LRU entries cleared, then SYSCFG's cache mode.
Writes cacheOn(std::uint32_t syscfg, const Writes& more = {}) {
    Writes w = board();
    for (std::uint32_t a = CacheMemory::kTagBase; a < CacheMemory::kLruBase + CacheMemory::kLines * 16;
         a += 16)
        w.push_back({a, 0});
    w.insert(w.end(), more.begin(), more.end());
    w.push_back({kSyscfg, syscfg});
    return w;
}

constexpr double kTolerance = 0.01;  // a tick of the timer (2 MCLK) either way, over 500 passes

struct Placement {
    const char* what;
    Writes setup;
    std::uint32_t at;
    bool thumb;
};

TEST(BoardTiming, TheSameLoopTakesWhatItsMemoryMakesEachFetchLast) {
    const Writes sdram32 = board({{chip::BWSCON, 0x02000000}});  // DW6 10: 32 bits
    // NCACHBE0 [0x0C010000, 0x0C011000): the loop's page not cached.
    const Writes uncachedPage = cacheOn(6, {{kNcachbe0, 0xC011u << 16 | 0xC010}});
    const Placement cases[] = {
        {"ARM from 16-bit SDRAM", board(), kSdramLoop, false},
        {"Thumb from 16-bit SDRAM", board(), kSdramLoop, true},
        {"ARM from 32-bit SDRAM", sdram32, kSdramLoop, false},
        {"Thumb from 32-bit SDRAM", sdram32, kSdramLoop, true},
        {"ARM from ROM", board(), kRomLoop, false},
        {"Thumb from ROM", board(), kRomLoop, true},
        {"ARM from internal SRAM", board(), kSramLoop, false},
        {"Thumb from internal SRAM", board(), kSramLoop, true},
        {"ARM from SDRAM, the cache on", cacheOn(6), kSdramLoop, false},
        {"Thumb from SDRAM, the cache on", cacheOn(6), kSdramLoop, true},
        {"ARM from ROM, the cache on", cacheOn(6), kRomLoop, false},
        {"ARM from SDRAM, half the cache on", cacheOn(2), kSdramLoop, false},
        {"ARM from the SRAM half the cache leaves", cacheOn(2), kSramLoop + 0x1000, false},
        {"ARM from SDRAM, the cache on, the page non-cacheable", uncachedPage, kSdramLoop, false},
    };
    for (const Placement& c : cases) {
        SCOPED_TRACE(c.what);
        Chip chip(c.setup);
        const std::vector<double> got = cyclesPerPass(c.setup, c.at, c.thumb);
        if (got.size() != 2) continue;  // failed, and said why
        EXPECT_NEAR(got[0], chip.loop(c.at, c.thumb), kTolerance);
        EXPECT_NEAR(got[1], got[0], kTolerance) << "the second phase, alike";
    }
}

// Instruction classes timed by the timer, eight of one in a loop, against
// the technical reference's counts: each fetch, data cycle and I cycle as
// long as its memory makes it, the loop's own subs and bne 3S + 1N.
TEST(BoardTiming, InstructionClassesTakeTheirFormulasCyclesOnTheBoard) {
    struct Data {
        std::uint32_t off;
        unsigned size;
        bool write, seq;
    };
    struct Class {
        const char* text;
        bool store;  // its own fetch N
        std::vector<Data> data;
        unsigned i;
    };
    const Class classes[] = {
        {"add r3, r3, r2, lsl r12", false, {}, 1},
        {"ldr r3, [r1]", false, {{0, 4, false, false}}, 1},
        {"ldrh r3, [r1, #2]", false, {{2, 2, false, false}}, 1},
        {"str r3, [r1]", true, {{0, 4, true, false}}, 0},
        {"ldmia r1, {r2, r3, r6}",
         false,
         {{0, 4, false, false}, {4, 4, false, true}, {8, 4, false, true}},
         1},
        {"stmia r1, {r2, r3, r6}", true, {{0, 4, true, false}, {4, 4, true, true}, {8, 4, true, true}}, 0},
        {"swp r3, r2, [r1]", false, {{0, 4, false, false}, {0, 4, true, false}}, 1},
        {"mul r3, r2, r12: the multiplier's third byte significant", false, {}, 3},
    };
    struct Where {
        const char* what;
        std::uint32_t code, data;
        std::uint32_t syscfg = 0;
    };
    const Where wheres[] = {
        {"code and data in SDRAM", kSdramLoop, 0x0C020000},
        {"code in SRAM, data in SDRAM", kSramLoop, 0x0C020000},
        {"code in SDRAM, data in SRAM", kSdramLoop, 0x10001000},
        {"code in SDRAM, data in SRAM, the write buffer on", kSdramLoop, 0x10001000, 8},
    };
    Chip chip(board());
    MemTiming& t = chip.timing;
    for (const Where& w : wheres) {
        SCOPED_TRACE(w.what);
        const unsigned s = t.busCycles(w.code + 8, 4, true, false), n = t.busCycles(w.code, 4, false, false);
        for (const Class& c : classes) {
            SCOPED_TRACE(c.text);
            const std::string text = c.text;
            const std::string source = "1:\n.rept 8\n" + text.substr(0, text.find(": ")) +
                                       "\n.endr\nsubs r0, r0, #1\nbne 1b\nbx lr\n";
            unsigned one = (c.store ? n : s) + c.i;
            for (const Data& d : c.data) one += t.busCycles(w.data + d.off, d.size, d.seq, d.write);
            const std::vector<double> got =
                cyclesPerPass(board({{kSyscfg, w.syscfg}}), Loop{w.code, false, source, w.data, 0x10000});
            if (got.empty()) continue;  // failed, and said why
            EXPECT_NEAR(got[0], 8.0 * one + 3 * s + n, kTolerance) << "one instruction " << one << " cycles";
        }
    }
}

// The write buffer (SYSCFG's WE): a store to SDRAM from code in SRAM goes
// into it in a cycle and drains while the next instructions run, in time
// for the next store; without it the store waits for the bank.
TEST(BoardTiming, TheWriteBufferTakesAStoreInOneCycleAndDrainsBehindIt) {
    const std::string source = R"(
1:      str r3, [r1]
        .rept 8
        add r2, r2, #1
        .endr
        subs r0, r0, #1
        bne 1b
        bx lr
    )";
    constexpr std::uint32_t kData = 0x0C020000;
    for (const bool buffered : {false, true}) {
        SCOPED_TRACE(buffered ? "write buffer on" : "write buffer off");
        const Writes setup = board({{kSyscfg, buffered ? 8u : 0u}});
        Chip chip(setup);
        // Every fetch from SRAM one cycle: the store's, eight adds, subs and
        // bne with its refill.
        const unsigned fetches = 1 + 8 + 1 + 3;
        const unsigned store = buffered ? 1 : chip.timing.busCycles(kData, 4, false, true);
        const std::vector<double> got = cyclesPerPass(setup, Loop{kSramLoop, false, source, kData});
        if (got.empty()) continue;  // failed, and said why
        EXPECT_NEAR(got[0], fetches + store, kTolerance);
    }
}

// What a firmware engineer counts on, said plainly: half the
// fetch on a 16-bit bus makes Thumb faster; from one-cycle SRAM it is not.
TEST(BoardTiming, ThumbGainsOnSixteenBitMemoryOnly) {
    const auto pass = [](std::uint32_t at, bool thumb, const Writes& setup) {
        const std::vector<double> got = cyclesPerPass(setup, at, thumb);
        return got.empty() ? 0.0 : got[0];
    };
    const double armSdram = pass(kSdramLoop, false, board()), thumbSdram = pass(kSdramLoop, true, board());
    const double armRom = pass(kRomLoop, false, board()), thumbRom = pass(kRomLoop, true, board());
    const double armSram = pass(kSramLoop, false, board()), thumbSram = pass(kSramLoop, true, board());
    EXPECT_LT(thumbSdram, armSdram - 1);
    EXPECT_LT(thumbRom, armRom - 1);
    EXPECT_GE(thumbSram, armSram - kTolerance);
    EXPECT_LT(armSram, armSdram);
    EXPECT_LT(armSdram, armRom);
}

// A register written mid-run: the loop's second phase at the new figure.
TEST(BoardTiming, AMemoryControllerOrSyscfgChangeMidRunTimesWhatFollows) {
    struct Change {
        const char* what;
        Writes setup;
        std::uint32_t at;
        Phase phase;
    };
    Writes tagsCleared = cacheOn(0);
    const Change changes[] = {
        {"BANKCON0: the ROM's access from 6 clocks to 14", board(), kRomLoop, {kBankcon0, 0x700}},
        {"BANKCON6: the SDRAM's RAS-to-CAS delay from 2 clocks to 4",
         board(),
         kSdramLoop,
         {kBankcon6, 0x18008}},
        {"BWSCON: SDRAM from 16 bits wide to 32", board(), kSdramLoop, {chip::BWSCON, 0x02000000}},
        {"SYSCFG: the cache turned on, its tags cleared before", tagsCleared, kSdramLoop, {kSyscfg, 6}},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        Writes after = c.setup;
        after.push_back({c.phase.reg, c.phase.value});
        Chip before(c.setup), now(after);
        const std::vector<double> got = cyclesPerPass(c.setup, c.at, false, {}, c.phase);
        if (got.size() != 2) continue;  // failed, and said why
        EXPECT_NEAR(got[0], before.loop(c.at, false), kTolerance);
        EXPECT_NEAR(got[1], now.loop(c.at, false), kTolerance);
        EXPECT_GT(std::abs(got[1] - got[0]), 1.0) << "the change shows";
    }
}

// From the next access: the fetches right after the store to the register,
// in the same block, already take the new time. Timed as the difference of
// 40 and 8 instructions after the store.
TEST(BoardTiming, AMemorySettingTakesEffectAtTheNextFetch) {
    struct Change {
        const char* what;
        Writes setup;
        std::uint32_t at, reg, value;
    };
    const Change changes[] = {
        {"BANKCON0: the ROM's access from 6 clocks to 14, from ROM", board(), kRomLoop, kBankcon0, 0x700},
        {"SYSCFG: the cache off, from SDRAM", cacheOn(6), kSdramLoop, kSyscfg, 0},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        const auto ticks = [&c](unsigned nops) -> std::uint32_t {
            const gasm::Defs defs = {{"TCNTO0", kTcnto0},
                                     {"TCON", chip::TCON},
                                     {"REG", c.reg},
                                     {"VALUE", c.value},
                                     {"NOPS", nops}};
            const std::vector<std::uint32_t> code = gasm::assemble(c.at, defs, R"(
                ldr r4, =TCNTO0
                ldr r2, =REG
                ldr r7, =TCON
                mov r3, #2
                str r3, [r7]
                mov r3, #1
                str r3, [r7]        @ timer 0 from 0xFFFF
                ldr r1, =VALUE
                ldr r3, [r2]
                b 1f
1:              ldr r5, [r4]
                str r1, [r2]        @ the new setting from here
                .rept NOPS
                mov r0, r0
                .endr
                b 2f
2:              ldr r6, [r4]
                str r3, [r2]
                sub r5, r5, r6
done:           b done
                .ltorg
            )");
            if (code.empty()) return 0;
            Board b{chipBoard()};
            EXPECT_TRUE(b.busWrite(chip::WTCON, 4, 0));
            for (const auto& [reg, v] : c.setup) EXPECT_TRUE(b.busWrite(reg, 4, v));
            EXPECT_TRUE(b.busWrite(chip::TCFG0, 4, 0));
            EXPECT_TRUE(b.busWrite(chip::TCFG1, 4, 0));
            EXPECT_TRUE(b.busWrite(chip::TCNTB0, 4, 0xFFFF));
            EXPECT_TRUE(b.writeMemory(c.at, code.data(), code.size() * 4));
            b.setReg(PC, c.at);
            const std::uint32_t done = c.at + 4 * (16 + nops);
            b.setBreakpoint(done);
            EXPECT_EQ(b.runFor(10 * kMs), StopReason::Breakpoint);
            EXPECT_EQ(b.reg(PC), done);
            return b.reg(5);
        };
        Writes after = c.setup;
        after.push_back({c.reg, c.value});
        Chip now(after);
        const std::uint32_t fetch = now.timing.busCycles(c.at + 8, 4, true, false);
        const double got = 2.0 * (static_cast<double>(ticks(40)) - static_cast<double>(ticks(8)));
        EXPECT_NEAR(got, 32.0 * fetch, 4.0) << "32 fetches of " << fetch << " cycles";
    }
}

}  // namespace
}  // namespace sim
