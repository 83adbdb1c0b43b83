// The core's cycle count, instruction class by instruction class, against
// the ARM7TDMI technical reference's S, N and I counts: first with every
// memory cycle lasting one MCLK, then with each cycle as long as the
// board's memory makes it (16-bit SDRAM, ROM, internal SRAM), the figure
// of each access asked of MemTiming.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/arm7tdmi.h"
#include "core/cpu.h"
#include "devices/bus.h"
#include "devices/cachemem.h"
#include "devices/memtiming.h"
#include "devices/sysregs.h"
#include "support/guest_asm.h"

namespace sim {
namespace {

// What the start-up code writes, BWSCON to MRSRB7, refresh off: a refresh
// would add its wait to whichever instruction meets it.
constexpr std::uint32_t kMemconf[kMemconRegs] = {
    0x01000000, 0x00000400, 0x00007FFC, 0x00000000, 0x00007FFC, 0x00000000, 0x00000000,
    0x00018000, 0x00000000, 0x0006041B, 0x00000016, 0x00000020, 0x00000000,
};
constexpr std::uint32_t kSvc = 0xD3, kSvcThumb = 0xF3;

// Where the instruction runs and where its data lies.
struct Memory {
    const char* name;
    bool timed;  // false: no MemTiming, every memory cycle one MCLK
    std::uint32_t code, data;
};

void PrintTo(const Memory& m, std::ostream* os) {
    *os << m.name;
}

const Memory kMemories[] = {
    {"every memory cycle one", false, 0x0C000100, 0x0C001000},
    {"SDRAM 16 bits wide", true, 0x0C000100, 0x0C001000},
    {"internal SRAM code, SDRAM data", true, 0x10000100, 0x0C001000},
    {"ROM code, internal SRAM data", true, 0x00001000, 0x10001000},
};

// A value as the row gives it: absolute, or an offset from the memory's
// code or data.
enum Base : std::uint8_t { kAbs, kAtCode, kAtData };
struct Val {
    std::uint32_t v;
    Base base = kAbs;
};
Val code(std::uint32_t off) {
    return {off, kAtCode};
}
Val data(std::uint32_t off) {
    return {off, kAtData};
}

struct Reg {
    int r;  // 0-15, 16 CPSR, 17 SPSR
    Val v;
};
struct Word {
    std::uint32_t off;  // from the data
    Val v;
};
// One data cycle, in the order the instruction makes them.
struct Access {
    Val addr;
    unsigned size;
    bool write, seq;
};
Access readN(Val a, unsigned size = 4) {
    return {a, size, false, false};
}
Access readS(Val a) {
    return {a, 4, false, true};
}
Access writeN(Val a, unsigned size = 4) {
    return {a, size, true, false};
}
Access writeS(Val a) {
    return {a, 4, true, true};
}

// One instruction class: the assembler's text, the registers and flags it
// starts with, the formula's S, N and I counts, and the cycles behind
// them: its own fetch (N after a store), its data cycles, the refill where
// the PC goes (bit 0 of `to`: in Thumb state) or at the exception's vector.
struct Row {
    const char* text;
    std::vector<Reg> in;
    std::uint32_t flags;  // NZCV
    unsigned s, n, i;
    std::vector<Access> data = {};
    bool store = false;
    Val to = {0};  // 0: no refill
    std::uint32_t vector = 0;
    std::vector<Word> mem = {};
    unsigned halves = 1;  // Thumb: the instruction's halfwords (BL's two run as two)
};

constexpr std::uint32_t Z = 4;  // the Z flag in NZCV

const std::vector<Row> kArm = {
    // Data processing: 1S; a register-specified shift +1I; writing the PC
    // +1S +1N, the refill at the new PC in the state the CPSR has then.
    {"add r0, r1, r2", {}, 0, 1, 0, 0},
    {"adds r0, r1, r2, lsl #3", {}, 0, 1, 0, 0},
    {"add r0, r1, r2, lsl r3", {{3, {2}}}, 0, 1, 0, 1},
    {"cmp r0, r1", {}, 0, 1, 0, 0},
    {"mov pc, r1", {{1, code(0x40)}}, 0, 2, 1, 0, {}, false, code(0x40)},
    {"add pc, r1, r2, lsl r3", {{1, code(0x40)}, {3, {1}}}, 0, 2, 1, 1, {}, false, code(0x40)},
    {"movs pc, lr", {{14, code(0x40)}, {17, {kSvc}}}, 0, 2, 1, 0, {}, false, code(0x40)},
    {"movs pc, lr: SPSR in Thumb state, the refill in halfwords",
     {{14, code(0x40)}, {17, {kSvcThumb}}},
     0,
     2,
     1,
     0,
     {},
     false,
     code(0x41)},
    {"mrs r0, cpsr", {}, 0, 1, 0, 0},
    {"msr cpsr_c, r0", {{0, {0xDF}}}, 0, 1, 0, 0},
    // LDR: 1S + 1N + 1I, +1S +1N loading the PC; the data cycle as wide as
    // the load.
    {"ldr r0, [r1]", {{1, data(0)}}, 0, 1, 1, 1, {readN(data(0))}},
    {"ldrb r0, [r1, #1]", {{1, data(0)}}, 0, 1, 1, 1, {readN(data(1), 1)}},
    {"ldrh r0, [r1, #2]", {{1, data(0)}}, 0, 1, 1, 1, {readN(data(2), 2)}},
    {"ldrsb r0, [r1, #3]", {{1, data(0)}}, 0, 1, 1, 1, {readN(data(3), 1)}},
    {"ldr r0, [r1, r2, lsl #2]!", {{1, data(0)}, {2, {1}}}, 0, 1, 1, 1, {readN(data(4))}},
    {"ldr pc, [r1]", {{1, data(0)}}, 0, 2, 2, 1, {readN(data(0))}, false, code(0x40), 0, {{0, code(0x40)}}},
    // STR: 2N, its own fetch non-sequential.
    {"str r0, [r1]", {{1, data(0)}}, 0, 0, 2, 0, {writeN(data(0))}, true},
    {"strb r0, [r1, #1]", {{1, data(0)}}, 0, 0, 2, 0, {writeN(data(1), 1)}, true},
    {"strh r0, [r1, #2]", {{1, data(0)}}, 0, 0, 2, 0, {writeN(data(2), 2)}, true},
    // LDM: nS + 1N + 1I, +1S +1N with the PC; STM: (n-1)S + 2N.
    {"ldmia r1, {r0}", {{1, data(0)}}, 0, 1, 1, 1, {readN(data(0))}},
    {"ldmia r1, {r0, r2, r3}", {{1, data(0)}}, 0, 3, 1, 1, {readN(data(0)), readS(data(4)), readS(data(8))}},
    {"ldmia r1!, {r0, pc}",
     {{1, data(0)}},
     0,
     3,
     2,
     1,
     {readN(data(0)), readS(data(4))},
     false,
     code(0x40),
     0,
     {{4, code(0x40)}}},
    {"ldmia r1, {r0, pc}^: an exception's return to Thumb state, the refill in halfwords",
     {{1, data(0)}, {17, {kSvcThumb}}},
     0,
     3,
     2,
     1,
     {readN(data(0)), readS(data(4))},
     false,
     code(0x41),
     0,
     {{4, code(0x40)}}},
    {"stmia r1, {r0}", {{1, data(0)}}, 0, 0, 2, 0, {writeN(data(0))}, true},
    {"stmia r1, {r0, r2, r3}",
     {{1, data(0)}},
     0,
     2,
     2,
     0,
     {writeN(data(0)), writeS(data(4)), writeS(data(8))},
     true},
    {"stmdb r1!, {r0, r2-r4, lr}",
     {{1, data(0x20)}},
     0,
     4,
     2,
     0,
     {writeN(data(0x0C)), writeS(data(0x10)), writeS(data(0x14)), writeS(data(0x18)), writeS(data(0x1C))},
     true},
    // SWP: 1S + 2N + 1I, the read and the write both non-sequential.
    {"swp r0, r2, [r1]", {{1, data(0)}}, 0, 1, 2, 1, {readN(data(0)), writeN(data(0))}},
    {"swpb r0, r2, [r1]", {{1, data(0)}}, 0, 1, 2, 1, {readN(data(0), 1), writeN(data(0), 1)}},
    // B, BL, BX: 2S + 1N; BX to Thumb refills in halfwords.
    {"b .+0x40", {}, 0, 2, 1, 0, {}, false, code(0x40)},
    {"bl .+0x40", {}, 0, 2, 1, 0, {}, false, code(0x40)},
    {"bx r1", {{1, code(0x40)}}, 0, 2, 1, 0, {}, false, code(0x40)},
    {"bx r1", {{1, code(0x41)}}, 0, 2, 1, 0, {}, false, code(0x41)},
    // A condition that fails: 1S, whatever the instruction (a store's
    // fetch stays sequential).
    {"addeq r0, r1, r2, lsl r3", {}, 0, 1, 0, 0},
    {"ldrne r0, [r1]", {{1, data(0)}}, Z, 1, 0, 0},
    {"strne r0, [r1]", {{1, data(0)}}, Z, 1, 0, 0},
    {"ldmne r1, {r0, pc}", {{1, data(0)}}, Z, 1, 0, 0},
    {"stmne r1, {r0, r2}", {{1, data(0)}}, Z, 1, 0, 0},
    {"bne .+0x40", {}, Z, 1, 0, 0},
    {"movne pc, r1", {{1, code(0x40)}}, Z, 1, 0, 0},
    {"bxne r1", {{1, code(0x41)}}, Z, 1, 0, 0},
    {"mulne r0, r1, r2", {{2, {0x12345678}}}, Z, 1, 0, 0},
    {"swine 0", {}, Z, 1, 0, 0},
    // SWI: 2S + 1N; an undefined instruction (a coprocessor's, the chip
    // having none) 2S + 1N + 1I; the refill at the vector in ROM.
    {"swi 0", {}, 0, 2, 1, 0, {}, false, {0}, 0x08},
    {".word 0xE7F000F0: the undefined instruction space", {}, 0, 2, 1, 1, {}, false, {0}, 0x04},
    {"mrc p15, 0, r0, c1, c0, 0: no coprocessor answers", {}, 0, 2, 1, 1, {}, false, {0}, 0x04},
};

const std::vector<Row> kThumb = {
    {"adds r0, r1, r2", {}, 0, 1, 0, 0},
    {"lsls r0, r1", {{1, {3}}}, 0, 1, 0, 1},
    {"add r0, pc, #8", {}, 0, 1, 0, 0},
    {"mov pc, r1", {{1, code(0x40)}}, 0, 2, 1, 0, {}, false, code(0x41)},
    {"add pc, r1", {{1, {0x3C}}}, 0, 2, 1, 0, {}, false, code(0x41)},
    {"mov r8, pc", {}, 0, 1, 0, 0},
    {"ldr r0, [r1, #4]", {{1, data(0)}}, 0, 1, 1, 1, {readN(data(4))}},
    {"ldrh r0, [r1, #2]", {{1, data(0)}}, 0, 1, 1, 1, {readN(data(2), 2)}},
    {"ldrsb r0, [r1, r2]", {{1, data(0)}, {2, {3}}}, 0, 1, 1, 1, {readN(data(3), 1)}},
    {"ldr r0, [pc, #4]: the literal read where the code is", {}, 0, 1, 1, 1, {readN(code(8))}},
    {"ldr r0, [sp, #8]", {{13, data(0)}}, 0, 1, 1, 1, {readN(data(8))}},
    {"str r0, [r1]", {{1, data(0)}}, 0, 0, 2, 0, {writeN(data(0))}, true},
    {"strb r0, [r1, #3]", {{1, data(0)}}, 0, 0, 2, 0, {writeN(data(3), 1)}, true},
    {"push {r4, lr}", {{13, data(0x20)}}, 0, 1, 2, 0, {writeN(data(0x18)), writeS(data(0x1C))}, true},
    {"pop {r4, pc}",
     {{13, data(0)}},
     0,
     3,
     2,
     1,
     {readN(data(0)), readS(data(4))},
     false,
     code(0x41),
     0,
     {{4, code(0x40)}}},
    {"ldmia r1!, {r0, r2, r3}", {{1, data(0)}}, 0, 3, 1, 1, {readN(data(0)), readS(data(4)), readS(data(8))}},
    {"stmia r1!, {r0, r2}", {{1, data(0)}}, 0, 1, 2, 0, {writeN(data(0)), writeS(data(4))}, true},
    {"b .+0x40", {}, 0, 2, 1, 0, {}, false, code(0x41)},
    {"beq .+0x40", {}, Z, 2, 1, 0, {}, false, code(0x41)},
    {"beq .+0x40", {}, 0, 1, 0, 0},
    // BL's halves: 1S for the first, 2S + 1N for the second.
    {"bl .+0x100", {}, 0, 3, 1, 0, {}, false, code(0x101), 0, {}, 2},
    {"bx r1", {{1, code(0x41)}}, 0, 2, 1, 0, {}, false, code(0x41)},
    {"bx r1: to ARM state, the refill in words", {{1, code(0x40)}}, 0, 2, 1, 0, {}, false, code(0x40)},
    {"swi 1", {}, 0, 2, 1, 0, {}, false, {0}, 0x08},
    {".hword 0xDE00: a conditional branch on 1110, undefined", {}, 0, 2, 1, 1, {}, false, {0}, 0x04},
};

// The assembler's text of a row: up to a colon that starts its note.
std::string source(const Row& r) {
    const std::string t = r.text;
    return t.substr(0, t.find(": "));
}

class CoreCycles : public ::testing::TestWithParam<Memory>, public CpuClient {
protected:
    bool onBlock(std::uint32_t, std::uint32_t) override { return false; }
    bool onWatch(std::uint32_t) override { return false; }

    Bus bus;
    SysRegs sys;
    CacheMemory cache{sys};
    MemTiming timing{sys, cache};
    Cpu cpu{bus, *this};
    const Memory& m = GetParam();

    CoreCycles() {
        bus.attach(cache, kCacheBase, kCacheWindow);
        sys.reset();
        for (unsigned i = 0; i < kMemconRegs; ++i) sys.write(kBwscon + 4 * i, kMemconf[i], 4);
        sys.write(kSyscfg, 0, 4);  // cache and write buffer off: 8 KB of SRAM
        if (m.timed) cpu.setTiming(&timing);
    }

    std::uint32_t at(const Val& v) const {
        return v.v + (v.base == kAtCode ? m.code : v.base == kAtData ? m.data : 0);
    }
    // One memory cycle as long as the memory makes it.
    unsigned cost(std::uint32_t addr, unsigned size, bool seq, bool write) {
        return m.timed ? timing.busCycles(addr, size, seq, write) : 1;
    }
    unsigned refill(std::uint32_t to, bool thumb) {
        const unsigned size = thumb ? 2 : 4;
        return cost(to, size, false, false) + cost(to + size, size, true, false);
    }

    // The rows' instructions, assembled in one go and cut into rows.
    std::vector<std::vector<std::uint8_t>> assembleRows(const std::vector<Row>& rows, bool thumb) {
        std::string src = thumb ? ".thumb\n" : "";
        for (const Row& r : rows) src += source(r) + "\n";
        const std::vector<std::uint8_t> bytes = gasm::assembleBytes(0, src);
        std::vector<std::vector<std::uint8_t>> out;
        std::size_t off = 0;
        for (const Row& r : rows) {
            const std::size_t n = thumb ? 2 * r.halves : 4;
            if (off + n > bytes.size()) break;
            out.emplace_back(bytes.begin() + static_cast<long>(off),
                             bytes.begin() + static_cast<long>(off + n));
            off += n;
        }
        EXPECT_EQ(off, bytes.size()) << "the rows' sizes do not add up to the code";
        if (out.size() != rows.size()) ADD_FAILURE() << "fewer instructions than rows";
        return out;
    }

    // Runs the row's instruction (and enters its exception as the board
    // does) and checks its cycles against the formula's.
    void check(const Row& r, const std::vector<std::uint8_t>& insn, bool thumb) {
        SCOPED_TRACE(r.text);
        // The formula's counts are those of the cycles the row lists.
        const unsigned fetches = thumb ? r.halves : 1;
        unsigned s = (r.store ? fetches - 1 : fetches) + (r.to.v || r.to.base ? 1 : 0) + (r.vector ? 1 : 0);
        unsigned n = (r.store ? 1 : 0) + (r.to.v || r.to.base ? 1 : 0) + (r.vector ? 1 : 0);
        for (const Access& a : r.data) (a.seq ? s : n) += 1;
        ASSERT_EQ(s, r.s) << "the row's S cycles";
        ASSERT_EQ(n, r.n) << "the row's N cycles";

        for (std::uint32_t off = 0; off < 0x40; off += 4) {
            const std::uint32_t w = 0x01010101u * off;
            ASSERT_TRUE(bus.writeMemory(m.data + off, &w, 4));
        }
        for (const Word& w : r.mem) {
            const std::uint32_t v = at(w.v);
            ASSERT_TRUE(bus.writeMemory(m.data + w.off, &v, 4));
        }
        ASSERT_TRUE(bus.writeMemory(m.code, insn.data(), insn.size()));
        cpu.invalidate(m.code, insn.size());
        cpu.setReg(16, (r.flags << 28) | (thumb ? kSvcThumb : kSvc));
        for (int i = 0; i < 15; ++i) cpu.setReg(i, 0);
        for (const Reg& g : r.in) cpu.setReg(g.r, at(g.v));
        cpu.setReg(15, m.code);

        const std::uint64_t before = cpu.cycles();
        for (unsigned k = 0; k < fetches; ++k) {
            const CpuStop stop = cpu.step();
            if (stop.kind == CpuStop::Swi) cpu.enterException(kModeSvc, 0x08, stop.pc, false);
            else if (stop.kind == CpuStop::Undefined) cpu.enterException(kModeUnd, 0x04, stop.pc + 4, false);
            else ASSERT_EQ(stop.kind, CpuStop::Stopped);
        }
        const std::uint64_t got = cpu.cycles() - before;

        // Where the instruction left the PC, and in which state.
        const std::uint32_t size = thumb ? 2 : 4;
        if (r.vector) {
            EXPECT_EQ(cpu.reg(15), r.vector);
        } else if (r.to.v || r.to.base) {
            EXPECT_EQ(cpu.reg(15), at(r.to) & ~1u);
            EXPECT_EQ((cpu.reg(16) & kCpsrT) != 0, (at(r.to) & 1) != 0) << "the state after";
        } else {
            EXPECT_EQ(cpu.reg(15), m.code + size * fetches);
        }

        // The cycles: each fetch at the prefetch address, the data cycles,
        // the I cycles, the refill.
        unsigned want = r.i;
        for (unsigned k = 0; k < fetches; ++k) {
            const bool seq = !(r.store && k == fetches - 1);
            want += cost(m.code + size * (k + 2), size, seq, false);
        }
        for (const Access& a : r.data) want += cost(at(a.addr), a.size, a.seq, a.write);
        if (r.vector) want += refill(r.vector, false);
        else if (r.to.v || r.to.base) want += refill(at(r.to) & ~1u, at(r.to) & 1);
        if (!m.timed) {
            EXPECT_EQ(want, r.s + r.n + r.i);
        }
        EXPECT_EQ(got, want) << r.s << "S + " << r.n << "N + " << r.i << "I";
    }

    void checkTable(const std::vector<Row>& rows, bool thumb) {
        const auto code = assembleRows(rows, thumb);
        ASSERT_EQ(code.size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) check(rows[i], code[i], thumb);
    }
};

TEST_P(CoreCycles, ArmInstructionClassesTakeTheirFormulasCycles) {
    checkTable(kArm, false);
}

TEST_P(CoreCycles, ThumbInstructionClassesTakeTheirFormulasCycles) {
    checkTable(kThumb, true);
}

// The multiplier's I cycles by the significant bytes of its operand (Rs;
// Thumb MUL's Rd): m is 1-4, all ones counting as insignificant but for
// the unsigned long forms. The other operand is wide, so that timing it
// instead shows.
TEST_P(CoreCycles, MultiplierTerminatesEarlyByItsOperandsSignificantBytes) {
    struct Form {
        const char* text;
        bool thumb, unsignedLong;
        unsigned extra;  // I cycles beyond m
    };
    const Form forms[] = {
        {"mul r0, r1, r2", false, false, 0},       {"mla r0, r1, r2, r3", false, false, 1},
        {"smull r0, r4, r1, r2", false, false, 1}, {"umull r0, r4, r1, r2", false, true, 1},
        {"smlal r0, r4, r1, r2", false, false, 2}, {"umlal r0, r4, r1, r2", false, true, 2},
        {"muls r2, r1", true, false, 0},
    };
    struct Operand {
        std::uint32_t v;
        unsigned m, mUnsigned;
    };
    const Operand operands[] = {
        {0x00000000, 1, 1}, {0x000000FF, 1, 1}, {0x00000100, 2, 2}, {0x0000FFFF, 2, 2}, {0x00010000, 3, 3},
        {0x00FFFFFF, 3, 3}, {0x01000000, 4, 4}, {0x7FFFFFFF, 4, 4}, {0x80000000, 4, 4}, {0xFFFFFFFF, 1, 4},
        {0xFFFFFF80, 1, 4}, {0xFFFFFE00, 2, 4}, {0xFFFF8000, 2, 4}, {0xFF800000, 3, 4}, {0xFE000000, 4, 4},
    };
    std::vector<Row> arm, thumb;
    for (const Form& f : forms)
        for (const Operand& o : operands)
            (f.thumb ? thumb : arm)
                .push_back(Row{f.text,
                               {{1, {0x12345678}}, {2, {o.v}}},
                               0,
                               1,
                               0,
                               (f.unsignedLong ? o.mUnsigned : o.m) + f.extra});
    const auto armCode = assembleRows(arm, false), thumbCode = assembleRows(thumb, true);
    ASSERT_EQ(armCode.size(), arm.size());
    ASSERT_EQ(thumbCode.size(), thumb.size());
    for (std::size_t i = 0; i < arm.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "multiplier 0x" << std::hex << arm[i].in[1].v.v);
        check(arm[i], armCode[i], false);
    }
    for (std::size_t i = 0; i < thumb.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "multiplier 0x" << std::hex << thumb[i].in[1].v.v);
        check(thumb[i], thumbCode[i], true);
    }
}

// An IRQ or FIQ taken between instructions: 2S + 1N, the first S the fetch
// at the PC no instruction made, then the refill at the vector in ARM
// state, from either state.
TEST_P(CoreCycles, InterruptEntryTakesTwoSAndOneN) {
    struct Entry {
        const char* what;
        bool thumb;
        std::uint32_t mode, vector;
    };
    const Entry entries[] = {
        {"IRQ from ARM state", false, kModeIrq, 0x18},
        {"FIQ from ARM state", false, kModeFiq, 0x1C},
        {"IRQ from Thumb state", true, kModeIrq, 0x18},
    };
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.what);
        cpu.setReg(16, e.thumb ? 0x33 : 0x13);  // SVC, interrupts enabled
        cpu.setReg(15, m.code);
        const std::uint64_t before = cpu.cycles();
        cpu.interruptCycles();
        cpu.enterException(e.mode, e.vector, m.code + 4, e.mode == kModeFiq);
        const unsigned size = e.thumb ? 2 : 4;
        const unsigned want = cost(m.code, size, true, false) + refill(e.vector, false);
        if (!m.timed) {
            EXPECT_EQ(want, 3u);
        }
        EXPECT_EQ(cpu.cycles() - before, want);
        EXPECT_EQ(cpu.reg(15), e.vector);
    }
}

INSTANTIATE_TEST_SUITE_P(Memories, CoreCycles, ::testing::ValuesIn(kMemories),
                         [](const ::testing::TestParamInfo<Memory>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

}  // namespace
}  // namespace sim
