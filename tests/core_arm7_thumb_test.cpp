// The Thumb instruction set as the ARM Architecture Reference Manual
// (ARMv4T) and the ARM7TDMI technical reference give it, one instruction a
// row: unaligned accesses, the lists, PC as an operand, the two halves of
// BL as instructions of their own, the ARMv5 forms undefined, the flags.
#include "support/arm7_rig.h"

namespace arm7rig {
namespace {

using K = CpuStop::Kind;

// GoogleTest builds a new fixture for each row, so a row starts with its own Rig and cannot see
// registers or memory left by the row before.
class CoreArm7Thumb : public ::testing::TestWithParam<Case> {
protected:
    Rig rig;
};

TEST_P(CoreArm7Thumb, InstructionLeavesWhatTheManualsSay) {
    // The three tables below all run through this one body. A row carries both the state to set up
    // and the state to expect, so a new row needs no code of its own.
    rig.check(GetParam(), true);
}

// A row gives the opcode, then registers, flags and memory before, then registers, flags and
// memory after; memory keys are byte offsets from kD. Registers 15 and 16 are PC and CPSR. The
// first row reads the word 0x11223344 one byte off its address, so it arrives rotated right by 8
// as 0x44112233. The halfword 0x80F1 read at kD + 9 becomes 0xF1000080 in the same way, while the
// signed load takes just the byte 0x80 and extends it.
const Case kTransfers[] = {
    {"ldr r0, [r1, #0] at +1: rotated", 0x6808, {{1, kD + 1}}, 0, {}, {{0, 0x44112233}}, 0},
    {"ldrh r0, [r1, #0] at odd: rotated by 8", 0x8808, {{1, kD + 9}}, 0, {}, {{0, 0xF1000080}}, 0},
    {"ldrsh r0, [r1, r2] at odd: the byte sign-extended",
     0x5E88,
     {{1, kD + 8}, {2, 1}},
     0,
     {},
     {{0, 0xFFFFFF80}},
     0},
    {"ldrsb r0, [r1, r2]", 0x5688, {{1, kD + 8}, {2, 0}}, 0, {}, {{0, 0xFFFFFFF1}}, 0},
    {"str r0, [r1, r2] at +3: aligned",
     0x5088,
     {{0, 0xAABBCCDD}, {1, kD}, {2, 3}},
     0,
     {},
     {},
     0,
     {{0, 0xAABBCCDD}}},
    {"strh r0, [r1, r2] at +1: aligned",
     0x5288,
     {{0, 0xAABBCCDD}, {1, kD}, {2, 1}},
     0,
     {},
     {},
     0,
     {{0, 0x1122CCDD}}},
    {"pop {r0, pc}: stays in Thumb state",
     0xBD01,
     {{13, kD}},
     0,
     {{0, 5}, {4, kCode + 0x41}},
     {{0, 5}, {13, kD + 8}, {15, kCode + 0x40}, {16, kSvcThumb}},
     0},
    {"push {r0, lr}", 0xB501, {{0, 7}, {13, kD + 8}, {14, 9}}, 0, {}, {{13, kD}}, 0, {{0, 7}, {4, 9}}},
    {"push {}: PC stored, SP down by 0x40",
     0xB400,
     {{13, kD + 0x40}},
     0,
     {},
     {{13, kD}},
     0,
     {{0, kCode + 6}}},
    {"pop {}: PC loaded, SP up by 0x40",
     0xBC00,
     {{13, kD}},
     0,
     {{0, kCode + 0x20}},
     {{13, kD + 0x40}, {15, kCode + 0x20}},
     0},
    {"ldmia r1!, {r0, r1}: the loaded base wins", 0xC903, {{1, kD}}, 0, {}, {{0, kWord0}, {1, kWord1}}, 0},
    {"stmia r1!, {r1, r2}: the base first, the old one",
     0xC106,
     {{1, kD}, {2, 9}},
     0,
     {},
     {{1, kD + 8}},
     0,
     {{0, kD}, {4, 9}}},
    {"stmia r1!, {r0, r1}: the base not first, the written-back one",
     0xC103,
     {{0, 7}, {1, kD}},
     0,
     {},
     {{1, kD + 8}},
     0,
     {{0, 7}, {4, kD + 8}}},
    {"ldmia r1!, {}: PC loaded, the base up by 0x40",
     0xC900,
     {{1, kD}},
     0,
     {{0, kCode + 0x20}},
     {{1, kD + 0x40}, {15, kCode + 0x20}},
     0},
    {"ldr r0, [r1, #0] from nowhere", 0x6808, {{0, 5}, {1, kBad}}, 0, {}, {}, 0, {}, K::DataAbort, kBad},
};
INSTANTIATE_TEST_SUITE_P(Transfers, CoreArm7Thumb, ::testing::ValuesIn(kTransfers));

// PC reads as the instruction's address plus 4, so add pc, r0 with 0x10 lands on kCode + 0x14. In
// BL's first half the offset field is -1, which shifted left by 12 subtracts 0x1000. The second
// half adds 1 * 2 to LR to reach kCode + 0x102, and leaves the return address in LR with bit 0 set
// for Thumb state. In bx r0 that bit is clear, which is why the row expects kSvc without the Thumb
// bit.
const Case kPcAndBranches[] = {
    {"add pc, r0", 0x4487, {{0, 0x10}}, 0, {}, {{15, kCode + 0x14}}, 0},
    {"mov r0, pc: + 4", 0x4678, {}, 0, {}, {{0, kCode + 4}}, 0},
    {"add r0, pc, #4: PC word-aligned", 0xA001, {}, 0, {}, {{0, kCode + 8}}, 0},
    {"bx r0 to ARM", 0x4700, {{0, kCode + 0x40}}, 0, {}, {{15, kCode + 0x40}, {16, kSvc}}, 0},
    {"bl's first half alone: LR = PC + 4 + offset << 12", 0xF7FF, {}, 0, {}, {{14, kCode + 4 - 0x1000}}, 0},
    {"bl's second half alone: from LR",
     0xF801,
     {{14, kCode + 0x100}},
     0,
     {},
     {{14, (kCode + 2) | 1}, {15, kCode + 0x102}},
     0},
    {"b .", 0xE7FE, {}, 0, {}, {{15, kCode}}, 0},
    {"beq +4 with Z", 0xD000, {}, 0x4, {}, {{15, kCode + 4}}, 0x4},
    {"beq +4 without Z", 0xD000, {}, 0, {}, {}, 0},
    {"sub sp, #8", 0xB082, {{13, kD + 8}}, 0, {}, {{13, kD}}, 0},
    {"swi 7: PC past it", 0xDF07, {}, 0, {}, {}, 0, {}, K::Swi},
    {"the undefined branch condition", 0xDE00, {}, 0, {}, {}, 0, {}, K::Undefined},
    {"bkpt 0 (ARMv5)", 0xBE00, {}, 0, {}, {}, 0, {}, K::Undefined},
    {"blx's second half (ARMv5)", 0xE800, {}, 0, {}, {}, 0, {}, K::Undefined},
    {"blx r0 (ARMv5)", 0x4780, {{0, kCode + 0x41}}, 0, {}, {}, 0, {}, K::Undefined},
    {"cbz r0 (ARMv7)", 0xB100, {}, 0, {}, {}, 0, {}, K::Undefined},
};
INSTANTIATE_TEST_SUITE_P(PcAndBranches, CoreArm7Thumb, ::testing::ValuesIn(kPcAndBranches));

// Flags are four bits: N is 8, Z is 4, C is 2 and V is 1. Subtraction sets C when there is no
// borrow, so neg of 0 gives 0x6 but neg of 1 gives 0x8. A left shift of 1 by 32 still drops its
// last bit into C, giving 0x6; by 33 nothing is left to drop, and a C that was set beforehand is
// cleared, giving 0x4.
const Case kArithmetic[] = {
    {"lsr r0, r1, #32 (encoded #0)", 0x0808, {{1, 0x80000000}}, 0, {}, {{0, 0}}, 0x6},
    {"asr r0, r1, #32 (encoded #0)", 0x1008, {{1, 0x80000000}}, 0, {}, {{0, 0xFFFFFFFF}}, 0xA},
    {"lsl r0, r1, #0: C kept", 0x0008, {{1, 0x80000000}}, 0x2, {}, {{0, 0x80000000}}, 0xA},
    {"lsl r0, r1 by 32", 0x4088, {{0, 1}, {1, 32}}, 0, {}, {{0, 0}}, 0x6},
    {"lsl r0, r1 by 33", 0x4088, {{0, 1}, {1, 33}}, 0x2, {}, {{0, 0}}, 0x4},
    {"lsr r0, r1 by 0: C kept", 0x40C8, {{0, 1}, {1, 0}}, 0x2, {}, {{0, 1}}, 0x2},
    {"asr r0, r1 by 40", 0x4108, {{0, 0x80000000}, {1, 40}}, 0, {}, {{0, 0xFFFFFFFF}}, 0xA},
    {"ror r0, r1 by 32", 0x41C8, {{0, 0x80000001}, {1, 32}}, 0, {}, {{0, 0x80000001}}, 0xA},
    {"neg r0, r1", 0x4248, {{1, 1}}, 0, {}, {{0, 0xFFFFFFFF}}, 0x8},
    {"neg r0, r1 of 0", 0x4248, {{1, 0}}, 0, {}, {{0, 0}}, 0x6},
    {"mul r0, r1: C kept", 0x4348, {{0, 3}, {1, 0}}, 0x2, {}, {{0, 0}}, 0x6},
    {"cmp r8, r0", 0x4580, {{0, 1}, {8, 1}}, 0, {}, {}, 0x6},
    {"adds r0, r1, r2: signed overflow", 0x1888, {{1, 0x7FFFFFFF}, {2, 1}}, 0, {}, {{0, 0x80000000}}, 0x9},
    {"subs r0, r1, #3", 0x1EC8, {{1, 3}}, 0, {}, {{0, 0}}, 0x6},
    {"cmp r0, #5", 0x2805, {{0, 4}}, 0, {}, {}, 0x8},
    {"adc r0, r1 with C", 0x4148, {{0, 1}, {1, 1}}, 0x2, {}, {{0, 3}}, 0},
    {"sbc r0, r1 without C", 0x4188, {{0, 5}, {1, 2}}, 0, {}, {{0, 2}}, 0x2},
    {"bic r0, r1", 0x4388, {{0, 0xFF}, {1, 0xF0}}, 0, {}, {{0, 0x0F}}, 0},
    {"mvn r0, r1", 0x43C8, {{1, 0}}, 0, {}, {{0, 0xFFFFFFFF}}, 0x8},
    {"tst r0, r1", 0x4208, {{0, 1}, {1, 2}}, 0, {}, {}, 0x4},
    {"cmn r0, r1", 0x42C8, {{0, 0xFFFFFFFF}, {1, 1}}, 0, {}, {}, 0x6},
};
INSTANTIATE_TEST_SUITE_P(Arithmetic, CoreArm7Thumb, ::testing::ValuesIn(kArithmetic));

}  // namespace
}  // namespace arm7rig
