// Thumb code on the board: exception entry from Thumb state and the
// instruction of a register access, with hand-assembled halfwords; and the
// Thumb test image's calls between the states, delay loop, polling loop and
// interrupt, run and stepped, with and without fast-forward.
#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "support/chip.h"
#include "support/guest_asm.h"
#include "support/test_board.h"

namespace sim {
namespace {

using namespace chip;
constexpr std::uint32_t kCode = 0x0C000000;
constexpr std::uint32_t kSvc = 0x13, kIrq = 0x12, kAbt = 0x17, kUnd = 0x1B, kT = 0x20;
constexpr Time kCycle64 = 2 * 15625;  // one instruction at 64 MHz

class ThumbProbe : public Probe {
public:
    void signal(const std::string& name, std::uint32_t, unsigned) override {
        if (name.rfind("exception.", 0) == 0) pulses.push_back(name);
    }
    void uartTx(std::uint8_t) override {}
    std::vector<std::string> pulses;
};

// The ARM7TDMI's return address for each exception taken in Thumb state:
// the next instruction (2 bytes on) for SWI and undefined, the aborted one
// plus 4 for a prefetch abort and plus 8 for a data abort.
TEST(CoreThumb, ExceptionsFromThumbStateSaveTheArm7tdmiReturnAddress) {
    struct Case {
        const char* what;
        std::vector<std::uint16_t> code;
        std::uint32_t mode, vector, lr;
        const char* pulse;
    };
    // movs r0, #1 first: it ran, once; r2 keeps 0x5A5A5A5A.
    const Case cases[] = {
        {"load from no memory",
         {0x2001, 0x2101, 0x06C9, 0x684A, 0xE7FE},  // movs r1,#1; lsls r1,#27; ldr r2,[r1,#4]; b .
         kAbt,
         0x10,
         kCode + 6 + 8,
         "exception.dabort"},
        {"store to ROM",
         {0x2001, 0x2100, 0x6408, 0xE7FE},  // movs r1,#0; str r0,[r1,#0x40]; b .
         kAbt,
         0x10,
         kCode + 4 + 8,
         "exception.dabort"},
        {"push below memory",
         {0x2001, 0x2101, 0x06C9, 0x468D, 0xB401, 0xE7FE},  // r1 = 0x08000000; mov sp,r1; push {r0}
         kAbt,
         0x10,
         kCode + 8 + 8,
         "exception.dabort"},
        {"software interrupt",
         {0x2001, 0xDF42, 0xE7FE},  // swi 0x42; b .
         kSvc,
         0x08,
         kCode + 2 + 2,
         "exception.swi"},
        {"undefined instruction",
         {0x2001, 0xDE00, 0xE7FE},  // udf; b .
         kUnd,
         0x04,
         kCode + 2 + 2,
         "exception.undef"},
        {"branch to no memory",
         {0x2001, 0x2301, 0x06DB, 0x3301, 0x4718},  // r3 = 0x08000001; bx r3
         kAbt,
         0x0C,
         0x08000000 + 4,
         "exception.pabort"},
    };
    for (bool stepping : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (stepping ? ", stepping" : ", running"));
            BoardOptions strict = testBoardOptions();  // aborts where nothing answers
            strict.abortUnanswered = true;
            Board b{strict};
            ThumbProbe probe;
            b.addProbe(&probe);
            b.setReg(SP, 0x0C7FF100);
            b.setReg(R0 + 2, 0x5A5A5A5A);
            ASSERT_TRUE(b.writeMemory(kCode, c.code.data(), 2 * c.code.size()));
            b.setReg(CPSR, b.reg(CPSR) | kT);
            b.setReg(PC, kCode);
            const std::uint32_t before = b.reg(CPSR);
            ASSERT_NE(before & kT, 0u);
            if (stepping) {
                for (int i = 0; i < 10 && b.reg(PC) != c.vector; ++i) b.step();
            } else {
                b.setBreakpoint(c.vector);
                EXPECT_EQ(b.runFor(1 * kMs), StopReason::Breakpoint);
            }
            EXPECT_EQ(b.reg(PC), c.vector);
            EXPECT_EQ(b.reg(CPSR) & 0x1F, c.mode);
            EXPECT_EQ(b.reg(CPSR) & kT, 0u);               // handlers run in ARM state
            EXPECT_EQ(b.reg(SPSR) & 0xFF, before & 0xFF);  // Thumb state, SVC
            EXPECT_EQ(b.reg(LR), c.lr);
            EXPECT_EQ(b.reg(R0), 1u);
            EXPECT_EQ(b.reg(R0 + 2), 0x5A5A5A5Au);
            EXPECT_EQ(probe.pulses, std::vector<std::string>{c.pulse});
        }
    }
}

// Code in ROM: ARM code switching to a Thumb delay loop with bx, counted
// as 2 ARM and 2 N Thumb instructions, run or fast-forwarded.
TEST(CoreThumb, ArmCodeInRomEntersAThumbLoopThere) {
    constexpr std::uint32_t kRom = 0x1000, kPasses = 100000;
    const std::vector<std::uint8_t> code = gasm::assembleBytes(kRom, R"(
        add r1, pc, #1
        bx r1
        .thumb
1:      subs r0, #1             @ +8
        bne 1b
        b .                     @ +12
    )");
    ASSERT_FALSE(code.empty());
    for (bool ff : {false, true}) {
        SCOPED_TRACE(ff ? "fast-forward" : "no fast-forward");
        BoardOptions o = testBoardOptions();
        o.fastForward = ff;
        o.chipTiming = true;
        Board b(o);
        ASSERT_TRUE(b.busWrite(WTCON, 4, 0));         // no watchdog reset meanwhile
        ASSERT_TRUE(b.busWrite(PLLCON, 4, 0x38021));  // 64 MHz
        ASSERT_TRUE(b.writeMemory(kRom, code.data(), code.size()));
        b.setReg(R0, kPasses);
        b.setReg(PC, kRom);
        b.setBreakpoint(kRom + 12);
        const Time t0 = b.now();
        ASSERT_EQ(b.runFor(1 * kSec), StopReason::Breakpoint);
        EXPECT_EQ(b.reg(R0), 0u);
        EXPECT_NE(b.reg(CPSR) & kT, 0u);
        EXPECT_EQ(b.stats().instructions, 2 + 2ull * kPasses);
        // The ROM at its reset timing (BANKCON0's Tacc 14 clocks a beat, 16
        // bits wide): a Thumb fetch 14 MCLK, an ARM one 28. ADD 1S, BX
        // 2S + 1N, then per pass SUBS 1S and BNE 2S + 1N, the last BNE 1S.
        constexpr std::uint64_t kMclkCycles = 28 + (28 + 14 + 14) + 14 * kPasses + 42 * (kPasses - 1) + 14;
        EXPECT_EQ(b.now() - t0, kMclkCycles * (kCycle64 / 2));
        EXPECT_EQ(b.stats().skipped > kPasses, ff);
    }
}

// The unmodelled-access log names the Thumb instruction of each access in
// a block, as it does in ARM code.
TEST(CoreThumb, UnmodelledAccessesNameTheirThumbInstruction) {
    Board b{testBoardOptions()};
    const std::vector<std::uint8_t> code = gasm::assembleBytes(kCode, R"(
        .thumb
        movs r1, #1
        ldr r2, [r0]            @ +2
        strb r1, [r3]           @ +4
        b .
    )");
    ASSERT_FALSE(code.empty());
    ASSERT_TRUE(b.writeMemory(kCode, code.data(), code.size()));
    b.setReg(R0, I_ISPC);
    b.setReg(R0 + 3, TCON);
    b.setReg(CPSR, b.reg(CPSR) | kT);
    b.setReg(PC, kCode);
    b.runFor(10 * kUs);
    ASSERT_EQ(b.unmodelled().size(), 2u);
    EXPECT_NE(b.unmodelled()[0].find("read of a write-only register"), std::string::npos)
        << b.unmodelled()[0];
    EXPECT_NE(b.unmodelled()[0].find("pc 0x0c000002"), std::string::npos) << b.unmodelled()[0];
    EXPECT_NE(b.unmodelled()[1].find("narrow store"), std::string::npos) << b.unmodelled()[1];
    EXPECT_NE(b.unmodelled()[1].find("pc 0x0c000004"), std::string::npos) << b.unmodelled()[1];
}

// The image of tests/images/thumb_test.S, started at its entry by a loader
// boot, with fast-forward on or off.
class ThumbImage : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (std::string(TAVU_THUMB_ELF).empty()) GTEST_SKIP() << "no arm-none-eabi-gcc";
        BoardOptions o = instructionTimed();
        o.boot = BootMode::Loader;
        o.fastForward = GetParam();
        b = std::make_unique<Board>(o);
        ASSERT_TRUE(b->load(TAVU_THUMB_ELF)) << b->error();
    }
    std::uint32_t sym(const std::string& name) {
        auto s = b->symbol(name);
        EXPECT_TRUE(s) << name;
        return s ? s->addr : 0;
    }
    std::uint32_t var(const std::string& name) { return b->read32(sym(name)); }
    void raiseAt(Time t) {
        Event& e = events.emplace_back();
        e.name = "test";
        e.fire = [this](Time) { b->raise("TIMER0"); };
        b->scheduler().schedule(e, t);
    }
    // Runs to the breakpoint at a symbol, which is then cleared.
    void runTo(const std::string& name, Time limit = 2 * kSec) {
        const std::uint32_t at = sym(name);
        b->setBreakpoint(at);
        ASSERT_EQ(b->runFor(limit), StopReason::Breakpoint) << name;
        ASSERT_EQ(b->reg(PC), at) << name;
        b->clearBreakpoint(at);
    }

    std::unique_ptr<Board> b;
    std::list<Event> events;
};

TEST_P(ThumbImage, CallsBetweenArmAndThumbReturnToTheirCallers) {
    b->write32(sym("delay_count"), 5);
    raiseAt(3 * kMs);  // ends the wait
    runTo("done");
    EXPECT_EQ(var("call_result"), 0x1234u * 2 + 1);  // the +1 in ARM code, called from Thumb
    EXPECT_EQ(var("delay_result"), 0u);
    EXPECT_EQ(var("irq_count"), 1u);
    EXPECT_EQ(b->reg(CPSR) & (kT | 0x1F), kSvc);  // back in ARM state
    // The board's own call enters a Thumb function in Thumb state.
    EXPECT_EQ(b->call("thumb_twice_plus_one", {20}), std::optional<std::uint32_t>(41));
}

// Each pass of `subs r0, #1; bne` is two instructions, four bytes on a word
// boundary: 2 N instructions at 32 million a second, whether the loop runs
// or fast-forward counts it.
TEST_P(ThumbImage, DelayLoopTakesTwoInstructionsAPass) {
    constexpr std::uint32_t kPasses = 1000000;
    b->write32(sym("delay_count"), kPasses);
    runTo("thumb_delay");
    EXPECT_NE(b->reg(CPSR) & kT, 0u);
    const Time t0 = b->now();
    const Board::Stats s0 = b->stats();
    runTo("thumb_delay_end");
    EXPECT_EQ(b->reg(R0), 0u);
    EXPECT_NE(b->reg(CPSR) & kT, 0u);
    EXPECT_EQ(b->stats().instructions - s0.instructions, 2ull * kPasses);
    EXPECT_EQ(b->now() - t0, 2ull * kPasses * kCycle64);
    const std::uint64_t skipped = b->stats().skipped - s0.skipped;
    if (GetParam()) EXPECT_GT(skipped, 2ull * kPasses * 99 / 100);
    else EXPECT_EQ(skipped, 0u);
}

// Interrupts taken in the middle of the Thumb loop return into it in Thumb
// state, at the instruction they interrupted: the loop still ends at 0
// after its 2 N instructions plus, for each, the entry, the vector's ldr pc
// and the handler's 13.
TEST_P(ThumbImage, AnInterruptInThumbCodeReturnsToTheInstructionItInterrupted) {
    constexpr std::uint32_t kPasses = 3000000;  // 187.5 ms
    b->write32(sym("delay_count"), kPasses);
    runTo("thumb_delay");
    const Board::Stats s0 = b->stats();
    const Time t0 = b->now();
    for (Time t : {20 * kMs, 60 * kMs + 3 * kUs, 100 * kMs + 1}) raiseAt(t0 + t);
    runTo("thumb_delay_end");
    EXPECT_EQ(b->reg(R0), 0u);
    EXPECT_EQ(var("irq_count"), 3u);
    const std::uint32_t lr = var("irq_lr"), spsr = var("irq_spsr");
    EXPECT_GE(lr, sym("thumb_delay"));
    EXPECT_LT(lr, sym("thumb_delay_end"));
    EXPECT_EQ(lr & 1, 0u);
    EXPECT_EQ(spsr & (kT | 0x1F), kT | kSvc);
    const std::uint64_t want = 2ull * kPasses + 3 * (1 + 1 + 13);
    EXPECT_EQ(b->stats().instructions - s0.instructions, want);
    EXPECT_EQ(b->now() - t0, want * kCycle64);
    EXPECT_EQ(b->reg(CPSR) & (kT | 0x1F), kT | kSvc);
}

// thumb_wait reads a word until the interrupt handler changes it: skipped
// to the interrupt with fast-forward, with the same time and count.
TEST_P(ThumbImage, APollingLoopInThumbCodeEndsAtTheInterrupt) {
    b->write32(sym("delay_count"), 10);
    runTo("thumb_wait");
    const Board::Stats s0 = b->stats();
    const Time t0 = b->now();
    raiseAt(t0 + 400 * kMs);
    runTo("done");
    EXPECT_EQ(var("irq_count"), 1u);
    // The loop is ldr, cmp, beq: three instructions a pass, then the exit.
    const std::uint64_t ran = b->stats().instructions - s0.instructions;
    const Time took = b->now() - t0;
    EXPECT_EQ(took, ran * kCycle64);
    EXPECT_GE(took, 400 * kMs);
    EXPECT_LT(took, 400 * kMs + 5 * kUs);
    const std::uint64_t skipped = b->stats().skipped - s0.skipped;
    if (GetParam()) EXPECT_GT(skipped, ran * 99 / 100);
    else EXPECT_EQ(skipped, 0u);
}

// A step in Thumb code runs one Thumb instruction and stays in Thumb state.
TEST_P(ThumbImage, StepsStayInThumbState) {
    b->write32(sym("delay_count"), 100);
    runTo("thumb_delay");
    const std::uint32_t loop = sym("thumb_delay");
    const Board::Stats s0 = b->stats();
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(b->step(), StopReason::Step);
        EXPECT_NE(b->reg(CPSR) & kT, 0u);
        EXPECT_EQ(b->reg(PC), i % 2 == 0 ? loop + 2 : loop);
    }
    EXPECT_EQ(b->reg(R0), 97u);
    EXPECT_EQ(b->stats().instructions - s0.instructions, 6u);
    runTo("thumb_delay_end");  // and runs on from there in Thumb state
    EXPECT_EQ(b->reg(R0), 0u);
}

INSTANTIATE_TEST_SUITE_P(CoreThumb, ThumbImage, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FastForward" : "NoFastForward"; });

}  // namespace
}  // namespace sim
