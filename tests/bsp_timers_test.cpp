// The timers driver of the image, run on the virtual board: the delays, the
// stopwatch and timeout on timer 3, and timer 0's ticks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/bsp_board.h"
#include "support/chip.h"

namespace bsp {
namespace {

using namespace chip;

class BspTimers : public DriverBoard {};

TEST_F(BspTimers, TimersInitStopsEveryTimerAndLeavesTheStopwatchClock) {
    EXPECT_EQ(io(TCON), 0u);
    for (std::uint32_t reg = TCNTB0; reg <= TCNTB5; reg += 4) {
        if ((reg - TCNTB0) % 12 == 8) continue;  // the TCNTOn counters
        SCOPED_TRACE(::testing::Message() << std::hex << "register " << reg);
        EXPECT_EQ(io(reg), reg == TCNTB3 ? 0xFFFFu : 0u);  // TCNTB3 keeps the calibration's count
    }
    EXPECT_EQ(io(TCFG0), 199u << 8);
    EXPECT_EQ(io(TCFG1), 4u << 12);

    const std::uint32_t loops = b.read32(addr("loop_s"));
    EXPECT_GT(loops, 0u);
    EXPECT_EQ(b.read32(addr("loop_ms")), loops / 1000);
}

TEST_F(BspTimers, DelaysLastWhatTheyAreAskedFor) {
    struct Case {
        const char* fn;
        std::uint32_t n;
        Time expected, tolerance;
    };
    const Case cases[] = {
        {"sw_delay_ms", 0, 0, 20 * kUs},
        {"sw_delay_s", 0, 0, 20 * kUs},
        {"timer3_delay_ms", 0, 0, 20 * kUs},
        {"timer3_delay_s", 0, 0, 20 * kUs},
        // The software delays are only as good as the calibration.
        {"sw_delay_ms", 250, 250 * kMs, 5 * kMs},
        {"sw_delay_s", 1, 1 * kSec, 20 * kMs},
        // Each millisecond's count is set up anew, some 8 us of the chip's
        // time (20.156 ms in all).
        {"timer3_delay_ms", 20, 20 * kMs, 200 * kUs},
        {"timer3_delay_s", 1, 1 * kSec, 1 * kMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fn) + "(" + std::to_string(c.n) + ")");
        const Time took = timed(c.fn, {c.n});
        EXPECT_NEAR(double(took), double(c.expected), double(c.tolerance));
    }
}

// n seconds of the calibrated loop are more iterations than 32 bits hold
// from 537 s on: a long delay must still take its n seconds (the counting
// loop is skipped by the board, so minutes of it cost little).
TEST_F(BspTimers, SoftwareDelayKeepsItsWordPastTheLoopCountsWrap) {
    for (const std::uint32_t n : {536u, 537u, 600u}) {
        SCOPED_TRACE(::testing::Message() << "sw_delay_s(" << n << ")");
        const Time t0 = b.now();
        call("sw_delay_s", {n}, 700 * kSec);
        EXPECT_NEAR(double(b.now() - t0), double(n * kSec), double(n * 20 * kMs));
    }
}

TEST_F(BspTimers, StopwatchCountsTenthsOfAMillisecondUpToItsLimit) {
    struct Case {
        Time running;
        std::uint32_t low, high;
    };
    const Case cases[] = {
        {0, 0, 2},
        {1 * kSec, 9999, 10001},
        {7 * kSec, 65535, 65535},  // past 6.5535 s the count stays at its end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.running / kMs << " ms");
        call("timer3_start");
        b.runFor(c.running);
        const std::uint32_t counts = call("timer3_stop");
        EXPECT_GE(counts, c.low);
        EXPECT_LE(counts, c.high);
    }
}

TEST_F(BspTimers, TimeoutRunsOutAfterItsCountAndStaysOut) {
    call("timer3_start_timeout", {50});  // 5 ms
    b.runFor(4800 * kUs);
    EXPECT_EQ(call("timer3_timeout"), 0u);
    b.runFor(300 * kUs);
    EXPECT_EQ(call("timer3_timeout"), 1u);
    b.runFor(500 * kMs);
    EXPECT_EQ(call("timer3_timeout"), 1u);

    // A time-out of no ticks is over at once: the call returns, and so does
    // the first poll.
    EXPECT_LT(timed("timer3_start_timeout", {0}), 50 * kUs);
    EXPECT_EQ(call("timer3_timeout"), 1u);
}

TEST_F(BspTimers, Timer0TickPicksTheClockByRate) {
    struct Case {
        std::uint32_t tps, count, prescaler, mux;
        double clockHz;
    };
    const Case cases[] = {
        {10, 4000, 49, 4, 40e3}, {11, 36363, 4, 4, 400e3}, {100, 4000, 4, 4, 400e3},
        {101, 39603, 0, 3, 4e6}, {1000, 4000, 0, 3, 4e6},  {1001, 31968, 0, 0, 32e6},
    };
    const std::uint32_t handler = placeHandler(BIT_TIMER0);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tps << " ticks a second");
        irqs.taken.clear();
        call("timer0_open_tick", {handler, c.tps});
        EXPECT_EQ(b.read32(pISR_TIMER0), handler);
        EXPECT_EQ(io(TCNTB0), c.count);
        EXPECT_EQ(io(TCFG0) & 0xFF, c.prescaler);
        EXPECT_EQ(io(TCFG1) & 0xF, c.mux);
        EXPECT_EQ(io(TCON) & 0x1F, 0x9u);  // started, auto-reload
        EXPECT_EQ(io(INTMSK) & (BIT_TIMER0 | BIT_GLOBAL), 0u);

        // An auto-reload period is TCNTB + 1 ticks: the reload takes a tick.
        const double period = (c.count + 1) / c.clockHz * double(kSec);
        b.runFor(Time(3.5 * period));
        const std::vector<Time>& t = irqsOf("TIMER0");
        ASSERT_EQ(t.size(), 3u);
        EXPECT_NEAR(double(t[2] - t[1]), period, double(kUs));
        call("timer0_close");
    }
}

TEST_F(BspTimers, Timer0TickOfZeroRestartsWithTheSettingsItHad) {
    const std::uint32_t handler = placeHandler(BIT_TIMER0);
    call("timer0_open_tick", {handler, 100});
    call("timer0_open_tick", {handler, 0});
    EXPECT_EQ(io(TCNTB0), 4000u);
    EXPECT_EQ(io(TCFG0) & 0xFF, 4u);
    EXPECT_EQ(io(TCON) & 0x1F, 0x9u);
    b.runFor(25 * kMs);
    EXPECT_EQ(irqsOf("TIMER0").size(), 2u);
}

TEST_F(BspTimers, Timer0AfterMillisecondsOnceOrRepeatedlyThenClosed) {
    const std::uint32_t handler = placeHandler(BIT_TIMER0);

    Time start = b.now();
    call("timer0_open_ms", {handler, 20, 0});  // one shot
    b.runFor(100 * kMs);
    ASSERT_EQ(irqsOf("TIMER0").size(), 1u);
    EXPECT_NEAR(double(irqsOf("TIMER0")[0] - start), double(20 * kMs), double(50 * kUs));

    irqs.taken.clear();
    call("timer0_open_ms", {handler, 20, 1});  // every 20 ms
    b.runFor(105 * kMs);
    EXPECT_EQ(irqsOf("TIMER0").size(), 5u);

    // The edges of the period: 0 is taken as 1 ms; past the 6553 ms that
    // 16 bits count at 10 kHz a slower clock serves, up to its longest
    // period, 65535 / 7812.5 Hz, which longer ones get.
    struct Edge {
        std::uint32_t ms;
        Time period;
    };
    const Edge edges[] = {
        {0, 1 * kMs},
        {6553, 6553 * kMs},
        {6554, 6554 * kMs},
        {8000, 8000 * kMs},
        {65535, Time(65535 * 128 * kUs)},
    };
    for (const Edge& e : edges) {
        SCOPED_TRACE(::testing::Message() << "timer0_open_ms(" << e.ms << ")");
        irqs.taken.clear();
        start = b.now();
        call("timer0_open_ms", {handler, e.ms, 1});
        b.runFor(3 * e.period + e.period / 2);
        const auto& taken = irqsOf("TIMER0");
        ASSERT_EQ(taken.size(), 3u);
        EXPECT_NEAR(double(taken[0] - start), double(e.period), double(e.period / 1000 + 100 * kUs));
        EXPECT_NEAR(double(taken[2] - taken[1]), double(e.period), double(e.period / 1000 + 100 * kUs));
    }

    call("timer0_close");
    EXPECT_EQ(b.read32(pISR_TIMER0), addr("isr_TIMER0_dummy"));
    EXPECT_NE(io(INTMSK) & BIT_TIMER0, 0u);
    EXPECT_EQ(io(TCON) & 0x1F, 0u);
    irqs.taken.clear();
    b.runFor(100 * kMs);
    EXPECT_TRUE(irqsOf("TIMER0").empty());
}

}  // namespace
}  // namespace bsp
