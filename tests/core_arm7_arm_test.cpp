// The ARM instruction set as the ARM Architecture Reference Manual (ARMv4T)
// and the ARM7TDMI technical reference give it, one instruction a row: the
// ARM7TDMI's own answers where the architecture leaves a choice (unaligned
// accesses, the stored PC, aborts, empty lists, NV), every coprocessor and
// ARMv5 encoding undefined, and the flags of the data-processing forms.
#include "support/arm7_rig.h"

namespace arm7rig {
namespace {

using K = CpuStop::Kind;

// Checks one ARM instruction per table row. Googletest turns each row of the six arrays below into
// its own test and hands it over through GetParam(). A row gives its title, the opcode, the
// registers, NZCV and data words to start from, then the registers, NZCV and data words expected
// afterwards, and where needed the kind of stop and its address. Data words are keyed by their
// offset from kD, and among the expected registers key 16 is the CPSR.
class CoreArm7Arm : public ::testing::TestWithParam<Case> {
protected:
    // Googletest builds a new fixture for every row, so each starts with its own Rig and no
    // register or memory change carries over to the next.
    Rig rig;
};

// The one body shared by all the tables: a new case needs only a row, and a new table only its own
// INSTANTIATE line with a prefix not yet used in this suite.
TEST_P(CoreArm7Arm, InstructionLeavesWhatTheManualsSay) { rig.check(GetParam(), false); }

// Loads and stores at unaligned addresses, as the ARM7TDMI makes them.
const Case kUnaligned[] = {
    {"ldr r0, [r1, #1]: the aligned word rotated", 0xE5910001, {{1, kD}}, 0, {}, {{0, 0x44112233}}, 0},
    {"ldr r0, [r1, #2]", 0xE5910002, {{1, kD}}, 0, {}, {{0, 0x33441122}}, 0},
    {"ldr r0, [r1, #3]", 0xE5910003, {{1, kD}}, 0, {}, {{0, 0x22334411}}, 0},
    {"ldrh r0, [r1, #1]: the aligned halfword rotated by 8", 0xE1D100B1, {{1, kD + 8}}, 0, {}, {{0, 0xF1000080}}, 0},
    {"ldrsh r0, [r1, #1]: the byte sign-extended", 0xE1D100F1, {{1, kD + 8}}, 0, {}, {{0, 0xFFFFFF80}}, 0},
    {"ldrsh r0, [r1]", 0xE1D100F0, {{1, kD + 8}}, 0, {}, {{0, 0xFFFF80F1}}, 0},
    {"ldrsb r0, [r1, #1]", 0xE1D100D1, {{1, kD + 8}}, 0, {}, {{0, 0xFFFFFF80}}, 0},
    {"str r0, [r1, #3]: the aligned word", 0xE5810003, {{0, 0xAABBCCDD}, {1, kD}}, 0, {}, {}, 0, {{0, 0xAABBCCDD}}},
    {"strh r0, [r1, #1]: the aligned halfword", 0xE1C100B1, {{0, 0xAABBCCDD}, {1, kD}}, 0, {}, {}, 0,
     {{0, 0x1122CCDD}}},
    {"swp r0, r2, [r1] at +1: loads rotated, stores aligned", 0xE1010092, {{1, kD + 1}, {2, 0xCAFEF00D}}, 0, {},
     {{0, 0x44112233}}, 0, {{0, 0xCAFEF00D}}},
    {"swpb r0, r2, [r1] at +1", 0xE1410092, {{1, kD + 1}, {2, 0xCAFEF00D}}, 0, {}, {{0, 0x33}}, 0,
     {{0, 0x11220D44}}},
    {"ldmia r1, {r0, r2} at +2: the words aligned, not rotated", 0xE8910005, {{1, kD + 2}}, 0, {},
     {{0, kWord0}, {2, kWord1}}, 0},
};
// A word load rotates the aligned word right by 8 times the low two address bits: 0x11223344 at +1
// gives 0x44112233, at +2 0x33441122. The halfword 0x80F1 at +1 is rotated as a 32-bit value,
// hence 0xF1000080, while the signed load takes just the byte 0x80 and extends it. Stores drop the
// low bits instead, but swpb really writes byte 1, so 0x11223344 becomes 0x11220D44.
INSTANTIATE_TEST_SUITE_P(Unaligned, CoreArm7Arm, ::testing::ValuesIn(kUnaligned));

// The PC as a stored value and as a shifted operand; the base in its own
// list; empty lists.
const Case kPcAndLists[] = {
    {"str pc, [r1]: the instruction's address + 12", 0xE581F000, {{1, kD}}, 0, {}, {}, 0, {{0, kCode + 12}}},
    {"stmia r1, {r0, pc}", 0xE8818001, {{0, 7}, {1, kD}}, 0, {}, {}, 0, {{0, 7}, {4, kCode + 12}}},
    {"mov r0, pc, lsl r2: a register-specified shift reads + 12", 0xE1A0021F, {{2, 0}}, 0, {}, {{0, kCode + 12}}, 0},
    {"add r0, r2, pc, lsl r3", 0xE082031F, {{2, 1}, {3, 0}}, 0, {}, {{0, kCode + 13}}, 0},
    {"add r0, pc, #0: + 8 otherwise", 0xE28F0000, {}, 0, {}, {{0, kCode + 8}}, 0},
    {"stmia r1!, {r0, r1}: the base not first, the written-back one", 0xE8A10003, {{0, 7}, {1, kD}}, 0, {},
     {{1, kD + 8}}, 0, {{0, 7}, {4, kD + 8}}},
    {"stmia r1!, {r1, r2}: the base first, the old one", 0xE8A10006, {{1, kD}, {2, 9}}, 0, {}, {{1, kD + 8}}, 0,
     {{0, kD}, {4, 9}}},
    {"ldmia r1!, {r0, r1}: the loaded base wins", 0xE8B10003, {{1, kD}}, 0, {}, {{0, kWord0}, {1, kWord1}}, 0},
    {"ldmia r1, {}: PC alone", 0xE8910000, {{1, kD}}, 0, {{0, kCode + 0x40}}, {{15, kCode + 0x40}}, 0},
    {"ldmia r1!, {}: the base moves by 0x40", 0xE8B10000, {{1, kD}}, 0, {{0, kCode + 0x40}},
     {{1, kD + 0x40}, {15, kCode + 0x40}}, 0},
    {"stmia r1!, {}: PC stored", 0xE8A10000, {{1, kD}}, 0, {}, {{1, kD + 0x40}}, 0, {{0, kCode + 12}}},
    {"stmdb r1!, {}", 0xE9210000, {{1, kD + 0x40}}, 0, {}, {{1, kD}}, 0, {{0, kCode + 12}}},
    {"stmda r1, {}: from base - 0x3C", 0xE8010000, {{1, kD + 0x3C}}, 0, {}, {}, 0, {{0, kCode + 12}}},
    {"ldr pc, [r1]: no change of state on ARMv4T", 0xE591F000, {{1, kD}}, 0, {{0, kCode + 0x43}},
     {{15, kCode + 0x40}, {16, kSvc}}, 0},
};
// An empty list moves the base as if sixteen registers went, 16 * 4 = 0x40, yet transfers only the
// PC. The lowest address of that block is used, so stmdb from kD + 0x40 and stmda from kD + 0x3C
// both store at kD. In the last row the loaded kCode + 0x43 loses its low two bits, and bit 0 does
// not select Thumb: the CPSR stays kSvc.
INSTANTIATE_TEST_SUITE_P(PcAndLists, CoreArm7Arm, ::testing::ValuesIn(kPcAndLists));

// Base-updated data aborts: the base written back, the loaded registers not.
const Case kAborts[] = {
    {"ldr r6, [r5, #4]!", 0xE5B56004, {{5, kBad}, {6, 0x66}}, 0, {}, {{5, kBad + 4}}, 0, {}, K::DataAbort, kBad + 4},
    {"ldr r6, [r5], #4", 0xE4956004, {{5, kBad}, {6, 0x66}}, 0, {}, {{5, kBad + 4}}, 0, {}, K::DataAbort, kBad},
    {"str r6, [r5, #-4]!", 0xE5256004, {{5, kBad}}, 0, {}, {{5, kBad - 4}}, 0, {}, K::DataAbort, kBad - 4},
    {"ldmia r5!, {r0-r3}", 0xE8B5000F, {{0, 1}, {1, 2}, {5, kBad}}, 0, {}, {{5, kBad + 16}}, 0, {}, K::DataAbort,
     kBad},
    {"ldr r0, [r1] loads nothing from nowhere", 0xE5910000, {{0, 5}, {1, kBad}}, 0, {}, {}, 0, {}, K::DataAbort,
     kBad},
    {"str r0, [r1]: ROM takes no writes", 0xE5810000, {{1, 0x100}}, 0, {}, {}, 0, {}, K::DataAbort, 0x100},
    {"swp r0, r2, [r1]", 0xE1010092, {{0, 5}, {1, kBad}}, 0, {}, {}, 0, {}, K::DataAbort, kBad},
};
// The address at the end of a row is that of the failing access, which need not equal the base
// left behind. The post-indexed load aborts at kBad but leaves r5 at kBad + 4, and the ldmia
// aborts at kBad with r5 already moved by 4 * 4 = 16.
INSTANTIATE_TEST_SUITE_P(Aborts, CoreArm7Arm, ::testing::ValuesIn(kAborts));

// Condition NV never executes; coprocessors and ARMv5 are undefined.
const Case kUndefinedAndNever[] = {
    {"movnv r0, #1", 0xF3A00001, {{0, 5}}, 0xF, {}, {}, 0xF},
    {"blx #0x40 (ARMv5, NV space)", 0xFA000010, {}, 0, {}, {}, 0},
    {"movne r0, #1 with Z: skipped", 0x13A00001, {{0, 5}}, 0x4, {}, {}, 0x4},
    {"mrc p15, 0, r0, c1, c0, 0", 0xEE110F10, {}, 0, {}, {}, 0, {}, K::Undefined},
    {"cdp p1, 0, c0, c0, c0, 0", 0xEE000100, {}, 0, {}, {}, 0, {}, K::Undefined},
    {"ldc p1, c0, [r1]", 0xED910100, {{1, kD}}, 0, {}, {}, 0, {}, K::Undefined},
    {"mcr p14, 0, r0, c0, c0, 0", 0xEE000E10, {}, 0, {}, {}, 0, {}, K::Undefined},
    {"clz r0, r1", 0xE16F0F11, {}, 0, {}, {}, 0, {}, K::Undefined},
    {"blx r1", 0xE12FFF31, {}, 0, {}, {}, 0, {}, K::Undefined},
    {"qadd r0, r1, r2", 0xE1020051, {}, 0, {}, {}, 0, {}, K::Undefined},
    {"bkpt 0", 0xE1200070, {}, 0, {}, {}, 0, {}, K::Undefined},
    {"ldrd r0, [r1]", 0xE1C100D0, {{1, kD}}, 0, {}, {}, 0, {}, K::Undefined},
    {"strd r0, [r1]", 0xE1C100F0, {{1, kD}}, 0, {}, {}, 0, {}, K::Undefined},
    {"smlabb r0, r0, r2, r0", 0xE1000280, {}, 0, {}, {}, 0, {}, K::Undefined},
    {"the undefined instruction space", 0xE7F000F0, {}, 0, {}, {}, 0, {}, K::Undefined},
    {"swi 0x12: PC past it", 0xEF000012, {}, 0, {}, {}, 0, {}, K::Swi},
};
// The condition is tested before the rest of the opcode is decoded, so the blx in NV space is
// passed over like movnv and raises no undefined stop. movnv starts with all four flags set to
// show that no flag state lets it run. blx r1 differs from the valid bx form only in bits 4 to 7
// and the register, so a decoder has to look at those bits too.
INSTANTIATE_TEST_SUITE_P(UndefinedAndNever, CoreArm7Arm, ::testing::ValuesIn(kUndefinedAndNever));

// Data processing and multiplies: results and NZCV (in, out).
const Case kArithmetic[] = {
    {"adds r0, r1, r2: signed overflow", 0xE0910002, {{1, 0x7FFFFFFF}, {2, 1}}, 0, {}, {{0, 0x80000000}}, 0x9},
    {"adds r0, r1, r2: carry and zero", 0xE0910002, {{1, 0xFFFFFFFF}, {2, 1}}, 0, {}, {{0, 0}}, 0x6},
    {"subs r0, r1, r2: a borrow clears C", 0xE0510002, {{1, 1}, {2, 2}}, 0x2, {}, {{0, 0xFFFFFFFF}}, 0x8},
    {"subs r0, r1, r2: equal", 0xE0510002, {{1, 5}, {2, 5}}, 0, {}, {{0, 0}}, 0x6},
    {"rsbs r0, r1, #0", 0xE2710000, {{1, 1}}, 0, {}, {{0, 0xFFFFFFFF}}, 0x8},
    {"adcs r0, r1, r2 with C", 0xE0B10002, {{1, 1}, {2, 1}}, 0x2, {}, {{0, 3}}, 0},
    {"sbcs r0, r1, r2 without C", 0xE0D10002, {{1, 5}, {2, 2}}, 0, {}, {{0, 2}}, 0x2},
    {"movs r0, r1, lsr #32", 0xE1B00021, {{1, 0x80000000}}, 0, {}, {{0, 0}}, 0x6},
    {"movs r0, r1, asr #32", 0xE1B00041, {{1, 0x80000000}}, 0, {}, {{0, 0xFFFFFFFF}}, 0xA},
    {"movs r0, r1, rrx", 0xE1B00061, {{1, 3}}, 0x2, {}, {{0, 0x80000001}}, 0xA},
    {"movs r0, r1, lsl r2 by 32", 0xE1B00211, {{1, 1}, {2, 32}}, 0, {}, {{0, 0}}, 0x6},
    {"movs r0, r1, lsl r2 by 33", 0xE1B00211, {{1, 1}, {2, 33}}, 0x2, {}, {{0, 0}}, 0x4},
    {"movs r0, r1, lsl r2 by 256: the bottom byte, 0", 0xE1B00211, {{1, 1}, {2, 256}}, 0x2, {}, {{0, 1}}, 0x2},
    {"movs r0, r1, lsr r2 by 32", 0xE1B00231, {{1, 0x80000000}, {2, 32}}, 0, {}, {{0, 0}}, 0x6},
    {"movs r0, r1, ror r2 by 32", 0xE1B00271, {{1, 0x80000001}, {2, 32}}, 0, {}, {{0, 0x80000001}}, 0xA},
    {"movs r0, #0x80000000: a rotated immediate sets C", 0xE3B00102, {}, 0, {}, {{0, 0x80000000}}, 0xA},
    {"ands r0, r1, r2, lsl #1: V kept", 0xE0110082, {{1, 0xFFFFFFFF}, {2, 0x80000000}}, 0x1, {}, {{0, 0}}, 0x7},
    {"teq r0, r0", 0xE1300000, {{0, 5}}, 0x8, {}, {}, 0x4},
    {"muls r0, r1, r2: C kept", 0xE0100291, {{1, 0xFFFFFFFF}, {2, 2}}, 0x2, {}, {{0, 0xFFFFFFFE}}, 0xA},
    {"mla r0, r1, r2, r3", 0xE0203291, {{1, 3}, {2, 4}, {3, 5}}, 0, {}, {{0, 17}}, 0},
    {"umull r0, r3, r1, r2", 0xE0830291, {{1, 0xFFFFFFFF}, {2, 0xFFFFFFFF}}, 0, {}, {{0, 1}, {3, 0xFFFFFFFE}}, 0},
    {"smull r0, r3, r1, r2", 0xE0C30291, {{1, 0xFFFFFFFF}, {2, 2}}, 0, {}, {{0, 0xFFFFFFFE}, {3, 0xFFFFFFFF}}, 0},
    {"smlals r0, r3, r1, r2", 0xE0F30291, {{0, 1}, {1, 0xFFFFFFFF}, {2, 1}}, 0x8, {}, {{0, 0}, {3, 0}}, 0x4},
    {"umlal r0, r3, r1, r2", 0xE0A30291, {{0, 0xFFFFFFFF}, {1, 1}, {2, 1}}, 0, {}, {{0, 0}, {3, 1}}, 0},
};
// In the flag nibble N is 8, Z 4, C 2 and V 1: 0x7FFFFFFF + 1 sets N and V, hence 0x9. C after a
// subtraction means no borrow, so sbcs without C gives 5 - 2 - 1 = 2 and sets C. A register shift
// by 32 puts the last bit moved out into C, by 33 clears it, and by 256 counts as 0, leaving value
// and C alone. The ands row gets C from its shifter: 0x80000000 shifted left once drops the top
// bit.
INSTANTIATE_TEST_SUITE_P(Arithmetic, CoreArm7Arm, ::testing::ValuesIn(kArithmetic));

// Branches and the status registers.
const Case kBranches[] = {
    {"b +0x100", 0xEA00003E, {}, 0, {}, {{15, kCode + 0x100}}, 0},
    {"bl .", 0xEBFFFFFE, {}, 0, {}, {{14, kCode + 4}, {15, kCode}}, 0},
    {"bx r0 to Thumb", 0xE12FFF10, {{0, kCode + 0x41}}, 0, {}, {{15, kCode + 0x40}, {16, kSvcThumb}}, 0},
    {"mrs r0, cpsr", 0xE10F0000, {}, 0x6, {}, {{0, 0x600000D3}}, 0x6},
    {"msr cpsr_f, #0xF0000000", 0xE328F20F, {}, 0, {}, {}, 0xF},
    {"msr cpsr_c, r0 to IRQ mode", 0xE121F000, {{0, 0xD2}}, 0, {}, {{16, 0xD2}}, 0},
};
// Branch offsets count words from the instruction's address + 8: 0x3E * 4 + 8 = 0x100, and the -2
// in bl . comes back to kCode itself. bx takes the state from bit 0 and clears it in the PC, so
// 0x41 lands at 0x40 in Thumb. The two msr rows each write one field: cpsr_f changes the flags
// alone, cpsr_c the low byte with the mode.
INSTANTIATE_TEST_SUITE_P(Branches, CoreArm7Arm, ::testing::ValuesIn(kBranches));

}  // namespace
}  // namespace arm7rig
