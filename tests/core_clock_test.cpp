// Clock and power, the watchdog and the scheduler, without a core.
#include <gtest/gtest.h>

#include <vector>

#include "devices/clkpower.h"
#include "devices/watchdog.h"

namespace sim {
namespace {

constexpr std::uint32_t PLLCON = kClkPowerBase, CLKCON = kClkPowerBase + 4, CLKSLOW = kClkPowerBase + 8;
constexpr std::uint32_t WTCON = kWatchdogBase, WTDAT = kWatchdogBase + 4, WTCNT = kWatchdogBase + 8;

TEST(CoreClockPower, McklFollowsPllAndSlowMode) {
    struct Case {
        std::uint32_t pllcon, clkslow;
        std::uint64_t hz;
    };
    const Case cases[] = {
        {0x38021, 0x8, 64000000},  // what the reset code programs
        {0x38080, 0x9, 51200000},  // the chip's reset values
        {0x38021, 0x18, 500000},   // slow mode, SLOW_VAL 8
        {0x38021, 0x10, 8000000},  // slow mode, SLOW_VAL 0: the crystal
        {0x38023, 0x0, 16000000},  // SDIV 3: below the PLL's 20 MHz, used as it is
        {0x5C080, 0x0, 66000000},  // 80 MHz asked: the core's 66 MHz at most
        {0xFF000, 0x0, 66000000},  // MDIV 255, PDIV 0: 1052 MHz asked
        {0xFF000, 0x10, 8000000},  // ... but not used in slow mode
        {0x003F3, 0x0, 123076},    // the slowest PLL setting
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClkPower::mclkHz(c.pllcon, c.clkslow), c.hz) << std::hex << c.pllcon << "/" << c.clkslow;
}

TEST(CoreClockPower, SaysWhichPllSettingsAreBeyondTheChipsLimits) {
    ClkPower clk;
    std::vector<std::uint32_t> told;
    clk.onBeyondLimits([&](std::uint32_t v) { told.push_back(v); });
    struct Case {
        std::uint32_t pllcon;
        bool within;
    };
    const Case cases[] = {
        {0x38021, true},   // 64 MHz, VCO 128 MHz
        {0x38080, true},   // 51.2 MHz
        {0x5C080, false},  // 80 MHz
        {0x38023, false},  // 16 MHz
        {0x38002, false},  // 64 MHz out of a 256 MHz VCO
    };
    for (const Case& c : cases) {
        told.clear();
        clk.write(PLLCON, c.pllcon, 4);
        EXPECT_EQ(told.empty(), c.within) << std::hex << c.pllcon;
        EXPECT_EQ(ClkPower::pllWithinLimits(c.pllcon), c.within) << std::hex << c.pllcon;
    }
    clk.write(PLLCON, 0xFF000, 4);
    EXPECT_EQ(clk.mclkPeriod(), (kSec + 33000000) / 66000000) << "runs at 66 MHz";
}

TEST(CoreClockPower, TellsListenersOfEveryNewRateAndGate) {
    ClkPower clk;
    int changes = 0;
    Subscription counted = clk.onChange([&] { ++changes; });
    clk.write(PLLCON, 0x38021, 4);
    EXPECT_EQ(clk.mclkPeriod(), 15625u);
    EXPECT_EQ(changes, 1);
    clk.write(PLLCON, 0x38021, 4);  // same rate
    EXPECT_EQ(changes, 1);
    clk.write(CLKSLOW, 0x18, 4);
    EXPECT_EQ(clk.mclkPeriod(), 2000000u);
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(clk.clockOn(3));
    clk.write(CLKCON, 0x7FF8 & ~(1u << 3), 4);
    EXPECT_FALSE(clk.clockOn(3));
    EXPECT_TRUE(clk.clockOn(8));
    EXPECT_EQ(changes, 3);
    // IDLE stops the core until it is woken, and then reads back clear.
    EXPECT_FALSE(clk.idle());
    clk.write(CLKCON, clk.read(CLKCON, 4) | 4, 4);
    EXPECT_TRUE(clk.idle());
    clk.wake();
    EXPECT_FALSE(clk.idle());
    EXPECT_EQ(clk.read(CLKCON, 4) & 4, 0u);
}

struct Requests : IrqSink {
    std::vector<std::pair<unsigned, Time>> got;
    Scheduler* sched = nullptr;
    void request(unsigned bit) override { got.push_back({bit, sched->now()}); }
};

struct CoreClockWatchdog : ::testing::Test {
    Scheduler sched;
    Requests irq;
    ClkPower clk;
    Watchdog wdt{sched, irq, clk};
    int resets = 0;
    void SetUp() override {
        irq.sched = &sched;
        clk.write(PLLCON, 0x38021, 4);  // 64 MHz: one count of 16 MCLK = 250 ns
        wdt.onReset([this] { ++resets; });
    }
    void runTo(Time t) {
        while (sched.nextDue() <= t) {
            sched.advanceTo(sched.nextDue());
            sched.dispatch();
        }
        sched.advanceTo(t);
    }
};

TEST_F(CoreClockWatchdog, LeavesResetCountingTowardsAReset) {
    EXPECT_EQ(wdt.read(WTCON, 4), 0x8021u);
    EXPECT_EQ(wdt.read(WTDAT, 4), 0x8000u);
    // 0x8000 counts of 129·16 MCLK.
    runTo(Time{0x8000} * 129 * 16 * 15625 - 1);
    EXPECT_EQ(resets, 0);
    runTo(Time{0x8000} * 129 * 16 * 15625);
    EXPECT_EQ(resets, 1);
    EXPECT_TRUE(irq.got.empty());  // interrupt not enabled
}

TEST_F(CoreClockWatchdog, InterruptsAtZeroAndReloadsFromWtdat) {
    wdt.write(WTDAT, 100, 4);
    wdt.write(WTCNT, 40, 4);
    wdt.write(WTCON, 0x0024, 4);  // enabled, interrupt, prescaler 0, 1/16, no reset
    runTo(5 * kUs);
    EXPECT_EQ(wdt.read(WTCNT, 4), 40u - 20u);
    EXPECT_TRUE(wdt.readVaries(WTCNT));
    runTo(100 * kUs);
    ASSERT_EQ(irq.got.size(), 4u);  // at 10 us, then every 25 us
    EXPECT_EQ(irq.got[0], std::make_pair(kWdtBit, 10 * kUs));
    EXPECT_EQ(irq.got[1].second, 35 * kUs);
    EXPECT_EQ(irq.got[3].second, 85 * kUs);
    EXPECT_EQ(resets, 0);
    // Disabled, the count holds and nothing more happens.
    std::uint32_t held = wdt.read(WTCNT, 4);
    wdt.write(WTCON, 0x0004, 4);
    runTo(1 * kMs);
    EXPECT_EQ(wdt.read(WTCNT, 4), held);
    EXPECT_FALSE(wdt.readVaries(WTCNT));
    EXPECT_EQ(irq.got.size(), 4u);
}

TEST_F(CoreClockWatchdog, ANewClockAppliesToTheCountsLeft) {
    wdt.write(WTCNT, 100, 4);
    wdt.write(WTCON, 0x0024 | (3u << 3), 4);  // 1/128: one count 2 us at 64 MHz
    runTo(100 * kUs);                         // 50 counts made
    clk.write(CLKSLOW, 0x10, 4);              // 8 MHz: one count 16 us
    runTo(100 * kUs + 50 * 16 * kUs - 1);
    EXPECT_TRUE(irq.got.empty());
    runTo(100 * kUs + 50 * 16 * kUs);
    ASSERT_EQ(irq.got.size(), 1u);
}

TEST(CoreClockSchedulerOrder, FiresByDueTimeThenBySchedulingOrder) {
    Scheduler s;
    std::vector<std::string> fired;
    Event a, b, c, d;
    a.fire = [&](Time) { fired.push_back("a"); };
    b.fire = [&](Time) { fired.push_back("b"); };
    // An event scheduled while dispatching, for a time already reached,
    // fires in the same dispatch.
    c.fire = [&](Time due) {
        fired.push_back("c");
        s.schedule(d, due);
    };
    d.fire = [&](Time) { fired.push_back("d"); };
    s.schedule(b, 20);
    s.schedule(c, 10);
    s.schedule(a, 20);
    s.schedule(b, 20);  // moved: now after a
    s.advanceTo(20);
    s.dispatch();
    EXPECT_EQ(fired, (std::vector<std::string>{"c", "d", "a", "b"}));
    EXPECT_EQ(s.nextDue(), kNever);
}

}  // namespace
}  // namespace sim
