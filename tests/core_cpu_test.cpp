// The core on the board: exception entry, interrupts, time, breakpoints,
// steps, calls and fast-forward, with small hand-assembled programs in
// SDRAM on a board without an image.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <list>
#include <string>
#include <vector>

#include "board/board.h"
#include "support/chip.h"
#include "support/test_board.h"

namespace sim {
namespace {

constexpr std::uint32_t kCode = 0x0C000000;
constexpr std::uint32_t kFlag = 0x0C001000;
using namespace chip;
constexpr std::uint32_t kSvc = 0x13, kIrq = 0x12, kFiq = 0x11, kAbt = 0x17, kUnd = 0x1B;
constexpr Time kCycle64 = 2 * 15625;  // one instruction at 64 MHz

// Spins, counting in r1 and r2, with IRQ and FIQ enabled.
const std::vector<std::uint32_t> kSpinWithInterrupts = {
    0xE10F0000,  // mrs r0, cpsr
    0xE3C000C0,  // bic r0, r0, #0xC0
    0xE121F000,  // msr cpsr_c, r0
    0xE2811001,  // +0x0C: add r1, r1, #1
    0xE2822001,  // add r2, r2, #1
    0xEAFFFFFC,  // b +0x0C
};

class CoreCpu : public ::testing::Test, public Probe {
protected:
    explicit CoreCpu(BoardOptions o = {}) : b(instructionTimed(o)) {}

    void SetUp() override {
        b.addProbe(this);
        b.setReg(SP, 0x0C7FF100);
    }
    void signal(const std::string& name, std::uint32_t value, unsigned) override {
        if (name.rfind("irq.", 0) == 0 || name.rfind("exception.", 0) == 0) pulses.push_back(name);
        if (name == "segs") segs.push_back(value);
    }
    void uartTx(std::uint8_t) override {}

    void place(const std::vector<std::uint32_t>& code, std::uint32_t at = kCode) {
        ASSERT_TRUE(b.writeMemory(at, code.data(), code.size() * 4));
        b.setReg(PC, at);
    }
    void io(std::uint32_t addr, std::uint32_t value) { ASSERT_TRUE(b.busWrite(addr, 4, value)); }
    std::uint32_t io(std::uint32_t addr) {
        std::uint32_t v = 0;
        EXPECT_TRUE(b.busRead(addr, 4, v));
        return v;
    }
    void at(Time t, std::function<void()> what) {
        Event& e = events.emplace_back();
        e.name = "test";
        e.fire = [what](Time) { what(); };
        b.scheduler().schedule(e, t);
    }

    Board b{testBoardOptions()};
    std::list<Event> events;
    std::vector<std::string> pulses;
    std::vector<std::uint32_t> segs;
};

// Aborts where nothing answers, as the board's strict mode raises them.
class CoreCpuStrict : public CoreCpu {
protected:
    static BoardOptions strict() {
        BoardOptions o = instructionTimed();
        o.abortUnanswered = true;
        return o;
    }
    CoreCpuStrict() : CoreCpu(strict()) {}
};

// Each synchronous exception, taken in the middle of a basic block: mode,
// return address, saved status and vector as the ARM7TDMI gives them, and
// nothing after the faulting instruction run. The board takes it the same
// way when it runs and when it steps.
TEST_F(CoreCpuStrict, EachExceptionEntersItsModeWithTheRightReturnAddress) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> code;
        std::uint32_t mode, vector, lr;
        const char* pulse;
    };
    const Case cases[] = {
        {"load from no memory (strict)",
         {0xE3A00001, 0xE3A01302, 0xE5912004,
          0xEAFFFFFE},  // mov r0,#1; mov r1,#0x08000000; ldr r2,[r1,#4]; b .
         kAbt,
         0x10,
         kCode + 8 + 8,
         "exception.dabort"},
        {"store to ROM",
         {0xE3A00001, 0xE3A01000, 0xE5810040, 0xEAFFFFFE},  // mov r0,#1; mov r1,#0; str r0,[r1,#0x40]; b .
         kAbt,
         0x10,
         kCode + 8 + 8,
         "exception.dabort"},
        {"store multiple to no memory (strict)",
         {0xE3A00001, 0xE3A01302, 0xE8810006,
          0xEAFFFFFE},  // mov r0,#1; mov r1,#0x08000000; stmia r1,{r1,r2}; b .
         kAbt,
         0x10,
         kCode + 8 + 8,
         "exception.dabort"},
        {"software interrupt",
         {0xE3A00001, 0xEF000042, 0xEAFFFFFE},  // mov r0,#1; swi 0x42; b .
         kSvc,
         0x08,
         kCode + 8,
         "exception.swi"},
        {"undefined instruction",
         {0xE3A00001, 0xE7F000F0, 0xEAFFFFFE},  // mov r0,#1; udf; b .
         kUnd,
         0x04,
         kCode + 4 + 4,
         "exception.undef"},
        {"branch to no memory",
         {0xE3A00001, 0xE3A03302, 0xE12FFF13},  // mov r0,#1; mov r3,#0x08000000; bx r3
         kAbt,
         0x0C,
         0x08000000 + 4,
         "exception.pabort"},
    };
    for (bool stepping : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (stepping ? ", stepping" : ", running"));
            b.reset();
            pulses.clear();
            b.setReg(R0 + 2, 0x5A5A5A5A);
            place(c.code);
            std::uint32_t before = b.reg(CPSR);
            if (stepping) {
                for (int i = 0; i < 10 && b.reg(PC) != c.vector; ++i) b.step();
            } else {
                b.setBreakpoint(c.vector);
                EXPECT_EQ(b.runFor(1 * kMs), StopReason::Breakpoint);
                b.clearBreakpoint(c.vector);
            }
            EXPECT_EQ(b.reg(PC), c.vector);
            EXPECT_EQ(b.reg(CPSR) & 0x1F, c.mode);
            EXPECT_NE(b.reg(CPSR) & 0x80, 0u);  // IRQ off
            EXPECT_EQ(b.reg(CPSR) & 0x20, 0u);  // ARM state
            EXPECT_EQ(b.reg(SPSR), before);
            EXPECT_EQ(b.reg(LR), c.lr);
            EXPECT_EQ(b.reg(R0), 1u);               // what ran before it, once
            EXPECT_EQ(b.reg(R0 + 2), 0x5A5A5A5Au);  // the faulting load did not complete
            EXPECT_EQ(pulses, std::vector<std::string>{c.pulse});
        }
    }
}

// An interrupt is taken at the first block boundary after it can be: here
// right after the msr that enables it, at the loop's head.
TEST_F(CoreCpu, InterruptsVectorAsIntconAndIntmodSay) {
    struct Case {
        const char* what;
        std::uint32_t intcon, intmod, intmsk;
        std::vector<const char*> raise;
        std::uint32_t vector, mode;
        const char* pulse;
        std::uint32_t pslv = 0x1B1B1B1B, pmst = 0x1F1B;
    };
    const std::uint32_t open = 0;  // every source and BIT_GLOBAL unmasked
    const std::uint32_t I_PSLV = INTCON + 0x10, I_PMST = INTCON + 0x14;
    const Case cases[] = {
        {"vectored timer 0", 1, 0, open, {"TIMER0"}, 0x60, kIrq, "irq.TIMER0"},
        {"vectored keypad", 1, 0, open, {"KEYPAD"}, 0x24, kIrq, "irq.EINT1"},
        {"the higher bit first", 1, 0, open, {"ADC", "TICK", "TIMER4"}, 0x34, kIrq, "irq.TICK"},
        {"non-vectored", 5, 0, open, {"TIMER4"}, 0x18, kIrq, "irq.TIMER4"},
        {"FIQ", 0, 1u << 9, open, {"TIMER4"}, 0x1C, kFiq, "exception.fiq"},
        {"FIQ before IRQ", 0, 1u << 0, open, {"ADC", "TIMER4"}, 0x1C, kFiq, "exception.fiq"},
        {"I_PSLV: timer 1 before timer 0",
         1,
         0,
         open,
         {"TIMER0", "TIMER1"},
         0x64,
         kIrq,
         "irq.TIMER1",
         0x4B4B4B4B},
        {"I_PSLV: timer 3 before the fixed timer 4",
         1,
         0,
         open,
         {"TIMER4", "TIMER3"},
         0x6C,
         kIrq,
         "irq.TIMER3",
         0xE4E4E4E4},
        {"I_PMST: unit C before A",
         1,
         0,
         open,
         {"KEYPAD", "TIMER1"},
         0x64,
         kIrq,
         "irq.TIMER1",
         0x1B1B1B1B,
         0x1FE4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        b.reset();
        pulses.clear();
        io(INTCON, c.intcon);
        io(INTMOD, c.intmod);
        io(INTMSK, c.intmsk);
        io(I_PSLV, c.pslv);
        io(I_PMST, c.pmst);
        for (const char* s : c.raise) ASSERT_TRUE(b.raise(s));
        place(kSpinWithInterrupts);
        b.setBreakpoint(c.vector);
        ASSERT_EQ(b.runFor(1 * kMs), StopReason::Breakpoint);
        b.clearBreakpoint(c.vector);
        EXPECT_EQ(b.reg(CPSR) & 0x1F, c.mode);
        EXPECT_NE(b.reg(CPSR) & 0x80, 0u);
        EXPECT_EQ((b.reg(CPSR) & 0x40) != 0, c.mode == kFiq);
        EXPECT_EQ(b.reg(SPSR) & 0xFF, kSvc);  // SVC with I and F clear
        EXPECT_EQ(b.reg(LR), kCode + 0x0C + 4);
        EXPECT_EQ(b.reg(R0 + 1), 0u);
        EXPECT_EQ(pulses, std::vector<std::string>{c.pulse});
    }
}

// The core taking the IRQ is what rotates a slave: with slave C rotating
// (I_PMST bit 9 clear), TIMER0 and TIMER1 served, then TIMER0 and TIMER2
// requested together, TIMER2 goes first, where the fixed order serves
// TIMER0 again. The handler, non-vectored, clears what I_ISPR shows.
TEST_F(CoreCpu, TakingAnIrqRotatesTheArbitersIPmstLetsRotate) {
    const std::vector<std::uint32_t> handler = {
        0xE59F9008,  // 0x18: ldr r9, [pc, #8]    intc
        0xE599A020,  // ldr r10, [r9, #0x20]      I_ISPR
        0xE589A024,  // str r10, [r9, #0x24]      I_ISPC
        0xE25EF004,  // subs pc, lr, #4
        0x01E00000,
    };
    struct Case {
        std::uint32_t pmst;
        std::vector<std::string> served;
    };
    const Case cases[] = {
        {0x1D1B, {"irq.TIMER0", "irq.TIMER1", "irq.TIMER2", "irq.TIMER0"}},
        {0x1F1B, {"irq.TIMER0", "irq.TIMER1", "irq.TIMER0", "irq.TIMER2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pmst);
        b.reset();
        pulses.clear();
        ASSERT_TRUE(b.writeMemory(0x18, handler.data(), handler.size() * 4));
        io(INTCON, 5);  // non-vectored, IRQ line on
        io(INTMSK, 0);
        io(INTCON + 0x14, c.pmst);  // I_PMST
        ASSERT_TRUE(b.raise("TIMER0"));
        ASSERT_TRUE(b.raise("TIMER1"));
        at(b.now() + 20 * kUs, [this] {
            b.raise("TIMER0");
            b.raise("TIMER2");
        });
        place(kSpinWithInterrupts);
        ASSERT_EQ(b.runFor(40 * kUs), StopReason::Time);
        EXPECT_EQ(pulses, c.served);
        EXPECT_EQ(io(INTPND), 0u);
    }
}

// A timer INTMOD puts in FIQ mode, in auto-reload: each zero is an FIQ
// through 0x1C whose handler, on the FIQ bank's r8-r12, sees its source in
// F_ISPR, clears it through F_ISPC and returns; the interrupted code's
// r8-r12 are untouched, and the FIQs come every TCNTB0 + 1 ticks.
TEST_F(CoreCpu, AnFiqSourceIsServedThroughTheFiqVectorAndF_ISPC) {
    const std::vector<std::uint32_t> handler = {
        0xE2888001,  // 0x1C: add r8, r8, #1
        0xE59F9014,  // ldr r9, [pc, #0x14]      intc
        0xE599A038,  // ldr r10, [r9, #0x38]     F_ISPR
        0xE589A03C,  // str r10, [r9, #0x3C]     F_ISPC
        0xE599B038,  // ldr r11, [r9, #0x38]     F_ISPR again
        0xE59FC008,  // ldr r12, [pc, #8]        kFlag
        0xE88C0D00,  // stmia r12, {r8, r10, r11}
        0xE25EF004,  // subs pc, lr, #4
        INTCON,     kFlag,
    };
    ASSERT_TRUE(b.writeMemory(0x1C, handler.data(), handler.size() * 4));
    io(PLLCON, 0x38021);  // 64 MHz: timer ticks of 31.25 ns at prescaler 0, 1/2
    io(INTCON, 0);        // vectored, IRQ and FIQ lines on
    io(INTMOD, BIT_TIMER0);
    io(INTMSK, 0);
    io(TCFG0, 0);
    io(TCFG1, 0);
    io(TCNTB0, 99);  // 100 ticks: 3.125 us
    io(TCON, 0x2);
    place(kSpinWithInterrupts);
    for (int r = 8; r <= 12; ++r) b.setReg(R0 + r, 0x11);
    io(TCON, 0x9);  // start, auto-reload
    ASSERT_EQ(b.runFor(1 * kMs + 1 * kUs), StopReason::Time);

    EXPECT_EQ(b.read32(kFlag), 320u);
    EXPECT_EQ(b.read32(kFlag + 4), BIT_TIMER0);  // in service during the handler
    EXPECT_EQ(b.read32(kFlag + 8), 0u);          // cleared by F_ISPC
    EXPECT_EQ(io(INTPND), 0u);
    EXPECT_EQ(b.reg(CPSR) & 0x1F, kSvc);
    for (int r = 8; r <= 12; ++r) EXPECT_EQ(b.reg(R0 + r), 0x11u) << "r" << r;
    EXPECT_GT(b.reg(R0 + 1), 1000u);
    ASSERT_EQ(pulses.size(), 320u);
    for (const std::string& p : pulses) ASSERT_EQ(p, "exception.fiq");
}

TEST_F(CoreCpu, NoInterruptWhileMaskedOrDisabled) {
    struct Case {
        const char* what;
        std::uint32_t intcon, intmsk;
    };
    const Case cases[] = {
        {"source masked", 1, 0x07FFFFFF & ~(1u << 26)},
        {"BIT_GLOBAL set", 1, 1u << 26},
        {"IRQ line off", 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        b.reset();
        pulses.clear();
        io(INTCON, c.intcon);
        io(INTMSK, c.intmsk);
        b.raise("TIMER0");
        place(kSpinWithInterrupts);
        EXPECT_EQ(b.runFor(1 * kMs), StopReason::Time);
        EXPECT_TRUE(pulses.empty());
        EXPECT_EQ(b.reg(CPSR) & 0x1F, kSvc);
        EXPECT_GT(b.reg(R0 + 1), 1000u);
        EXPECT_EQ(io(INTPND), 1u << 13);  // still pending
    }
}

TEST_F(CoreCpu, AnInterruptRaisedByAnEventIsTakenAtTheNextBlock) {
    io(PLLCON, 0x38021);
    io(INTCON, 1);
    io(INTMSK, 0);
    place(kSpinWithInterrupts);
    const Time when = b.now() + 200 * kUs;
    at(when, [this] { b.raise("TIMER0"); });
    b.setBreakpoint(0x60);
    ASSERT_EQ(b.runFor(1 * kMs), StopReason::Breakpoint);
    // The loop is three instructions, one block: the request waits at most
    // one block, and the entry costs one instruction.
    EXPECT_GE(b.now(), when + kCycle64);
    EXPECT_LE(b.now(), when + 4 * kCycle64);
    std::uint32_t iterations = b.reg(R0 + 1);
    EXPECT_NEAR(double(iterations), double(200 * kUs) / (3 * kCycle64), 2.0);
}

TEST_F(CoreCpu, BreakpointsStopBeforeTheirInstructionAndStepsCountOneInstruction) {
    io(PLLCON, 0x38021);
    place({
        0xE2800001,  // add r0, r0, #1
        0xE2811001,  // add r1, r1, #1
        0xE2822001,  // +8: add r2, r2, #1
        0xE2833001,  // add r3, r3, #1
        0xEAFFFFFA,  // b kCode
    });
    b.setBreakpoint(kCode + 8);  // inside the block
    ASSERT_EQ(b.runFor(1 * kMs), StopReason::Breakpoint);
    EXPECT_EQ(b.reg(PC), kCode + 8);
    EXPECT_EQ(b.reg(R0) + b.reg(R0 + 1) + b.reg(R0 + 2), 2u);
    Time first = b.now();
    // Going on runs the rest of the loop and stops there again.
    ASSERT_EQ(b.runFor(1 * kMs), StopReason::Breakpoint);
    EXPECT_EQ(b.reg(R0 + 2), 1u);
    EXPECT_EQ(b.reg(R0 + 3), 1u);
    EXPECT_EQ(b.now() - first, 5 * kCycle64);

    for (std::uint32_t pc : {kCode + 12, kCode + 16, kCode + 0, kCode + 4}) {
        Time before = b.now();
        EXPECT_EQ(b.step(), StopReason::Step);
        EXPECT_EQ(b.reg(PC), pc);
        EXPECT_EQ(b.now() - before, kCycle64);
    }
    b.clearBreakpoint(kCode + 8);
    // Once a board has stepped, breakpoints go through the step's hook.
    b.setBreakpoint(kCode + 12);
    ASSERT_EQ(b.runFor(1 * kMs), StopReason::Breakpoint);
    EXPECT_EQ(b.reg(PC), kCode + 12);
    b.clearBreakpoint(kCode + 12);
    EXPECT_EQ(b.runFor(1 * kMs), StopReason::Time);
}

TEST_F(CoreCpu, CallRunsAFunctionToItsReturnOrGivesUp) {
    place({0xE0800001, 0xE12FFF1E}, kCode);  // add r0, r0, r1; bx lr
    place({0xEAFFFFFE}, kCode + 0x100);      // b .
    EXPECT_EQ(b.callAt(kCode, {40, 2}), std::optional<std::uint32_t>(42));
    EXPECT_EQ(b.reg(CPSR) & 0x1F, kSvc);
    const Time before = b.now();
    EXPECT_EQ(b.callAt(kCode + 0x100, {}, 2 * kMs), std::nullopt);
    // A run ends at the first block boundary at or past its limit.
    EXPECT_GE(b.now(), before + 2 * kMs);
    EXPECT_LT(b.now(), before + 2 * kMs + 1 * kUs);
}

TEST_F(CoreCpu, IdleSleepsUntilAnUnmaskedRequest) {
    io(INTCON, 1);
    io(INTMSK, ~((1u << 13) | (1u << 26)) & 0x07FFFFFF);
    b.setReg(R0, CLKCON);
    place({
        0xE5901000,  // ldr r1, [r0]
        0xE3811004,  // orr r1, r1, #4
        0xE5801000,  // str r1, [r0]: IDLE
        0xE2855001,  // add r5, r5, #1
        0xEAFFFFFD,  // b .-4
    });
    at(3 * kMs, [this] { b.raise("TIMER0"); });
    b.runUntil(1 * kMs);
    // The core sleeps right after the store that set IDLE.
    const std::uint32_t asleep = b.reg(R0 + 5);
    EXPECT_EQ(asleep, 0u);
    EXPECT_EQ(b.reg(PC), kCode + 12);
    EXPECT_NE(io(CLKCON) & 4, 0u);
    b.runUntil(3 * kMs - 1);
    EXPECT_EQ(b.reg(R0 + 5), asleep);
    EXPECT_LT(b.stats().instructions, 10u);
    b.runUntil(4 * kMs);
    EXPECT_EQ(io(CLKCON) & 4, 0u);
    EXPECT_GT(b.reg(R0 + 5), 1000u);  // I set: woken, not interrupted
    EXPECT_TRUE(pulses.empty());
}

TEST_F(CoreCpu, WatchdogResetRestartsTheChipAtTheResetVector) {
    io(PLLCON, 0x38021);
    io(INTMSK, 0);
    io(WTDAT, 10);
    io(WTCNT, 10);
    io(WTCON, 0x0021);                // enabled, reset, prescaler 0, 1/16: 10 counts = 2.5 us
    place({0xE2811001, 0xEAFFFFFD});  // add r1, r1, #1; b .-4
    b.setBreakpoint(0);
    const Time start = b.now();
    ASSERT_EQ(b.runFor(1 * kMs), StopReason::Breakpoint);
    EXPECT_NEAR(double(b.now() - start), double(2500 * kNs), double(4 * kCycle64));
    EXPECT_EQ(b.reg(CPSR) & 0xFF, 0xD3u);
    EXPECT_EQ(io(INTMSK), 0x07FFFFFFu);
    EXPECT_EQ(io(WTCON), 0x8021u);
    EXPECT_GT(b.reg(R0 + 1), 0u);  // the CPU's reset leaves registers, memory and time alone...
    std::uint32_t code = 0;
    b.readMemory(kCode, &code, 4);
    EXPECT_EQ(code, 0xE2811001u);  // ...and SDRAM
}

TEST_F(CoreCpu, SegmentLatchAndStackPeak) {
    place({
        0xE3A00785,  // mov r0, #0x02140000
        0xE3A01070,  // mov r1, #0x70
        0xE5C01000,  // strb r1, [r0]
        0xE92D5FFF,  // push {r0-r12, lr}
        0xEAFFFFFE,  // b .
    });
    b.runFor(1 * kMs);
    EXPECT_EQ(b.segs(), 0x70);
    EXPECT_EQ(segs, std::vector<std::uint32_t>{0x70});
    EXPECT_EQ(b.stackPeak(kSvc), 14u * 4);
    EXPECT_EQ(b.stackPeak(kIrq), 0u);
}

// A polling loop is skipped to the event it waits for, with the time and
// instructions it would have spun; a loop on a register that counts by
// itself is not.
class CoreCpuFastForward : public CoreCpu, public ::testing::WithParamInterface<bool> {
protected:
    CoreCpuFastForward() : CoreCpu(BoardOptions{BootMode::Reset, 0, 1, GetParam()}) {}
};

struct Outcome {
    Time end;
    std::uint64_t instructions, skipped;
    std::uint32_t r1;
};

Outcome pollFlag(Board& b, std::list<Event>& events) {
    b.write32(kFlag, 0);
    b.setReg(R0, kFlag);
    const std::uint32_t code[] = {
        0xE5901000,  // ldr r1, [r0]
        0xE3510000,  // cmp r1, #0
        0x0AFFFFFC,  // beq .-8
        0xE3A03007,  // mov r3, #7
        0xEAFFFFFE,  // b .
    };
    b.writeMemory(kCode, code, sizeof code);
    b.setReg(PC, kCode);
    Event& e = events.emplace_back();
    e.fire = [&b](Time) { b.write32(kFlag, 3); };
    b.scheduler().schedule(e, 5 * kMs + 777);
    b.setBreakpoint(kCode + 12);
    EXPECT_EQ(b.runFor(20 * kMs), StopReason::Breakpoint);
    return {b.now(), b.stats().instructions, b.stats().skipped, b.reg(R0 + 1)};
}

Outcome pollWatchdog(Board& b) {
    b.setReg(R0, WTCNT);
    b.setReg(R0 + 2, 0x7F00);
    const std::uint32_t code[] = {
        0xE5901000,  // ldr r1, [r0]
        0xE1510002,  // cmp r1, r2
        0x8AFFFFFC,  // bhi .-8
        0xEAFFFFFE,  // b .
    };
    b.writeMemory(kCode, code, sizeof code);
    b.setReg(PC, kCode);
    b.setBreakpoint(kCode + 12);
    EXPECT_EQ(b.runFor(100 * kMs), StopReason::Breakpoint);
    return {b.now(), b.stats().instructions, b.stats().skipped, b.reg(R0 + 1)};
}

TEST_P(CoreCpuFastForward, KeepsTimeAndInstructionCounts) {
    Board reference(instructionTimed({BootMode::Reset, 0, 1, false}));
    std::list<Event> refEvents;

    Outcome got = pollFlag(b, events);
    Outcome want = pollFlag(reference, refEvents);
    EXPECT_EQ(got.end, want.end);
    EXPECT_EQ(got.instructions, want.instructions);
    EXPECT_EQ(got.r1, 3u);
    EXPECT_EQ(got.skipped > got.instructions / 2, GetParam());

    b.reset();
    reference.reset();
    got = pollWatchdog(b);
    want = pollWatchdog(reference);
    EXPECT_EQ(got.end, want.end);
    EXPECT_EQ(got.r1, want.r1);
    EXPECT_EQ(got.skipped, 0u);
}

INSTANTIATE_TEST_SUITE_P(CoreCpu, CoreCpuFastForward, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

}  // namespace
}  // namespace sim
