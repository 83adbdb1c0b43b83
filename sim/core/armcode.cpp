// ARM and Thumb instructions judged from the code alone: conditions, operands, loop shapes.
#include "core/armcode.h"

#include <algorithm>

namespace sim {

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

std::uint32_t armShifted(std::uint32_t value, unsigned type, unsigned amount, bool carry) {
    switch (type) {
    case 0: return amount ? value << amount : value;
    case 1: return amount ? value >> amount : 0;
    case 2:
        return amount ? static_cast<std::uint32_t>(static_cast<std::int32_t>(value) >> amount)
                      : static_cast<std::uint32_t>(static_cast<std::int32_t>(value) >> 31);
    default:
        return amount ? (value >> amount) | (value << (32 - amount))
                      : (static_cast<std::uint32_t>(carry) << 31) | (value >> 1);
    }
}

bool armSpinsOnly(const std::uint32_t* words, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t insn = words[i];
        if ((insn >> 28) == 0xF) return false;
        switch (insn >> 25 & 7) {
        case 0:
        case 1: {
            if ((insn & 0x0E000090) == 0x00000090 && (insn & 0x02000000) == 0) {
                if ((insn & 0x60) == 0) {
                    // Multiplies are plain arithmetic; SWP stores.
                    if ((insn & 0x0F800FF0) == 0x01000090) return false;
                    continue;
                }
                if (!(insn >> 20 & 1)) return false;         // STRH
                if ((insn >> 12 & 0xF) == 15) return false;  // load into PC
                continue;
            }
            unsigned op = insn >> 21 & 0xF;
            bool s = insn >> 20 & 1;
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
            if (!(insn >> 20 & 1)) return false;                  // STR
            if ((insn >> 12 & 0xF) == 15) return false;
            continue;
        case 4:
            if (!(insn >> 20 & 1)) return false;  // STM
            if (insn & 0x8000) return false;      // LDM with PC
            if (insn & 0x00400000) return false;  // user bank
            continue;
        case 5: continue;       // B, BL
        default: return false;  // coprocessor, SWI
        }
    }
    return true;
}

bool thumbSpinsOnly(const std::uint16_t* code, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned h = code[i];
        switch (h >> 12) {
        case 0x5:  // register-offset loads and stores
            if ((h & 0x0E00) == 0x0000 || (h & 0x0E00) == 0x0400 || (h & 0x0E00) == 0x0200)
                return false;  // str, strb, strh
            continue;
        case 0x6:
        case 0x7:
        case 0x8:
        case 0x9:  // immediate-offset loads and stores
            if (!(h & 0x0800)) return false;
            continue;
        case 0xB:
            if ((h & 0x0F00) == 0x0000) continue;      // add sp, #imm
            if ((h & 0x0600) != 0x0400) return false;  // undefined on ARMv4T
            if (!(h & 0x0800)) return false;           // push
            if (h & 0x0100) return false;              // pop into pc
            continue;
        case 0xC:
            if (!(h & 0x0800)) return false;  // stmia
            continue;
        case 0xD:
            if ((h & 0x0F00) >= 0x0E00) return false;  // undefined, SWI
            continue;
        case 0xE:
            if (h & 0x0800) return false;  // undefined on ARMv4T
            continue;
        default:
            // Shifts, arithmetic, hi-register moves, bx, pc-relative
            // loads, the two halves of bl.
            continue;
        }
    }
    return true;
}

namespace {

// The one register a counting loop changes, or -1.
int countingRegister(const std::uint32_t before[17], const std::uint32_t now[17]) {
    int k = -1;
    for (int r = 0; r < 16; ++r) {
        if (before[r] == now[r]) continue;
        if (k >= 0 || r >= 13) return -1;  // sp, lr and pc stay put
        k = r;
    }
    if (before[16] != now[16]) return -1;  // flags too: the same path
    return k;
}

// What a flag-setting instruction compares the counter with, and how far
// the counter has moved when it runs.
struct CountTest {
    std::uint32_t offset, against;
};
constexpr std::size_t kMaxTests = 64;

CountingLoop countAhead(int k, const CountTest* tests, std::size_t n, std::uint32_t offset,
                        const std::uint32_t before[17], const std::uint32_t now[17]);

}  // namespace

CountingLoop armCountingLoop(const std::uint32_t* words, std::size_t count, const std::uint32_t before[17],
                             const std::uint32_t now[17]) {
    CountingLoop none;
    const int k = countingRegister(before, now);
    if (k < 0) return none;
    using Test = CountTest;
    Test tests[kMaxTests];
    std::size_t n = 0;
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t insn = words[i];
        if ((insn >> 28) == 0xF) return none;
        if ((insn & 0x0F000000) == 0x0A000000) continue;  // b<cond> (not bl)
        if ((insn & 0x0FFFFFF0) == 0x012FFF10) continue;  // bx<cond>: a way out
        if (insn == 0xE1A00000) continue;                 // nop
        if ((insn & 0x0E000000) != 0x02000000 || (insn >> 28) != 0xE) return none;
        const unsigned op = insn >> 21 & 0xF, rn = insn >> 16 & 0xF, rd = insn >> 12 & 0xF;
        const bool s = insn >> 20 & 1;
        const std::uint32_t imm8 = insn & 0xFF, rot = 2 * (insn >> 8 & 0xF);
        const std::uint32_t imm = rot ? (imm8 >> rot) | (imm8 << (32 - rot)) : imm8;
        if (rn != static_cast<unsigned>(k) || n == kMaxTests) return none;
        switch (op) {
        case 0xA: tests[n++] = {offset, imm}; break;       // cmp
        case 0xB: tests[n++] = {offset, 0u - imm}; break;  // cmn
        case 0x2:                                          // sub(s)
            if (rd != rn) return none;
            if (s) tests[n++] = {offset, imm};
            offset -= imm;
            break;
        case 0x4:  // add(s)
            if (rd != rn) return none;
            if (s) tests[n++] = {offset, 0u - imm};
            offset += imm;
            break;
        default: return none;
        }
    }
    return countAhead(k, tests, n, offset, before, now);
}

CountingLoop thumbCountingLoop(const std::uint16_t* code, std::size_t count, const std::uint32_t before[17],
                               const std::uint32_t now[17]) {
    CountingLoop none;
    const int k = countingRegister(before, now);
    if (k < 0 || k > 7) return none;  // Thumb's immediate forms reach r0-r7
    CountTest tests[kMaxTests];
    std::size_t n = 0;
    std::uint32_t offset = 0;
    const unsigned r = static_cast<unsigned>(k);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned h = code[i];
        if ((h & 0xF000) == 0xD000 && (h & 0x0E00) != 0x0E00) continue;  // b<cond>
        if ((h & 0xF800) == 0xE000) continue;                            // b
        if ((h & 0xFF87) == 0x4700) continue;                            // bx: a way out
        if (h == 0x46C0) continue;                                       // nop (mov r8, r8)
        if (n == kMaxTests) return none;
        std::uint32_t imm;
        bool add;
        if ((h & 0xE000) == 0x2000) {  // mov/cmp/add/sub rd, #imm8
            if ((h >> 8 & 7) != r) return none;
            imm = h & 0xFF;
            switch (h >> 11 & 3) {
            case 1: tests[n++] = {offset, imm}; continue;  // cmp
            case 2: add = true; break;
            case 3: add = false; break;
            default: return none;  // mov
            }
        } else if ((h & 0xFC00) == 0x1C00) {  // add/sub rd, rs, #imm3
            if ((h & 7) != r || (h >> 3 & 7) != r) return none;
            imm = h >> 6 & 7;
            add = !(h & 0x0200);
        } else {
            return none;
        }
        tests[n++] = {offset, add ? 0u - imm : imm};
        offset += add ? imm : 0u - imm;
    }
    return countAhead(k, tests, n, offset, before, now);
}

namespace {

CountingLoop countAhead(int k, const CountTest* tests, std::size_t n, std::uint32_t offset,
                        const std::uint32_t before[17], const std::uint32_t now[17]) {
    CountingLoop none;
    const std::uint32_t step = now[k] - before[k];
    const std::int64_t d = static_cast<std::int32_t>(step);
    if (step != offset || n == 0 || d == 0 || d > 0x10000 || d < -0x10000) return none;
    // x - t for the counter value x: Z, N, C and V stay the same between
    // these values of x (Z holds at x = t alone).
    std::uint64_t ahead = ~std::uint64_t{0};
    for (std::size_t j = 0; j < n; ++j) {
        const std::uint64_t x = static_cast<std::uint32_t>(before[k] + tests[j].offset);
        const std::uint32_t t = tests[j].against;
        const std::uint64_t edges[] = {0, t, static_cast<std::uint32_t>(t + 1), 0x80000000u,
                                       static_cast<std::uint32_t>(0x80000000u + t)};
        std::uint64_t steps;
        if (d > 0) {
            std::uint64_t up = std::uint64_t{1} << 32;
            for (std::uint64_t e : edges)
                if (e > x && e < up) up = e;
            steps = (up - 1 - x) / static_cast<std::uint64_t>(d);
        } else {
            std::uint64_t down = 0;
            for (std::uint64_t e : edges)
                if (e <= x && e > down) down = e;
            steps = (x - down) / static_cast<std::uint64_t>(-d);
        }
        ahead = std::min(ahead, steps);
    }
    // `ahead` counts from the iteration seen, which is one behind; one more
    // is left to run for real before anything could change.
    return {static_cast<unsigned>(k), step, ahead >= 1 ? ahead - 1 : 0};
}

}  // namespace

}  // namespace sim
