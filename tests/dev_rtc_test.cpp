/*
 * Exercises a real-time clock model by writing BCD values into its counter registers, advancing
 * simulated time and reading the counters and the recorded interrupt requests back. The fixture
 * ties the model to the bench's scheduler, interrupt recorder and clock, so the tests share one
 * timeline and place their writes at chosen offsets within a second. Many expectations rest on
 * that offset, because the counters advance on a running divider and not a second after they were
 * written.
 */
#include <gtest/gtest.h>

#include <array>

#include "devices/rtc.h"
#include "support/dev_fakes.h"

namespace sim {
namespace {

using test::DevBench;
using test::runUntil;

// Needed where the model is asked directly, since readVaries takes a full address while the
// register accessor takes offsets.
constexpr std::uint32_t kB = Rtc::kBase;

// sec, min, hour, day of month, day of week, month, year, all BCD.
using Clock7 = std::array<std::uint32_t, 7>;
// Same order as Clock7, so one index links a value to its register. Note that kBCDDAY holds the
// day of the month and kBCDDATE the day of the week.
constexpr std::uint32_t kCounters[7] = {Rtc::kBCDSEC,  Rtc::kBCDMIN, Rtc::kBCDHOUR, Rtc::kBCDDAY,
                                        Rtc::kBCDDATE, Rtc::kBCDMON, Rtc::kBCDYEAR};

struct DevRtc : DevBench, ::testing::Test {
    Rtc rtc{sched, irq, clock};
    test::Regs r{rtc, Rtc::kBase};

    // Counter writes are accepted only while RTCCON is 1. Access is closed again at the end, so a
    // test that writes a counter afterwards must reopen it.
    void set(const Clock7& c) {
        r.wr(Rtc::kRTCCON, 1);
        for (unsigned i = 0; i < 7; ++i) r.wr(kCounters[i], c[i]);
        r.wr(Rtc::kRTCCON, 0);
    }
    Clock7 get() {
        Clock7 c;
        for (unsigned i = 0; i < 7; ++i) c[i] = r.rd(kCounters[i]);
        return c;
    }
};

TEST_F(DevRtc, CountersCarryAsTheChipDoes) {
    struct Case {
        const char* what;
        Clock7 before, after;
    };
    const Case cases[] = {
        {"a minute", {0x59, 0x10, 0x08, 0x15, 2, 0x06, 0x13}, {0x00, 0x11, 0x08, 0x15, 2, 0x06, 0x13}},
        {"an hour", {0x59, 0x59, 0x09, 0x15, 2, 0x06, 0x13}, {0x00, 0x00, 0x10, 0x15, 2, 0x06, 0x13}},
        {"the century", {0x59, 0x59, 0x23, 0x31, 7, 0x12, 0x99}, {0x00, 0x00, 0x00, 0x01, 1, 0x01, 0x00}},
        {"31 January", {0x59, 0x59, 0x23, 0x31, 4, 0x01, 0x13}, {0x00, 0x00, 0x00, 0x01, 5, 0x02, 0x13}},
        {"30 April", {0x59, 0x59, 0x23, 0x30, 3, 0x04, 0x13}, {0x00, 0x00, 0x00, 0x01, 4, 0x05, 0x13}},
        {"28 February", {0x59, 0x59, 0x23, 0x28, 5, 0x02, 0x13}, {0x00, 0x00, 0x00, 0x01, 6, 0x03, 0x13}},
        {"28 February, leap",
         {0x59, 0x59, 0x23, 0x28, 3, 0x02, 0x12},
         {0x00, 0x00, 0x00, 0x29, 4, 0x02, 0x12}},
        {"29 February, leap",
         {0x59, 0x59, 0x23, 0x29, 4, 0x02, 0x12},
         {0x00, 0x00, 0x00, 0x01, 5, 0x03, 0x12}},
        {"28 February 00", {0x59, 0x59, 0x23, 0x28, 1, 0x02, 0x00}, {0x00, 0x00, 0x00, 0x29, 2, 0x02, 0x00}},
        {"a year", {0x59, 0x59, 0x23, 0x31, 6, 0x12, 0x13}, {0x00, 0x00, 0x00, 0x01, 7, 0x01, 0x14}},
        {"the all-zero date",
         {0x59, 0x59, 0x23, 0x00, 0, 0x00, 0x00},
         {0x00, 0x00, 0x00, 0x01, 1, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Start each case half a second off the boundary, so that the one-second run below crosses
        // exactly one carry and ends well clear of the next.
        runUntil(sched, (sched.now() / kSec) * kSec + kSec / 2);
        set(c.before);
        runFor(kSec);
        EXPECT_EQ(get(), c.after);
    }
}

TEST_F(DevRtc, SecondsKeepThePhaseOfTheDividerChain) {
    // At 2.3 s the next boundary is 700 ms away, which tells a free-running divider from one
    // restarted by the write.
    runUntil(sched, 2 * kSec + 300 * kMs);
    set({0x10, 0, 0, 1, 1, 1, 0});
    runUntil(sched, 3 * kSec - 1);
    EXPECT_EQ(r.rd(Rtc::kBCDSEC), 0x10u) << "writing the seconds does not restart the second";
    runUntil(sched, 3 * kSec);
    EXPECT_EQ(r.rd(Rtc::kBCDSEC), 0x11u);
    EXPECT_FALSE(rtc.readVaries(kB + Rtc::kBCDSEC));
    // 59 seconds after reading 11, the total is 70, so the seconds wrap to 10 and the minute
    // becomes 1.
    runUntil(sched, 62 * kSec);
    EXPECT_EQ(r.rd(Rtc::kBCDSEC), 0x10u);
    EXPECT_EQ(r.rd(Rtc::kBCDMIN), 0x01u);
}

TEST_F(DevRtc, TickComesEveryNPlusOneOver128Seconds) {
    for (std::uint32_t n : {127u, 63u, 0u}) {
        SCOPED_TRACE(n);
        irq.requests.clear();
        Time period = (n + 1) * Rtc::kTickClock;
        Time start = sched.now();
        r.wr(Rtc::kTICNT, n | Rtc::kTickEnable);
        // The extra half period keeps the end of the run away from a tick, so exactly three fit.
        runFor(3 * period + period / 2);
        std::vector<Time> t = irq.times(Rtc::kIrqTick);
        ASSERT_EQ(t.size(), 3u);
        // The divider is already running when the tick is enabled, so the first period may be
        // short by less than one tick clock; later ones are exact.
        EXPECT_GT(t[0] - start, period - Rtc::kTickClock);
        EXPECT_LE(t[0] - start, period);
        EXPECT_EQ(t[1] - t[0], period);
        EXPECT_EQ(t[2] - t[1], period);
        r.wr(Rtc::kTICNT, 0);
        runFor(3 * period);
        EXPECT_EQ(irq.count(Rtc::kIrqTick), 3u) << "TICNT 0 stops the tick";
    }
}

TEST_F(DevRtc, ATickOnTheSecondSeesTheNewSecond) {
    set({0x58, 0x59, 0x23, 0x31, 7, 0x12, 0x99});
    std::vector<Clock7> seen;
    // Reads the counters from inside the request, which shows whether the second was advanced
    // before the tick was raised.
    irq.onRequest = [&](unsigned bit) {
        if (bit == Rtc::kIrqTick) seen.push_back(get());
    };
    // 127 gives 128/128 s, one tick a second, landing on the same instants as the seconds carry.
    r.wr(Rtc::kTICNT, 127 | Rtc::kTickEnable);
    runFor(2 * kSec);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (Clock7{0x59, 0x59, 0x23, 0x31, 7, 0x12, 0x99}));
    EXPECT_EQ(seen[1], (Clock7{0x00, 0x00, 0x00, 0x01, 1, 0x01, 0x00}));
}

TEST_F(DevRtc, CountersTakeWritesOnlyWithAccessEnabled) {
    set({0x30, 0x20, 0x10, 0x05, 3, 0x04, 0x13});
    r.wr(Rtc::kRTCCON, 0);
    r.wr(Rtc::kBCDSEC, 0x45);
    r.wr(Rtc::kBCDYEAR, 0x99);
    EXPECT_EQ(r.rd(Rtc::kBCDSEC), 0x30u) << "reads work with RTCEN off";
    EXPECT_EQ(r.rd(Rtc::kBCDYEAR), 0x13u);
    // TICNT, RTCALM and RTCRST are not behind RTCEN: rtc_init and rtc_open
    // write them with it off.
    r.wr(Rtc::kTICNT, 0x85);
    r.wr(Rtc::kRTCALM, 0x41);
    EXPECT_EQ(r.rd(Rtc::kTICNT), 0x85u);
    EXPECT_EQ(r.rd(Rtc::kRTCALM), 0x41u);
    r.wr(Rtc::kRTCCON, 1);
    r.wr(Rtc::kBCDSEC, 0x45);
    EXPECT_EQ(r.rd(Rtc::kBCDSEC), 0x45u);
}

TEST_F(DevRtc, GatedRegistersStillCount) {
    set({0x00, 0x00, 0x12, 0x01, 1, 0x01, 0x13});
    // With the clock gated, registers read 0 and drop writes, yet the time goes on: ten seconds
    // later the seconds read 10 and the hour is still 12.
    clock.gate(Rtc::kClkconRtc, false);
    EXPECT_EQ(r.rd(Rtc::kBCDHOUR), 0u);
    r.wr(Rtc::kRTCCON, 1);
    r.wr(Rtc::kBCDHOUR, 0x05);
    runFor(10 * kSec);
    clock.gate(Rtc::kClkconRtc, true);
    EXPECT_EQ(r.rd(Rtc::kRTCCON), 0u) << "the write was lost";
    EXPECT_EQ(r.rd(Rtc::kBCDHOUR), 0x12u);
    EXPECT_EQ(r.rd(Rtc::kBCDSEC), 0x10u);
}

TEST_F(DevRtc, AlarmRequestsWhenTheEnabledFieldsMatch) {
    set({0x00, 0x30, 0x07, 0x01, 1, 0x01, 0x13});
    r.wr(Rtc::kRTCCON, 1);
    r.wr(Rtc::kALMSEC, 0x05);
    r.wr(Rtc::kALMMIN, 0x31);  // not enabled: ignored
    r.wr(Rtc::kRTCCON, 0);
    r.wr(Rtc::kRTCALM, 0x41);  // global and seconds
    // Seconds match at 5 s and 65 s. Only the second falls in minute 31, so comparing the disabled
    // minute field would leave one request instead of two.
    runFor(70 * kSec);
    std::vector<Time> t = irq.times(Rtc::kIrqAlarm);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[1] - t[0], 60 * kSec);
}

TEST_F(DevRtc, RoundResetRoundsToTheMinuteAndRestartsTheSecond) {
    runUntil(sched, 400 * kMs);
    set({0x42, 0x10, 0x08, 0x01, 1, 0x01, 0x13});
    // 42 is past the 30 s threshold, so the minute goes up from 10 to 11 as the seconds clear. The
    // next second is then due at 1400 ms, a full second after this write, not at 1000 ms.
    r.wr(Rtc::kRTCRST, 0x8 | 0x3);  // round at 30 s
    EXPECT_EQ(r.rd(Rtc::kBCDSEC), 0u);
    EXPECT_EQ(r.rd(Rtc::kBCDMIN), 0x11u);
    runUntil(sched, 1400 * kMs - 1);
    EXPECT_EQ(r.rd(Rtc::kBCDSEC), 0u);
    runUntil(sched, 1400 * kMs);
    EXPECT_EQ(r.rd(Rtc::kBCDSEC), 1u);
}

TEST_F(DevRtc, SystemResetKeepsTheTimeAndStopsTheTick) {
    runUntil(sched, 200 * kMs);
    set({0x30, 0x20, 0x10, 0x05, 3, 0x04, 0x13});
    r.wr(Rtc::kTICNT, 63 | Rtc::kTickEnable);
    r.wr(Rtc::kRTCALM, 0x41);
    // Reset falls midway between boundaries. Carries at 1, 2 and 3 s take 30 to 33; a divider
    // restarted here would carry at 2.5 s and give only 32.
    runUntil(sched, 1500 * kMs);
    rtc.reset();
    EXPECT_EQ(r.rd(Rtc::kTICNT), 0u);
    EXPECT_EQ(r.rd(Rtc::kRTCALM), 0u);
    EXPECT_EQ(r.rd(Rtc::kALMDAY), 1u);
    std::size_t ticks = irq.count(Rtc::kIrqTick);
    runUntil(sched, 3 * kSec);
    EXPECT_EQ(irq.count(Rtc::kIrqTick), ticks);
    EXPECT_EQ(get(), (Clock7{0x33, 0x20, 0x10, 0x05, 3, 0x04, 0x13})) << "counted on in phase";
}

}  // namespace
}  // namespace sim
