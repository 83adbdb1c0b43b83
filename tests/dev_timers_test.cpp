#include <gtest/gtest.h>

#include "support/dev_fakes.h"
#include "devices/timers.h"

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
    Time tick;
};

// The count loaded takes N ticks to reach 0; from then on each period is
// TCNTB + 1 ticks, the counter spending one at 0 before it reloads.
TEST_F(DevTimers, AutoReloadPeriodIsTheCountPlusOneTicks) {
    const PeriodCase cases[] = {
        {4, 255, 3, 11250, 64 * kUs},  // the wheel at speed index 10
        {5, 255, 3, 469, 64 * kUs},    // the push-button press debounce
        {0, 49, 4, 4000, 25 * kUs},    // 40 kHz, 10 ticks a second
        {0, 63, 0, 9, 2 * kUs},        // 500 kHz, TCNTB 9: 20 us, not 18
        {0, 0, 0, 32000, 31250},       // 32 MHz
        {1, 0, 1, 1000, 62500},        // 1/4: 16 MHz
        {2, 3, 2, 500, 500 * kNs},     // 1/8 after prescaler 4: 2 MHz
        {3, 199, 4, 10, 100 * kUs},    // the 10 kHz stopwatch clock
        {5, 0, 0, 1, 31250},           // the shortest period but one: 2 ticks
    };
    for (const PeriodCase& c : cases) {
        SCOPED_TRACE("timer " + std::to_string(c.timer) + " count " + std::to_string(c.count));
        timers.reset();
        irq.requests.clear();
        Time start = sched.now();
        clockFor(c.timer, c.prescaler, c.mux);
        loadAndStart(c.timer, c.count, true);
        const Time first = start + c.count * c.tick, period = (c.count + 1) * c.tick;
        runFor(c.count * c.tick + 2 * period + c.tick / 2);
        EXPECT_EQ(tcnto(c.timer), 0u) << "the tick at 0 after a zero";
        // Into the fourth run down: the reload's tick, then half the count.
        runFor((1 + c.count / 2) * c.tick);
        std::vector<Time> want = {first, first + period, first + 2 * period};
        EXPECT_EQ(irq.times(Timers::irqBit(c.timer)), want);
        EXPECT_EQ(irq.requests.size(), 3u) << "only the timer's own source";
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
    const Time first = restart + 1563 * 64 * kUs;
    ASSERT_EQ(irq.count(Timers::irqBit(4)), 1u);
    EXPECT_EQ(irq.times(Timers::irqBit(4))[0], first);
    // A new buffer value waits for the next reload.
    const Time second = first + 1564 * 64 * kUs;
    r.wr(Timers::tcntb(4), 100);
    runUntil(sched, second + 101 * 64 * kUs);
    std::vector<Time> t = irq.times(Timers::irqBit(4));
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[1], second);
    EXPECT_EQ(t[2], second + 101 * 64 * kUs);
    // Written while the counter sits at 0, the buffer is what it reloads.
    runUntil(sched, t[2] + 32 * kUs);
    r.wr(Timers::tcntb(4), 10);
    runUntil(sched, t[2] + 11 * 64 * kUs);
    EXPECT_EQ(irq.times(Timers::irqBit(4)).back(), t[2] + 11 * 64 * kUs);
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
    const Time period = 11251 * 64 * kUs;
    runUntil(sched, 720 * kMs + 2 * period);
    std::vector<Time> want = {720 * kMs, 720 * kMs + period, 720 * kMs + 2 * period};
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

// A zero whose request is still pending changes nothing: no event is
// scheduled for it, the count read is what ticking would give, and the
// next request comes at the first zero at or after the clear.
TEST_F(DevTimers, APendingRequestSchedulesNoZeroUntilCleared) {
    for (std::uint32_t count : {0u, 9u}) {
        SCOPED_TRACE("count " + std::to_string(count));
        timers.reset();
        irq.requests.clear();
        std::uint32_t pending = 0;
        irq.onRequest = [&](unsigned bit) { pending |= 1u << bit; };
        timers.requestPendingBy([&](unsigned bit) { return (pending >> bit & 1) != 0; });
        const unsigned bit = Timers::irqBit(0);
        const Time tick = 31250, start = sched.now();
        const Time first = start + (count ? count : 1) * tick, period = (count + 1) * tick;
        clockFor(0, 0, 0);  // 32 MHz
        loadAndStart(0, count, true);
        runFor(100 * kMs);
        EXPECT_EQ(irq.times(bit), std::vector<Time>{first});
        EXPECT_EQ(sched.nextDue(), kNever) << "nothing to do while the request waits";
        // Half a tick past the reload's tick of a zero long after.
        runUntil(sched, first + 4000000 * period + tick + tick / 2);
        EXPECT_EQ(tcnto(0), count ? count : 0u);
        EXPECT_EQ(sched.nextDue(), kNever);
        // Cleared between two zeros, and then exactly at one.
        const Time clear = first + 8000000 * period + period / 3 + 1;
        runUntil(sched, clear);
        pending = 0;
        timers.requestsCleared(1u << bit);
        runFor(2 * period);
        const Time after = first + 8000001 * period;
        EXPECT_EQ(irq.times(bit), (std::vector<Time>{first, after}));
        const Time onZero = first + 12000000 * period;
        runUntil(sched, onZero);
        pending = 0;
        timers.requestsCleared(1u << bit);
        EXPECT_EQ(irq.times(bit).back(), onZero);
        EXPECT_EQ(irq.count(bit), 3u);
        irq.onRequest = nullptr;
        timers.requestPendingBy(nullptr);
    }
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
    runFor(6400 * kUs + 6464 * kUs);
    auto pulses = probe.named("timer4.tick");
    ASSERT_EQ(pulses.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(pulses[i].value, i % 2 == 0 ? 1u : 0u);
        EXPECT_EQ(pulses[i].at, 6400 * kUs + i / 2 * 6464 * kUs);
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
