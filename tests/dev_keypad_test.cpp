/*
 * Checks a 4 by 4 key matrix from both sides the program can see: the row bytes read over the bus
 * and the PG1 line, which is low while a key is held. The bench joins the keypad to a port block,
 * whose pin drives EINT1, and to a scheduler that times contact bounce. Tests with zero bounce see
 * a key change at once; the bounce tests must run the scheduler forward before the contact
 * settles.
 */
#include <gtest/gtest.h>

#include <utility>

#include "devices/keypad.h"
#include "devices/ports.h"
#include "support/dev_fakes.h"

namespace sim {
namespace {

using test::DevBench;

// Row r is selected by a 0 in offset bit r + 1: 0x1C has bit 1 low for row 0, 0x0E has bit 4 low
// for row 3. The kStatus offsets clear the same bits.
constexpr std::uint32_t kScan[4] = {0x1C, 0x1A, 0x16, 0x0E};
constexpr std::uint32_t kStatus[4] = {0xFD, 0xFB, 0xF7, 0xEF};

// ports stands before keypad because members are built in declaration order and the keypad's
// constructor is handed ports.
struct KeypadBench : DevBench {
    explicit KeypadBench(Time bounce = 0, std::uint64_t seed = 1) : keypad(sched, ports, bounce, seed) {}
    Ports ports{irq, probe};
    Keypad keypad;
    std::uint8_t byteAt(std::uint32_t off) {
        return static_cast<std::uint8_t>(keypad.read(Keypad::kBase + off, 1));
    }
    bool pg1() { return ports.pinLevel('G', 1); }
};

struct DevKeypad : KeypadBench, ::testing::Test {};

TEST_F(DevKeypad, EachKeyShowsInItsRowAtBothOffsetsOnly) {
    for (int key = 0; key < 16; ++key) {
        SCOPED_TRACE(key);
        keypad.press(key);
        for (unsigned row = 0; row < 4; ++row) {
            std::uint8_t want = 0xFF;
            // Columns run from bit 3 down and a closed key reads 0: key 6 is row 1, column 2, so
            // bit 1 is low and the byte is 0xFD.
            if (row == static_cast<unsigned>(key) / 4)
                want = static_cast<std::uint8_t>(~(1u << (3 - key % 4)));
            EXPECT_EQ(byteAt(kScan[row]), want) << "scan row " << row;
            EXPECT_EQ(byteAt(kStatus[row]), want) << "status row " << row;
        }
        keypad.release(key);
        for (unsigned row = 0; row < 4; ++row) EXPECT_EQ(byteAt(kScan[row]), 0xFF);
    }
}

TEST_F(DevKeypad, SeveralKeysAndSeveralRows) {
    keypad.press(3);
    keypad.press(5);
    EXPECT_EQ(byteAt(0x1C), 0xFE);
    EXPECT_EQ(byteAt(0x1A), 0xFB);
    keypad.press(4);
    keypad.press(6);
    EXPECT_EQ(byteAt(0x1A), 0xF1) << "two more keys in row 1";
    // Address lines A1 and A2 both low: rows 0 and 1 together.
    EXPECT_EQ(byteAt(0x18), 0xF0);
    EXPECT_EQ(byteAt(0x1E), 0xFF) << "no row selected";
    EXPECT_EQ(keypad.read(Keypad::kBase + 0x1C, 2), 0xFEFEu) << "bytes 0x1C and 0x1D, A0 ignored";
}

TEST_F(DevKeypad, Pg1IsLowWhileAnyKeyIsHeld) {
    EXPECT_TRUE(pg1());
    keypad.press(0xA);
    EXPECT_FALSE(pg1());
    keypad.press(0xF);
    keypad.release(0xA);
    EXPECT_FALSE(pg1());
    EXPECT_TRUE(keypad.held(0xF));
    EXPECT_FALSE(keypad.held(0xA));
    keypad.release(0xF);
    EXPECT_TRUE(pg1());
    keypad.press(16);
    keypad.press(-1);
    EXPECT_TRUE(pg1()) << "no such keys";
}

TEST_F(DevKeypad, PressWithoutBounceIsOneFallingEdgeOnEint1) {
    ports.write(Ports::kBase + Ports::kPCONG, 0xC, 4);    // PG1 = EINT1
    ports.write(Ports::kBase + Ports::kEXTINT, 0x20, 4);  // falling edge
    keypad.press(7);
    // The release raises PG1, which a falling-edge setting must not count, so the total stays 1.
    keypad.release(7);
    EXPECT_EQ(irq.count(Ports::eintIrqBit(1)), 1u);
}

using Edges = std::vector<std::pair<Time, std::uint32_t>>;

// pg1 as a key is pressed at 1 ms and released at 100 ms.
Edges chatter(Time bounce, std::uint64_t seed) {
    KeypadBench b(bounce, seed);
    test::runUntil(b.sched, 1 * kMs);
    // Drops signals recorded before the press, so the list starts with the press's first edge.
    b.probe.signals.clear();
    b.keypad.press(5);
    test::runUntil(b.sched, 100 * kMs);
    b.keypad.release(5);
    test::runUntil(b.sched, 200 * kMs);
    Edges e;
    for (const auto& s : b.probe.named("pg1")) e.emplace_back(s.at, s.value);
    return e;
}

TEST(DevKeypadBounce, SameSeedSameChatterSettlingWithinTheBound) {
    const Time bounce = 5 * kMs;
    Edges a = chatter(bounce, 42);
    EXPECT_EQ(a, chatter(bounce, 42));
    EXPECT_NE(a, chatter(bounce, 43));
    ASSERT_GE(a.size(), 6u) << "each edge chatters";
    std::size_t atPress = 0;
    std::uint32_t level = 1;
    for (const auto& [t, v] : a) {
        EXPECT_NE(v, level) << "levels alternate";
        level = v;
        bool pressEdge = t < 100 * kMs;
        Time from = pressEdge ? 1 * kMs : 100 * kMs;
        EXPECT_GE(t, from);
        EXPECT_LE(t, from + bounce);
        atPress += pressEdge;
    }
    // From high, an odd number of alternating edges ends low, as in 1, 0, 1, 0.
    EXPECT_EQ(atPress % 2, 1u) << "settled low after the press";
    EXPECT_EQ(a.back().second, 1u) << "settled high after the release";
    EXPECT_EQ(chatter(0, 42).size(), 2u) << "no bounce: one edge each way";
}

TEST(DevKeypadBounce, MatrixSeesTheChatterAndAQuickReleaseStartsFromWhereItIs) {
    KeypadBench b(2 * kMs, 7);
    b.keypad.press(0);
    bool sawOpen = false;
    // Stepping one event at a time compares matrix and PG1 after each change.
    while (b.sched.nextDue() <= 2 * kMs) {
        b.sched.advanceTo(b.sched.nextDue());
        b.sched.dispatch();
        bool closed = b.byteAt(0x1C) == 0xF7;
        EXPECT_EQ(closed, !b.pg1());
        sawOpen = sawOpen || !closed;
    }
    EXPECT_TRUE(sawOpen) << "the contact opened again while bouncing";
    test::runUntil(b.sched, 3 * kMs);
    EXPECT_EQ(b.byteAt(0x1C), 0xF7);
    b.keypad.press(1);
    test::runUntil(b.sched, 3 * kMs + 100 * kUs);
    b.keypad.release(1);  // likely still chattering
    // 6 ms is past the release's last possible bounce, 3.1 + 2 = 5.1 ms.
    test::runUntil(b.sched, 6 * kMs);
    EXPECT_EQ(b.byteAt(0x1C), 0xF7) << "key 1 settled open, key 0 still closed";
    EXPECT_FALSE(b.keypad.held(1));
}

}  // namespace
}  // namespace sim
