/*
 * Presses and releases simulated push buttons wired to port pins PG6 (left) and PG7 (right), and
 * checks the levels, EXTINTPND latches and interrupt requests that result. The argument false
 * means left and true means right. A bounce time of 0 makes a press act at once; otherwise the
 * scheduler has to run for the contact to chatter and settle.
 */
#include <gtest/gtest.h>

#include "devices/ports.h"
#include "devices/pushbuttons.h"
#include "support/dev_fakes.h"

namespace sim {
namespace {

using test::DevBench;

constexpr unsigned kEint4567 = 21;
constexpr std::uint32_t kLeftPnd = 1u << 2, kRightPnd = 1u << 3;

struct ButtonBench : DevBench {
    explicit ButtonBench(Time bounce = 0, std::uint64_t seed = 1) : buttons(sched, ports, bounce, seed) {
        // startWheelEmulator: PG6/PG7 as EINT6/EINT7 with pull-ups, falling edges.
        r.wr(Ports::kPCONG, 0xF000);
        r.wr(Ports::kPUPG, 0);
        r.wr(Ports::kEXTINT, 0x22000000);
    }
    // Has to stay declared before r and buttons, which are built from it, whatever order the
    // constructor's list suggests.
    Ports ports{irq, probe};
    test::Regs r{ports, Ports::kBase};
    PushButtons buttons;
};

struct DevPushbuttons : ButtonBench, ::testing::Test {};

TEST_F(DevPushbuttons, PressPullsItsPinLowAndLatchesItsEint) {
    EXPECT_EQ(r.rd(Ports::kPDATG) & 0xC0u, 0xC0u);
    buttons.press(false);
    // Left is PG6, so 0xC0 loses 0x40 and 0x80 remains.
    EXPECT_EQ(r.rd(Ports::kPDATG) & 0xC0u, 0x80u);
    EXPECT_EQ(r.rd(Ports::kEXTINTPND), kLeftPnd);
    EXPECT_EQ(irq.count(kEint4567), 1u);
    buttons.press(true);
    EXPECT_EQ(r.rd(Ports::kPDATG) & 0xC0u, 0u);
    EXPECT_EQ(r.rd(Ports::kEXTINTPND), kLeftPnd | kRightPnd);
    EXPECT_TRUE(buttons.held(true));
    // The emulator waits for the release on a rising edge.
    r.wr(Ports::kEXTINTPND, 0xC);
    r.wr(Ports::kEXTINT, 0x44000000);
    buttons.release(false);
    // Two presses and this rising edge make three requests; the right button stays down, so its
    // latch stays clear.
    EXPECT_EQ(r.rd(Ports::kEXTINTPND), kLeftPnd);
    EXPECT_EQ(irq.count(kEint4567), 3u);
    EXPECT_FALSE(buttons.held(false));
    EXPECT_EQ(r.rd(Ports::kPDATG) & 0xC0u, 0x40u);
}

TEST(DevPushbuttonsBounce, ChatterReachesTheEintLogicAndSettles) {
    auto run = [](std::uint64_t seed) {
        // A fresh bench per run gives each its own clock and request record, so equal seeds can be
        // compared.
        ButtonBench b(10 * kMs, seed);
        b.buttons.press(true);
        test::runUntil(b.sched, 50 * kMs);
        return std::make_pair(b.irq.times(kEint4567), b.ports.pinLevel('G', 7));
    };
    auto [falls, level] = run(99);
    EXPECT_GE(falls.size(), 2u) << "a bouncing press gives several falling edges";
    // The bounce time bounds the chatter: no falling edge may come after it, though the run goes
    // on to 50 ms.
    EXPECT_LE(falls.back(), 10 * kMs);
    EXPECT_FALSE(level) << "settled pressed";
    EXPECT_EQ(run(99).first, falls);
}

}  // namespace
}  // namespace sim
