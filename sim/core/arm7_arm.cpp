// The ARM instruction set of ARMv4T as the ARM7TDMI executes it: the decoder and each instruction's semantics.
#include <array>
#include <cstdint>
#include <utility>

#include "core/arm7tdmi.h"
#include "core/arm7bits.h"

namespace sim {

namespace {

using Op = Arm7::Op;

using arm7bits::ror;
using arm7bits::signExtend16;
using arm7bits::signExtend8;

// Shift by an immediate amount (0 meaning LSR/ASR #32, RRX), carry out in c.
[[gnu::always_inline]] inline std::uint32_t shiftImm(std::uint32_t v, unsigned type, unsigned amt, bool& c) {
    switch (type) {
    case 0:
        if (amt == 0) return v;
        c = v >> (32 - amt) & 1;
        return v << amt;
    case 1:
        if (amt == 0) {
            c = v >> 31;
            return 0;
        }
        c = v >> (amt - 1) & 1;
        return v >> amt;
    case 2:
        if (amt == 0) {
            c = v >> 31;
            return static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> 31);
        }
        c = v >> (amt - 1) & 1;
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> amt);
    default:
        if (amt == 0) {  // RRX
            const bool out = v & 1;
            v = (v >> 1) | (static_cast<std::uint32_t>(c) << 31);
            c = out;
            return v;
        }
        c = v >> (amt - 1) & 1;
        return ror(v, amt);
    }
}

// Shift by a register's bottom byte.
[[gnu::always_inline]] inline std::uint32_t shiftReg(std::uint32_t v, unsigned type, unsigned amt, bool& c) {
    if (amt == 0) return v;
    switch (type) {
    case 0:
        if (amt < 32) {
            c = v >> (32 - amt) & 1;
            return v << amt;
        }
        c = amt == 32 ? (v & 1) : false;
        return 0;
    case 1:
        if (amt < 32) {
            c = v >> (amt - 1) & 1;
            return v >> amt;
        }
        c = amt == 32 ? (v >> 31) : false;
        return 0;
    case 2:
        if (amt < 32) {
            c = v >> (amt - 1) & 1;
            return static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> amt);
        }
        c = v >> 31;
        return c ? 0xFFFFFFFF : 0;
    default:
        amt &= 31;
        if (amt == 0) {
            c = v >> 31;
            return v;
        }
        c = v >> (amt - 1) & 1;
        return ror(v, amt);
    }
}

// A register-specified shift reads PC as the instruction's address + 12.
inline std::uint32_t regShiftRead(const Arm7& c, unsigned r) {
    return c.s_.r[r] + (r == 15 ? 4 : 0);
}

// The second operand: 0 immediate, 1 shifted by an immediate, 2 shifted by a
// register, 3 a register as it is (LSL #0).
template <unsigned K>
[[gnu::always_inline]] inline std::uint32_t operand2(const Arm7& c, std::uint32_t insn, bool& carry) {
    if constexpr (K == 0) {
        const unsigned rot = (insn >> 7) & 0x1E;
        const std::uint32_t v = ror(insn & 0xFF, rot);
        if (rot) carry = v >> 31;
        return v;
    } else if constexpr (K == 3) {
        return c.s_.r[insn & 15];
    } else if constexpr (K == 1) {
        return shiftImm(c.s_.r[insn & 15], (insn >> 5) & 3, (insn >> 7) & 31, carry);
    } else {
        return shiftReg(regShiftRead(c, insn & 15), (insn >> 5) & 3, regShiftRead(c, (insn >> 8) & 15) & 0xFF,
                        carry);
    }
}

[[gnu::always_inline]] inline std::uint32_t addFlags(std::uint32_t a, std::uint32_t b, std::uint32_t carryIn,
                                                     std::uint32_t& flags) {
    const std::uint64_t wide = std::uint64_t{a} + b + carryIn;
    const std::uint32_t r = static_cast<std::uint32_t>(wide);
    flags = (r & 0x80000000) | (r == 0 ? 0x40000000u : 0) | (wide >> 32 ? 0x20000000u : 0) |
            ((~(a ^ b) & (a ^ r)) >> 31 << 28);
    return r;
}

// The sixteen data-processing operations: result, and whether it is written.
template <unsigned OP, bool S>
[[gnu::always_inline]] inline std::uint32_t alu(Arm7& c, std::uint32_t a, std::uint32_t b, bool sc,
                                                bool setFlags) {
    std::uint32_t r = 0, f = 0;
    const std::uint32_t cin = c.flagC();
    constexpr bool logical = OP <= 1 || OP == 8 || OP == 9 || OP >= 12;
    switch (OP) {
    case 0x0:
    case 0x8: r = a & b; break;  // AND, TST
    case 0x1:
    case 0x9: r = a ^ b; break;  // EOR, TEQ
    case 0x2:
    case 0xA: r = addFlags(a, ~b, 1, f); break;  // SUB, CMP
    case 0x3: r = addFlags(b, ~a, 1, f); break;  // RSB
    case 0x4:
    case 0xB: r = addFlags(a, b, 0, f); break;     // ADD, CMN
    case 0x5: r = addFlags(a, b, cin, f); break;   // ADC
    case 0x6: r = addFlags(a, ~b, cin, f); break;  // SBC
    case 0x7: r = addFlags(b, ~a, cin, f); break;  // RSC
    case 0xC: r = a | b; break;                    // ORR
    case 0xD: r = b; break;                        // MOV
    case 0xE: r = a & ~b; break;                   // BIC
    case 0xF: r = ~b; break;                       // MVN
    }
    if (S && setFlags) {
        if (logical)
            c.s_.cpsr = (c.s_.cpsr & 0x1FFFFFFF) | (r & 0x80000000) | (r == 0 ? 0x40000000u : 0) |
                        (sc ? 0x20000000u : 0);
        else c.s_.cpsr = (c.s_.cpsr & 0x0FFFFFFF) | f;
    }
    return r;
}

constexpr bool isTest(unsigned op) {
    return op >= 8 && op <= 11;
}

// Data processing, Rd not PC.
template <unsigned OP, bool S, unsigned K>
[[gnu::always_inline]] inline void dataProcessing(Arm7& c, std::uint32_t insn) {
    bool sc = c.flagC();
    const std::uint32_t b = operand2<K>(c, insn, sc);
    const unsigned rn = (insn >> 16) & 15;
    const std::uint32_t a = K == 2 ? regShiftRead(c, rn) : c.s_.r[rn];
    if constexpr (K == 2) c.internal(1);
    const std::uint32_t r = alu<OP, S>(c, a, b, sc, true);
    if constexpr (!isTest(OP)) c.s_.r[(insn >> 12) & 15] = r;
}

// Data processing with Rd = PC: a jump, and with S the CPSR from the SPSR.
// The comparisons with Rd = PC (the old TSTP-class forms) write no PC: in a
// mode with an SPSR they restore the CPSR from it, in USR and SYS they set
// the flags.
template <unsigned OP, bool S, unsigned K>
[[gnu::always_inline]] inline void dataProcessingPc(Arm7& c, std::uint32_t insn) {
    bool sc = c.flagC();
    const std::uint32_t b = operand2<K>(c, insn, sc);
    const unsigned rn = (insn >> 16) & 15;
    const std::uint32_t a = K == 2 ? regShiftRead(c, rn) : c.s_.r[rn];
    if constexpr (K == 2) c.internal(1);
    const bool hasSpsr = c.hasSpsr();
    const std::uint32_t r = alu<OP, S>(c, a, b, sc, !(S && hasSpsr));
    if (S && hasSpsr) c.restoreCpsr();
    if constexpr (!isTest(OP)) {
        c.jump(r);
    } else if (S && hasSpsr) {
        c.resume(c.pc_ + 4);  // the state may have changed: PC is the next instruction
    }
}

// ---- multiplies ----

template <bool A, bool S>
[[gnu::always_inline]] inline void multiply(Arm7& c, std::uint32_t insn) {
    const std::uint32_t rs = c.s_.r[(insn >> 8) & 15];
    c.internal(Arm7::multiplierCycles(rs, false) + A);
    std::uint32_t r = c.s_.r[insn & 15] * rs;
    if (A) r += c.s_.r[(insn >> 12) & 15];
    c.s_.r[(insn >> 16) & 15] = r;
    if (S) c.setNZ(r);
}

template <bool Signed, bool A, bool S>
[[gnu::always_inline]] inline void multiplyLong(Arm7& c, std::uint32_t insn) {
    const std::uint32_t m = c.s_.r[insn & 15], s = c.s_.r[(insn >> 8) & 15];
    const unsigned lo = (insn >> 12) & 15, hi = (insn >> 16) & 15;
    c.internal(Arm7::multiplierCycles(s, !Signed) + 1 + A);
    std::uint64_t r =
        Signed ? static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(m)) *
                                            static_cast<std::int32_t>(s))
               : std::uint64_t{m} * s;
    if (A) r += (std::uint64_t{c.s_.r[hi]} << 32) | c.s_.r[lo];
    c.s_.r[lo] = static_cast<std::uint32_t>(r);
    c.s_.r[hi] = static_cast<std::uint32_t>(r >> 32);
    if (S)
        c.s_.cpsr = (c.s_.cpsr & 0x3FFFFFFF) | (static_cast<std::uint32_t>(r >> 32) & 0x80000000) |
                    (r == 0 ? 0x40000000u : 0);
}

// ---- loads and stores ----

// Writes a loaded value to Rd; PC jumps (ARMv4T: no change of state).
inline void loaded(Arm7& c, unsigned rd, std::uint32_t v) {
    if (rd == 15) c.jump(v & ~3u);
    else c.s_.r[rd] = v;
}

// LDR, STR, LDRB, STRB. I: register offset; P pre-indexed; U up; B byte; W
// writeback; L load. Post-indexed always writes back (the T forms are the
// same without an MMU).
template <bool I, bool P, bool U, bool B, bool W, bool L>
[[gnu::always_inline]] inline void singleTransfer(Arm7& c, std::uint32_t insn) {
    const unsigned rn = (insn >> 16) & 15, rd = (insn >> 12) & 15;
    std::uint32_t offset;
    if (I) {
        if ((insn & 0xFF0) == 0) {
            offset = c.s_.r[insn & 15];
        } else {
            bool carry = c.flagC();
            offset = shiftImm(c.s_.r[insn & 15], (insn >> 5) & 3, (insn >> 7) & 31, carry);
        }
    } else {
        offset = insn & 0xFFF;
    }
    const std::uint32_t base = c.s_.r[rn];
    const std::uint32_t moved = U ? base + offset : base - offset;
    const std::uint32_t addr = P ? moved : base;
    const bool writeBack = !P || W;
    if (L) {
        std::uint32_t v;
        const bool ok = B ? c.read8(addr, v) : c.read32(addr & ~3u, v);
        c.internal(1);
        // Base-updated abort model: the base is written back, Rd is not.
        if (writeBack) c.s_.r[rn] = moved;
        if (!ok) return;
        if (!B) v = ror(v, (addr & 3) * 8);
        loaded(c, rd, v);
    } else {
        const std::uint32_t v = c.s_.r[rd] + (rd == 15 ? 4 : 0);  // a stored PC is + 12
        c.fetchAfterStore();
        if (B) c.write8(addr, v & 0xFF);
        else c.write32(addr & ~3u, v);
        if (writeBack) c.s_.r[rn] = moved;
    }
    if (writeBack && rn == 15) c.jump(c.s_.r[15]);
}

// LDRH, STRH, LDRSB, LDRSH. SH: 1 H, 2 SB, 3 SH. Imm: the split 8-bit offset.
template <bool P, bool U, bool Imm, bool W, bool L, unsigned SH>
[[gnu::always_inline]] inline void halfTransfer(Arm7& c, std::uint32_t insn) {
    const unsigned rn = (insn >> 16) & 15, rd = (insn >> 12) & 15;
    const std::uint32_t offset = Imm ? ((insn >> 4) & 0xF0) | (insn & 0xF) : c.s_.r[insn & 15];
    const std::uint32_t base = c.s_.r[rn];
    const std::uint32_t moved = U ? base + offset : base - offset;
    const std::uint32_t addr = P ? moved : base;
    const bool writeBack = !P || W;
    if (L) {
        std::uint32_t v;
        bool ok;
        if (SH == 1) {
            ok = c.read16(addr & ~1u, v);
            if (ok && (addr & 1)) v = ror(v, 8);  // the ARM7TDMI rotates an odd halfword
        } else if (SH == 2 || (addr & 1)) {
            ok = c.read8(addr, v);  // LDRSB, and an odd LDRSH: the byte, sign-extended
            v = signExtend8(v);
        } else {
            ok = c.read16(addr, v);
            v = signExtend16(v);
        }
        c.internal(1);
        if (writeBack) c.s_.r[rn] = moved;
        if (!ok) return;
        loaded(c, rd, v);
    } else {
        const std::uint32_t v = c.s_.r[rd] + (rd == 15 ? 4 : 0);
        c.fetchAfterStore();
        c.write16(addr & ~1u, v & 0xFFFF);
        if (writeBack) c.s_.r[rn] = moved;
    }
    if (writeBack && rn == 15) c.jump(c.s_.r[15]);
}

// LDM and STM. An empty list moves R15 alone and the base by 0x40. STM with
// the base in the list stores the old base when it is the first register,
// the written-back one otherwise. LDM with the base in the list leaves the
// loaded value. S: with PC in an LDM, CPSR = SPSR; otherwise the USR bank.
void blockTransfer(Arm7& c, std::uint32_t insn) {
    const bool P = insn >> 24 & 1, U = insn >> 23 & 1, S = insn >> 22 & 1, W = insn >> 21 & 1,
               L = insn >> 20 & 1;
    const unsigned rn = (insn >> 16) & 15;
    std::uint32_t list = insn & 0xFFFF;
    const bool empty = list == 0;
    if (empty) list = 0x8000;
    const unsigned count = empty ? 16 : static_cast<unsigned>(__builtin_popcount(list));
    const std::uint32_t base = c.s_.r[rn];
    const std::uint32_t lowest = U ? base + (P ? 4 : 0) : base - 4 * count + (P ? 0 : 4);
    const std::uint32_t moved = U ? base + 4 * count : base - 4 * count;
    const bool userBank = S && !(L && (list & 0x8000));
    const std::uint32_t mode = c.s_.cpsr & 0x1F;
    if (userBank && mode != kModeUsr && mode != kModeSys) c.setCpsr((c.s_.cpsr & ~0x1Fu) | kModeUsr);
    std::uint32_t addr = lowest & ~3u;
    bool first = true;
    if (L) {
        std::uint32_t pcValue = 0;
        bool pcLoaded = false;
        for (unsigned r = 0; r < 16; ++r) {
            if (!(list >> r & 1)) continue;
            std::uint32_t v;
            const bool ok = c.read32(addr, v);
            c.dataSeq_ = true;
            if (ok) {
                if (r == 15) {
                    pcValue = v;
                    pcLoaded = true;
                } else if (!(c.exit_ & Arm7::kFault)) {
                    c.s_.r[r] = v;  // after an abort nothing more is written
                }
            }
            addr += 4;
        }
        c.dataSeq_ = false;
        c.internal(1);
        if (userBank && mode != kModeUsr && mode != kModeSys) c.setCpsr((c.s_.cpsr & ~0x1Fu) | mode);
        const bool aborted = c.exit_ & Arm7::kFault;
        if (W && (aborted || !(list >> rn & 1))) c.s_.r[rn] = moved;
        if (aborted || !pcLoaded) return;
        if (S) {
            c.restoreCpsr();
            c.jump(pcValue & ((c.s_.cpsr & kCpsrT) ? ~1u : ~3u));
        } else {
            c.jump(pcValue & ~3u);
        }
    } else {
        c.fetchAfterStore();
        for (unsigned r = 0; r < 16; ++r) {
            if (!(list >> r & 1)) continue;
            std::uint32_t v = c.s_.r[r];
            if (r == 15) v += 4;  // + 12
            else if (r == rn && !first && W && !userBank) v = moved;
            if (!(c.exit_ & Arm7::kFault)) c.write32(addr, v);
            c.dataSeq_ = true;
            first = false;
            addr += 4;
        }
        c.dataSeq_ = false;
        if (userBank && mode != kModeUsr && mode != kModeSys) c.setCpsr((c.s_.cpsr & ~0x1Fu) | mode);
        if (W) c.s_.r[rn] = moved;
    }
}

[[gnu::always_inline]] inline void swap(Arm7& c, std::uint32_t insn) {
    const bool B = insn >> 22 & 1;
    const unsigned rn = (insn >> 16) & 15, rd = (insn >> 12) & 15, rm = insn & 15;
    const std::uint32_t addr = c.s_.r[rn], stored = c.s_.r[rm];
    std::uint32_t v;
    c.internal(1);
    if (B) {
        if (!c.read8(addr, v) || !c.write8(addr, stored & 0xFF)) return;
    } else {
        if (!c.read32(addr & ~3u, v) || !c.write32(addr & ~3u, stored)) return;
        v = ror(v, (addr & 3) * 8);
    }
    loaded(c, rd, v);
}

// ---- status registers, branches, the rest ----

[[gnu::always_inline]] inline void mrs(Arm7& c, std::uint32_t insn) {
    const unsigned rd = (insn >> 12) & 15;
    const std::uint32_t v = insn >> 22 & 1 ? c.spsr() : c.s_.cpsr;
    if (rd != 15) c.s_.r[rd] = v;
}

[[gnu::always_inline]] inline void msr(Arm7& c, std::uint32_t insn) {
    std::uint32_t v;
    if (insn >> 25 & 1) v = ror(insn & 0xFF, (insn >> 7) & 0x1E);
    else v = c.s_.r[insn & 15];
    std::uint32_t mask = 0;
    if (insn >> 16 & 1) mask |= 0x000000FF;
    if (insn >> 17 & 1) mask |= 0x0000FF00;
    if (insn >> 18 & 1) mask |= 0x00FF0000;
    if (insn >> 19 & 1) mask |= 0xFF000000;
    if (insn >> 22 & 1) {
        c.setSpsr((c.spsr() & ~mask) | (v & mask));
        return;
    }
    if (!c.privileged()) mask &= 0xFF000000;  // USR writes the flags alone
    c.setCpsr((c.s_.cpsr & ~mask) | (v & mask));
    // The mode or state may have changed: go on at the next instruction.
    c.resume(c.pc_ + 4);
}

[[gnu::always_inline]] inline void branch(Arm7& c, std::uint32_t insn) {
    const std::uint32_t offset = static_cast<std::uint32_t>(static_cast<std::int32_t>(insn << 8) >> 6);
    if (insn >> 24 & 1) c.s_.r[14] = c.pc_ + 4;
    c.jump(c.s_.r[15] + offset);
}

[[gnu::always_inline]] inline void bx(Arm7& c, std::uint32_t insn) {
    const std::uint32_t to = c.s_.r[insn & 15];
    c.s_.cpsr = (to & 1) ? c.s_.cpsr | kCpsrT : c.s_.cpsr & ~kCpsrT;
    c.jump(to & ~1u);
}

// ---- decoding ----

// What decodeArm gives: kinds of instruction, each a case of runArm's switch.
enum : std::uint16_t {
    kDp = 1,         // 256: ((op * 2 + S) * 4 + operand kind) * 2 + (Rd is PC)
    kSingle = 257,   // 64: I P U B W L
    kHalf = 321,     // 3 x 32 (H, SB, SH): P U I W L
    kMul = 417,      // 4: A S
    kMulLong = 421,  // 8: signed A S
    kSwap = 429,
    kMrs,
    kMsr,
    kBranch,
    kBx,
    kSwi,
    kUndefined,
    kCondNever,
    kBlock,
};

template <unsigned I>
[[gnu::always_inline]] inline void dpRun(Arm7& c, std::uint32_t insn) {
    constexpr unsigned pc = I & 1, kind = (I >> 1) & 3, s = (I >> 3) & 1, op = I >> 4;
    if constexpr (pc != 0) dataProcessingPc<op, s != 0, kind>(c, insn);
    else dataProcessing<op, s != 0, kind>(c, insn);
}
template <unsigned I>
[[gnu::always_inline]] inline void singleRun(Arm7& c, std::uint32_t insn) {
    singleTransfer<(I >> 5 & 1) != 0, (I >> 4 & 1) != 0, (I >> 3 & 1) != 0, (I >> 2 & 1) != 0,
                   (I >> 1 & 1) != 0, (I & 1) != 0>(c, insn);
}
template <unsigned I>
[[gnu::always_inline]] inline void halfRun(Arm7& c, std::uint32_t insn) {
    constexpr unsigned v = I % 32, sh = I / 32 + 1;
    halfTransfer<(v >> 4 & 1) != 0, (v >> 3 & 1) != 0, (v >> 2 & 1) != 0, (v >> 1 & 1) != 0, (v & 1) != 0,
                 sh>(c, insn);
}
template <unsigned I>
[[gnu::always_inline]] inline void mulLongRun(Arm7& c, std::uint32_t insn) {
    multiplyLong<(I >> 2 & 1) != 0, (I >> 1 & 1) != 0, (I & 1) != 0>(c, insn);
}

}  // namespace

std::uint16_t Arm7::decodeArm(std::uint32_t insn, std::uint8_t& flags) {
    flags = 0;
    const unsigned cond = insn >> 28;
    if (cond == 0xF) return kCondNever;  // never executed on the ARM7TDMI
    const unsigned rd = (insn >> 12) & 15;
    switch ((insn >> 25) & 7) {
    case 0:
    case 1: {
        const bool imm = insn >> 25 & 1;
        if (!imm && (insn & 0x90) == 0x90) {
            // Multiplies, swaps and halfword transfers.
            const unsigned sh = (insn >> 5) & 3;
            if (sh == 0) {
                if ((insn & 0x0FC000F0) == 0x00000090) {
                    if (((insn >> 16) & 15) == 15) break;  // Rd = PC: left undefined
                    const bool a = insn >> 21 & 1, s = insn >> 20 & 1;
                    return static_cast<std::uint16_t>(kMul + a * 2 + s);
                }
                if ((insn & 0x0F8000F0) == 0x00800090) {
                    const unsigned v = (insn >> 20) & 7;  // signed, accumulate, S
                    return static_cast<std::uint16_t>(kMulLong + v);
                }
                if ((insn & 0x0FB00FF0) == 0x01000090) return kSwap;
                break;  // undefined
            }
            const bool L = insn >> 20 & 1;
            if (!L && sh != 1) break;  // LDRD/STRD: ARMv5, undefined here
            const unsigned v = ((insn >> 24 & 1) << 4) | ((insn >> 23 & 1) << 3) | ((insn >> 22 & 1) << 2) |
                               ((insn >> 21 & 1) << 1) | L;
            if (L && (rd == 15)) flags |= kEnds;
            if (((insn >> 16) & 15) == 15 && (!(insn >> 24 & 1) || (insn >> 21 & 1))) flags |= kEnds;
            return static_cast<std::uint16_t>(kHalf + (sh - 1) * 32 + v);
        }
        const unsigned op = (insn >> 21) & 15;
        const bool s = insn >> 20 & 1;
        if (isTest(op) && !s) {
            // The status register and branch-and-exchange space.
            if ((insn & 0x0FBF0FFF) == 0x010F0000) return kMrs;
            if ((insn & 0x0FB0FFF0) == 0x0120F000 || (insn & 0x0FB0F000) == 0x0320F000) {
                if (!(insn >> 22 & 1)) flags |= kEnds;
                return kMsr;
            }
            if ((insn & 0x0FFFFFF0) == 0x012FFF10) {
                flags |= kEnds;
                return kBx;
            }
            break;  // CLZ, BLX, QADD, BKPT, SMLA...: ARMv5, undefined here
        }
        const unsigned kind = imm ? 0 : (insn >> 4 & 1) ? 2 : (insn & 0xFF0) == 0 ? 3 : 1;
        const bool pc = rd == 15;
        if (pc && (!isTest(op) || s)) flags |= kEnds;
        return static_cast<std::uint16_t>(kDp + ((op * 2 + s) * 4 + kind) * 2 + pc);
    }
    case 2:
    case 3: {
        if ((insn >> 25 & 1) && (insn >> 4 & 1)) break;  // the undefined instruction space
        const unsigned v = ((insn >> 25 & 1) << 5) | ((insn >> 24 & 1) << 4) | ((insn >> 23 & 1) << 3) |
                           ((insn >> 22 & 1) << 2) | ((insn >> 21 & 1) << 1) | (insn >> 20 & 1);
        if ((insn >> 20 & 1) && rd == 15) flags |= kEnds;
        if (((insn >> 16) & 15) == 15 && (!(insn >> 24 & 1) || (insn >> 21 & 1))) flags |= kEnds;
        return static_cast<std::uint16_t>(kSingle + v);
    }
    case 4:
        if ((insn >> 20 & 1) && ((insn & 0x8000) || !(insn & 0xFFFF))) flags |= kEnds;
        if (insn >> 22 & 1) flags |= kEnds;  // a bank or CPSR change
        return kBlock;
    case 5: flags |= kEnds; return kBranch;
    case 7:
        if (insn >> 24 & 1) {
            flags |= kEnds;
            return kSwi;
        }
        break;       // coprocessor: none on this chip
    default: break;  // LDC, STC: coprocessor
    }
    flags |= kEnds;
    return kUndefined;
}

// The executor is threaded: each instruction's code ends in its own jump to
// the next one's, so that the host predicts a loop's next instruction from
// the one before it (one shared jump, as a switch makes, is mispredicted
// at almost every instruction). Labels and the table of their addresses come
// from the same lists of numbers.
// clang-format off
#define ARM7_TENS(M, p) M(p##0) M(p##1) M(p##2) M(p##3) M(p##4) M(p##5) M(p##6) M(p##7) M(p##8) M(p##9)
#define ARM7_UNITS(M) M(0) M(1) M(2) M(3) M(4) M(5) M(6) M(7) M(8) M(9)
#define ARM7_0_99(M) ARM7_UNITS(M) ARM7_TENS(M, 1) ARM7_TENS(M, 2) ARM7_TENS(M, 3) ARM7_TENS(M, 4) \
    ARM7_TENS(M, 5) ARM7_TENS(M, 6) ARM7_TENS(M, 7) ARM7_TENS(M, 8) ARM7_TENS(M, 9)
#define ARM7_0_255(M) ARM7_0_99(M) ARM7_TENS(M, 10) ARM7_TENS(M, 11) ARM7_TENS(M, 12) ARM7_TENS(M, 13) \
    ARM7_TENS(M, 14) ARM7_TENS(M, 15) ARM7_TENS(M, 16) ARM7_TENS(M, 17) ARM7_TENS(M, 18) ARM7_TENS(M, 19) \
    ARM7_TENS(M, 20) ARM7_TENS(M, 21) ARM7_TENS(M, 22) ARM7_TENS(M, 23) ARM7_TENS(M, 24) \
    M(250) M(251) M(252) M(253) M(254) M(255)
#define ARM7_0_63(M) ARM7_UNITS(M) ARM7_TENS(M, 1) ARM7_TENS(M, 2) ARM7_TENS(M, 3) ARM7_TENS(M, 4) \
    ARM7_TENS(M, 5) M(60) M(61) M(62) M(63)
#define ARM7_0_95(M) ARM7_UNITS(M) ARM7_TENS(M, 1) ARM7_TENS(M, 2) ARM7_TENS(M, 3) ARM7_TENS(M, 4) \
    ARM7_TENS(M, 5) ARM7_TENS(M, 6) ARM7_TENS(M, 7) ARM7_TENS(M, 8) M(90) M(91) M(92) M(93) M(94) M(95)
#define ARM7_0_7(M) M(0) M(1) M(2) M(3) M(4) M(5) M(6) M(7)
// clang-format on

// After each instruction: out of the block, or on to the next one.
#define ARM7_NEXT                                                                \
    if (exit_) goto leave;                                                       \
    if (--n == 0) {                                                              \
        pc_ = pc + 4;                                                            \
        return;                                                                  \
    }                                                                            \
    ++op;                                                                        \
    pc += 4;                                                                     \
    s_.r[15] = pc + 8;                                                           \
    pc_ = pc;                                                                    \
    if ((op->flags & watch) && breakAt(pc)) return;                              \
    fetchCycle();                                                                \
    insn = op->insn;                                                             \
    if ((insn >> 28) != 0xE && !conditionPasses(insn >> 28, s_.cpsr)) goto skip; \
    goto* kLabels[op->kind];

#define ARM7_DP_ADDR(i) &&dp_##i,
#define ARM7_SINGLE_ADDR(i) &&single_##i,
#define ARM7_HALF_ADDR(i) &&half_##i,
#define ARM7_LONG_ADDR(i) &&long_##i,
#define ARM7_DP_CODE(i)             \
    dp_##i : dpRun<i>(*this, insn); \
    ARM7_NEXT
#define ARM7_SINGLE_CODE(i)                 \
    single_##i : singleRun<i>(*this, insn); \
    ARM7_NEXT
#define ARM7_HALF_CODE(i)               \
    half_##i : halfRun<i>(*this, insn); \
    ARM7_NEXT
#define ARM7_LONG_CODE(i)                  \
    long_##i : mulLongRun<i>(*this, insn); \
    ARM7_NEXT

void Arm7::runArm(Op* op, unsigned n, bool step) {
    static const void* const kLabels[] = {
        &&undefined,  // not decoded: never run
        ARM7_0_255(ARM7_DP_ADDR) ARM7_0_63(ARM7_SINGLE_ADDR) ARM7_0_95(ARM7_HALF_ADDR) && mul_0,
        &&mul_1,
        &&mul_2,
        &&mul_3,
        ARM7_0_7(ARM7_LONG_ADDR) && swap,
        &&mrs,
        &&msr,
        &&branch,
        &&bx,
        &&swi,
        &&undefined,
        &&skip,
        &&block,
    };
    static_assert(sizeof kLabels / sizeof kLabels[0] == kBlock + 1, "a label for every kind");
    const std::uint8_t watch = step ? 0 : kWatched;
    std::uint32_t pc = pc_;
    std::uint32_t insn;
    s_.r[15] = pc + 8;
    if ((op->flags & watch) && breakAt(pc)) return;
    fetchCycle();
    insn = op->insn;
    if ((insn >> 28) != 0xE && !conditionPasses(insn >> 28, s_.cpsr)) goto skip;
    goto* kLabels[op->kind];

    ARM7_0_255(ARM7_DP_CODE)
    ARM7_0_63(ARM7_SINGLE_CODE)
    ARM7_0_95(ARM7_HALF_CODE)
    ARM7_0_7(ARM7_LONG_CODE)
mul_0:
    multiply<false, false>(*this, insn);
    ARM7_NEXT
mul_1:
    multiply<false, true>(*this, insn);
    ARM7_NEXT
mul_2:
    multiply<true, false>(*this, insn);
    ARM7_NEXT
mul_3:
    multiply<true, true>(*this, insn);
    ARM7_NEXT
swap:
    sim::swap(*this, insn);
    ARM7_NEXT
mrs:
    sim::mrs(*this, insn);
    ARM7_NEXT
msr:
    sim::msr(*this, insn);
    ARM7_NEXT
branch:
    sim::branch(*this, insn);
    ARM7_NEXT
bx:
    sim::bx(*this, insn);
    ARM7_NEXT
swi:
    Arm7::swi();
    ARM7_NEXT
block:
    blockTransfer(*this, insn);
    ARM7_NEXT
undefined:
    Arm7::undefined();
    ARM7_NEXT
skip:
    ARM7_NEXT
leave:
    // A jump within ARM code goes on to the next block here.
    if (exit_ == kJump && !step && !(s_.cpsr & kCpsrT)) {
        pc = s_.r[15] &= ~3u;
        op = again(pc, n);
        if (!op) op = enterBlock(pc, false, n);
        if (!op) return;  // exec says why
        exit_ = 0;
        s_.r[15] = pc + 8;
        pc_ = pc;
        if ((op->flags & watch) && breakAt(pc)) return;
        fetchCycle();
        insn = op->insn;
        if ((insn >> 28) != 0xE && !conditionPasses(insn >> 28, s_.cpsr)) goto skip;
        goto* kLabels[op->kind];
    }
    if (!(exit_ & (kJump | kFault))) pc_ = pc + 4;
}

#undef ARM7_TENS
#undef ARM7_UNITS
#undef ARM7_0_99
#undef ARM7_0_255
#undef ARM7_0_63
#undef ARM7_0_95
#undef ARM7_0_7
#undef ARM7_NEXT
#undef ARM7_DP_ADDR
#undef ARM7_SINGLE_ADDR
#undef ARM7_HALF_ADDR
#undef ARM7_LONG_ADDR
#undef ARM7_DP_CODE
#undef ARM7_SINGLE_CODE
#undef ARM7_HALF_CODE
#undef ARM7_LONG_CODE

}  // namespace sim
