// What the rider sees on the real image: a wheel that stands still at speed
// index 0 and shows no speed, an average that never exceeds the maximum
// across rides and pauses and that neither the time between rides nor a
// standstill pulls down, and a maximum that a steady ride does not
// overstate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "support/app_rig.h"

namespace {

using app::kMs;
using app::kSec;
using app::Refresh;
using app::Rig;
using app::Time;

// Keys of the wheel-size screen, 20 to 29 inches, and their circumferences.
struct Wheel {
    const char* name;
    char key;
    std::uint32_t cm;
};
constexpr Wheel k20{"20", '1', 160}, k26{"26", '3', 207}, k29{"29", '5', 232};

class AppRider : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(rig.boot(error)) << error;
    }
    void chooseWheel(const Wheel& w) { rig.keys(std::string("1 2 ") + w.key + " A F"); }
    void startRide() { rig.press(2); }
    void endRide() { rig.press(0); }
    void hold(sim::Button which, Time t) {
        b.buttonDown(which);
        rig.run(now() + t);
        b.buttonUp(which);
        rig.run(now() + 200 * kMs);  // the release debounce
    }
    Time now() const { return b.now(); }

    Rig rig;
    sim::Board& b = rig.board;
};

// Held left from index 10, the wheel reaches index 0 and stops: no
// revolution, no distance, the figures as the last revolution left them;
// the right button starts it again at index 1 with a fresh revolution,
// which ends a standstill longer than the stopwatch measures and so is not
// counted.
TEST_F(AppRider, AtSpeedIndexZeroTheWheelStandsUntilSteppedUp) {
    chooseWheel(k20);
    startRide();
    rig.run(now() + 2 * kSec);
    hold(sim::Button::Left, 2500 * kMs);
    ASSERT_EQ(rig.var("ci"), 0u);

    const std::uint32_t d = rig.var("distancia"), vAct = rig.var("vAct"), vMax = rig.var("vMax");
    rig.watch({"wheelTickHandler"});
    rig.run(now() + 3 * kSec);
    EXPECT_TRUE(rig.hitsOf("wheelTickHandler").empty());
    rig.unwatch();
    EXPECT_EQ(rig.var("distancia"), d);
    EXPECT_EQ(rig.var("vAct"), vAct);
    EXPECT_EQ(rig.var("vMax"), vMax);
    EXPECT_LT(vMax, 11u);  // index 10 on 160 cm is 8 km/h

    // 65535 counts of timer 4 (4.194 s) from the step to the first turn.
    rig.hits.clear();
    b.buttonDown(sim::Button::Right);
    rig.watch({"timer5_down_isr", "wheelTickHandler"});
    rig.run(now() + 100 * kMs);
    b.buttonUp(sim::Button::Right);
    rig.run(now() + 4500 * kMs);
    EXPECT_EQ(rig.var("ci"), 1u);
    const auto step = rig.hitsOf("timer5_down_isr"), turns = rig.hitsOf("wheelTickHandler");
    ASSERT_EQ(step.size(), 1u);
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_NEAR(double(turns[0] - step[0]), 65535.0 * 64 * app::kUs, double(kMs));
    EXPECT_EQ(rig.var("distancia"), d);
    EXPECT_EQ(rig.var("vMax"), vMax);
}

// 26-inch wheel at index 10: 207 cm in 0.72 s.
constexpr std::uint32_t kSteady26 = 10;

// Steady rides with a minute in the main menu between them: the second
// ride's first revolution only starts its stopwatch, so the time between
// rides does not pull the average down.
TEST_F(AppRider, ALaterRideDoesNotCountTheTimeBetweenRides) {
    chooseWheel(k26);
    startRide();
    rig.run(now() + 20 * kSec);
    endRide();
    ASSERT_EQ(rig.var("vMed"), kSteady26);
    const std::uint32_t total = rig.var("tiempoTotal");
    rig.run(now() + 60 * kSec);

    startRide();
    EXPECT_EQ(rig.var("tiempoTotal"), total);
    const Time end = now() + 20 * kSec;
    unsigned refreshes = 0;
    for (Refresh r; now() < end && rig.nextRefresh(r); ++refreshes) {
        SCOPED_TRACE(::testing::Message() << "refresh " << refreshes);
        EXPECT_NEAR(r.vMed, kSteady26, 1);
        EXPECT_LE(r.vMed, r.vMax);
    }
    EXPECT_GE(refreshes, 19u);
    EXPECT_EQ(rig.var("vAct"), kSteady26);
    EXPECT_EQ(rig.var("vMax"), kSteady26);
}

// A minute at index 0: once the stopwatch has run out the current speed is
// 0 and the average and maximum stay; back at index 10 the speed returns,
// and the revolution that ends the standstill adds neither time nor
// distance: the one after it is the first measured.
TEST_F(AppRider, AStandingWheelShowsNoSpeedAndLeavesTheAverage) {
    chooseWheel(k26);
    startRide();
    rig.run(now() + 10 * kSec);
    // Ten steps down: 30 ms into the press, a second later, then ten a
    // second.
    hold(sim::Button::Left, 1880 * kMs);
    ASSERT_EQ(rig.var("ci"), 0u);
    const std::uint32_t vMed = rig.var("vMed"), vMax = rig.var("vMax");
    const std::uint32_t total = rig.var("tiempoTotal"), d = rig.var("distancia");
    EXPECT_NEAR(vMed, kSteady26, 1);

    const Time stood = now();
    unsigned still = 0;
    for (Refresh r; now() < stood + 60 * kSec && rig.nextRefresh(r);) {
        SCOPED_TRACE(::testing::Message() << (now() - stood) / kMs << " ms at index 0");
        EXPECT_EQ(r.vMed, vMed);
        EXPECT_EQ(r.vMax, vMax);
        // 6.5535 s after the last revolution at most, and the next refresh
        if (now() - stood > 8 * kSec) {
            EXPECT_EQ(r.vAct, 0u);
            ++still;
        }
    }
    EXPECT_GE(still, 50u);
    EXPECT_EQ(rig.var("tiempoTotal"), total);
    EXPECT_EQ(rig.var("distancia"), d);

    hold(sim::Button::Right, 1880 * kMs);
    ASSERT_EQ(rig.var("ci"), 10u);
    ASSERT_TRUE(rig.runToEntry("wheelTickHandler"));
    rig.run(now() + 5 * kMs);
    EXPECT_EQ(rig.var("tiempoTotal"), total);
    EXPECT_EQ(rig.var("distancia"), d);
    EXPECT_EQ(rig.var("vAct"), 0u);
    ASSERT_TRUE(rig.runToEntry("wheelTickHandler"));
    rig.run(now() + 5 * kMs);
    EXPECT_NEAR(rig.var("tiempo"), 7200, 5);
    EXPECT_EQ(rig.var("tiempoTotal"), total + rig.var("tiempo"));
    EXPECT_EQ(rig.var("distancia"), d + k26.cm);
    EXPECT_EQ(rig.var("vAct"), kSteady26);
    rig.run(now() + 10 * kSec);
    EXPECT_NEAR(rig.var("vMed"), vMed, 1);
    EXPECT_EQ(rig.var("vMax"), vMax);
}

// A ride, a long pause in the menus, another ride: the average is of what
// was ridden, never above the maximum at any refresh.
TEST_F(AppRider, AverageStaysAtOrBelowTheMaximumAcrossAPause) {
    chooseWheel(k26);
    startRide();
    rig.run(now() + 10 * kSec);
    endRide();
    const std::uint32_t d1 = rig.var("distancia");
    rig.run(now() + 600 * kSec);
    EXPECT_EQ(rig.var("distancia"), d1);

    startRide();
    const Time end = now() + 10 * kSec;
    unsigned refreshes = 0;
    for (Refresh r; now() < end && rig.nextRefresh(r); ++refreshes) {
        SCOPED_TRACE(::testing::Message() << "refresh " << refreshes);
        EXPECT_LE(r.vMed, r.vMax);
        EXPECT_GT(r.vMax, 0u);
    }
    EXPECT_GE(refreshes, 9u);
    endRide();
    EXPECT_LE(rig.var("vMed"), rig.var("vMax"));
    EXPECT_GT(rig.var("distancia"), d1);
}

struct SteadyCase {
    Wheel wheel;
    unsigned index;
};

void PrintTo(const SteadyCase& c, std::ostream* os) {
    *os << c.wheel.name << "in@" << c.index;
}

class AppRiderSteady : public AppRider, public ::testing::WithParamInterface<SteadyCase> {};

// Minutes at one speed index: the maximum is the steady current speed, not
// a period that a screen refresh shortened.
TEST_P(AppRiderSteady, MaximumIsTheSteadySpeed) {
    const SteadyCase& c = GetParam();
    chooseWheel(c.wheel);
    startRide();
    // From index 10, one step 30 ms into the press, one a second later,
    // then ten a second.
    const bool up = c.index > 10;
    const unsigned steps = up ? c.index - 10 : 10 - c.index;
    if (steps != 0)
        hold(up ? sim::Button::Right : sim::Button::Left,
             Time(steps == 1 ? 100 * kMs : 1030 * kMs + (steps - 2) * 100 * kMs + 50 * kMs));
    ASSERT_EQ(rig.var("ci"), c.index);
    rig.run(now() + 240 * kSec);

    // The speed of the table's period, truncated: i km/h on 200 cm. Timer 4
    // reloads, so a revolution is its count + 1 ticks of 64 us.
    const std::uint32_t period = (2 * 112500 + c.index) / (2 * c.index) + 1;
    const double seconds = period * 64e-6;
    const double kmh = c.wheel.cm * 3600.0 / seconds / 1e5;
    EXPECT_EQ(rig.var("vAct"), std::uint32_t(kmh));
    // The 0.1 ms stopwatch reads a period as its whole counts or one more;
    // restarted a little late after a refresh it may read the next one a
    // count shorter still, and no shorter.
    const double shortest = std::floor(seconds / 1e-4) - 1;
    const double fastest = c.wheel.cm * 3600.0 / (shortest * 1e-4) / 1e5;
    EXPECT_GE(rig.var("vMax"), rig.var("vAct"));
    EXPECT_LE(rig.var("vMax"), std::uint32_t(fastest));
}

INSTANTIATE_TEST_SUITE_P(AppRider, AppRiderSteady,
                         ::testing::Values(SteadyCase{k29, 99}, SteadyCase{k20, 99}, SteadyCase{k26, 60},
                                           SteadyCase{k29, 30}),
                         [](const ::testing::TestParamInfo<SteadyCase>& info) {
                             return std::string("Wheel") + info.param.wheel.name + "AtIndex" +
                                    std::to_string(info.param.index);
                         });

}  // namespace
