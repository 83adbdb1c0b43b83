// What the debugger asks of the board: data watchpoints on memory and on
// device registers, stopped right after the access with time and counts
// exact, and range stepping, with small hand-assembled programs in SDRAM on
// a board without an image.
#include <gtest/gtest.h>

#include <vector>

#include "board.h"
#include "support/chip.h"

namespace sim {
namespace {

constexpr std::uint32_t kCode = 0x0C000000;
constexpr std::uint32_t kVar = 0x0C001000;

class CoreGdb : public ::testing::Test {
protected:
    void SetUp() override { b.setReg(SP, 0x0C7FF100); }
    void place(const std::vector<std::uint32_t>& code) {
        ASSERT_TRUE(b.writeMemory(kCode, code.data(), code.size() * 4));
        b.setReg(PC, kCode);
    }
    Board b;
};

// r1 = kVar; a loop that counts in r0, stores it at kVar+4 on its 5th
// round, reads kVar+8 on every round and writes INTMSK on its 7th.
const std::vector<std::uint32_t> kProgram = {
    0xE59F1030,  // 00 ldr r1, =kVar (at 0x38)
    0xE59F3030,  // 04 ldr r3, =INTMSK (at 0x3C)
    0xE3A00000,  // 08 mov r0, #0
    0xE2800001,  // 0C loop: add r0, r0, #1
    0xE5912008,  // 10 ldr r2, [r1, #8]
    0xE3500005,  // 14 cmp r0, #5
    0x05810004,  // 18 streq r0, [r1, #4]
    0xE3500007,  // 1C cmp r0, #7
    0x05830000,  // 20 streq r0, [r3]
    0xE3500064,  // 24 cmp r0, #100
    0x1AFFFFF7,  // 28 bne loop
    0xEAFFFFFE,  // 2C b .
    0, 0,        // 30, 34
    kVar,        // 38
    chip::INTMSK,  // 3C
};

TEST_F(CoreGdb, WatchpointsStopRightAfterTheAccessOnMemoryAndRegisters) {
    place(kProgram);
    ASSERT_TRUE(b.setWatchpoint(kVar + 4, 4, WatchKind::Write));
    ASSERT_TRUE(b.setWatchpoint(chip::INTMSK, 4, WatchKind::Access));
    ASSERT_EQ(b.runFor(1 * kMs), StopReason::Watchpoint);
    EXPECT_EQ(b.reg(PC), kCode + 0x1C) << "right after the store";
    EXPECT_EQ(b.reg(0), 5u);
    EXPECT_EQ(b.read32(kVar + 4), 5u) << "the store was made";
    EXPECT_EQ(b.watchHit().addr, kVar + 4);
    EXPECT_EQ(b.watchHit().kind, WatchKind::Write);
    // 3 + 4 rounds of 8 + the 5th round's 4: the count is just what ran.
    EXPECT_EQ(b.stats().instructions, 3u + 4 * 8 + 4);

    ASSERT_EQ(b.runFor(1 * kMs), StopReason::Watchpoint);
    EXPECT_EQ(b.reg(PC), kCode + 0x24);
    EXPECT_EQ(b.watchHit().addr, chip::INTMSK);
    EXPECT_EQ(b.watchHit().kind, WatchKind::Access);

    // A read watchpoint on a byte inside the word read; the write ones gone.
    ASSERT_TRUE(b.clearWatchpoint(kVar + 4, 4, WatchKind::Write));
    ASSERT_TRUE(b.clearWatchpoint(chip::INTMSK, 4, WatchKind::Access));
    EXPECT_FALSE(b.clearWatchpoint(kVar + 4, 4, WatchKind::Write));
    ASSERT_TRUE(b.setWatchpoint(kVar + 10, 1, WatchKind::Read));
    ASSERT_EQ(b.runFor(1 * kMs), StopReason::Watchpoint);
    EXPECT_EQ(b.reg(PC), kCode + 0x14);
    EXPECT_EQ(b.reg(0), 8u);
    EXPECT_EQ(b.watchHit().addr, kVar + 10) << "the watched byte, not the word's start";
    // Stepping onto it reports it too.
    b.setReg(PC, kCode + 0x10);
    EXPECT_EQ(b.step(), StopReason::Watchpoint);
    EXPECT_EQ(b.reg(PC), kCode + 0x14);
    ASSERT_TRUE(b.clearWatchpoint(kVar + 10, 1, WatchKind::Read));
    EXPECT_EQ(b.runFor(1 * kMs), StopReason::Time);
    EXPECT_EQ(b.reg(0), 100u);
}

TEST_F(CoreGdb, WatchpointsRefuseUnmappedEmptyAndTooMany) {
    EXPECT_FALSE(b.setWatchpoint(0x20000000, 4, WatchKind::Write)) << "nothing there";
    EXPECT_FALSE(b.setWatchpoint(kVar, 0, WatchKind::Write));
    EXPECT_FALSE(b.setWatchpoint(0x0C7FFFFE, 4, WatchKind::Write)) << "runs past SDRAM";
    EXPECT_FALSE(b.setWatchpoint(0xFFFFFFFF, 2, WatchKind::Write));
    for (std::size_t i = 0; i < Board::kMaxWatchpoints; ++i)
        EXPECT_TRUE(b.setWatchpoint(kVar + 4 * static_cast<std::uint32_t>(i), 4, WatchKind::Write));
    EXPECT_FALSE(b.setWatchpoint(kVar + 0x100, 4, WatchKind::Write));
}

TEST_F(CoreGdb, RangeSteppingRunsTheLoopAndStopsWhereThePcLeavesIt) {
    place(kProgram);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(b.step(), StopReason::Step);
    // The loop's body without its branch back: the stop is at the branch.
    b.setStepRange(kCode + 0x0C, kCode + 0x28);
    EXPECT_EQ(b.runFor(1 * kMs), StopReason::Step);
    EXPECT_EQ(b.reg(PC), kCode + 0x28);
    EXPECT_EQ(b.reg(0), 1u);
    // The whole loop: the stop is at its exit, after 100 rounds.
    b.setStepRange(kCode + 0x0C, kCode + 0x2C);
    EXPECT_EQ(b.runFor(1 * kMs), StopReason::Step);
    EXPECT_EQ(b.reg(PC), kCode + 0x2C);
    EXPECT_EQ(b.reg(0), 100u);
    b.setStepRange(0, 0);
    EXPECT_EQ(b.runFor(1 * kMs), StopReason::Time);
}

}  // namespace
}  // namespace sim
