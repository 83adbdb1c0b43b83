// Guest programs that once broke the board, as small assembled fixtures:
// Thumb code across the board's stops and steps, and the storms of
// rewritten code, watchdog resets and failed fetches that exhausted the CPU
// library's translation buffer, run past the point where the core's engine
// is made anew.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "devices/bus.h"
#include "core/cpu.h"
#include "frontends/frontend.h"
#include "support/chip.h"
#include "support/guest_asm.h"
#include "support/test_board.h"
#include "support/workbench_support.h"
#include "outputs/trace.h"

namespace sim {
namespace {

constexpr std::uint32_t kCode = 0x0C000000;
// Rounds of a storm: far more than the CPU library's engine once held (it
// was made anew after 100,000 translated blocks).
constexpr std::uint64_t kLongRun = 100000;
constexpr std::uint32_t kSvcThumb = 0xF3;  // SVC, I and F set, T set

// Thumb: counts r4 up to n, then `b .`.
std::vector<std::uint32_t> thumbCount(std::uint32_t n) {
    return gasm::assemble(kCode, {{"N", n}}, R"(
        .thumb
        movs r4, #0
        ldr r3, count
1:      adds r4, #1             @ +4
        cmp r4, r3
        bne 1b
        b .                     @ +0xA
        .balign 4
count:  .word N
    )");
}
constexpr std::uint32_t kThumbEnd = kCode + 0xA;

// ARM: stores an instruction over the next-but-two one, every iteration.
std::vector<std::uint32_t> selfRewrite() {
    return gasm::assemble(kCode, R"(
        ldr r7, new
        adr r5, 2f
1:      str r7, [r5]            @ +8
        nop
        nop
2:      add r6, r6, #1          @ +0x14
        b 1b
new:    add r6, r6, #1
    )");
}

class RobustGuests : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(b.busWrite(chip::WTCON, 4, 0));
        b.setReg(SP, 0x0C7FF100);
    }
    void place(const std::vector<std::uint32_t>& code, std::uint32_t at = kCode) {
        ASSERT_FALSE(code.empty());
        ASSERT_TRUE(b.writeMemory(at, code.data(), code.size() * 4));
        b.setReg(PC, at);
    }
    // The program assembled for `at`, put there.
    void place(std::uint32_t at, const gasm::Defs& defs, const std::string& source) {
        place(gasm::assemble(at, defs, source), at);
    }
    // PC is written before CPSR: the state comes from CPSR alone.
    void enterThumb() {
        b.setReg(PC, kCode);
        b.setReg(CPSR, kSvcThumb);
    }
    // Instruction counts, not times, are what these runs are about.
    Board b{instructionTimed()};
};

// Every stop of the core (a slice's end, here every 50 µs) resumes in the
// state it stopped in.
TEST_F(RobustGuests, ThumbLoopRunsToItsCountAcrossStops) {
    place(thumbCount(200000));
    enterThumb();
    for (int i = 0; i < 2000 && b.reg(PC) != kThumbEnd; ++i) b.runFor(50 * kUs);
    EXPECT_EQ(b.reg(PC), kThumbEnd);
    EXPECT_EQ(b.reg(4), 200000u);
    EXPECT_TRUE(b.reg(CPSR) & 0x20);
}

TEST_F(RobustGuests, ThumbStepsKeepTheTBitAndABreakpointEndsTheLoop) {
    place(thumbCount(1000));
    enterThumb();
    b.setBreakpoint(kCode + 4);
    ASSERT_EQ(b.runFor(1 * kSec), StopReason::Breakpoint);
    b.clearBreakpoint(kCode + 4);
    // The last one branches back: out of its block.
    for (std::uint32_t pc : {kCode + 6, kCode + 8, kCode + 4}) {
        ASSERT_EQ(b.step(), StopReason::Step);
        EXPECT_EQ(b.reg(PC), pc);
        EXPECT_TRUE(b.reg(CPSR) & 0x20) << "after the step to " << std::hex << pc;
    }
    b.setBreakpoint(kThumbEnd);
    ASSERT_EQ(b.runFor(1 * kSec), StopReason::Breakpoint);
    EXPECT_EQ(b.reg(PC), kThumbEnd);
    EXPECT_EQ(b.reg(4), 1000u);
}

// A loop rewriting its own code: every iteration counts exactly once
// (setup 2 instructions, then 5 an iteration, the add 4th).
TEST_F(RobustGuests, SelfRewritingLoopGoesOnExactly) {
    place(selfRewrite());
    b.setReg(6, 0);
    ASSERT_EQ(b.runFor(40 * kMs), StopReason::Time);
    const std::uint64_t n = b.stats().instructions - 2;
    EXPECT_GT(n / 5, kLongRun / 2);
    EXPECT_EQ(b.reg(6), (n + 1) / 5);
}

// The same in Thumb state, which it keeps.
TEST_F(RobustGuests, ThumbSelfRewritingLoopGoesOnExactlyInThumbState) {
    place(gasm::assemble(kCode, R"(
        .thumb
        movs r6, #0
        adr r5, 2f
        ldr r7, new
1:      strh r7, [r5]           @ +6
        nop
        nop
2:      adds r6, #1             @ +0xC
        b 1b
new:    adds r6, #1
    )"));
    enterThumb();
    ASSERT_EQ(b.runFor(80 * kMs), StopReason::Time);
    const std::uint64_t n = b.stats().instructions - 3;
    EXPECT_GT(n / 5, kLongRun);
    EXPECT_EQ(b.reg(6), (n + 1) / 5);
    EXPECT_TRUE(b.reg(CPSR) & 0x20);
}

// A prefetch abort whose handler returns to the same unmapped address, for
// ever: each failed fetch used up translation space.
TEST_F(RobustGuests, FetchAbortStormGoesOnExactly) {
    place(0x0C, {}, "b 0x100");  // the prefetch abort's vector
    place(0x100, {}, R"(
        add r9, r9, #1
        subs pc, lr, #4
    )");
    b.setReg(9, 0);
    b.setReg(PC, 0x40000000);
    ASSERT_EQ(b.runFor(60 * kMs), StopReason::Time);
    const std::uint64_t aborts = b.reg(9);
    EXPECT_GT(aborts, kLongRun);
    // The failed fetch counts as one instruction, the vector's branch and
    // the handler three.
    EXPECT_LE(b.stats().instructions - 4 * aborts, 4u);
}

// Reset code run in a loop: copy a routine from ROM to SDRAM over its last
// copy, call it, again. Each copy drops what was translated of it.
TEST_F(RobustGuests, RecopyLoopRunsEveryCopyExactly) {
    place(0, {{"kCode", kCode}}, R"(
reset:  mov r0, #0x100
        mov r1, #kCode
1:      ldm r0!, {r2, r3}
        stm r1!, {r2, r3}
        cmp r0, #0x120
        blo 1b
        mov lr, pc
        mov pc, #kCode
        b reset
        .balignl 0x100, 0xE1A00000  @ nops
routine:                        @ copied to kCode
        add r9, r9, #1
        bx lr
        .balignl 0x20, 0xE1A00000
    )");
    b.setReg(9, 0);
    b.setReg(PC, 0);
    ASSERT_EQ(b.runFor(200 * kMs), StopReason::Time);
    // 23 instructions a round.
    const std::uint64_t rounds = b.reg(9);
    EXPECT_GT(rounds, kLongRun);
    EXPECT_LT(b.stats().instructions - 23 * rounds, 23u);
}

// A firmware that never feeds its watchdog: reset code in ROM notes how
// far the last cycle counted, copies the program to SDRAM over its last
// copy, arms the watchdog short and runs the program, which counts until
// the watchdog resets the chip. Every cycle runs the same instructions, so
// each counts as far as the others.
TEST_F(RobustGuests, WatchdogResetStormKeepsEveryCycleAlike) {
    constexpr std::uint32_t kCycles = 0x0C001000, kCounts = kCycles + 4, kMax = kCycles + 8,
                            kMin = kCycles + 12;
    const gasm::Defs names = {
        {"kCode", kCode}, {"kCycles", kCycles}, {"kCounts", kCounts}, {"WTCON", chip::WTCON}};
    place(0, names, R"(
        ldr r0, cycles
        ldr r1, [r0]
        add r1, r1, #1
        str r1, [r0]
        ldr r2, [r0, #4]        @ the last cycle's count
        mov r3, #0
        str r3, [r0, #4]
        ldr r3, [r0, #8]
        cmp r2, r3
        strhi r2, [r0, #8]      @ the highest
        ldr r3, [r0, #12]
        cmp r2, r3
        strlo r2, [r0, #12]     @ the lowest
        mov r0, #0x100          @ the program in ROM
        ldr r1, code
1:      ldm r0!, {r2, r3}
        stm r1!, {r2, r3}
        cmp r0, #0x120
        blo 1b
        ldr r0, wtcon
        mov r1, #32
        str r1, [r0, #8]        @ WTCNT
        mov r1, #0x21           @ enabled, reset, prescaler 0, /16
        str r1, [r0]
        ldr pc, code
cycles: .word kCycles
code:   .word kCode
wtcon:  .word WTCON
        .balignl 0x100, 0xE1A00000  @ nops

program:                        @ copied to kCode
        ldr r0, counts
1:      ldr r1, [r0]
        add r1, r1, #1
        str r1, [r0]
        b 1b
counts: .word kCounts
        .balignl 0x20, 0xE1A00000
    )");
    for (std::uint32_t at : {kCycles, kCounts, kMax, kMin}) b.write32(at, 0);
    b.setReg(PC, 0);
    // From the second reset on, each one sees a whole cycle's count.
    for (int i = 0; i < 100000 && b.read32(kCycles) < 2; ++i) b.runFor(1 * kUs);
    ASSERT_EQ(b.read32(kCycles), 2u);
    b.write32(kMax, 0);
    b.write32(kMin, 0xFFFFFFFF);
    ASSERT_EQ(b.runFor(1 * kSec), StopReason::Time);
    // Each cycle rewrites the code the last one ran.
    EXPECT_GT(b.read32(kCycles), kLongRun / 2);
    EXPECT_GT(b.read32(kMin), 20u);
    EXPECT_EQ(b.read32(kMax), b.read32(kMin));
}

// UART0 at its fastest (divisor 0), sending a byte each: 0, 1, 2, ... as
// it stands, or from `first` on, changed by `next` between two.
std::vector<std::uint32_t> uartFlood(const std::string& first = "mov r2, #0",
                                     const std::string& next = "add r2, r2, #1") {
    return gasm::assemble(kCode, R"(
        mov r0, #0x01D00000     @ UART0
        mov r1, #3
        str r1, [r0]            @ 8N1
        mov r1, #5
        str r1, [r0, #4]        @ polled
        mov r1, #0
        str r1, [r0, #0x28]     @ divisor 0
        )" + first + R"(
1:      ldr r3, [r0, #0x10]
        tst r3, #2
        beq 1b
        strb r2, [r0, #0x20]
        )" + next + R"(
        b 1b
    )");
}

// Hours of it stay within twice what is kept, and a front end taking its
// share every slice gets every byte, in order, across the trims.
TEST_F(RobustGuests, UartFloodKeepsATailAndTheFrontEndLosesNothing) {
    place(uartFlood());
    frontend::Pacer pacer(b, 0, b.now() + 30 * kSec);
    std::uint64_t taken = 0, wrong = 0;
    std::size_t most = 0;
    while (b.uartDropped() <= 2 * Board::kUartKept && pacer.slice()) {
        for (char c : pacer.takeUart()) wrong += static_cast<std::uint8_t>(c) != (taken++ & 0xFF);
        most = std::max(most, b.uartOutput().size());
    }
    ASSERT_GT(b.uartDropped(), 2 * Board::kUartKept);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(taken, b.uartDropped() + b.uartOutput().size());
    EXPECT_GE(b.uartOutput().size(), Board::kUartKept);
    EXPECT_LT(most, 2 * Board::kUartKept);
    // The tail is the stream's last bytes.
    EXPECT_EQ(static_cast<std::uint8_t>(b.uartOutput().back()), (taken - 1) & 0xFF);
}

// A line that never ends goes into the trace in pieces, none of them lost.
TEST_F(RobustGuests, TraceWritesAnEndlessUartLineInPieces) {
    place(uartFlood("mov r2, #'A'", "nop"));  // the same byte for ever
    const std::string path = wb::tempPath("rob-trace");
    {
        TraceWriter trace(b, path);
        ASSERT_TRUE(trace.ok());
        ASSERT_EQ(b.runFor(100 * kMs), StopReason::Time);
    }
    std::ifstream in(path);
    std::size_t lines = 0, bytes = 0, longest = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        const std::size_t from = line.find("\"line\":\"") + 8, to = line.find('"', from);
        ASSERT_NE(line.find("\"partial\":true"), std::string::npos) << line.substr(0, 80);
        ASSERT_TRUE(std::all_of(line.begin() + from, line.begin() + to, [](char c) { return c == 'A'; }));
        bytes += to - from;
        longest = std::max(longest, to - from);
    }
    std::remove(path.c_str());
    EXPECT_GT(lines, 2u);
    EXPECT_LE(longest, 4096u);
    EXPECT_EQ(bytes, b.uartDropped() + b.uartOutput().size());
}

// The core on its own: what a long run of rewritten code must keep.
class StopAfter : public CpuClient {
public:
    bool onBlock(std::uint32_t, std::uint32_t) override { return ++blocks >= budget; }
    bool onWatch(std::uint32_t) override {
        ++watchHits;
        return false;
    }
    bool onAccess(std::uint32_t, unsigned, bool write) override {
        writes += write;
        return false;
    }
    std::uint64_t blocks = 0, budget = 0, watchHits = 0, writes = 0;
};

class RobustGuestsEngine : public ::testing::Test {
protected:
    void SetUp() override {
        const std::vector<std::uint32_t> code = selfRewrite();
        ASSERT_FALSE(code.empty());
        std::copy(reinterpret_cast<const std::uint8_t*>(code.data()),
                  reinterpret_cast<const std::uint8_t*>(code.data() + code.size()), bus.ram().begin());
        cpu.resetCore(true);
        cpu.setReg(13, 0x0C7FF100);
        cpu.setReg(15, kCode);
    }
    // Some 2 blocks an iteration, each iteration rewriting its own code.
    void runLong() {
        client.blocks = 0;
        client.budget = 3 * kLongRun;
        ASSERT_EQ(cpu.run().kind, CpuStop::Stopped);
    }
    Bus bus;
    StopAfter client;
    Cpu cpu{bus, client};
};

TEST_F(RobustGuestsEngine, LongRewritingRunKeepsBankedRegistersAndBreakpointWatches) {
    const std::uint32_t sps[][2] = {
        {kModeIrq, 0x0C7FF400}, {kModeFiq, 0x0C7FF500}, {kModeAbt, 0x0C7FF300}, {kModeUnd, 0x0C7FF200}};
    for (const auto& s : sps) cpu.setBankedSp(s[0], s[1]);
    cpu.setReg(16, kModeIrq | kCpsrI | kCpsrF);
    cpu.setReg(17, 0x60000013);
    cpu.setReg(16, kModeSvc | kCpsrI | kCpsrF);
    cpu.watch(kCode + 0x14);  // the add
    runLong();
    EXPECT_EQ(client.watchHits, cpu.reg(6));
    EXPECT_GT(cpu.reg(6), kLongRun);
    EXPECT_EQ(cpu.reg(13), 0x0C7FF100u);
    EXPECT_EQ(cpu.reg(16) & 0x1F, kModeSvc);
    for (const auto& s : sps) {
        cpu.setReg(16, s[0] | kCpsrI | kCpsrF);
        EXPECT_EQ(cpu.reg(13), s[1]) << "mode " << std::hex << s[0];
        if (s[0] == kModeIrq) {
            EXPECT_EQ(cpu.reg(17), 0x60000013u);
        }
    }
}

// A watched range of data keeps its hook: the loop's store into its own
// code is seen every iteration.
TEST_F(RobustGuestsEngine, LongRewritingRunKeepsAWatchedRange) {
    ASSERT_GT(cpu.addWatchRange(kCode + 0x14, 4, false, true), 0);
    runLong();
    EXPECT_GT(cpu.reg(6), kLongRun);
    // One store before each add.
    EXPECT_EQ(client.writes, cpu.reg(6) + (cpu.reg(15) == kCode + 0x14 ? 1 : 0));
}

// Once stepped, the core still runs whole blocks, watches included: a step
// is still one instruction, a watch still seen.
TEST_F(RobustGuestsEngine, LongRewritingRunKeepsTheStepHook) {
    ASSERT_EQ(cpu.step().pc, kCode + 4);
    cpu.watch(kCode + 0x14);
    runLong();
    EXPECT_EQ(client.watchHits, cpu.reg(6));
    EXPECT_GT(cpu.reg(6), kLongRun);
    const std::uint32_t pc = cpu.reg(15);
    const CpuStop s = cpu.step();
    EXPECT_EQ(s.kind, CpuStop::Stopped);
    // One instruction on: the next, or the loop's start after its branch.
    EXPECT_TRUE(s.pc == pc + 4 || (pc == kCode + 0x18 && s.pc == kCode + 8))
        << std::hex << pc << " -> " << s.pc;
}

}  // namespace
}  // namespace sim
