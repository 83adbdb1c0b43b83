// What the board does not model, noted as the chip's manual has it: each
// kind of access once per address, with the PC of the instruction that made
// it, and a clean run demanded by stopping at the first; and the
// register-access log built on the same register tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board/board.h"
#include "support/guest_asm.h"
#include "support/test_board.h"

namespace sim {
namespace {

constexpr std::uint32_t kCode = 0x0C000000;

// r0 = target, r1 = 1, then the access at kCode + 8.
std::vector<std::uint32_t> oneAccess(const std::string& insn, std::uint32_t target) {
    return gasm::assemble(kCode, {{"TARGET", target}}, R"(
        ldr r0, target
        mov r1, #1
        )" + insn + R"(
        b .
target: .word TARGET
    )");
}

std::string hex(std::uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%08x", v);
    return s;
}

TEST(CoreUnmodelled, EachAccessTheChipWouldNotHonourIsNotedWithItsInstruction) {
    const char *kStr = "str r1, [r0]", *kStrb = "strb r1, [r0]", *kStrh = "strh r1, [r0]",
               *kLdr = "ldr r2, [r0]", *kLdrb = "ldrb r2, [r0]";
    struct Case {
        const char* what;
        const char* insn;
        std::uint32_t target;
        const char* note;  // empty: clean
        const char* name;  // what it says of the register, after the note
    };
    const Case cases[] = {
        {"past the timers' last register", kStr, 0x01D50050, "no register", "in the range of"},
        {"between the controller's registers", kLdr, 0x01E00028, "no register", "in the range of"},
        {"byte store to TCON", kStrb, 0x01D50008, "narrow store to a word register", "TCON"},
        {"halfword store to INTMSK", kStrh, 0x01E0000C, "narrow store to a word register", "INTMSK"},
        {"write to TCNTO0", kStr, 0x01D50014, "write to a read-only register", "TCNTO0"},
        {"write to INTPND", kStr, 0x01E00004, "write to a read-only register", "INTPND"},
        {"read of I_ISPC", kLdr, 0x01E00024, "read of a write-only register", "I_ISPC"},
        {"read of UTXH0", kLdrb, 0x01D00020, "read of a write-only register", "UTXH0"},
        {"IIC", kStr, 0x01D60000, "block not modelled", "write of IIC"},
        {"UART1", kLdr, 0x01D04010, "block not modelled", "read of UART1"},
        {"ZDMA", kStr, 0x01E80000, "block not modelled", "write of ZDMA"},
        {"byte store to UTXH0", kStrb, 0x01D00020, "", ""},
        {"byte store to RTCCON", kStrb, 0x01D70040, "", ""},
        {"read of TCON", kLdr, 0x01D50008, "", ""},
        {"word store to INTMSK", kStr, 0x01E0000C, "", ""},
        {"SYSCFG", kStr, 0x01C00000, "", ""},
        {"MRSRB7", kLdr, 0x01C80030, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board b{testBoardOptions()};
        const std::vector<std::uint32_t> code = oneAccess(c.insn, c.target);
        ASSERT_FALSE(code.empty());
        ASSERT_TRUE(b.writeMemory(kCode, code.data(), code.size() * 4));
        b.setReg(PC, kCode);
        b.runFor(10 * kUs);
        if (!*c.note) {
            EXPECT_TRUE(b.unmodelled().empty()) << b.unmodelled().front();
            continue;
        }
        ASSERT_EQ(b.unmodelled().size(), 1u);
        const std::string& line = b.unmodelled().front();
        EXPECT_NE(line.find(c.note), std::string::npos) << line;
        EXPECT_NE(line.find(c.name), std::string::npos) << line;
        EXPECT_NE(line.find("at " + hex(c.target & ~3u)), std::string::npos) << line;
        EXPECT_NE(line.find("pc " + hex(kCode + 8)), std::string::npos) << line;
        EXPECT_FALSE(b.stoppedOnUnmodelled());
    }
}

// Where nothing answers the chip raises no abort: a load gives 0 (the board's
// value for the undriven bus), the core goes on, and the access is noted
// with its PC. The board's strict mode takes the data abort instead.
TEST(CoreUnmodelled, WhereNothingAnswersALoadGivesZeroWithoutAnAbort) {
    const std::uint32_t targets[] = {
        0x00200000,  // bank 0 past the 2 MB of ROM
        0x02000000,  // bank 1 beside the display latch
        0x02141000,  // the page after it
        0x0A000000,  // bank 5, empty
        0x0C800000,  // bank 6 past the 8 MB of SDRAM
        0x0E000000,  // bank 7, empty
        0x10004800,  // the cache's window past its LRU area
        0x40000000,  // beyond the eight banks
        0xFFFFFFFC,  // the last word
    };
    for (const std::uint32_t target : targets) {
        SCOPED_TRACE(hex(target));
        const std::vector<std::uint32_t> code = oneAccess("ldr r2, [r0]", target);
        ASSERT_FALSE(code.empty());
        for (bool strict : {false, true}) {
            BoardOptions o = testBoardOptions();
            o.abortUnanswered = strict;
            Board b(o);
            ASSERT_TRUE(b.writeMemory(kCode, code.data(), code.size() * 4));
            b.setReg(PC, kCode);
            b.setReg(2, 0x5A5A5A5A);
            b.setBreakpoint(0x10);
            const StopReason why = b.runFor(10 * kUs);
            // The core maps whole pages: the cache's window answers in
            // strict mode too.
            if (strict && target - 0x10000000 < 0x5000) continue;
            if (strict) {
                EXPECT_EQ(why, StopReason::Breakpoint) << "the data abort";
                EXPECT_EQ(b.reg(2), 0x5A5A5A5Au);
                EXPECT_TRUE(b.unmodelled().empty()) << b.unmodelled().front();
                continue;
            }
            EXPECT_EQ(why, StopReason::Time);
            EXPECT_EQ(b.reg(PC), kCode + 0x0C);
            EXPECT_EQ(b.reg(2), 0u);
            ASSERT_EQ(b.unmodelled().size(), 1u);
            EXPECT_NE(b.unmodelled()[0].find("nothing answers at " + hex(target) + " (pc " + hex(kCode + 8) +
                                             "): a read, given 0"),
                      std::string::npos)
                << b.unmodelled()[0];
            std::uint32_t v;
            EXPECT_FALSE(b.busRead(target, 4, v)) << "the host is told there is nothing";
        }
    }
}

// The flash on bank 0 takes writes only as its command sequences and
// ignores a plain write cycle: a guest store to ROM, of any width, in ARM or
// Thumb code, changes nothing and raises no abort, noted once a word with
// its PC; a clean run demanded stops before the next instruction, and the
// board's strict mode takes the data abort. The host still writes ROM.
TEST(CoreUnmodelled, AStoreToRomIsIgnoredAsTheFlashDoesAndNoted) {
    constexpr std::uint32_t kRom = 0x00001000;
    struct Case {
        const char* what;
        bool thumb;
        const char* insns;                 // r0 = kRom + 4, r1 and r2 to store
        std::vector<std::uint32_t> noted;  // the words noted, in order, all by the first store
    };
    const Case cases[] = {
        {"ARM word", false, "str r1, [r0]", {kRom + 4}},
        {"ARM halfword", false, "strh r1, [r0, #2]", {kRom + 4}},
        {"ARM byte", false, "strb r1, [r0, #-1]", {kRom}},
        {"ARM two bytes of a word", false, "strb r1, [r0]\n strb r2, [r0, #3]", {kRom + 4}},
        {"ARM multiple", false, "stmia r0!, {r1, r2}", {kRom + 4, kRom + 8}},
        {"Thumb word", true, "str r1, [r0, #4]", {kRom + 8}},
        {"Thumb halfword", true, "strh r1, [r0, #2]", {kRom + 4}},
        {"Thumb byte", true, "strb r1, [r0, #1]", {kRom + 4}},
        {"Thumb multiple", true, "stmia r0!, {r1, r2}", {kRom + 4, kRom + 8}},
    };
    const std::uint32_t before[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string body = std::string(c.thumb ? ".thumb\n" : "") + R"(
        ldr r0, target
        ldr r1, value
        )" + (c.thumb ? "mvns r2, r1\n" : "mvn r2, r1\n") +
                                 c.insns + R"(
        b .
        .balign 4
target: .word TARGET
value:  .word 0x5AA5C33C
    )";
        const std::vector<std::uint32_t> code = gasm::assemble(kCode, {{"TARGET", kRom + 4}}, body);
        ASSERT_FALSE(code.empty());
        const std::uint32_t first = kCode + (c.thumb ? 6 : 12);  // the first store
        enum Mode { kChip, kCleanRun, kAborts };
        for (const Mode mode : {kChip, kCleanRun, kAborts}) {
            SCOPED_TRACE(mode == kChip ? "as the chip" : mode == kCleanRun ? "clean run demanded" : "aborts");
            BoardOptions o = testBoardOptions();
            o.stopOnUnmodelled = mode == kCleanRun;
            o.abortUnanswered = mode == kAborts;
            Board b(o);
            ASSERT_TRUE(b.writeMemory(kRom, before, sizeof before)) << "the host writes ROM";
            ASSERT_TRUE(b.writeMemory(kCode, code.data(), code.size() * 4));
            b.setReg(PC, kCode);
            if (c.thumb) b.setReg(CPSR, 0xF3);
            b.setBreakpoint(0x10);
            const StopReason why = b.runFor(10 * kUs);
            std::uint32_t after[4];
            ASSERT_TRUE(b.readMemory(kRom, after, sizeof after));
            for (int i = 0; i < 4; ++i) EXPECT_EQ(after[i], before[i]) << "ROM word " << i;
            if (mode == kAborts) {
                EXPECT_EQ(why, StopReason::Breakpoint) << "the data abort";
                EXPECT_EQ(b.reg(14), first + 8) << "the abort's return address";
                EXPECT_TRUE(b.unmodelled().empty()) << b.unmodelled().front();
                continue;
            }
            // All from the first store: a clean run stops after its instruction.
            ASSERT_EQ(b.unmodelled().size(), c.noted.size());
            for (std::size_t i = 0; i < c.noted.size(); ++i)
                EXPECT_NE(b.unmodelled()[i].find("store to ROM at " + hex(c.noted[i]) + " (pc " + hex(first) +
                                                 "): ignored, the flash takes only its command sequences"),
                          std::string::npos)
                    << b.unmodelled()[i];
            if (mode == kCleanRun) {
                EXPECT_EQ(why, StopReason::Halt);
                EXPECT_TRUE(b.stoppedOnUnmodelled());
                EXPECT_EQ(b.reg(PC), first + (c.thumb ? 2 : 4)) << "stopped before the next instruction";
                continue;
            }
            EXPECT_EQ(why, StopReason::Time) << "no abort";
            EXPECT_FALSE(b.stoppedOnUnmodelled());
            EXPECT_GT(b.reg(PC), first) << "ran on to the branch to itself";
            EXPECT_LT(b.reg(PC), kCode + 4 * code.size());
            if (std::string(c.insns).find('!') != std::string::npos) {
                EXPECT_EQ(b.reg(0), kRom + 12) << "written back";
            }
        }
    }
}

// A loop storing, loading back and loading beside it where nothing answers:
// the store is lost, each access noted once, by its own instruction, on the
// first pass only; a branch there is still a prefetch abort, noted too.
TEST(CoreUnmodelled, NothingAnswersNotesEachAccessOnceAndAFetchAbortsStill) {
    const std::vector<std::uint32_t> code = gasm::assemble(kCode, R"(
        ldr r0, nowhere
        mov r3, #3
1:      str r3, [r0, #8]        @ +0x08
        ldr r4, [r0, #8]        @ +0x0C
        ldrb r5, [r0, #1]       @ +0x10
        subs r3, r3, #1
        bne 1b
        bx r0
        b .
        b .
nowhere: .word 0x08000000
    )");
    ASSERT_FALSE(code.empty());
    Board b{testBoardOptions()};
    ASSERT_TRUE(b.writeMemory(kCode, code.data(), code.size() * 4));
    b.setReg(PC, kCode);
    b.setReg(4, 0x5A5A5A5A);
    b.setBreakpoint(0x0C);
    EXPECT_EQ(b.runFor(100 * kUs), StopReason::Breakpoint);
    EXPECT_EQ(b.reg(3), 0u) << "three passes";
    EXPECT_EQ(b.reg(4), 0u) << "the store was lost";
    const std::vector<std::string> want = {
        "nothing answers at 0x08000008 (pc 0x0c000008): a write, lost",
        "nothing answers at 0x08000008 (pc 0x0c00000c): a read, given 0",
        "nothing answers at 0x08000000 (pc 0x0c000010): a read, given 0",
        "nothing answers at 0x08000000 (pc 0x08000000): a fetch, taken as a prefetch abort",
    };
    ASSERT_EQ(b.unmodelled().size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_NE(b.unmodelled()[i].find(want[i]), std::string::npos) << b.unmodelled()[i];
}

// Settings a model stores but does not act on as the chip would.
TEST(CoreUnmodelled, SettingsTheBoardDoesNotHonourAreNoted) {
    struct Case {
        const char* what;
        std::uint32_t addr, value;
        const char* note;  // empty: honoured
    };
    const Case cases[] = {
        {"IrDA", 0x01D00000, 0x43, "infrared"},
        {"transmit by BDMA", 0x01D00004, 0x09, "BDMA"},
        {"send break", 0x01D00004, 0x15, "break"},
        {"timer 3 on the external clock", 0x01D50004, 0x5000, "timer 3 on the external clock"},
        {"timer DMA", 0x01D50004, 0x1000000, "DMA request"},
        {"STOP", 0x01D80004, 0x7FF9, "STOP, taken as IDLE"},
        {"SL_IDLE", 0x01D80004, 0x46, "SL_IDLE"},
        {"PLL at 1 GHz", 0x01D80000, 0xFF000, "MCLK runs at 66000000 Hz"},
        {"video on in monochrome", 0x01F00000, 0x1, "shows blank: not 16 grey levels"},
        {"8N1", 0x01D00000, 0x03, ""},
        {"I_PMST group D first", 0x01E00014, 0x1FE4, ""},
        {"I_PMST rotating", 0x01E00014, 0x001B, ""},
        {"interrupt modes", 0x01D00004, 0x245, ""},
        {"timers at 1/32", 0x01D50004, 0x444444, ""},
        {"64 MHz", 0x01D80000, 0x38021, ""},
        {"IDLE", 0x01D80004, 0x7FFC, ""},
        {"video off", 0x01F00000, 0x0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board b{testBoardOptions()};
        ASSERT_TRUE(b.busWrite(c.addr, 4, c.value));
        if (!*c.note) {
            EXPECT_TRUE(b.unmodelled().empty()) << b.unmodelled().front();
            continue;
        }
        ASSERT_EQ(b.unmodelled().size(), 1u);
        EXPECT_NE(b.unmodelled()[0].find("setting not honoured at " + hex(c.addr)), std::string::npos)
            << b.unmodelled()[0];
        EXPECT_NE(b.unmodelled()[0].find(c.note), std::string::npos) << b.unmodelled()[0];
    }
}

// Three passes of a loop making two faulty accesses: two notes, each
// naming its own instruction, the second of the block included.
std::vector<std::uint32_t> faultyLoop() {
    return gasm::assemble(kCode, R"(
        ldr r0, past
        mov r1, #0
        mov r3, #3
1:      str r1, [r0]            @ +0x0C: no register
        strb r1, [r0, #-0x48]   @ +0x10: TCON, a byte
        subs r3, r3, #1
        bne 1b
        b .
past:   .word 0x01D50050        @ past the timers' last register
    )");
}

TEST(CoreUnmodelled, NotesOncePerAddressAndKind) {
    Board b{testBoardOptions()};
    const std::vector<std::uint32_t> loop = faultyLoop();
    ASSERT_FALSE(loop.empty());
    ASSERT_TRUE(b.writeMemory(kCode, loop.data(), loop.size() * 4));
    b.setReg(PC, kCode);
    EXPECT_EQ(b.runFor(100 * kUs), StopReason::Time);
    EXPECT_EQ(b.reg(3), 0u);
    ASSERT_EQ(b.unmodelled().size(), 2u);
    EXPECT_NE(b.unmodelled()[0].find("no register at 0x01d50050 (pc 0x0c00000c)"), std::string::npos)
        << b.unmodelled()[0];
    EXPECT_NE(b.unmodelled()[1].find("at 0x01d50008 (pc 0x0c000010)"), std::string::npos)
        << b.unmodelled()[1];
}

TEST(CoreUnmodelled, ACleanRunDemandedStopsAtTheFirstNoteForGood) {
    BoardOptions o = testBoardOptions();
    o.stopOnUnmodelled = true;
    Board b(o);
    const std::vector<std::uint32_t> loop = faultyLoop();
    ASSERT_FALSE(loop.empty());
    ASSERT_TRUE(b.writeMemory(kCode, loop.data(), loop.size() * 4));
    b.setReg(PC, kCode);
    EXPECT_EQ(b.runFor(100 * kUs), StopReason::Halt);
    EXPECT_TRUE(b.stoppedOnUnmodelled());
    EXPECT_EQ(b.reg(3), 3u) << "ran on past the instruction of the first note";
    EXPECT_EQ(b.reg(PC), kCode + 0x10);
    EXPECT_EQ(b.unmodelled().size(), 1u);
    const Time at = b.now();
    EXPECT_EQ(b.runFor(100 * kUs), StopReason::Halt);
    EXPECT_EQ(b.now(), at);
}

// The first unmodelled access (a read of UART1, which the board does not
// model) stops the run before the next instruction, a halfword store that
// would start timer 0, in ARM and in Thumb code.
TEST(CoreUnmodelled, ACleanRunStopsBeforeTheInstructionAfterTheFirstNote) {
    const std::vector<std::uint32_t> arm = gasm::assemble(kCode, R"(
        ldr r0, uart1
        ldr r3, tcon
        mov r2, #5
        ldr r1, [r0]            @ +0x0C
        strh r2, [r3]
        b .
uart1:  .word 0x01D04000
tcon:   .word 0x01D50008
    )");
    const std::vector<std::uint32_t> thumb = gasm::assemble(kCode, R"(
        .thumb
        ldr r0, uart1
        ldr r3, tcon
        movs r2, #5
        ldr r1, [r0]            @ +6
        strh r2, [r3]
        b .
        .balign 4
uart1:  .word 0x01D04000
tcon:   .word 0x01D50008
    )");
    ASSERT_FALSE(arm.empty() || thumb.empty());
    for (const bool inThumb : {false, true}) {
        SCOPED_TRACE(inThumb ? "Thumb" : "ARM");
        BoardOptions o = testBoardOptions();
        o.stopOnUnmodelled = true;
        Board b(o);
        const auto& code = inThumb ? thumb : arm;
        ASSERT_TRUE(b.writeMemory(kCode, code.data(), code.size() * 4));
        b.setReg(PC, kCode);
        if (inThumb) b.setReg(CPSR, 0xF3);
        EXPECT_EQ(b.runFor(100 * kUs), StopReason::Halt);
        EXPECT_TRUE(b.stoppedOnUnmodelled());
        EXPECT_EQ(b.unmodelled().size(), 1u);
        EXPECT_EQ(b.reg(PC), kCode + (inThumb ? 8 : 0x10));
        std::uint32_t tcon = 0xFFFF;
        ASSERT_TRUE(b.busRead(0x01D50008, 4, tcon));
        EXPECT_EQ(tcon, 0u) << "the store after it was made";
    }
}

// A core caught in an exception loop (an undefined instruction at every
// vector, taken again and again) is noted once, with the vector and the PC;
// a clean run demanded stops there for good.
TEST(CoreUnmodelled, AnExceptionLoopIsNotedOnceAndStopsACleanRun) {
    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "clean run demanded" : "lax");
        BoardOptions o = testBoardOptions();
        o.stopOnUnmodelled = strict;
        Board b(o);
        const std::vector<std::uint32_t> undefined(16, 0xE6000010);  // the architecture's undefined space
        ASSERT_TRUE(b.writeMemory(0, undefined.data(), undefined.size() * 4));
        b.setReg(PC, 0);
        EXPECT_EQ(b.runFor(10 * kMs), strict ? StopReason::Halt : StopReason::Time);
        ASSERT_EQ(b.unmodelled().size(), 1u);
        EXPECT_NE(b.unmodelled()[0].find(
                      "exception loop: the undefined instruction vector (0x00000004) taken again "
                      "and again from pc 0x00000004"),
                  std::string::npos)
            << b.unmodelled()[0];
        EXPECT_EQ(b.stoppedOnUnmodelled(), strict);
        if (!strict) continue;
        EXPECT_EQ(b.reg(PC), 0x04u);
        EXPECT_LT(b.stats().instructions, 1000u) << "ran on past the loop";
    }
}

// SWIs one after another, from a loop that counts between them, are no loop.
TEST(CoreUnmodelled, SwisFromALoopThatCountsAreNoExceptionLoop) {
    if (std::string(TAVU_HISTORY_ELF).empty()) GTEST_SKIP() << "no arm-none-eabi-gcc";
    BoardOptions o = testBoardOptions();
    o.boot = BootMode::Loader;
    o.stopOnUnmodelled = true;
    Board b(o);
    ASSERT_TRUE(b.load(TAVU_HISTORY_ELF)) << b.error();
    const auto loop = b.symbol("swi_count");
    ASSERT_TRUE(loop);
    b.setReg(PC, loop->addr);
    EXPECT_EQ(b.runFor(20 * kMs), StopReason::Time);
    EXPECT_GT(b.reg(0), 10000u);
    EXPECT_TRUE(b.unmodelled().empty()) << b.unmodelled()[0];
}

// A guest sweeping the whole register window is told once that the rest
// goes unlogged, and the log stays small.
TEST(CoreUnmodelled, ASweepOfTheWindowIsCutShort) {
    Board b{testBoardOptions()};
    for (std::uint32_t a = 0x01D60000; a < 0x01D60000 + 4 * 4096; a += 4) ASSERT_TRUE(b.busWrite(a, 4, 0));
    ASSERT_EQ(b.unmodelled().size(), 257u);
    EXPECT_NE(b.unmodelled().back().find("the rest are not logged"), std::string::npos);
}

// The register-access log: each access to a chosen register after it, at
// the guest's address and width, a read with the value it gave, each with
// its own instruction; others left out.
TEST(CoreRegisterLog, ShowsEachChosenAccessWithItsInstructionValueAndWidth) {
    const std::vector<std::uint32_t> code = gasm::assemble(kCode, R"(
        ldr r0, tcon
        ldr r4, intmsk
        mov r1, #2
        strb r1, [r0]           @ +0x0C: TCON, a byte
        ldr r2, [r0]            @ +0x10: TCON
        ldrh r3, [r4, #2]       @ +0x14: INTMSK's upper half
        ldr r1, [r0, #4]        @ +0x18: TCNTB0, not chosen
        b .
tcon:   .word 0x01D50008
intmsk: .word 0x01E0000C
    )");
    ASSERT_FALSE(code.empty());
    Board b{testBoardOptions()};
    std::vector<Board::RegisterAccess> seen;
    b.onRegisterAccess({"tcon", "INTC"}, [&](const Board::RegisterAccess& a) { seen.push_back(a); });
    ASSERT_TRUE(b.writeMemory(kCode, code.data(), code.size() * 4));
    b.setReg(PC, kCode);
    b.runFor(10 * kUs);
    ASSERT_EQ(seen.size(), 3u);
    struct Want {
        std::uint32_t pc, addr, value;
        unsigned size;
        bool write;
        const char* reg;
    };
    const Want want[] = {
        {kCode + 0x0C, 0x01D50008, 0x02, 1, true, "TCON"},
        {kCode + 0x10, 0x01D50008, 0x02, 4, false, "TCON"},
        {kCode + 0x14, 0x01E0000E, 0x07FF, 2, false, "INTMSK"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].pc, want[i].pc);
        EXPECT_EQ(seen[i].addr, want[i].addr);
        EXPECT_EQ(seen[i].value, want[i].value);
        EXPECT_EQ(seen[i].size, want[i].size);
        EXPECT_EQ(seen[i].write, want[i].write);
        EXPECT_STREQ(seen[i].reg, want[i].reg);
    }
    EXPECT_STREQ(seen[2].device, "intc");
    EXPECT_TRUE(b.registerNameKnown("i_ispc"));
    EXPECT_TRUE(b.registerNameKnown("BDMA"));
    EXPECT_FALSE(b.registerNameKnown("TCNTB6"));
}

}  // namespace
}  // namespace sim
