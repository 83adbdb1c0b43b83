// The instruction analysis on its own: conditions, shifted operands, the
// loops fast-forward may skip, and the checks the block hook makes, each
// against hand-assembled ARM words and Thumb halfwords.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/armcode.h"

namespace sim {
namespace {

// These sit at their CPSR positions, the top four bits, so they can be OR-ed with the mode and
// state bits below.
constexpr std::uint32_t N = 1u << 31, Z = 1u << 30, C = 1u << 29, V = 1u << 28;
// Supervisor mode in the low five bits, and the T bit that marks Thumb state.
constexpr std::uint32_t kSvc = 0x13, kThumb = 0x20;

struct ConditionCase {
    // The four-bit condition field, not yet shifted into place.
    unsigned cond;
    std::uint32_t flags;
    bool passes;
};

// Conditions come in pairs, the odd one being the opposite of the even one below it, except 0xE
// and 0xF. The rows therefore try flags that tell a condition from its partner and from its near
// neighbours: LS passes with C and Z both set, because Z alone is enough for it.
TEST(CoreArmcodeCondition, EachConditionReadsItsFlags) {
    const ConditionCase cases[] = {
        {0x0, Z, true},      {0x0, 0, false},              // EQ
        {0x1, 0, true},      {0x1, Z, false},              // NE
        {0x2, C, true},      {0x3, C, false},              // CS, CC
        {0x4, N, true},      {0x5, N, false},              // MI, PL
        {0x6, V, true},      {0x7, V, false},              // VS, VC
        {0x8, C, true},      {0x8, C | Z, false},          // HI: C and not Z
        {0x9, C | Z, true},  {0x9, C, false},              // LS
        {0xA, N | V, true},  {0xA, N, false},              // GE: N == V
        {0xB, V, true},      {0xB, 0, false},              // LT
        {0xC, 0, true},      {0xC, Z, false},              // GT: not Z and N == V
        {0xC, N, false},     {0xD, Z | N | V, true},       // LE
        {0xD, N | V, false}, {0xE, N | Z | C | V, true},   // AL
        {0xF, 0, false},     {0xF, N | Z | C | V, false},  // NV: never on ARMv4
    };
    for (const ConditionCase& c : cases) {
        // The constant's top four bits are zero, so OR-ing the condition in needs no mask: 0xE
        // gives 0xE1A00000. The field is unsigned, which keeps the shift of 0xF into bit 31 well
        // defined.
        const std::uint32_t insn = c.cond << 28 | 0x01A00000;  // mov<cond> r0, r0
        // The mode bits make this a whole status word, so the check also shows that the low bits
        // do not disturb the result.
        EXPECT_EQ(armConditionPasses(insn, c.flags | kSvc), c.passes)
            << "cond " << c.cond << " flags 0x" << std::hex << c.flags;
    }
}

// The type is the instruction's two-bit field: 0 is LSL, 1 LSR, 2 ASR and 3 ROR. The carry goes in
// and matters to the RRX form alone; no carry out is compared here.
struct ShiftCase {
    const char* name;
    std::uint32_t value;
    unsigned type, amount;
    bool carry;
    std::uint32_t result;
};

TEST(CoreArmcodeShift, ImmediateShiftsAndTheirZeroAmountForms) {
    // An amount of 0 means a plain copy for LSL only. The other types use that encoding for
    // something else, and treating it as "no shift" would give wrong operands. RRX moves 3 right
    // by one to 1 and puts the carry in bit 31, giving 0x80000001.
    const ShiftCase cases[] = {
        {"LSL #0 is the value", 0x80000001, 0, 0, false, 0x80000001},
        {"LSL #4", 0x8000000F, 0, 4, false, 0x000000F0},
        {"LSR #0 is LSR #32", 0xFFFFFFFF, 1, 0, false, 0},
        {"LSR #8", 0x80000000, 1, 8, false, 0x00800000},
        {"ASR #0 of a negative is ASR #32", 0x80000000, 2, 0, false, 0xFFFFFFFF},
        {"ASR #0 of a positive", 0x7FFFFFFF, 2, 0, false, 0},
        {"ASR #4 keeps the sign", 0x80000000, 2, 4, false, 0xF8000000},
        {"ROR #8", 0x000000AB, 3, 8, false, 0xAB000000},
        {"ROR #0 is RRX, carry in", 0x00000003, 3, 0, true, 0x80000001},
        {"RRX without carry", 0x00000003, 3, 0, false, 0x00000001},
    };
    for (const ShiftCase& c : cases)
        EXPECT_EQ(armShifted(c.value, c.type, c.amount, c.carry), c.result) << c.name;
}

struct SpinCase {
    const char* name;
    // The code as it lies in memory. A row may be a lone instruction that is no loop at all, since
    // the words are judged one by one.
    std::vector<std::uint32_t> words;
    bool spins;
};

TEST(CoreArmcodeSpinsOnly, OnlyLoopsThatChangeNothingButRegisters) {
    // One unsuitable word refuses the whole list: the first store row begins with the very load
    // that the polling row accepts. Loads count as harmless until they write pc or the user bank.
    // The last row is that same polling load with its condition changed to NV, and it is refused
    // even though it would look like a load by its other bits.
    const SpinCase cases[] = {
        {"polls a register", {0xE5910000, 0xE3510000, 0x1AFFFFFC}, true},
        {"byte load, compare, branch", {0xE5D32000, 0xE3510000, 0x1AFFFFFC}, true},
        {"reads the status", {0xE10F0000, 0xEAFFFFFD}, true},
        {"multiplies", {0xE0000291}, true},
        {"returns through bx", {0xE12FFF1E}, true},
        {"halfword load", {0xE1D210B6}, true},
        {"load multiple without pc", {0xE895000F}, true},
        {"stores a word", {0xE5910000, 0xE5810000}, false},
        {"stores a halfword", {0xE1C100B0}, false},
        {"stores multiple", {0xE8800002}, false},
        {"swaps", {0xE1080091}, false},
        {"writes the status", {0xE121F000}, false},
        {"loads pc", {0xE590F000}, false},
        {"load multiple with pc", {0xE8908002}, false},
        {"load multiple of the user bank", {0xE8D00002}, false},
        {"movs pc changes mode", {0xE1B0F00E}, false},
        {"SWI", {0xEF000000}, false},
        {"coprocessor", {0xEE010F10}, false},
        {"undefined", {0xE7F000F0}, false},
        {"NV condition", {0xF5910000}, false},
    };
    for (const SpinCase& c : cases)
        EXPECT_EQ(armSpinsOnly(c.words.data(), c.words.size()), c.spins) << c.name;
}

struct CountCase {
    const char* name;
    std::vector<std::uint32_t> words;
    // Sparse lists of register number and value, laid over a zeroed register set by count or
    // thumbCount.
    std::vector<std::pair<int, std::uint32_t>> before, now;  // over r0-r15 = 0
    // Both defaults are equal so that a row which leaves them out is refused for its own reason
    // and not for differing flags. C alone is also what subs r0, r0, #1 leaves for a counter such
    // as 100, where nothing is borrowed.
    std::uint32_t flags = C;
    std::uint32_t flagsNow = C;
};

// subs r0, r0, #1; bne: a delay counting down.
const std::vector<std::uint32_t> kCountDown = {0xE2500001, 0x1AFFFFFD};
// add r1, r1, #1; cmp r1, #1000; blt: counting up to a limit.
const std::vector<std::uint32_t> kCountUp = {0xE2811001, 0xE3510FFA, 0xBAFFFFFC};

CountingLoop count(const std::vector<std::uint32_t>& words,
                   const std::vector<std::pair<int, std::uint32_t>>& before,
                   const std::vector<std::pair<int, std::uint32_t>>& now, std::uint32_t flags,
                   std::uint32_t flagsNow) {
    // Two snapshots of the core taken at the same point of the loop, one iteration apart: r0 to
    // r15, then CPSR in slot 16.
    std::uint32_t a[17] = {}, b[17] = {};
    // The stack pointer and pc start out equal in both snapshots, so a difference there exists
    // only when a row asks for one, as "sp changed" does.
    a[13] = b[13] = 0x0C7FF100;
    a[15] = b[15] = 0x0C000000;
    for (auto [r, v] : before) a[r] = v;
    // The second snapshot does not inherit from the first. A register that should stay unchanged
    // at a nonzero value has to be listed in both.
    for (auto [r, v] : now) b[r] = v;
    a[16] = flags | kSvc;
    b[16] = flagsNow | kSvc;
    return armCountingLoop(words.data(), words.size(), a, b);
}

TEST(CoreArmcodeCountingLoop, CountsTheIterationsThatTakeTheSamePath) {
    // From 99 the loop may be skipped down to 2: the iteration from 2 still
    // branches back (1 is not zero) and runs for real, the next leaves.
    CountingLoop down = count(kCountDown, {{0, 100}}, {{0, 99}}, C, C);
    EXPECT_EQ(down.counter, 0u);
    // The step is added modulo 2^32, so this is -1.
    EXPECT_EQ(down.step, 0xFFFFFFFFu);
    // Written as the counter's value after the skip: 97 iterations take 99 to 2.
    EXPECT_EQ(99 - down.iterations, 2u);
    // Up from 11: to 998, whose iteration (999 < 1000) still branches back.
    CountingLoop up = count(kCountUp, {{1, 10}}, {{1, 11}}, N, N);
    EXPECT_EQ(up.counter, 1u);
    EXPECT_EQ(up.step, 1u);
    // Here 987 iterations are skipped. The flags passed in are N because both 10 and 11 are below
    // the limit of 1000, so the comparison borrows and goes negative.
    EXPECT_EQ(11 + up.iterations, 998u);
    // So close to the end that nothing may be skipped.
    EXPECT_EQ(count(kCountDown, {{0, 3}}, {{0, 2}}, C, C).iterations, 0u);
}

// A step of 0 is the refusal, as a loop that counts must move its counter.
TEST(CoreArmcodeCountingLoop, RefusesLoopsThatDoMoreThanCount) {
    // The first five rows keep a good loop and spoil the snapshots; the others keep plausible
    // snapshots and spoil the code. Both have to be checked: in "works on another register" r2 is
    // equal in the two snapshots, and only the words show that the loop subtracts from it. In
    // "moved by more than the loop adds" the words say -1 while the register went down by 2.
    const CountCase cases[] = {
        {"nothing changed", kCountDown, {{0, 100}}, {{0, 100}}},
        {"two registers changed", kCountDown, {{0, 100}, {1, 5}}, {{0, 99}, {1, 6}}},
        {"sp changed", kCountDown, {{0, 100}, {13, 0x0C7FF100}}, {{0, 99}, {13, 0x0C7FF0FC}}},
        {"the flags differ", kCountDown, {{0, 100}}, {{0, 99}}, C, 0},
        {"moved by more than the loop adds", kCountDown, {{0, 100}}, {{0, 98}}},
        {"stores", {0xE5810000, 0xE2500001, 0x1AFFFFFC}, {{0, 100}}, {{0, 99}}},
        {"works on another register", {0xE2422001, 0xE2500001, 0x1AFFFFFC}, {{0, 100}}, {{0, 99}}},
        {"writes the counter elsewhere", {0xE2821001, 0xE3520000, 0x1AFFFFFC}, {{2, 100}}, {{2, 99}}},
        {"tests nothing", {0xE2800002, 0xEAFFFFFD}, {{0, 100}}, {{0, 102}}},
        {"a conditional addition", {0x12500001, 0x1AFFFFFD}, {{0, 100}}, {{0, 99}}},
    };
    for (const CountCase& c : cases)
        EXPECT_EQ(count(c.words, c.before, c.now, c.flags, c.flagsNow).step, 0u) << c.name;
}

struct InsnCase {
    const char* name;
    // Holds an ARM word, or a Thumb halfword widened to 32 bits in the state-switching test.
    std::uint32_t insn;
    bool yes;
};

TEST(CoreArmcodeBlockChecks, WhatMayLowerSp) {
    // The answer comes from the instruction word alone, so it must err towards yes: ldr sp counts
    // because the loaded value is not known in advance. Reading sp as a base or operand does not
    // count, and neither does pop, which moves it up.
    const InsnCase cases[] = {
        {"push", 0xE92D4070, true},
        {"str with write-back to sp", 0xE52D0004, true},
        {"sub sp", 0xE24DD008, true},
        {"ldr sp", 0xE590D000, true},
        {"pop", 0xE8BD8010, false},
        {"add from sp", 0xE28D0004, false},
        {"ldr from the stack", 0xE59D0004, false},
        {"stmia with write-back elsewhere", 0xE8A00002, false},
        {"mov", 0xE1A00001, false},
    };
    for (const InsnCase& c : cases) EXPECT_EQ(armMayLowerSp(c.insn), c.yes) << c.name;
}

TEST(CoreArmcodeBlockChecks, WhatMayWriteTheCpsr) {
    // What counts here is a write to the mode and control bits. Ordinary flag setting is left out,
    // as the last row shows: subs r0 does change N, Z, C and V but expects false. The same S bit
    // with pc as destination copies SPSR into CPSR, and so expects true.
    const InsnCase cases[] = {
        {"msr cpsr from a register", 0xE121F000, true},
        {"msr cpsr immediate", 0xE321F013, true},
        {"subs pc, lr", 0xE25EF004, true},
        {"movs pc, lr", 0xE1B0F00E, true},
        {"ldm with pc and ^", 0xE8FD8001, true},
        {"mrs", 0xE10F0000, false},
        {"mov pc, lr", 0xE1A0F00E, false},
        {"pop with pc", 0xE8BD8010, false},
        {"subs into a register", 0xE2500001, false},
    };
    for (const InsnCase& c : cases) EXPECT_EQ(armMayWriteCpsr(c.insn), c.yes) << c.name;
}

struct ThumbSpinCase {
    const char* name;
    std::vector<std::uint16_t> code;
    bool spins;
};

TEST(CoreArmcodeSpinsOnly, ThumbLoopsThatChangeNothingButRegisters) {
    // Both halves of bl pass, since they write just lr and pc, and so does arithmetic on sp. A pop
    // is accepted or refused by whether pc is in its list.
    const ThumbSpinCase cases[] = {
        {"polls a word", {0x6802, 0x428A, 0xD0FC}, true},  // ldr r2,[r0]; cmp r2,r1; beq
        {"byte, halfword and signed loads", {0x7802, 0x8802, 0x5650, 0x5E50}, true},
        {"pc- and sp-relative loads", {0x4801, 0x9801}, true},
        {"sp arithmetic, add from pc", {0xB082, 0xA001}, true},
        {"pop without pc, ldmia", {0xBC03, 0xC806}, true},
        {"bl and bx", {0xF000, 0xF802, 0x4770}, true},
        {"a branch back", {0xE7FE}, true},
        {"stores a word", {0x6802, 0x6001}, false},
        {"stores a byte by register", {0x5450}, false},
        {"stores a halfword", {0x8001}, false},
        {"stores to the stack", {0x9001}, false},
        {"pushes", {0xB401}, false},
        {"pops pc", {0xBD00}, false},
        {"stmia", {0xC006}, false},
        {"SWI", {0xDF00}, false},
        {"undefined", {0xDE00}, false},
        {"bkpt is undefined on ARMv4T", {0xBE00}, false},
        {"blx suffix is undefined on ARMv4T", {0xE800}, false},
    };
    for (const ThumbSpinCase& c : cases)
        EXPECT_EQ(thumbSpinsOnly(c.code.data(), c.code.size()), c.spins) << c.name;
}

// The Thumb twin of count, with flags defaulting to C. Its snapshots also carry the T bit, so they
// describe a core that is really in Thumb state.
CountingLoop thumbCount(const std::vector<std::uint16_t>& code,
                        const std::vector<std::pair<int, std::uint32_t>>& before,
                        const std::vector<std::pair<int, std::uint32_t>>& now, std::uint32_t flags = C,
                        std::uint32_t flagsNow = C) {
    std::uint32_t a[17] = {}, b[17] = {};
    a[13] = b[13] = 0x0C7FF100;
    a[15] = b[15] = 0x0C000000;
    for (auto [r, v] : before) a[r] = v;
    for (auto [r, v] : now) b[r] = v;
    a[16] = flags | kSvc | kThumb;
    b[16] = flagsNow | kSvc | kThumb;
    return thumbCountingLoop(code.data(), code.size(), a, b);
}

TEST(CoreArmcodeCountingLoop, ThumbFormsCountAsTheArmOnesDo) {
    // subs r0, #1; bne: as the ARM delay, down to 2.
    const CountingLoop down = thumbCount({0x3801, 0xD1FD}, {{0, 100}}, {{0, 99}});
    EXPECT_EQ(down.counter, 0u);
    EXPECT_EQ(down.step, 0xFFFFFFFFu);
    EXPECT_EQ(99 - down.iterations, 2u);
    // adds r1, r1, #1; cmp r1, #200; blt: up to 198.
    const CountingLoop up = thumbCount({0x1C49, 0x29C8, 0xDBFC}, {{1, 10}}, {{1, 11}}, N, N);
    EXPECT_EQ(up.counter, 1u);
    EXPECT_EQ(up.step, 1u);
    // The iteration from 198 makes 199, still below 200, and branches back; it is left to run for
    // real.
    EXPECT_EQ(11 + up.iterations, 198u);
    // subs r3, #2; nop; bhi with a bx out of it.
    const CountingLoop two = thumbCount({0x3B02, 0x46C0, 0xD8FC, 0x4770}, {{3, 1000}}, {{3, 998}});
    EXPECT_EQ(two.counter, 3u);
    // From 998 in steps of 2 there are 499 steps to zero. The bound leaves the exact stopping
    // point open and asks only that most of the delay is skipped, with the nop and the bx after
    // the branch not getting in the way.
    EXPECT_GT(two.iterations, 400u);

    // The words stay empty because CountCase holds ARM words; the loop below supplies the Thumb
    // halfwords itself.
    const CountCase refused[] = {
        {"nothing changed", {}, {{0, 100}}, {{0, 100}}},
        {"moved by more than the loop subtracts", {}, {{0, 100}}, {{0, 98}}},
        {"the flags differ", {}, {{0, 100}}, {{0, 99}}, C, 0},
    };
    for (const CountCase& c : refused)
        EXPECT_EQ(thumbCount({0x3801, 0xD1FD}, c.before, c.now, c.flags, c.flagsNow).step, 0u) << c.name;
    struct Shape {
        const char* name;
        std::vector<std::uint16_t> code;
    };
    // Each shape runs with snapshots that look like a proper count from 100 to 99, so the refusal
    // has to come from the code. In "adds into another register" r0 is read but never written,
    // which cannot explain its change.
    const Shape shapes[] = {
        {"stores", {0x6001, 0x3801, 0xD1FC}},
        {"another register", {0x3A01, 0x3801, 0xD1FC}},            // subs r2, #1
        {"adds into another register", {0x1C41, 0x2900, 0xD1FC}},  // adds r1, r0, #1
        {"moves a constant in", {0x2005, 0xD1FD}},
        {"tests nothing", {0xE7FE}},
    };
    for (const Shape& c : shapes) EXPECT_EQ(thumbCount(c.code, {{0, 100}}, {{0, 99}}).step, 0u) << c.name;
}

TEST(CoreArmcodeBlockChecks, WhatMaySwitchState) {
    // A conditional bx counts whether or not its condition would hold. Writing pc by mov or pop
    // does not, because on ARMv4T only bx and a restore of CPSR from SPSR can change the T bit.
    const InsnCase arm[] = {
        {"bx lr", 0xE12FFF1E, true},
        {"bxne r3", 0x112FFF13, true},
        {"subs pc, lr: the SPSR's state", 0xE25EF004, true},
        {"mov pc, lr stays in ARM state", 0xE1A0F00E, false},
        {"pop with pc stays too", 0xE8BD8010, false},
    };
    for (const InsnCase& c : arm) EXPECT_EQ(armMaySwitchState(c.insn), c.yes) << c.name;
    const InsnCase thumb[] = {
        {"bx lr", 0x4770, true},       {"bx r1", 0x4708, true},
        {"mov pc, lr", 0x46F7, false}, {"pop {pc}: ARMv4T stays in Thumb state", 0xBD00, false},
        {"b", 0xE7FE, false},
    };
    for (const InsnCase& c : thumb) EXPECT_EQ(thumbMaySwitchState(c.insn), c.yes) << c.name;
}

}  // namespace
}  // namespace sim
