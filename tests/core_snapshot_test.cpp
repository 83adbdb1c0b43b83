// Board snapshots: a run after a load is the run after the save, to the
// picosecond, from any moment, in every mode of the core, at a breakpoint;
// what stays the host's (a UART input source, a value-change dump) goes on.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "outputs/vcd.h"
#include "support/chip.h"
#include "support/snapshot_rig.h"

namespace sim {
namespace {

using namespace snaprig;

// What a run leaves: the trace, the frame, the UART output, the core.
struct Outcome {
    std::vector<std::string> trace;
    std::vector<std::uint8_t> frame;
    std::string uart;
    std::vector<std::uint32_t> regs;
    Time now = 0;
    std::uint64_t instructions = 0;
    Time asleep = 0;
    std::uint32_t stackPeak = 0;
};

// From a saved moment: the rest of the ride's inputs, then on to `until`.
Outcome runOn(Board& b, Time until) {
    Recorder rec(b);
    const Time from = b.now();
    b.runUntil(from + 3 * kMs);
    b.buttonUp(Button::Left);  // released while its press may still chatter
    b.uartInput("tavu\r");
    b.runUntil(from + 2500 * kMs);
    b.keyDown(0);  // the end of the ride
    b.runUntil(from + 2650 * kMs);
    b.keyUp(0);
    b.runUntil(until);
    Outcome o;
    o.trace = rec.events;
    o.frame = b.frame();
    o.uart = b.uartOutput();
    for (int r = 0; r <= CPSR; ++r) o.regs.push_back(b.reg(r));
    o.now = b.now();
    o.instructions = b.stats().instructions;
    o.asleep = b.stats().asleep;
    o.stackPeak = b.stackPeak(0x12);
    return o;
}

// The ride, and the core put to sleep in IDLE a while (the ride itself
// polls), so that the time it slept counts too.
bool rideWithANap(Board& b, std::string& why) {
    if (!boardMidRide(b, why)) return false;
    // Put to sleep out of an interrupt's handler: in one, its request is
    // still pending and wakes the core at once.
    for (int i = 0; i < 100 && (b.reg(CPSR) & 0x1F) == 0x12; ++i) b.runFor(50 * kUs + 1);
    std::uint32_t clkcon = 0;
    if (!b.busRead(chip::CLKCON, 4, clkcon) || !b.busWrite(chip::CLKCON, 4, clkcon | 1u << 2)) return false;
    b.runFor(20 * kMs);
    return b.stats().asleep > 0;
}

TEST(CoreSnapshot, ARunAfterALoadIsTheRunAfterTheSave) {
    Board live(chattering());
    std::string why;
    if (!live.load(TAVU_ELF)) GTEST_SKIP() << "no firmware image: " << live.error();
    ASSERT_TRUE(rideWithANap(live, why)) << why;
    const std::string path = tempPath("core_snapshot_ride.snap");
    ASSERT_TRUE(live.saveState(path)) << live.error();
    const Time t1 = live.now(), t2 = t1 + 4 * kSec;

    const Outcome first = runOn(live, t2);
    // The ride's wheel, the clock's tick and the LCD all had a part.
    const std::string trace = ::testing::PrintToString(first.trace);
    for (const char* seen : {"irq.TIMER4", "irq.TICK", "led.left", "pb.left"})
        EXPECT_NE(trace.find(seen), std::string::npos) << seen;

    // Back in time on the same board...
    ASSERT_TRUE(live.loadState(path)) << live.error();
    EXPECT_EQ(live.now(), t1);
    const Outcome again = runOn(live, t2);
    // ...and on a board that never ran: everything is in the file.
    Board fresh(chattering());
    ASSERT_TRUE(fresh.load(TAVU_ELF));
    fresh.runUntil(700 * kMs);
    ASSERT_TRUE(fresh.loadState(path)) << fresh.error();
    // Saved again at once, it gives the same file: nothing is left out.
    const std::string resaved = tempPath("core_snapshot_again.snap");
    ASSERT_TRUE(fresh.saveState(resaved)) << fresh.error();
    EXPECT_TRUE(readFile(resaved) == readFile(path));
    std::remove(resaved.c_str());
    const Outcome cold = runOn(fresh, t2);
    // Saving takes nothing from the run: a board that was never saved does
    // the same.
    Board unsaved(chattering());
    ASSERT_TRUE(rideWithANap(unsaved, why));
    ASSERT_EQ(unsaved.now(), t1);
    const Outcome plain = runOn(unsaved, t2);

    for (const Outcome* o : {&again, &cold, &plain}) {
        EXPECT_EQ(o->now, first.now);
        EXPECT_EQ(o->trace, first.trace);
        EXPECT_TRUE(o->frame == first.frame);
        EXPECT_EQ(o->uart, first.uart);
        EXPECT_EQ(o->regs, first.regs);
        EXPECT_EQ(o->instructions, first.instructions);
        EXPECT_EQ(o->asleep, first.asleep);
        EXPECT_EQ(o->stackPeak, first.stackPeak);
    }
    std::remove(path.c_str());
}

// Distinct values in every banked register, the core left in each mode in
// turn (USR among them, which cannot leave its mode by writing CPSR).
TEST(CoreSnapshot, EveryModesRegistersComeBack) {
    const std::uint32_t modes[] = {0x10, 0x11, 0x12, 0x13, 0x17, 0x1B, 0x1F};
    for (std::uint32_t current : modes) {
        SCOPED_TRACE(current);
        Board b{testBoardOptions()};
        auto fill = [&b](std::uint32_t salt) {
            for (std::uint32_t m : {0x1Fu, 0x11u, 0x12u, 0x13u, 0x17u, 0x1Bu}) {
                b.setReg(CPSR, m | 0xC0);
                for (int r = 0; r < 15; ++r) b.setReg(r, salt ^ (m << 8) ^ static_cast<std::uint32_t>(r));
                if (m != 0x1F) b.setReg(SPSR, salt ^ m ^ 0x60000000u);
            }
        };
        auto read = [&b]() {
            std::vector<std::uint32_t> v;
            const std::uint32_t cpsr = b.reg(CPSR);
            for (std::uint32_t m : {0x1Fu, 0x11u, 0x12u, 0x13u, 0x17u, 0x1Bu}) {
                b.setReg(CPSR, m | 0xC0);
                for (int r = 0; r < 15; ++r) v.push_back(b.reg(r));
                if (m != 0x1F) v.push_back(b.reg(SPSR));
            }
            b.setReg(CPSR, cpsr);
            v.push_back(cpsr);
            return v;
        };
        fill(0x11110000);
        b.setReg(CPSR, current | 0x20000000);
        b.setReg(PC, 0x0C001000);
        const std::vector<std::uint32_t> saved = read();
        const std::string path = tempPath("core_snapshot_regs.snap");
        ASSERT_TRUE(b.saveState(path)) << b.error();
        EXPECT_EQ(read(), saved) << "saving changed the registers";
        b.setReg(CPSR, 0x13 | 0xC0);
        fill(0x22220000);
        ASSERT_TRUE(b.loadState(path)) << b.error();
        EXPECT_EQ(b.reg(CPSR), saved.back());
        EXPECT_EQ(b.reg(PC), 0x0C001000u);
        EXPECT_EQ(read(), saved);
        std::remove(path.c_str());
    }
}

// Saved at many moments of a ride with chattering contacts, each file loads
// and holds all of the board: saved again at once, it is the same file.
TEST(CoreSnapshot, EveryMomentOfARideLoads) {
    Board b(chattering());
    std::string why;
    if (!boardMidRide(b, why)) GTEST_SKIP() << "no firmware image: " << why;
    const std::string first = tempPath("core_snapshot_moment.snap");
    const std::string second = tempPath("core_snapshot_moment_again.snap");
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        if (i % 7 == 0) b.buttonDown(i % 2 ? Button::Right : Button::Left);
        if (i % 7 == 3) b.buttonUp(i % 2 ? Button::Left : Button::Right);
        if (i % 5 == 1) b.uartInput("x");
        b.runFor(71 * kMs + 12345 * static_cast<Time>(i));
        ASSERT_TRUE(b.saveState(first)) << b.error();
        ASSERT_TRUE(b.loadState(first)) << b.error();
        ASSERT_TRUE(b.saveState(second)) << b.error();
        ASSERT_TRUE(readFile(first) == readFile(second));
    }
    std::remove(first.c_str());
    std::remove(second.c_str());
}

// Timer 5 auto-reloading with its request left pending (masked, never
// cleared): it counts on without its zeros queued. Saved so, its count read
// after the load goes as it went after the save.
TEST(CoreSnapshot, ATimerWithItsRequestPendingCountsOnAfterALoad) {
    constexpr std::uint32_t kTcnto5 = chip::TCNTB5 + 4;
    constexpr std::uint32_t kT5Field = 7u << 24, kT5Start = 1u << 24, kT5Update = 1u << 25,
                            kT5Reload = 1u << 26;
    Board b{testBoardOptions()};
    if (!b.load(TAVU_ELF)) GTEST_SKIP() << "no firmware image: " << b.error();
    b.runUntil(kSec);
    std::uint32_t tcon = 0;
    ASSERT_TRUE(b.busRead(chip::TCON, 4, tcon));
    ASSERT_TRUE(b.busWrite(chip::TCNTB5, 4, 300));
    ASSERT_TRUE(b.busWrite(chip::TCON, 4, (tcon & ~kT5Field) | kT5Update));
    ASSERT_TRUE(b.busWrite(chip::TCON, 4, (tcon & ~kT5Field) | kT5Start | kT5Reload));
    b.runFor(50 * kMs);
    std::uint32_t pending = 0;
    ASSERT_TRUE(b.busRead(chip::INTPND, 4, pending));
    ASSERT_TRUE(pending & chip::BIT_TIMER5) << "the request stands";
    b.runFor(12345);
    const std::string snap = tempPath("core_snapshot_timer.snap");
    ASSERT_TRUE(b.saveState(snap)) << b.error();
    auto counts = [&b] {
        std::vector<std::uint32_t> v;
        for (int i = 0; i < 12; ++i) {
            b.runFor(1300 * kUs + 777 * static_cast<Time>(i));
            std::uint32_t c = 0;
            EXPECT_TRUE(b.busRead(kTcnto5, 4, c));
            v.push_back(c);
        }
        return v;
    };
    const std::vector<std::uint32_t> first = counts();
    ASSERT_TRUE(b.loadState(snap)) << b.error();
    EXPECT_EQ(counts(), first);
    std::remove(snap.c_str());
}

// Saved where a breakpoint stopped the board (as a debugger's monitor
// command would save it): after the load, going on leaves the breakpoint
// and stops at its next hits, at the times the board first stopped there.
TEST(CoreSnapshot, SavedAtABreakpointGoesOnFromIt) {
    Board b(chattering());
    std::string why;
    if (!boardMidRide(b, why)) GTEST_SKIP() << "no firmware image: " << why;
    const auto handler = b.symbol("isr_rtc");
    ASSERT_TRUE(handler) << "no isr_rtc in the image";
    b.setBreakpoint(handler->addr);
    ASSERT_EQ(b.runFor(2 * kSec), StopReason::Breakpoint);
    const std::string snap = tempPath("core_snapshot_breakpoint.snap");
    ASSERT_TRUE(b.saveState(snap)) << b.error();
    auto nextStops = [&b] {
        std::vector<Time> at;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(b.runFor(2 * kSec), StopReason::Breakpoint);
            at.push_back(b.now());
        }
        return at;
    };
    const Time saved = b.now();
    const std::vector<Time> first = nextStops();
    EXPECT_GT(first.front(), saved) << "the first run went on from the breakpoint";
    ASSERT_TRUE(b.loadState(snap)) << b.error();
    EXPECT_EQ(b.reg(PC), handler->addr);
    EXPECT_EQ(nextStops(), first);
    std::remove(snap.c_str());
}

// A source of UART input is the host's: set on the board before a load of a
// snapshot saved without one, it is still asked for bytes afterwards.
TEST(CoreSnapshot, AUartSourceGoesOnFeedingAfterALoad) {
    Board a{testBoardOptions()};
    if (!a.load(TAVU_ELF)) GTEST_SKIP() << "no firmware image: " << a.error();
    a.runUntil(kSec);  // the receiver is on, nothing waits for it
    const std::string snap = tempPath("core_snapshot_source.snap");
    ASSERT_TRUE(a.saveState(snap)) << a.error();

    Board b{testBoardOptions()};
    ASSERT_TRUE(b.load(TAVU_ELF));
    bool open = false, given = false;
    b.uartInputFrom([&](std::string& out, std::size_t) {
        if (open && !given) {
            out += "hello\r";
            given = true;
        }
        return true;
    });
    b.runUntil(1200 * kMs);
    ASSERT_TRUE(b.loadState(snap)) << b.error();
    open = true;
    b.runFor(20 * kMs);
    EXPECT_TRUE(given) << "the source was not asked again";
    std::uint32_t ufstat = 0;
    ASSERT_TRUE(b.busRead(chip::UFSTAT0, 4, ufstat));
    EXPECT_EQ(ufstat & 0xF, 6u) << "UFSTAT0's receive count";
    std::remove(snap.c_str());
}

// A value-change dump across a load back in time stays a dump: its times
// only go forward, the jump is noted, and it lasts as long as the session.
TEST(CoreSnapshot, AValueChangeDumpGoesOnAcrossALoad) {
    Board b(chattering());
    std::string why;
    if (!boardMidRide(b, why)) GTEST_SKIP() << "no firmware image: " << why;
    const std::string snap = tempPath("core_snapshot_vcd.snap"), dump = tempPath("core_snapshot.vcd");
    const Time t0 = b.now();
    {
        VcdWriter vcd(b, dump);
        ASSERT_TRUE(vcd.ok());
        b.runUntil(t0 + 300 * kMs);
        ASSERT_TRUE(b.saveState(snap)) << b.error();
        b.runUntil(t0 + 1300 * kMs);
        ASSERT_TRUE(b.loadState(snap)) << b.error();
        b.runUntil(t0 + 1300 * kMs);
    }
    const std::vector<std::uint8_t> bytes = readFile(dump);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::uint64_t last = 0, stamps = 0;
    int comments = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("$comment board loaded", 0) == 0) ++comments;
        if (line.empty() || line[0] != '#') continue;
        const std::uint64_t t = std::stoull(line.substr(1));
        if (stamps++ > 0) {
            EXPECT_GT(t, last) << line;
        }
        last = t;
    }
    EXPECT_EQ(comments, 1);
    EXPECT_GT(stamps, 20u);
    // Two runs of a second after the save: the dump lasts past the board's
    // own time, by both less the quiet between the last change before the
    // load and the first after it.
    EXPECT_LE(last, (t0 + 2300 * kMs) / kNs);
    EXPECT_GT(last, (t0 + 2000 * kMs) / kNs);
    std::remove(snap.c_str());
    std::remove(dump.c_str());
}

}  // namespace
}  // namespace sim
