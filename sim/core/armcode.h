// What ARM and Thumb instructions do, judged from the code alone: pure
// functions for fast-forward and the run loop.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// Whether an instruction's condition holds under these flags (NV never
// does on ARMv4).
bool armConditionPasses(std::uint32_t insn, std::uint32_t cpsr);

// An operand shifted by an immediate amount, as a load or store's offset
// register is: type 0 LSL, 1 LSR, 2 ASR, 3 ROR (amount 0: LSR #32, ASR #32,
// RRX with the carry).
std::uint32_t armShifted(std::uint32_t value, unsigned type, unsigned amount, bool carry);

// Whether a sequence of ARM instructions can only spin: no store, no swap,
// no status write, no SWI or coprocessor access, no load into PC, no
// undefined instruction. A polling loop made of such instructions that
// sees the same registers and memory twice running spins until an event.
bool armSpinsOnly(const std::uint32_t* words, std::size_t count);

// The same for Thumb halfwords: no store, push, SWI, undefined
// instruction or pop into PC.
bool thumbSpinsOnly(const std::uint16_t* code, std::size_t count);

// A loop that only counts one register, such as a software delay: its
// instructions (the loop's blocks one after the other) are additions and
// subtractions of constants to that register, comparisons of it with
// constants, and branches. `before` and `now` are the core registers
// (r0-r15, CPSR) at two visits of the loop's head one iteration apart.
// Every flag the loop tests is a function of the counter that changes only
// at a few values, so the iterations ahead that follow the same path as the
// last one can be counted without running them. Returns how many can be
// skipped (keeping a margin before the first that might differ) and the
// counter's number; a step of 0 when the loop is not of this kind.
struct CountingLoop {
    unsigned counter = 0;
    std::uint32_t step = 0;        // added to the counter by each iteration
    std::uint64_t iterations = 0;  // that may be skipped from `now` on
};
CountingLoop armCountingLoop(const std::uint32_t* words, std::size_t count, const std::uint32_t before[17],
                             const std::uint32_t now[17]);
// The same for Thumb halfwords: add, sub and cmp of the counter with
// constants (Thumb's add and sub always set the flags), branches and nops.
CountingLoop thumbCountingLoop(const std::uint16_t* code, std::size_t count, const std::uint32_t before[17],
                               const std::uint32_t now[17]);

// Whether an instruction may move sp down: a push, a store or load with
// write-back to sp, any data processing or load into sp. (Inline, as the
// next one: the block hook asks them at every block.)
inline bool armMayLowerSp(std::uint32_t insn) {
    return (insn & 0x0E3F0000) == 0x082D0000 ||  // stm sp! (push)
           (insn & 0x0E3F0000) == 0x042D0000 ||  // str/ldr [sp, ...]!
           (insn & 0x0C00F000) == 0x0000D000 ||  // data processing into sp
           (insn & 0x0C10F000) == 0x0410D000;    // ldr sp
}

// Whether an instruction may write the CPSR: MSR to it, data processing
// with S into pc, LDM with pc and ^. (The core ends a block at each.)
inline bool armMayWriteCpsr(std::uint32_t insn) {
    return (insn & 0x0DB0F000) == 0x0120F000 ||  // msr cpsr
           (insn & 0x0C10F000) == 0x0010F000 ||  // data processing with S into pc
           (insn & 0x0E508000) == 0x08508000;    // ldm with pc and ^
}

// Whether an instruction may switch between ARM and Thumb state: BX, or a
// write of the CPSR. In Thumb state only BX does (ARMv4T's POP {pc} stays
// in Thumb state).
inline bool armMaySwitchState(std::uint32_t insn) {
    return (insn & 0x0FFFFFF0) == 0x012FFF10 || armMayWriteCpsr(insn);
}
inline bool thumbMaySwitchState(std::uint32_t halfword) {
    return (halfword & 0xFF87) == 0x4700;  // bx rm
}

}  // namespace sim
