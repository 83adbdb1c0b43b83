// The Thumb instruction set of ARMv4T as the ARM7TDMI executes it: the decoder and each instruction's semantics.
#include <cstdint>

#include "core/arm7tdmi.h"
#include "core/arm7bits.h"

namespace sim {

namespace {

using arm7bits::ror;
using arm7bits::signExtend16;
using arm7bits::signExtend8;

// Replaces N, Z and C and leaves V as it was: the mask 0x1FFFFFFF clears bits 31 to 29 only, since
// shifts do not touch the overflow flag.
inline void setNZC(Arm7& c, std::uint32_t r, bool carry) {
    c.s_.cpsr =
        (c.s_.cpsr & 0x1FFFFFFF) | (r & 0x80000000) | (r == 0 ? 0x40000000u : 0) | (carry ? 0x20000000u : 0);
}

// Adds in 64 bits so that bit 32 is the carry out, and rewrites all four flags. V is set when a
// and b have the same sign and the result has the other: 0x7FFFFFFF + 1 gives 0x80000000 with N
// and V set and C clear.
inline std::uint32_t add(Arm7& c, std::uint32_t a, std::uint32_t b, std::uint32_t cin) {
    const std::uint64_t wide = std::uint64_t{a} + b + cin;
    const std::uint32_t r = static_cast<std::uint32_t>(wide);
    c.s_.cpsr = (c.s_.cpsr & 0x0FFFFFFF) | (r & 0x80000000) | (r == 0 ? 0x40000000u : 0) |
                (wide >> 32 ? 0x20000000u : 0) | ((~(a ^ b) & (a ^ r)) >> 31 << 28);
    return r;
}
// Subtracts as a + ~b + 1, so C means "no borrow": 5 - 5 carries out of bit 31 and sets C and Z,
// while 3 - 5 gives 0xFFFFFFFE with C clear.
inline std::uint32_t sub(Arm7& c, std::uint32_t a, std::uint32_t b) {
    return add(c, a, ~b, 1);
}

// The register shifts of the ALU format (amount from a register's byte).
std::uint32_t shiftBy(Arm7& c, unsigned type, std::uint32_t v, unsigned amt) {
    // An amount of 0 keeps the value and the old carry, yet N and Z are still set from the value
    // at the end.
    bool carry = c.flagC();
    if (amt != 0) {
        switch (type) {
        case 0:
            // The last bit shifted out becomes the carry. Amounts of 32 and more are handled apart
            // because C++ leaves such shifts of a 32-bit value undefined: at 32 the carry is bit
            // 0, beyond that both carry and result are 0.
            carry = amt < 32 ? (v >> (32 - amt) & 1) : amt == 32 ? (v & 1) : false;
            v = amt < 32 ? v << amt : 0;
            break;
        case 1:
            carry = amt < 32 ? (v >> (amt - 1) & 1) : amt == 32 ? (v >> 31) : false;
            v = amt < 32 ? v >> amt : 0;
            break;
        case 2:
            // From 32 up, each result bit and the carry are copies of the sign bit.
            if (amt < 32) {
                carry = v >> (amt - 1) & 1;
                v = static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> amt);
            } else {
                carry = v >> 31;
                v = carry ? 0xFFFFFFFF : 0;
            }
            break;
        default:
            // The carry depends on the amount modulo 32: 33 takes bit 0, as 1 does. A nonzero
            // multiple of 32 leaves the value alone but still copies bit 31 to the carry.
            if (amt & 31) {
                carry = v >> ((amt & 31) - 1) & 1;
                v = ror(v, amt);
            } else {
                carry = v >> 31;
            }
            break;
        }
    }
    setNZC(c, v, carry);
    return v;
}

// Gives a reference to the low register whose 3-bit number starts at bit `at`. Writing through it
// changes the register at once, so callers copy the operands they still need.
inline std::uint32_t& lo(Arm7& c, std::uint32_t insn, unsigned at) {
    return c.s_.r[(insn >> at) & 7];
}

// Format 1: shift by an immediate.
[[gnu::always_inline]] inline void shiftImm(Arm7& c, std::uint32_t insn) {
    // Type 3 does not get here: decodeThumb gives that encoding to addSub.
    const unsigned type = (insn >> 11) & 3, amt = (insn >> 6) & 31;
    std::uint32_t v = lo(c, insn, 3);
    bool carry = c.flagC();
    if (type == 0) {
        // LSL #0 is a plain move that keeps C; the test also avoids a shift by 32 in the carry.
        if (amt) {
            carry = v >> (32 - amt) & 1;
            v <<= amt;
        }
    } else if (type == 1) {
        // An encoded amount of 0 means LSR #32: the result is 0 and the carry is bit 31.
        carry = amt ? (v >> (amt - 1) & 1) : v >> 31;
        v = amt ? v >> amt : 0;
    } else {
        // ASR also reads 0 as 32. The value is then shifted by 31, which fills it with the sign
        // just as 32 would and stays defined in C++.
        const unsigned n = amt ? amt : 32;
        carry = v >> (n - 1) & 1;
        v = static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> (n == 32 ? 31 : n));
    }
    lo(c, insn, 0) = v;
    setNZC(c, v, carry);
}

// Format 2: add and subtract, register or 3-bit immediate.
[[gnu::always_inline]] inline void addSub(Arm7& c, std::uint32_t insn) {
    const std::uint32_t a = lo(c, insn, 3);
    // Bit 10 decides whether bits 6 to 8 are the operand itself, 0 to 7, or the number of a
    // register.
    const std::uint32_t b = insn >> 10 & 1 ? (insn >> 6) & 7 : lo(c, insn, 6);
    lo(c, insn, 0) = insn >> 9 & 1 ? sub(c, a, b) : add(c, a, b, 0);
}

// Format 3: MOV, CMP, ADD, SUB with an 8-bit immediate.
[[gnu::always_inline]] inline void immediate(Arm7& c, std::uint32_t insn) {
    std::uint32_t& d = lo(c, insn, 8);
    const std::uint32_t imm = insn & 0xFF;
    switch ((insn >> 11) & 3) {
    case 0:
        d = imm;
        c.setNZ(imm);
        break;
    // CMP is a subtraction kept for its flags alone; the result is dropped.
    case 1: sub(c, d, imm); break;
    case 2: d = add(c, d, imm, 0); break;
    default: d = sub(c, d, imm); break;
    }
}

// Format 4: the ALU operations.
[[gnu::always_inline]] inline void aluOp(Arm7& c, std::uint32_t insn) {
    std::uint32_t& d = lo(c, insn, 0);
    // A copy, not a reference, so that when Rd and Rs are the same register the old value is still
    // there after d changes.
    const std::uint32_t s = lo(c, insn, 3);
    switch ((insn >> 6) & 15) {
    case 0x0:
        d &= s;
        c.setNZ(d);
        break;
    case 0x1:
        d ^= s;
        c.setNZ(d);
        break;
    case 0x2:
        // A shift by a register takes one internal cycle more, even when the amount turns out to
        // be 0.
        c.internal(1);
        d = shiftBy(c, 0, d, s & 0xFF);
        break;
    case 0x3:
        c.internal(1);
        d = shiftBy(c, 1, d, s & 0xFF);
        break;
    case 0x4:
        c.internal(1);
        d = shiftBy(c, 2, d, s & 0xFF);
        break;
    case 0x5: d = add(c, d, s, c.flagC()); break;
    // SBC: d + ~s + C is d - s - 1 when C is clear. With d = 5, s = 3 and C clear this gives 1,
    // with C set because nothing was borrowed.
    case 0x6: d = add(c, d, ~s, c.flagC()); break;
    case 0x7:
        c.internal(1);
        d = shiftBy(c, 3, d, s & 0xFF);
        break;
    case 0x8: c.setNZ(d & s); break;
    case 0x9: d = sub(c, 0, s); break;
    case 0xA: sub(c, d, s); break;
    case 0xB: add(c, d, s, 0); break;
    case 0xC:
        d |= s;
        c.setNZ(d);
        break;
    case 0xD:
        // Counted before the product overwrites d, as the time depends on the multiplier's old
        // value.
        c.internal(Arm7::multiplierCycles(d, false));  // MULS Rd, Rs, Rd: Rd is the multiplier
        d *= s;
        c.setNZ(d);
        break;
    case 0xE:
        d &= ~s;
        c.setNZ(d);
        break;
    default:
        d = ~s;
        c.setNZ(d);
        break;
    }
}

// Format 5: ADD, CMP, MOV on the high registers, and BX. PC reads as the
// instruction's address + 4; a write to it jumps, staying in Thumb state.
[[gnu::always_inline]] inline void hiOp(Arm7& c, std::uint32_t insn) {
    // The high bit of Rd sits apart, in bit 7, and is moved down to bit 3; Rs has its four bits
    // together. 0x4487 gives rd = 7 | 8 = 15 and rs = 0, an ADD to PC.
    const unsigned rd = (insn & 7) | ((insn >> 4) & 8), rs = (insn >> 3) & 15;
    const std::uint32_t v = c.s_.r[rs];
    switch ((insn >> 8) & 3) {
    case 0: {
        const std::uint32_t r = c.s_.r[rd] + v;
        if (rd == 15) c.jump(r & ~1u);
        else c.s_.r[rd] = r;
        break;
    }
    // The only one of the four that sets condition flags; ADD and MOV on this path leave them
    // alone.
    case 1: sub(c, c.s_.r[rd], v); break;
    case 2:
        if (rd == 15) c.jump(v & ~1u);
        else c.s_.r[rd] = v;
        break;
    default:
        // T is cleared before the jump, so that the code at `leave` in runThumb sees ARM state and
        // returns instead of looking for another Thumb block.
        if (!(v & 1)) c.s_.cpsr &= ~kCpsrT;
        c.jump(v & ~1u);
        break;
    }
}

// Format 6: LDR from PC + imm (the PC word-aligned).
[[gnu::always_inline]] inline void ldrPc(Arm7& c, std::uint32_t insn) {
    std::uint32_t v;
    c.internal(1);
    // At address 0x102 the PC reads as 0x106 and is aligned down to 0x104, so an offset field of 1
    // loads from 0x108. When the read fails, Rd keeps its value.
    if (c.read32(((c.s_.r[15]) & ~3u) + (insn & 0xFF) * 4, v)) lo(c, insn, 8) = v;
}

// The loads and stores of formats 7-10, as the ARM7TDMI does them.
inline void loadWord(Arm7& c, std::uint32_t& d, std::uint32_t addr) {
    std::uint32_t v;
    // An unaligned load reads the aligned word and rotates the addressed byte to the bottom:
    // 0x44332211 read through an address ending in 1 becomes 0x11443322.
    if (c.read32(addr & ~3u, v)) d = ror(v, (addr & 3) * 8);
}
inline void loadHalf(Arm7& c, std::uint32_t& d, std::uint32_t addr) {
    std::uint32_t v;
    // At an odd address the halfword is rotated as a 32-bit value: 0x0000BBAA becomes 0xAA0000BB.
    if (c.read16(addr & ~1u, v)) d = (addr & 1) ? ror(v, 8) : v;
}
inline void loadSignedHalf(Arm7& c, std::uint32_t& d, std::uint32_t addr) {
    std::uint32_t v;
    // An odd address loads just the byte there and extends its sign, so 0x80 becomes 0xFFFFFF80;
    // no rotation takes place.
    if (addr & 1) {
        if (c.read8(addr, v)) d = signExtend8(v);
    } else if (c.read16(addr, v)) {
        d = signExtend16(v);
    }
}

// Format 7 and 8: register offset.
[[gnu::always_inline]] inline void transferReg(Arm7& c, std::uint32_t insn) {
    const std::uint32_t addr = lo(c, insn, 3) + lo(c, insn, 6);
    std::uint32_t& d = lo(c, insn, 0);
    std::uint32_t v;
    // Operations 0 to 2 are the stores. The loads from 3 up take an internal cycle instead.
    if (((insn >> 9) & 7) < 3) c.fetchAfterStore();
    else c.internal(1);
    switch ((insn >> 9) & 7) {
    case 0: c.write32(addr & ~3u, d); break;           // STR
    case 1: c.write16(addr & ~1u, d & 0xFFFF); break;  // STRH
    case 2: c.write8(addr, d & 0xFF); break;           // STRB
    case 3:                                            // LDRSB
        if (c.read8(addr, v)) d = signExtend8(v);
        break;
    case 4: loadWord(c, d, addr); break;  // LDR
    case 5: loadHalf(c, d, addr); break;  // LDRH
    case 6:                               // LDRB
        if (c.read8(addr, v)) d = v;
        break;
    default: loadSignedHalf(c, d, addr); break;  // LDRSH
    }
}

// Format 9: word and byte with a 5-bit immediate.
[[gnu::always_inline]] inline void transferImm(Arm7& c, std::uint32_t insn) {
    const bool byte = insn >> 12 & 1, load = insn >> 11 & 1;
    const std::uint32_t off = (insn >> 6) & 31;
    // The offset counts units of the transfer size: a field of 31 means 31 bytes for a byte access
    // and 124 for a word.
    const std::uint32_t addr = lo(c, insn, 3) + (byte ? off : off * 4);
    std::uint32_t& d = lo(c, insn, 0);
    std::uint32_t v;
    if (load) c.internal(1);
    else c.fetchAfterStore();
    if (byte) {
        if (load) {
            if (c.read8(addr, v)) d = v;
        } else {
            c.write8(addr, d & 0xFF);
        }
    } else if (load) {
        loadWord(c, d, addr);
    } else {
        c.write32(addr & ~3u, d);
    }
}

// Format 10: halfword with a 5-bit immediate.
[[gnu::always_inline]] inline void transferHalf(Arm7& c, std::uint32_t insn) {
    const std::uint32_t addr = lo(c, insn, 3) + ((insn >> 6) & 31) * 2;
    std::uint32_t& d = lo(c, insn, 0);
    if (insn >> 11 & 1) {
        c.internal(1);
        loadHalf(c, d, addr);
    } else {
        c.fetchAfterStore();
        c.write16(addr & ~1u, d & 0xFFFF);
    }
}

// Format 11: SP-relative.
[[gnu::always_inline]] inline void transferSp(Arm7& c, std::uint32_t insn) {
    // The offset is unsigned, 0 to 1020 bytes. SP may be unaligned: a load then rotates as
    // loadWord does, and a store drops the low two bits.
    const std::uint32_t addr = c.s_.r[13] + (insn & 0xFF) * 4;
    std::uint32_t& d = lo(c, insn, 8);
    if (insn >> 11 & 1) {
        c.internal(1);
        loadWord(c, d, addr);
    } else {
        c.fetchAfterStore();
        c.write32(addr & ~3u, d);
    }
}

// Format 12: ADD Rd, PC or SP, #imm.
[[gnu::always_inline]] inline void addAddress(Arm7& c, std::uint32_t insn) {
    // Only the PC is aligned down to a word; SP is used as it stands. No flags change.
    const std::uint32_t base = insn >> 11 & 1 ? c.s_.r[13] : c.s_.r[15] & ~3u;
    lo(c, insn, 8) = base + (insn & 0xFF) * 4;
}

// Format 13: ADD SP, #±imm.
[[gnu::always_inline]] inline void addSp(Arm7& c, std::uint32_t insn) {
    // Bit 7 is a sign and the low seven bits a magnitude in words, not two's complement: 0xFF
    // subtracts 508.
    const std::uint32_t off = (insn & 0x7F) * 4;
    c.s_.r[13] = insn & 0x80 ? c.s_.r[13] - off : c.s_.r[13] + off;
}

// Stores the registers of `list` (bit 15: PC, stored as the address + 6, as
// the ARM7TDMI's empty list does) upwards from addr.
void storeList(Arm7& c, std::uint32_t addr, std::uint32_t list, unsigned base, std::uint32_t moved) {
    // Tells whether the register at hand is the lowest in the list, which decides the value stored
    // for the base.
    bool first = true;
    c.fetchAfterStore();
    for (unsigned r = 0; r < 16; ++r) {
        if (!(list >> r & 1)) continue;
        std::uint32_t v = c.s_.r[r];
        // r15 already holds the instruction's address + 4, so 2 more makes the + 6. A base that is
        // not first goes out as `moved`: STMIA r1!, {r0, r1} with r1 = 0x1000 stores 0x1008 for
        // r1. PUSH passes 13, which its list cannot contain.
        if (r == 15) v += 2;
        else if (r == base && !first) v = moved;
        // After a fault the remaining registers are passed over without a write, though the loop
        // runs to its end.
        if (!(c.exit_ & Arm7::kFault)) c.write32(addr, v);
        // The accesses after the first are timed as sequential. The flag has to be cleared after
        // the loop, or the next separate access would be timed as sequential too.
        c.dataSeq_ = true;
        first = false;
        addr += 4;
    }
    c.dataSeq_ = false;
}

// Loads them; returns whether PC was loaded (into pc).
bool loadList(Arm7& c, std::uint32_t addr, std::uint32_t list, std::uint32_t& pc) {
    bool pcLoaded = false;
    for (unsigned r = 0; r < 16; ++r) {
        if (!(list >> r & 1)) continue;
        std::uint32_t v;
        // Unlike the stores, the reads go on after a fault, but no more registers are changed.
        // Those loaded before it keep their new values, and `pc` is written only if PC itself was
        // loaded.
        const bool ok = c.read32(addr, v);
        c.dataSeq_ = true;
        if (ok && !(c.exit_ & Arm7::kFault)) {
            if (r == 15) {
                pc = v;
                pcLoaded = true;
            } else {
                c.s_.r[r] = v;
            }
        }
        addr += 4;
    }
    c.dataSeq_ = false;
    c.internal(1);
    return pcLoaded;
}

// Format 14: PUSH and POP (ARMv4T's POP {PC} stays in Thumb state). An
// empty list moves PC alone and SP by 0x40.
[[gnu::always_inline]] inline void pushPop(Arm7& c, std::uint32_t insn) {
    const bool load = insn >> 11 & 1;
    std::uint32_t list = insn & 0xFF;
    // Bit 8 adds LR to a PUSH and PC to a POP.
    if (insn >> 8 & 1) list |= load ? 0x8000 : 0x4000;
    const bool empty = list == 0;
    if (empty) list = 0x8000;
    // PUSH {r0, r1, lr} has list 0x4003, three registers and so 12 bytes: SP goes from 0x1000 to
    // 0xFF4, and r0 is stored at the lowest address.
    const std::uint32_t bytes = empty ? 0x40 : 4 * static_cast<std::uint32_t>(__builtin_popcount(list));
    const std::uint32_t sp = c.s_.r[13];
    if (load) {
        std::uint32_t pc = 0;
        const bool pcLoaded = loadList(c, sp & ~3u, list, pc);
        // SP moves even when a load faulted; the jump is made only without a fault.
        c.s_.r[13] = sp + bytes;
        if (pcLoaded && !(c.exit_ & Arm7::kFault)) c.jump(pc & ~1u);
    } else {
        storeList(c, (sp - bytes) & ~3u, list, 13, sp - bytes);
        c.s_.r[13] = sp - bytes;
    }
}

// Format 15: LDMIA and STMIA with writeback. A loaded base keeps the loaded
// value; a stored base not first in the list is the written-back one.
[[gnu::always_inline]] inline void multiple(Arm7& c, std::uint32_t insn) {
    const unsigned rb = (insn >> 8) & 7;
    std::uint32_t list = insn & 0xFF;
    const bool empty = list == 0;
    if (empty) list = 0x8000;
    const std::uint32_t base = c.s_.r[rb];
    // Worked out before any load, since the list may overwrite the base. Three registers from
    // 0x1000 give 0x100C, an empty list 0x1040.
    const std::uint32_t moved =
        base + (empty ? 0x40 : 4 * static_cast<std::uint32_t>(__builtin_popcount(list)));
    if (insn >> 11 & 1) {
        std::uint32_t pc = 0;
        const bool pcLoaded = loadList(c, base & ~3u, list, pc);
        const bool aborted = c.exit_ & Arm7::kFault;
        // After a fault the written-back address wins even if the base is in the list and was
        // already loaded.
        if (aborted || !(list >> rb & 1)) c.s_.r[rb] = moved;
        if (pcLoaded && !aborted) c.jump(pc & ~1u);
    } else {
        storeList(c, base & ~3u, list, rb, moved);
        // Written only after the stores, so that a base that is first in the list is stored with
        // its old value.
        c.s_.r[rb] = moved;
    }
}

// Format 16: conditional branch.
[[gnu::always_inline]] inline void branchCond(Arm7& c, std::uint32_t insn) {
    if (!conditionPasses((insn >> 8) & 15, c.s_.cpsr)) return;
    // Shifting up by 24 and back by 23 extends the sign of the 8-bit offset and doubles it. 0xFE
    // gives -4, which takes the PC, 4 ahead, back to the branch itself.
    c.jump(c.s_.r[15] + static_cast<std::uint32_t>(static_cast<std::int32_t>(insn << 24) >> 23));
}

// Format 18: unconditional branch.
[[gnu::always_inline]] inline void branchThumb(Arm7& c, std::uint32_t insn) {
    // The same with 11 bits: the offset runs from -2048 to +2046 bytes.
    c.jump(c.s_.r[15] + static_cast<std::uint32_t>(static_cast<std::int32_t>(insn << 21) >> 20));
}

// Format 19: the two halves of BL, each an instruction of its own.
[[gnu::always_inline]] inline void blHigh(Arm7& c, std::uint32_t insn) {
    // LR holds the half-made target between the two halves: the PC plus the signed 11-bit field
    // times 4096.
    c.s_.r[14] = c.s_.r[15] + static_cast<std::uint32_t>(static_cast<std::int32_t>(insn << 21) >> 9);
}
[[gnu::always_inline]] inline void blLow(Arm7& c, std::uint32_t insn) {
    // The return address is taken before the jump, and LR is replaced only once the target has
    // been read from it. Bit 0 is set so that a later BX LR stays in Thumb state: for a low half
    // at 0x102, LR becomes 0x105.
    const std::uint32_t next = c.pc_ + 2;
    c.jump(c.s_.r[14] + ((insn & 0x7FF) << 1));
    c.s_.r[14] = next | 1;
}

// What decodeThumb gives: kinds of instruction, each a case of runThumb's switch.
enum : std::uint16_t {
    // These numbers index kLabels in runThumb, so the two orders must agree. 0 is no kind of its
    // own; its slot leads to `undefined`.
    kShiftImm = 1,
    kAddSub,
    kImmediate,
    kAlu,
    kHi,
    kLdrPc,
    kTransferReg,
    kTransferImm,
    kTransferHalf,
    kTransferSp,
    kAddAddress,
    kAddSp,
    kPushPop,
    kMultiple,
    kBranchCond,
    kSwi,
    kUndefined,
    kBranch,
    kBlHigh,
    kBlLow,
};

}  // namespace

// Sorts by the top three bits, then by finer fields. kEnds marks what may leave the straight run
// of code. Each `break` out of the outer switch reaches the end, where the instruction becomes
// kUndefined, which also ends the run.
std::uint16_t Arm7::decodeThumb(std::uint32_t insn, std::uint8_t& flags) {
    flags = 0;
    switch (insn >> 13) {
    case 0: return (insn >> 11 & 3) == 3 ? kAddSub : kShiftImm;
    case 1: return kImmediate;
    case 2:
        if ((insn >> 10) == 0x10) return kAlu;
        if ((insn >> 10) == 0x11) {
            const unsigned op = (insn >> 8) & 3;
            if (op == 3) {
                if (insn & 0x80) break;  // BLX: ARMv5
                flags |= kEnds;
                return kHi;
            }
            // CMP, op 1, writes no register, so it does not end the run even with PC as its first
            // operand.
            if (op != 1 && (insn & 7) == 7 && (insn & 0x80)) flags |= kEnds;  // Rd = PC
            return kHi;
        }
        if ((insn >> 11) == 0x09) return kLdrPc;
        return kTransferReg;
    case 3: return kTransferImm;
    case 4: return insn >> 12 & 1 ? kTransferSp : kTransferHalf;
    case 5:
        if (!(insn >> 12 & 1)) return kAddAddress;
        if ((insn & 0xFF00) == 0xB000) return kAddSp;
        // The mask leaves out bits 11 and 8, load and the extra register, so 0xB4, 0xB5, 0xBC and
        // 0xBD in the top byte all match.
        if ((insn & 0xF600) == 0xB400) {
            if ((insn & 0x0900) == 0x0900 || (insn & 0x09FF) == 0x0800) flags |= kEnds;  // pop {pc}, or empty
            return kPushPop;
        }
        break;  // BKPT and the rest: ARMv5 or undefined
    case 6:
        if (!(insn >> 12 & 1)) {
            if ((insn & 0x08FF) == 0x0800) flags |= kEnds;  // ldmia with an empty list loads PC
            return kMultiple;
        }
        if (((insn >> 8) & 15) == 15) {
            flags |= kEnds;
            return kSwi;
        }
        if (((insn >> 8) & 15) == 14) break;
        // A conditional branch ends the run whether or not it is taken.
        flags |= kEnds;
        return kBranchCond;
    default:
        switch ((insn >> 11) & 3) {
        case 0: flags |= kEnds; return kBranch;
        case 1: break;  // BLX suffix: ARMv5
        // The first half of BL only writes LR, so the run goes on to the second.
        case 2: return kBlHigh;
        default: flags |= kEnds; return kBlLow;
        }
        break;
    }
    flags |= kEnds;
    return kUndefined;
}

// Threaded as runArm is: each instruction jumps to the next one's code.
#define ARM7_NEXT                                   \
    if (exit_) goto leave;                          \
    if (--n == 0) {                                 \
        pc_ = pc + 2;                               \
        return;                                     \
    }                                               \
    ++op;                                           \
    pc += 2;                                        \
    s_.r[15] = pc + 4;                              \
    pc_ = pc;                                       \
    if ((op->flags & watch) && breakAt(pc)) return; \
    fetchCycle();                                   \
    insn = op->insn;                                \
    goto* kLabels[op->kind];
// `call` is a statement, not an expression.
#define ARM7_CODE(label, call)                     \
    label:                                         \
    call; /* NOLINT(bugprone-macro-parentheses) */ \
    ARM7_NEXT

// Runs `n` decoded instructions from `op`. Each handler ends in ARM7_NEXT, which leaves when exit_
// is set, returns with pc_ on the next instruction when the count is used up, and otherwise
// fetches and jumps to the next handler. With `step`, watched instructions do not stop it and a
// jump is not followed.
void Arm7::runThumb(Op* op, unsigned n, bool step) {
    static const void* const kLabels[] = {
        &&undefined, &&shift,  &&addsub, &&imm,       &&alu,     &&hi,     &&ldrpc,
        &&reg,       &&immoff, &&half,   &&sp,        &&address, &&addsp,  &&pushpop,
        &&multiple,  &&bcond,  &&swi,    &&undefined, &&b,       &&blhigh, &&bllow,
    };
    // This checks the number of labels only; a wrong order would compile and run the wrong
    // handler.
    static_assert(sizeof kLabels / sizeof kLabels[0] == kBlLow + 1, "a label for every kind");
    const std::uint8_t watch = step ? 0 : kWatched;
    std::uint32_t pc = pc_;
    std::uint32_t insn;
    s_.r[15] = pc + 4;
    // The break is tested before the fetch is charged, so an instruction that has not run costs no
    // time.
    if ((op->flags & watch) && breakAt(pc)) return;
    fetchCycle();
    insn = op->insn;
    goto* kLabels[op->kind];

    ARM7_CODE(shift, shiftImm(*this, insn))
    ARM7_CODE(addsub, addSub(*this, insn))
    ARM7_CODE(imm, immediate(*this, insn))
    ARM7_CODE(alu, aluOp(*this, insn))
    ARM7_CODE(hi, hiOp(*this, insn))
    ARM7_CODE(ldrpc, ldrPc(*this, insn))
    ARM7_CODE(reg, transferReg(*this, insn))
    ARM7_CODE(immoff, transferImm(*this, insn))
    ARM7_CODE(half, transferHalf(*this, insn))
    ARM7_CODE(sp, transferSp(*this, insn))
    ARM7_CODE(address, addAddress(*this, insn))
    ARM7_CODE(addsp, addSp(*this, insn))
    ARM7_CODE(pushpop, pushPop(*this, insn))
    ARM7_CODE(multiple, sim::multiple(*this, insn))
    ARM7_CODE(bcond, branchCond(*this, insn))
    ARM7_CODE(swi, Arm7::swi())
    ARM7_CODE(b, branchThumb(*this, insn))
    ARM7_CODE(blhigh, blHigh(*this, insn))
    ARM7_CODE(bllow, blLow(*this, insn))
    ARM7_CODE(undefined, Arm7::undefined())
leave:
    // A jump within Thumb code goes on to the next block here.
    if (exit_ == kJump && !step && (s_.cpsr & kCpsrT)) {
        // The jump left its target in r15. Bit 0 is dropped from both r15 and the local pc, which
        // must agree from here on.
        pc = s_.r[15] &= ~1u;
        // again is asked first and enterBlock only if it has nothing to give. The handlers count
        // down from `n` as it stands after this.
        op = again(pc, n);
        if (!op) op = enterBlock(pc, true, n);
        if (!op) return;  // exec says why
        // Must be cleared before the next handler runs, or its ARM7_NEXT would leave after a
        // single instruction.
        exit_ = 0;
        s_.r[15] = pc + 4;
        pc_ = pc;
        if ((op->flags & watch) && breakAt(pc)) return;
        fetchCycle();
        insn = op->insn;
        goto* kLabels[op->kind];
    }
    // With neither a jump nor a fault the instruction was completed, so pc_ moves past it. In the
    // other cases pc_ is left as it is.
    if (!(exit_ & (kJump | kFault))) pc_ = pc + 2;
}

#undef ARM7_NEXT
#undef ARM7_CODE

}  // namespace sim
