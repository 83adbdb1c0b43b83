// The cache's 8 KB as internal SRAM on the running board: a stack and code
// placed there work from the first access, the cache mode SYSCFG selects
// moves it, and a snapshot keeps it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board.h"
#include "board/snapshot.h"
#include "support/guest_asm.h"
#include "support/test_board.h"

namespace sim {
namespace {

constexpr std::uint32_t kCode = 0x0C000000;

// The guest copies a routine (add r0, r0, #N; bx lr) into SRAM, calls it
// with its stack at the top of SRAM, then copies it again with another N
// and calls it again: each run is of the code just stored.
std::vector<std::uint32_t> copyAndCall() {
    return gasm::assemble(kCode, R"(
        mov sp, #0x10000000
        add sp, sp, #0x2000
        mov r0, #5
        push {r0}
        mov r1, #0x10000000
        ldr r2, routine
        ldr r3, routine + 4
        stmia r1, {r2, r3}
        mov lr, pc
        bx r1
        ldr r2, add16           @ +0x28
        str r2, [r1]
        mov lr, pc
        bx r1
        pop {r4}
        b .                     @ +0x3C
routine:
        add r0, r0, #1
        bx lr
add16:  add r0, r0, #0x10
    )");
}

TEST(CoreSram, AStackAndCodeInSramWorkWithTheCacheOff) {
    Board b{testBoardOptions()};
    const std::vector<std::uint32_t> code = copyAndCall();
    ASSERT_FALSE(code.empty());
    ASSERT_TRUE(b.writeMemory(kCode, code.data(), code.size() * 4));
    b.setReg(PC, kCode);
    EXPECT_EQ(b.runFor(100 * kUs), StopReason::Time);
    EXPECT_EQ(b.reg(PC), kCode + 15 * 4) << "no abort";
    EXPECT_EQ(b.reg(0), 5u + 1 + 0x10);
    EXPECT_EQ(b.reg(4), 5u) << "popped from the SRAM";
    EXPECT_EQ(b.reg(SP), 0x10002000u);
    EXPECT_EQ(b.read32(0x10001FFC), 5u);
    EXPECT_EQ(b.read32(0x10000000), 0xE2800010u);
    EXPECT_TRUE(b.unmodelled().empty()) << b.unmodelled().front();
}

// SYSCFG 0x2, half the cache on: sets 0 and 1 cache and are no memory for
// the program (a read 0, a write lost, noted), sets 2 and 3 stay SRAM.
// Back to SYSCFG 0, all 8 KB are SRAM again.
TEST(CoreSram, HalfTheCacheOnLeavesTheUpper4KbSram) {
    const std::vector<std::uint32_t> prog = gasm::assemble(kCode, R"(
        ldr r0, syscfg
        mov r1, #2
        str r1, [r0]            @ half cache
        b 1f                    @ the map follows from the next block
        nop
1:      mov r2, #0x10000000     @ +0x14
        mov r3, #0xAA
        str r3, [r2]            @ +0x1C: set 0, lost
        str r3, [r2, #0x800]    @ +0x20: set 1, lost
        add r7, r2, #0x1000
        str r3, [r7]            @ set 2: SRAM
        ldr r4, [r2]            @ +0x2C: set 0, 0
        ldr r5, [r7]
        b .                     @ +0x34
        .word 0
syscfg: .word 0x01C00000
    )");
    ASSERT_FALSE(prog.empty());
    Board b{testBoardOptions()};
    b.write32(0x10000000, 0x12345678);
    ASSERT_TRUE(b.writeMemory(kCode, prog.data(), prog.size() * 4));
    b.setReg(PC, kCode);
    b.setReg(4, 0x5A5A5A5A);
    EXPECT_EQ(b.runFor(100 * kUs), StopReason::Time);
    EXPECT_EQ(b.reg(PC), kCode + 0x34);
    EXPECT_EQ(b.reg(4), 0u);
    EXPECT_EQ(b.reg(5), 0xAAu);
    std::uint32_t v = 0;
    EXPECT_FALSE(b.readMemory(0x10000000, &v, 4)) << "no SRAM for the host either";
    EXPECT_TRUE(b.readMemory(0x10001000, &v, 4));
    ASSERT_EQ(b.unmodelled().size(), 3u);
    EXPECT_NE(
        b.unmodelled()[0].find("nothing answers at 0x10000000 (pc 0x0c00001c): a write, lost (a set SYSCFG's "
                               "cache mode gives the cache"),
        std::string::npos)
        << b.unmodelled()[0];
    EXPECT_NE(b.unmodelled()[1].find("at 0x10000800 (pc 0x0c000020)"), std::string::npos)
        << b.unmodelled()[1];
    EXPECT_NE(b.unmodelled()[2].find("at 0x10000000 (pc 0x0c00002c): a read, given 0"), std::string::npos)
        << b.unmodelled()[2];

    ASSERT_TRUE(b.busWrite(0x01C00000, 4, 0));
    EXPECT_EQ(b.read32(0x10000000), 0x12345678u) << "what the sets held, the board caching nothing";
    b.setReg(PC, kCode + 0x2C);
    EXPECT_EQ(b.runFor(10 * kUs), StopReason::Time);
    EXPECT_EQ(b.reg(4), 0x12345678u);
}

// In the strict mode a set that caches is where nothing answers too: a
// load there is a data abort, one from the SRAM beside it is not.
TEST(CoreSram, StrictASetThatCachesAborts) {
    const std::vector<std::uint32_t> code = gasm::assemble(kCode, R"(
        mov r2, #0x10000000
        ldr r3, [r2, #0x800]    @ set 1
        b .
    )");
    ASSERT_FALSE(code.empty());
    for (std::uint32_t syscfg : {0x0u, 0x2u}) {
        SCOPED_TRACE(syscfg);
        BoardOptions o = testBoardOptions();
        o.abortUnanswered = true;
        Board b(o);
        ASSERT_TRUE(b.busWrite(0x01C00000, 4, syscfg));
        ASSERT_TRUE(b.writeMemory(kCode, code.data(), code.size() * 4));
        b.setReg(PC, kCode);
        b.setBreakpoint(0x10);
        EXPECT_EQ(b.runFor(10 * kUs), syscfg ? StopReason::Breakpoint : StopReason::Time);
    }
}

TEST(CoreSram, ASnapshotKeepsTheSram) {
    Board b{testBoardOptions()};
    const std::vector<std::uint32_t> code = copyAndCall();
    ASSERT_FALSE(code.empty());
    ASSERT_TRUE(b.writeMemory(kCode, code.data(), code.size() * 4));
    b.setReg(PC, kCode);
    b.runFor(100 * kUs);
    Snapshot s;
    ASSERT_TRUE(b.saveState(s));
    Board other{testBoardOptions()};
    ASSERT_TRUE(other.restoreState(s));
    EXPECT_EQ(other.read32(0x10001FFC), 5u);
    EXPECT_EQ(other.read32(0x10000004), 0xE12FFF1Eu);
    // Run again from the second call: the restored code runs.
    other.setReg(0, 100);
    other.setReg(PC, kCode + 12 * 4);
    other.runFor(10 * kUs);
    EXPECT_EQ(other.reg(0), 100u + 0x10);
}

}  // namespace
}  // namespace sim
