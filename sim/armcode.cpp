// The instruction decoders: conditions, operands, loads and stores, loop shapes.
#include "armcode.h"

#include <algorithm>

namespace sim {

// Only the top four bits of insn, the condition field, are looked at, against N, Z, C and V in the
// top four bits of cpsr. With Z set, 0x1AFFFFFE (bne) gives false and 0x0AFFFFFE (beq) gives true.
bool armConditionPasses(std::uint32_t insn, std::uint32_t cpsr) {
    bool n = cpsr >> 31 & 1, z = cpsr >> 30 & 1, c = cpsr >> 29 & 1, v = cpsr >> 28 & 1;
    switch (insn >> 28) {
        case 0x0: return z;
        case 0x1: return !z;
        case 0x2: return c;
        case 0x3: return !c;
        case 0x4: return n;
        case 0x5: return !n;
        case 0x6: return v;
        case 0x7: return !v;
        case 0x8: return c && !z;
        case 0x9: return !c || z;
        case 0xA: return n == v;
        case 0xB: return n != v;
        case 0xC: return !z && n == v;
        case 0xD: return z || n != v;
        case 0xE: return true;
        default: return false;  // NV: never on ARMv4
    }
}

// Applies an immediate shift as the instruction encodes it, where an amount of 0 has a meaning of
// its own: LSL leaves the value, LSR and ASR stand for a shift by 32, and ROR becomes RRX through
// the carry. With carry set, RRX turns 3 into 0x80000001. The amount must be 0 to 31, and the zero
// cases also keep C++ from shifting by 32, which is undefined.
std::uint32_t armShifted(std::uint32_t value, unsigned type, unsigned amount, bool carry) {
    switch (type) {
        case 0: return amount ? value << amount : value;
        case 1: return amount ? value >> amount : 0;
        case 2: return amount ? static_cast<std::uint32_t>(static_cast<std::int32_t>(value) >> amount)
                              : static_cast<std::uint32_t>(static_cast<std::int32_t>(value) >> 31);
        default:
            return amount ? (value >> amount) | (value << (32 - amount))
                          : (static_cast<std::uint32_t>(carry) << 31) | (value >> 1);
    }
}

namespace {

// The bytes [first, first + size) instruction insn at pc accesses with
// these registers, and whether it stores; false when it is no access or
// its condition fails.
bool armAccess(std::uint32_t insn, std::uint32_t pc, const std::uint32_t r[17], std::uint32_t& first,
               std::uint32_t& size, bool& store) {
    if (!armConditionPasses(insn, r[16])) return false;
    const bool carry = r[16] >> 29 & 1;
    // An ARM instruction that reads r15 sees its own address plus 8, so the pc argument is used
    // here instead of r[15].
    auto value = [&](unsigned n) { return n == 15 ? pc + 8 : r[n]; };
    unsigned rn = insn >> 16 & 0xF;
    bool up = insn >> 23 & 1, pre = insn >> 24 & 1;
    store = !(insn >> 20 & 1);
    if ((insn & 0x0C000000) == 0x04000000) {  // LDR/STR(B)
        if ((insn & 0x02000010) == 0x02000010) return false;  // undefined space
        std::uint32_t off = (insn & 0x02000000)
                                ? armShifted(value(insn & 0xF), insn >> 5 & 3, insn >> 7 & 0x1F, carry)
                                : insn & 0xFFF;
        // Post-indexed forms access the unmodified base; the offset only matters to the later
        // write-back.
        std::uint32_t ea = pre ? (up ? value(rn) + off : value(rn) - off) : value(rn);
        bool byte = insn >> 22 & 1;
        // A word transfer drops the two low address bits, so an access to 0x1003 covers 0x1000 to
        // 0x1003.
        first = byte ? ea : ea & ~3u;
        size = byte ? 1 : 4;
    } else if ((insn & 0x0E000090) == 0x00000090 && (insn & 0x60) != 0) {  // LDRH/STRH/LDRS*
        // The immediate is split: bits 11-8 are the high nibble and bits 3-0 the low one, so
        // nibbles 1 and 4 give 0x14.
        std::uint32_t off = (insn & 0x00400000) ? ((insn >> 4 & 0xF0) | (insn & 0xF))
                                                : value(insn & 0xF);
        std::uint32_t ea = pre ? (up ? value(rn) + off : value(rn) - off) : value(rn);
        // Bits 6-5 tell the forms apart: 01 and 11 are halfwords, 10 is the signed byte.
        bool halfword = (insn & 0x60) != 0x40;
        first = halfword ? ea & ~1u : ea;
        size = halfword ? 2 : 1;
    } else if ((insn & 0x0FB00FF0) == 0x01000090) {  // SWP(B): both
        bool byte = insn >> 22 & 1;
        first = byte ? value(rn) : value(rn) & ~3u;
        size = byte ? 1 : 4;
        // A swap reads and writes, which one flag cannot express; callers that care about the
        // direction must ask isSwap as well.
        store = false;
    } else if ((insn & 0x0E000000) == 0x08000000) {  // LDM/STM
        std::uint32_t n = static_cast<std::uint32_t>(__builtin_popcount(insn & 0xFFFF));
        std::uint32_t base = value(rn) & ~3u;
        // The lowest register sits at the lowest address in all four modes, so only the start
        // differs. A push of three registers (down, pre) from 0x1000 starts at 0xFF4 and ends just
        // below 0x1000. An empty list gives size 0, which matches no address.
        first = up ? base + (pre ? 4 : 0) : base - 4 * n + (pre ? 0 : 4);
        size = 4 * n;
    } else {
        return false;
    }
    return true;
}

bool isSwap(std::uint32_t insn) { return (insn & 0x0FB00FF0) == 0x01000090; }

}  // namespace

// Every instruction is decoded with the same register values r; nothing is executed in between.
// The first whose bytes cover faultAddr wins, and blockAddr is the fallback, so that result can
// also mean that none matched.
std::uint32_t armFaultingInstruction(const std::uint32_t* words, std::size_t count,
                                     std::uint32_t blockAddr, const std::uint32_t r[17],
                                     std::uint32_t faultAddr) {
    if (r[16] & 0x20) return blockAddr;  // Thumb
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t pc = blockAddr + 4 * static_cast<std::uint32_t>(i);
        std::uint32_t first = 0, size = 0;
        bool store = false;
        // The unsigned difference checks both ends at once: an address below first wraps to a huge
        // number and fails the comparison.
        if (armAccess(words[i], pc, r, first, size, store) && faultAddr - first < size) return pc;
    }
    return blockAddr;
}

// Searches from index from onwards and returns an index, not an address; count means nothing was
// found, as it does for Thumb code.
std::size_t armAccessingInstruction(const std::uint32_t* words, std::size_t count, std::size_t from,
                                    std::uint32_t blockAddr, const std::uint32_t r[17],
                                    std::uint32_t addr, bool store) {
    if (r[16] & 0x20) return count;  // Thumb
    for (std::size_t i = from; i < count; ++i) {
        const std::uint32_t pc = blockAddr + 4 * static_cast<std::uint32_t>(i);
        std::uint32_t first = 0, size = 0;
        bool stores = false;
        if (armAccess(words[i], pc, r, first, size, stores) && (stores == store || isSwap(words[i])) &&
            addr - first < size)
            return i;
    }
    return count;
}

// Refuses whatever could change memory, the status register or the mode. Conditions are ignored,
// so an instruction that would be skipped is still judged. Register changes are allowed, so a
// caller must compare registers itself to know that the loop stands still.
bool armSpinsOnly(const std::uint32_t* words, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t insn = words[i];
        if ((insn >> 28) == 0xF) return false;
        switch (insn >> 25 & 7) {
            case 0:
            case 1: {
                // With bit 25 clear, bits 7 and 4 both set mark multiplies, swaps and halfword
                // transfers rather than data processing.
                if ((insn & 0x0E000090) == 0x00000090 && (insn & 0x02000000) == 0) {
                    if ((insn & 0x60) == 0) {
                        // Multiplies are plain arithmetic; SWP stores.
                        if ((insn & 0x0F800FF0) == 0x01000090) return false;
                        continue;
                    }
                    if (!(insn >> 20 & 1)) return false;           // STRH
                    if ((insn >> 12 & 0xF) == 15) return false;    // load into PC
                    continue;
                }
                unsigned op = insn >> 21 & 0xF;
                bool s = insn >> 20 & 1;
                // Opcodes 8 to 11 are the compares, which exist only with S set; without it the
                // encodings hold the status transfers and BX.
                if (!s && op >= 8 && op <= 11) {
                    // MRS reads, MSR writes the status; BX branches.
                    if ((insn & 0x0FFFFFF0) == 0x012FFF10) continue;
                    if ((insn & 0x0FBF0FFF) == 0x010F0000) continue;
                    return false;
                }
                if (s && (insn >> 12 & 0xF) == 15) return false;  // MOVS PC: mode change
                continue;
            }
            case 2:
            case 3:
                if ((insn & 0x02000010) == 0x02000010) return false;  // undefined
                if (!(insn >> 20 & 1)) return false;                   // STR
                if ((insn >> 12 & 0xF) == 15) return false;
                continue;
            case 4:
                if (!(insn >> 20 & 1)) return false;                   // STM
                if (insn & 0x8000) return false;                       // LDM with PC
                if (insn & 0x00400000) return false;                   // user bank
                continue;
            case 5:
                continue;  // B, BL
            default:
                return false;  // coprocessor, SWI
        }
    }
    return true;
}

// Compares the registers at two successive visits of the loop's head, then proves from the code
// how many further iterations take the same path. Board's countingSkip reads a step of 0 as no
// such loop.
CountingLoop armCountingLoop(const std::uint32_t* words, std::size_t count,
                             const std::uint32_t before[17], const std::uint32_t now[17]) {
    CountingLoop none;
    int k = -1;
    for (int r = 0; r < 16; ++r) {
        if (before[r] == now[r]) continue;
        if (k >= 0 || r >= 13) return none;  // sp, lr and pc stay put
        k = r;
    }
    if (k < 0 || before[16] != now[16]) return none;  // flags too: the same path
    // What each flag-setting instruction compares the counter with, and how
    // far the counter has moved when it runs.
    struct Test { std::uint32_t offset, against; };
    Test tests[64];
    std::size_t n = 0;
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t insn = words[i];
        if ((insn >> 28) == 0xF) return none;
        if ((insn & 0x0F000000) == 0x0A000000) continue;  // b<cond> (not bl)
        if ((insn & 0x0FFFFFF0) == 0x012FFF10) continue;  // bx<cond>: a way out
        if (insn == 0xE1A00000) continue;                 // nop
        // Only unconditional operations with an immediate operand are accepted: a conditional one
        // might not run each time, and a load or register operand could bring in a value not
        // followed here.
        if ((insn & 0x0E000000) != 0x02000000 || (insn >> 28) != 0xE) return none;
        const unsigned op = insn >> 21 & 0xF, rn = insn >> 16 & 0xF, rd = insn >> 12 & 0xF;
        const bool s = insn >> 20 & 1;
        const std::uint32_t imm8 = insn & 0xFF, rot = 2 * (insn >> 8 & 0xF);
        // The immediate is 8 bits rotated right by twice the 4-bit field; a field of 12 turns 1
        // into 256. Zero rotation is kept apart to avoid a shift by 32.
        const std::uint32_t imm = rot ? (imm8 >> rot) | (imm8 << (32 - rot)) : imm8;
        if (rn != static_cast<unsigned>(k) || n == sizeof tests / sizeof tests[0]) return none;
        switch (op) {
            case 0xA: tests[n++] = {offset, imm}; break;       // cmp
            case 0xB: tests[n++] = {offset, 0u - imm}; break;  // cmn
            case 0x2:                                           // sub(s)
                if (rd != rn) return none;
                // Recorded before offset moves, because the flags come from the old counter value:
                // subs #1 gives zero when the counter was 1.
                if (s) tests[n++] = {offset, imm};
                offset -= imm;
                break;
            case 0x4:  // add(s)
                if (rd != rn) return none;
                if (s) tests[n++] = {offset, 0u - imm};
                offset += imm;
                break;
            default:
                return none;
        }
    }
    const std::uint32_t step = now[k] - before[k];
    const std::int64_t d = static_cast<std::int32_t>(step);
    // The step seen must equal the sum found in the code; a branch that skipped an add or sub
    // shows up here as a mismatch.
    if (step != offset || n == 0 || d == 0 || d > 0x10000 || d < -0x10000) return none;
    // x - t for the counter value x: Z, N, C and V stay the same between
    // these values of x (Z holds at x = t alone).
    std::uint64_t ahead = ~std::uint64_t{0};
    for (std::size_t j = 0; j < n; ++j) {
        const std::uint64_t x = static_cast<std::uint32_t>(before[k] + tests[j].offset);
        const std::uint32_t t = tests[j].against;
        // The flags can change only where x wraps, meets or passes t, changes sign, or where x - t
        // changes sign.
        const std::uint64_t edges[] = {0, t, static_cast<std::uint32_t>(t + 1), 0x80000000u,
                                       static_cast<std::uint32_t>(0x80000000u + t)};
        std::uint64_t steps;
        if (d > 0) {
            std::uint64_t up = std::uint64_t{1} << 32;
            for (std::uint64_t e : edges)
                if (e > x && e < up) up = e;
            // Upwards the counter must stay below the next edge: from 3 towards 10 by 1 there are
            // 6 steps, ending at 9.
            steps = (up - 1 - x) / static_cast<std::uint64_t>(d);
        } else {
            std::uint64_t down = 0;
            for (std::uint64_t e : edges)
                if (e <= x && e > down) down = e;
            // Downwards the edge itself still belongs to the current range. For subs #1 from 100,
            // t is 1 and the nearest edge is 2, which gives 98 steps.
            steps = (x - down) / static_cast<std::uint64_t>(-d);
        }
        // The smallest count holds for all tests, as a change in any one of them could alter the
        // path.
        ahead = std::min(ahead, steps);
    }
    // `ahead` counts from the iteration seen, which is one behind; one more
    // is left to run for real before anything could change.
    return {static_cast<unsigned>(k), step, ahead >= 1 ? ahead - 1 : 0};
}

}  // namespace sim
