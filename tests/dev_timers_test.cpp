#include <gtest/gtest.h>

#include "support/dev_fakes.h"
#include "timers.h"

namespace sim {
namespace {

using test::DevBench;
using test::runUntil;

constexpr std::uint32_t kB = Timers::kBase;

struct DevTimers : DevBench, ::testing::Test {
    Timers timers{sched, irq, clock, probe};
    test::Regs r{timers, Timers::kBase};

    // Read-modify-write of timer n's TCON field, as the firmware does it.
    void tcon(unsigned n, std::uint32_t bits) {
        std::uint32_t shift = Timers::tconShift(n);
        std::uint32_t mask = (n == 0 ? 0x1Fu : 0xFu) << shift;
        r.wr(Timers::kTCON, (r.rd(Timers::kTCON) & ~mask) | bits << shift);
    }
    void clockFor(unsigned n, unsigned prescaler, unsigned mux) {
        unsigned pshift = 8 * (n / 2), mshift = 4 * n;
        r.wr(Timers::kTCFG0, (r.rd(Timers::kTCFG0) & ~(0xFFu << pshift)) | prescaler << pshift);
        r.wr(Timers::kTCFG1, (r.rd(Timers::kTCFG1) & ~(0xFu << mshift)) | mux << mshift);
    }
    // Load and start: manual update with the reload bit, then start.
    void loadAndStart(unsigned n, std::uint32_t count, bool autoReload) {
        r.wr(Timers::tcntb(n), count);
        std::uint32_t reload = autoReload ? Timers::autoReloadBit(n) : 0;
        tcon(n, Timers::kManualUpdate | reload);
        tcon(n, Timers::kStart | reload);
    }
    std::uint32_t tcnto(unsigned n) { return r.rd(Timers::tcnto(n)); }
};

// A model going away takes its events and its clock listener with it: the
// scheduler and the clock, which outlive it, must not call into it.
TEST(DevTimersLifetime, LeavesNoEventNorClockListenerBehind) {
    DevBench b;
    {
        Timers timers{b.sched, b.irq, b.clock, b.probe};
        test::Regs r{timers, Timers::kBase};
        r.wr(Timers::tcntb(4), 100);
        r.wr(Timers::kTCON, 0xA << Timers::tconShift(4));  // manual update, auto-reload
        r.wr(Timers::kTCON, 0x9 << Timers::tconShift(4));  // start
        ASSERT_NE(b.sched.nextDue(), kNever);
    }
    EXPECT_EQ(b.sched.nextDue(), kNever);
    b.clock.setMclk(b.clock.period * 2);  // would re-time the timers
    b.runFor(kSec);
    EXPECT_TRUE(b.irq.requests.empty());
}

struct PeriodCase {
    unsigned timer, prescaler, mux;
    std::uint32_t count;
    Time period;
};

TEST_F(DevTimers, AutoReloadPeriodFollowsPrescalerDividerAndCount) {
    const PeriodCase cases[] = {
        {4, 255, 3, 11250, 720 * kMs},          // the wheel at speed index 10
        {5, 255, 3, 469, 30016 * kUs},          // the push-button press debounce
        {0, 49, 4, 4000, 100 * kMs},            // 40 kHz, 10 ticks a second
        {0, 0, 0, 32000, 1 * kMs},              // 32 MHz
        {1, 0, 1, 1000, 62500 * kNs},           // 1/4: 16 MHz
        {2, 3, 2, 500, 250 * kUs},              // 1/8 after prescaler 4: 2 MHz
        {3, 199, 4, 10, 1 * kMs},               // the 10 kHz stopwatch clock
    };
    for (const PeriodCase& c : cases) {
        SCOPED_TRACE("timer " + std::to_string(c.timer));
        timers.reset();
        irq.requests.clear();
        Time start = sched.now();
        clockFor(c.timer, c.prescaler, c.mux);
        loadAndStart(c.timer, c.count, true);
        runFor(3 * c.period + c.period / 2);
        std::vector<Time> want = {start + c.period, start + 2 * c.period, start + 3 * c.period};
        EXPECT_EQ(irq.times(Timers::irqBit(c.timer)), want);
        EXPECT_EQ(irq.requests.size(), 3u) << "only the timer's own source";
        // Half-way through the fourth period.
        EXPECT_EQ(tcnto(c.timer), c.count - c.count / 2);
    }
}

TEST_F(DevTimers, OneShotStopsAtZeroAndStaysThere) {
    clockFor(3, 199, 4);  // 100 us a tick
    loadAndStart(3, 5, false);
    EXPECT_EQ(tcnto(3), 5u);
    EXPECT_TRUE(timers.readVaries(kB + Timers::tcnto(3)));
    runFor(250 * kUs);
    EXPECT_EQ(tcnto(3), 3u);
    runFor(10 * kMs);
    EXPECT_EQ(irq.times(Timers::irqBit(3)), std::vector<Time>{500 * kUs});
    EXPECT_EQ(tcnto(3), 0u);
    EXPECT_FALSE(timers.readVaries(kB + Timers::tcnto(3)));
    EXPECT_EQ(r.rd(Timers::kTCON) & (1u << 16), 1u << 16) << "the start bit is the firmware's";
}

TEST_F(DevTimers, StopwatchCountsTenThousandASecondAndSaturates) {
    clockFor(3, 199, 4);
    loadAndStart(3, 0xFFFF, false);
    EXPECT_NE(tcnto(3), 0u) << "timer3_start waits for a non-zero count";
    runFor(1 * kSec);
    EXPECT_EQ(0xFFFFu - tcnto(3), 10000u);
    runFor(6 * kSec);
    EXPECT_EQ(tcnto(3), 0u) << "6.5535 s and beyond read as 65535 counts";
    EXPECT_EQ(irq.count(Timers::irqBit(3)), 1u);
}

TEST_F(DevTimers, StoppingFreezesTheCount) {
    clockFor(3, 199, 4);
    loadAndStart(3, 0xFFFF, false);
    runFor(12345 * 100 * kUs + 50 * kUs);
    tcon(3, 0);  // timer3_stop clears the start bit, then reads
    EXPECT_EQ(0xFFFFu - tcnto(3), 12345u);
    EXPECT_FALSE(timers.counting(3));
    runFor(1 * kSec);
    EXPECT_EQ(0xFFFFu - tcnto(3), 12345u);
    EXPECT_EQ(irq.count(Timers::irqBit(3)), 0u);
}

TEST_F(DevTimers, ManualUpdateHoldsTheCounterUntilStart) {
    clockFor(4, 255, 3);  // 64 us a tick
    r.wr(Timers::tcntb(4), 100);
    tcon(4, Timers::kManualUpdate | Timers::kStart | Timers::autoReloadBit(4));
    runFor(1 * kSec);
    EXPECT_EQ(tcnto(4), 100u) << "held loaded while manual update is 1";
    EXPECT_EQ(irq.count(Timers::irqBit(4)), 0u);
    Time start = sched.now();
    tcon(4, Timers::kStart | Timers::autoReloadBit(4));
    runFor(100 * 64 * kUs);
    EXPECT_EQ(irq.times(Timers::irqBit(4)), std::vector<Time>{start + 100 * 64 * kUs});
}

TEST_F(DevTimers, RestartDropsTheRunningPeriodAndReloadTakesTheNewBuffer) {
    clockFor(4, 255, 3);
    loadAndStart(4, 11250, true);
    runFor(500 * kMs);
    // The wheel emulator's speed step: restart with a new count.
    Time restart = sched.now();
    loadAndStart(4, 1563, true);
    runFor(200 * kMs);
    ASSERT_EQ(irq.count(Timers::irqBit(4)), 1u);
    EXPECT_EQ(irq.times(Timers::irqBit(4))[0], restart + 1563 * 64 * kUs);
    // A new buffer value waits for the next reload.
    Time reload = restart + 2 * 1563 * 64 * kUs;
    r.wr(Timers::tcntb(4), 100);
    runUntil(sched, reload + 100 * 64 * kUs);
    std::vector<Time> t = irq.times(Timers::irqBit(4));
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[1], reload);
    EXPECT_EQ(t[2], reload + 100 * 64 * kUs);
}

TEST_F(DevTimers, OtherTimersFieldsOfTconLeaveARunningTimerAlone) {
    clockFor(4, 255, 3);
    loadAndStart(4, 11250, true);
    clockFor(3, 199, 4);
    // The stopwatch is started and stopped many times within one revolution.
    for (int i = 0; i < 20; ++i) {
        runFor(17 * kMs);
        loadAndStart(3, 0xFFFF, false);
        runFor(13 * kMs);
        tcon(3, 0);
    }
    runUntil(sched, 3 * 720 * kMs);
    std::vector<Time> want = {720 * kMs, 1440 * kMs, 2160 * kMs};
    EXPECT_EQ(irq.times(Timers::irqBit(4)), want);
}

TEST_F(DevTimers, CountZeroReachesZeroAtTheNextTick) {
    clockFor(4, 255, 3);
    loadAndStart(4, 0, true);
    runFor(64 * kUs * 5);
    EXPECT_EQ(irq.count(Timers::irqBit(4)), 5u) << "auto-reload of 0: a request every tick";
    timers.reset();
    irq.requests.clear();
    Time start = sched.now();
    clockFor(5, 255, 3);
    loadAndStart(5, 0, false);
    runFor(1 * kSec);
    EXPECT_EQ(irq.times(Timers::irqBit(5)), std::vector<Time>{start + 64 * kUs});
}

TEST_F(DevTimers, GatedClockPausesAndSlowerClockStretchesTheRest) {
    clockFor(4, 255, 3);
    loadAndStart(4, 11250, true);
    runFor(360 * kMs);
    clock.gate(Timers::kClkconTimers, false);
    EXPECT_FALSE(timers.counting(4));
    runFor(5 * kSec);
    EXPECT_EQ(irq.count(Timers::irqBit(4)), 0u);
    EXPECT_EQ(tcnto(4), 11250u / 2);
    clock.gate(Timers::kClkconTimers, true);
    // Half the period left, now at 8 MHz: eight times as long.
    clock.setMclk(125000);
    runFor(3 * kSec);
    EXPECT_EQ(irq.times(Timers::irqBit(4)), std::vector<Time>{360 * kMs + 5 * kSec + 8 * 360 * kMs});
}

TEST_F(DevTimers, ExternalClockSelectionStopsTheTimer) {
    clockFor(0, 0, 5);
    loadAndStart(0, 10, true);
    runFor(1 * kSec);
    EXPECT_EQ(irq.count(Timers::irqBit(0)), 0u);
    EXPECT_EQ(tcnto(0), 10u);
}

TEST_F(DevTimers, TimerFourReportsEachReloadAsAPulse) {
    clockFor(4, 255, 3);
    loadAndStart(4, 100, true);
    runFor(2 * 6400 * kUs);
    auto pulses = probe.named("timer4.tick");
    ASSERT_EQ(pulses.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(pulses[i].value, i % 2 == 0 ? 1u : 0u);
        EXPECT_EQ(pulses[i].at, (i / 2 + 1) * 6400 * kUs);
    }
}

TEST_F(DevTimers, InitSequenceLeavesEverythingStoppedAndZero) {
    clockFor(4, 255, 3);
    loadAndStart(4, 1136, true);
    runFor(1 * kSec);
    // timers_init: everything cleared, manual update of all, then TCON 0.
    r.wr(Timers::kTCFG0, 0);
    r.wr(Timers::kTCFG1, 0);
    for (unsigned n = 0; n < Timers::kCount; ++n) {
        r.wr(Timers::tcntb(n), 0);
        if (n < 5) r.wr(Timers::tcmpb(n), 0);
    }
    r.wr(Timers::kTCON, 0x02222202);
    r.wr(Timers::kTCON, 0);
    std::size_t before = irq.requests.size();
    runFor(1 * kSec);
    EXPECT_EQ(irq.requests.size(), before);
    for (unsigned n = 0; n < Timers::kCount; ++n) {
        EXPECT_EQ(tcnto(n), 0u);
        EXPECT_FALSE(timers.counting(n));
    }
}

}  // namespace
}  // namespace sim
