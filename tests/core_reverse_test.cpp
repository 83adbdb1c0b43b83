// Reverse execution on the ride: a step back is the state one instruction
// earlier (registers, memory, time), a reverse continue lands on the hit
// that the forward run met last, the inputs between included; the history
// stays within its size; what cannot be had is refused. On the small
// history image: every hit of a bare continue and of gdb's own stepping off
// a breakpoint, steps back across a power-on reset, and UART input from a
// source given again exactly after going back.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/history.h"
#include "debug/monitor.h"
#include "support/robust_rig.h"
#include "support/snapshot_rig.h"

namespace sim {
namespace {

using namespace snaprig;

// What one moment of the board is: the core, all of SDRAM, the clock, the
// UART output so far and its input still to come.
struct Moment {
    std::vector<std::uint32_t> regs;
    std::size_t ram = 0;
    Time now = 0;
    std::uint64_t instructions = 0;
    std::string uart;
    std::size_t input = 0;
    bool operator==(const Moment& o) const {
        return regs == o.regs && ram == o.ram && now == o.now && instructions == o.instructions &&
               uart == o.uart && input == o.input;
    }
};

Moment moment(const Board& b) {
    Moment m;
    for (int r = 0; r <= CPSR; ++r) m.regs.push_back(b.reg(r));
    std::string ram(0x800000, '\0');
    b.readMemory(0x0C000000, ram.data(), ram.size());
    m.ram = std::hash<std::string>{}(ram);
    m.now = b.now();
    m.instructions = b.stats().instructions;
    m.uart = std::to_string(b.uartDropped()) + ":" + b.uartOutput();
    m.input = b.uartInputPending();
    return m;
}

::testing::AssertionResult same(const Moment& want, const Moment& got) {
    if (want == got) return ::testing::AssertionSuccess();
    auto r = ::testing::AssertionFailure();
    r << "instructions " << want.instructions << " / " << got.instructions << ", time " << want.now << " / "
      << got.now << ", memory " << (want.ram == got.ram ? "same" : "differs") << ", UART output "
      << (want.uart == got.uart ? "same" : "differs") << ", UART input pending " << want.input << " / "
      << got.input;
    for (std::size_t i = 0; i < want.regs.size(); ++i)
        if (want.regs[i] != got.regs[i]) r << ", r" << i << " " << want.regs[i] << " / " << got.regs[i];
    return r;
}

class ReverseRide : public ::testing::Test {
protected:
    // A ride under way on the 26-inch wheel, its history from the start.
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(robust::bootToMenu(b, why, {})) << why;
        robust::chooseWheel26(b);
        ASSERT_TRUE(b.recordHistory(History::kDefaultBytes)) << b.error();
        b.keyDown(2);
        b.runFor(60 * kMs);
        b.keyUp(2);
        b.runFor(300 * kMs);
    }
    std::uint32_t addr(const char* name) {
        const auto s = b.symbol(name);
        return s ? s->addr : 0;
    }
    Board b{chattering()};
};

// Steps, runs to a breakpoint, inputs in between: every step back is the
// moment recorded before the step forward, back across the breakpoint's
// stop and the snapshots before it.
TEST_F(ReverseRide, EachStepBackIsTheMomentBefore) {
    b.runFor(1500 * kMs);
    b.buttonDown(Button::Right);
    b.runFor(20 * kMs);
    b.uartInput("x");
    const std::uint32_t handler = addr("wheelTickHandler");
    ASSERT_NE(handler, 0u);
    b.setBreakpoint(handler);
    ASSERT_EQ(b.runFor(5 * kSec), StopReason::Breakpoint);
    b.clearBreakpoint(handler);
    b.buttonUp(Button::Right);
    std::vector<Moment> before;
    for (int i = 0; i < 40; ++i) {
        before.push_back(moment(b));
        b.step();
    }
    // ... and a run on, stopped by time between blocks.
    before.push_back(moment(b));
    const std::uint64_t at = b.stats().instructions;
    b.runFor(3 * kUs);
    ASSERT_GT(b.stats().instructions, at);
    while (b.stats().instructions > at + 1) ASSERT_EQ(b.reverseStep(), Board::Reverse::Step);
    ASSERT_EQ(b.reverseStep(), Board::Reverse::Step);
    EXPECT_TRUE(same(before.back(), moment(b)));
    before.pop_back();
    while (!before.empty()) {
        ASSERT_EQ(b.reverseStep(), Board::Reverse::Step);
        ASSERT_TRUE(same(before.back(), moment(b))) << before.size() << " steps from the breakpoint";
        before.pop_back();
    }
    // Across the breakpoint's stop: the instruction before the handler.
    ASSERT_EQ(b.reverseStep(), Board::Reverse::Step);
    EXPECT_NE(b.reg(PC), handler);
    // And forward again: the same handler at the same moment.
    const Moment back = moment(b);
    b.step();
    EXPECT_EQ(b.reg(PC), handler);
    ASSERT_EQ(b.reverseStep(), Board::Reverse::Step);
    EXPECT_TRUE(same(back, moment(b)));
}

// Breakpoint and watchpoint hits met going forward, seconds and many
// snapshots apart, keys pressed between: reverse continue goes back to
// each in turn, the same moment as the forward run's, then to the start.
TEST_F(ReverseRide, ContinueBackLandsOnTheHitsMetForward) {
    const std::uint32_t distancia = addr("distancia");
    ASSERT_NE(distancia, 0u);
    ASSERT_TRUE(b.setWatchpoint(distancia, 4, WatchKind::Write));
    std::vector<Moment> hits;
    const Time end = b.now() + 2 * History::kEvery + 1500 * kMs;
    for (int i = 0; b.now() < end; ++i) {
        if (i % 3 == 0) b.buttonDown(Button::Right);
        if (i % 3 == 2) b.buttonUp(Button::Right);
        const StopReason why = b.runUntil(std::min(end, b.now() + 400 * kMs));
        if (why == StopReason::Time) continue;
        ASSERT_EQ(why, StopReason::Watchpoint);
        EXPECT_EQ(b.watchHit().addr, distancia);
        hits.push_back(moment(b));
    }
    ASSERT_GE(hits.size(), 3u);
    ASSERT_GT(hits.back().now - hits.front().now, 2 * History::kEvery) << "within one snapshot";
    // Each time before the store; a step makes it again, as forward.
    while (!hits.empty()) {
        ASSERT_EQ(b.reverseContinue(), Board::Reverse::Watchpoint) << hits.size() << " hits to go";
        EXPECT_EQ(b.watchHit().addr, distancia);
        const Moment store = moment(b);
        ASSERT_EQ(b.step(), StopReason::Watchpoint);
        ASSERT_TRUE(same(hits.back(), moment(b))) << hits.size() << " hits to go";
        ASSERT_EQ(b.reverseStep(), Board::Reverse::Step);
        ASSERT_TRUE(same(store, moment(b)));
        hits.pop_back();
    }
    // No hit before the first since the history began: its start.
    const Board::HistoryStats h = b.historyStats();
    EXPECT_EQ(b.reverseContinue(), Board::Reverse::Start);
    EXPECT_EQ(b.now(), h.first);
    EXPECT_EQ(b.stats().instructions, h.firstInstructions);
    EXPECT_EQ(b.reverseStep(), Board::Reverse::Start);
    EXPECT_EQ(b.now(), h.first);
}

TEST_F(ReverseRide, ContinueBackToABreakpoint) {
    const std::uint32_t handler = addr("wheelTickHandler");
    b.setBreakpoint(handler);
    ASSERT_EQ(b.runFor(10 * kSec), StopReason::Breakpoint);
    const Moment hit = moment(b);
    b.clearBreakpoint(handler);
    b.runFor(1500 * kMs);  // the handler's next ticks run unseen
    b.setBreakpoint(handler);
    // The last hit is the latest tick, not the one that stopped.
    ASSERT_EQ(b.reverseContinue(), Board::Reverse::Breakpoint);
    EXPECT_EQ(b.reg(PC), handler);
    EXPECT_GT(b.now(), hit.now);
    while (b.now() > hit.now) ASSERT_EQ(b.reverseContinue(), Board::Reverse::Breakpoint);
    EXPECT_TRUE(same(hit, moment(b)));
    // Forward from there: the next tick, as before.
    ASSERT_EQ(b.runFor(10 * kSec), StopReason::Breakpoint);
    EXPECT_GT(b.now(), hit.now);
}

// A monitor command's key hold is released by an event in the middle of a
// run, where no snapshot can be taken: the release is logged where it
// came, and a step back across it re-runs it there.
TEST_F(ReverseRide, AMonitorHoldReleasedMidRunIsReRunWhereItCame) {
    Monitor monitor(b);
    std::string out;
    ASSERT_TRUE(monitor.run("key 9 hold 30ms", out)) << out;
    ASSERT_TRUE(monitor.run("uart \"r\"", out)) << out;
    b.runFor(200 * kMs);
    EXPECT_FALSE(b.keyHeld(9));
    std::vector<Moment> before;
    for (int i = 0; i < 3; ++i) {
        before.push_back(moment(b));
        b.step();
    }
    while (!before.empty()) {
        ASSERT_EQ(b.reverseStep(), Board::Reverse::Step);
        ASSERT_TRUE(same(before.back(), moment(b)));
        EXPECT_FALSE(b.keyHeld(9));
        before.pop_back();
    }
}

// The ring keeps to its size: old snapshots go, the newest stay, and the
// history still steps back.
TEST(ReverseHistory, StaysWithinItsSize) {
    Board b{testBoardOptions()};
    std::string why;
    ASSERT_TRUE(boardMidRide(b, why)) << why;
    ASSERT_TRUE(b.recordHistory(History::kMinBytes)) << b.error();
    const Time start = b.historyStats().first;
    for (int i = 0; i < 3600 && b.historyStats().first == start; ++i) {
        b.keyDown(i % 10);
        b.runFor(50 * kMs);
        b.keyUp(i % 10);
        b.runFor(950 * kMs);
        const Board::HistoryStats h = b.historyStats();
        ASSERT_LE(h.bytes, h.limit);
        ASSERT_GE(h.snapshots, 1u);
    }
    EXPECT_GT(b.historyStats().first, start) << "nothing was dropped in an hour";
    EXPECT_GT(b.historyStats().snapshots, 1u);
    EXPECT_EQ(b.reverseStep(), Board::Reverse::Step);
    // Steps alone, more than the ring can log: it starts again, within its size.
    for (int i = 0; i < 150000; ++i) b.step();
    EXPECT_LE(b.historyStats().bytes, b.historyStats().limit);
    const Moment before = moment(b);
    b.step();
    EXPECT_EQ(b.reverseStep(), Board::Reverse::Step);
    EXPECT_TRUE(same(before, moment(b)));
}

// The history image (images/history_test.S), booted by a loader and set
// going at one of its loops; its history from there.
class ReverseGuest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(TAVU_HISTORY_ELF).empty()) GTEST_SKIP() << "no arm-none-eabi-gcc";
    }
    static BoardOptions loader() {
        BoardOptions o = testBoardOptions();
        o.boot = BootMode::Loader;
        return o;
    }
    static ::testing::AssertionResult boot(Board& b, const char* loop) {
        if (!b.load(TAVU_HISTORY_ELF)) return ::testing::AssertionFailure() << b.error();
        const auto s = b.symbol(loop);
        if (!s) return ::testing::AssertionFailure() << "no " << loop;
        b.setReg(PC, s->addr);
        if (!b.recordHistory(History::kDefaultBytes)) return ::testing::AssertionFailure() << b.error();
        return ::testing::AssertionSuccess();
    }
    static std::uint32_t at(const Board& b, const char* name) {
        const auto s = b.symbol(name);
        return s ? s->addr : 0;
    }
};

// Twenty calls of `mark`, a snapshot between every few: a client that goes
// on from the breakpoint with a bare continue (the board steps over it) and
// one that steps off it first as gdb does get every hit back, each the
// moment the forward run stopped at, then the start; forward again from the
// first, the second hit as before.
TEST_F(ReverseGuest, ContinueBackMeetsEveryHitWhicheverWayTheRunLeftIt) {
    for (const bool gdbStepsOff : {false, true}) {
        SCOPED_TRACE(gdbStepsOff ? "gdb steps off the breakpoint" : "bare continue");
        Board b(loader());
        ASSERT_TRUE(boot(b, "count_mark"));
        const std::uint32_t mark = at(b, "mark");
        b.setBreakpoint(mark);
        std::vector<Moment> hits;
        for (std::uint32_t i = 1; i <= 20; ++i) {
            if (gdbStepsOff && i > 1) {
                b.clearBreakpoint(mark);
                ASSERT_EQ(b.step(), StopReason::Step);
                b.setBreakpoint(mark);
            }
            ASSERT_EQ(b.runFor(kSec), StopReason::Breakpoint);
            ASSERT_EQ(b.reg(6) >> 16, i);
            hits.push_back(moment(b));
        }
        ASSERT_GE(b.historyStats().snapshots, 3u) << "no hit came after a snapshot";
        const std::vector<Moment> forward = hits;
        hits.pop_back();
        while (!hits.empty()) {
            ASSERT_EQ(b.reverseContinue(), Board::Reverse::Breakpoint) << hits.size() << " hits to go";
            ASSERT_TRUE(same(hits.back(), moment(b))) << "hit " << hits.size();
            hits.pop_back();
        }
        EXPECT_EQ(b.reverseContinue(), Board::Reverse::Start);
        ASSERT_EQ(b.runFor(kSec), StopReason::Breakpoint);
        EXPECT_TRUE(same(forward[0], moment(b)));
        ASSERT_EQ(b.runFor(kSec), StopReason::Breakpoint);
        EXPECT_TRUE(same(forward[1], moment(b)));
    }
}

// A power-on reset starts the board's count and clock again: steps after
// one go back one at a time, then across it (a step of its own) to the
// instruction before, across a second reset the same; a reverse continue
// then finds the hit before them.
TEST_F(ReverseGuest, StepsAndHitsGoBackAcrossResets) {
    Board b(loader());
    ASSERT_TRUE(boot(b, "count_mark"));
    b.setBreakpoint(at(b, "mark"));
    std::vector<Moment> hits;
    for (int i = 0; i < 9; ++i) {
        ASSERT_EQ(b.runFor(kSec), StopReason::Breakpoint);
        hits.push_back(moment(b));
    }
    ASSERT_GE(b.historyStats().snapshots, 2u);
    // From the last hit, a step, a reset, 50 steps, a reset, 100 steps.
    std::vector<Moment> steps;
    for (int reset = 0; reset < 2; ++reset) {
        if (reset == 0) ASSERT_EQ(b.step(), StopReason::Step);
        steps.push_back(moment(b));
        b.reset();
        ASSERT_EQ(b.stats().instructions, 0u);
        for (int i = 0; i < 50 + 50 * reset; ++i) {
            steps.push_back(moment(b));
            ASSERT_EQ(b.step(), StopReason::Step);
        }
    }
    ASSERT_EQ(steps.size(), 152u);
    while (!steps.empty()) {
        ASSERT_EQ(b.reverseStep(), Board::Reverse::Step) << steps.size() << " steps to go";
        ASSERT_TRUE(same(steps.back(), moment(b))) << steps.size() << " steps to go";
        steps.pop_back();
    }
    ASSERT_EQ(b.reverseStep(), Board::Reverse::Step);
    ASSERT_TRUE(same(hits.back(), moment(b)));
    ASSERT_EQ(b.reverseContinue(), Board::Reverse::Breakpoint);
    ASSERT_TRUE(same(hits[hits.size() - 2], moment(b)));
    // Forward from there: the last hit as before.
    ASSERT_EQ(b.runFor(kSec), StopReason::Breakpoint);
    EXPECT_TRUE(same(hits.back(), moment(b)));
}

// 400 bytes from a source that gives them as a file does, each read at the
// breakpoint after its load: back to the first byte hit by hit, each the
// moment of the forward run, and forward again, the same bytes in the same
// order and the source asked for none again.
TEST_F(ReverseGuest, UartInputFromASourceIsGivenAgainAfterGoingBack) {
    Board b(loader());
    ASSERT_TRUE(boot(b, "uart_echo"));
    std::string input(400, '\0');
    std::mt19937 random(25);
    for (char& c : input) c = static_cast<char>(random());
    std::size_t offset = 0;
    b.uartInputFrom([&](std::string& out, std::size_t max) {
        const std::size_t n = std::min(max, input.size() - offset);
        out.append(input, offset, n);
        offset += n;
        return offset < input.size();
    });
    const std::uint32_t got = at(b, "got");
    b.setBreakpoint(got);
    std::vector<Moment> hits;
    for (std::size_t i = 0; i < input.size(); ++i) {
        ASSERT_EQ(b.runFor(kSec), StopReason::Breakpoint) << "byte " << i;
        ASSERT_EQ(b.reg(2), static_cast<std::uint8_t>(input[i])) << "byte " << i;
        hits.push_back(moment(b));
    }
    ASSERT_EQ(offset, input.size());
    for (std::size_t i = hits.size() - 1; i-- > 0;) {
        ASSERT_EQ(b.reverseContinue(), Board::Reverse::Breakpoint) << "byte " << i;
        ASSERT_TRUE(same(hits[i], moment(b))) << "byte " << i;
    }
    for (std::size_t i = 1; i < input.size(); ++i) {
        ASSERT_EQ(b.runFor(kSec), StopReason::Breakpoint) << "byte " << i;
        ASSERT_TRUE(same(hits[i], moment(b))) << "byte " << i;
    }
    EXPECT_EQ(offset, input.size());
    b.clearBreakpoint(got);
    b.runFor(kMs);  // the last echoes
    EXPECT_EQ(b.uartOutput(), input);
}

TEST(ReverseHistory, RefusedOrAbsent) {
    Board b{testBoardOptions()};
    ASSERT_TRUE(b.load(TAVU_ELF)) << b.error();
    b.runFor(100 * kMs);
    // No history: where the board is, is the start.
    const Time at = b.now();
    EXPECT_EQ(b.reverseStep(), Board::Reverse::Start);
    EXPECT_EQ(b.reverseContinue(), Board::Reverse::Start);
    EXPECT_EQ(b.now(), at);
    struct Case {
        std::size_t bytes;
        const char* says;
    } cases[] = {{std::size_t{1} << 50, "more than this machine's memory"}, {1 << 20, "too small"}};
    for (const Case& c : cases) {
        EXPECT_FALSE(b.recordHistory(c.bytes));
        EXPECT_NE(b.error().find(c.says), std::string::npos) << b.error();
        EXPECT_FALSE(b.recordingHistory());
    }
}

}  // namespace
}  // namespace sim
