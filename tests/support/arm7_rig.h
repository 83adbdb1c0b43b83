// The ARM7TDMI core on a bus of its own, one instruction at a time: the
// rig of the instruction tables (tests/core_arm7_*_test.cpp).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "core/arm7tdmi.h"
#include "devices/bus.h"

namespace arm7rig {

using sim::CpuStop;

constexpr std::uint32_t kCode = 0x0C000100;  // where the instruction runs
constexpr std::uint32_t kD = 0x0C001000;     // data
constexpr std::uint32_t kBad = 0x40000000;   // nothing there: a data abort in strict mode
constexpr std::uint32_t kSvc = 0xD3, kSvcThumb = 0xF3;

struct Reg {
    int r;  // 0-15, 16 the whole CPSR
    std::uint32_t v;
};
struct Mem {
    std::uint32_t off;  // a word at kD + off
    std::uint32_t v;
};

// One instruction: the registers, flags (NZCV) and words it starts with,
// and what it leaves: the registers named (PC the next instruction unless
// named), the flags, the words, and the stop.
struct Case {
    const char* text;  // as the assembler reads it
    std::uint32_t insn;
    std::vector<Reg> in;
    std::uint32_t flagsIn;
    std::vector<Mem> memIn;
    std::vector<Reg> out;
    std::uint32_t flagsOut;
    std::vector<Mem> memOut = {};
    CpuStop::Kind stop = CpuStop::Stopped;
    std::uint32_t abortAt = 0;  // DataAbort: the address
};

// A failing row names itself by its text.
inline void PrintTo(const Case& c, std::ostream* os) {
    *os << c.text;
}

// The words the data starts with, under every case.
constexpr std::uint32_t kWord0 = 0x11223344, kWord1 = 0x55667788, kWord2 = 0x000080F1;

class Rig : public sim::CpuClient {
public:
    // Where nothing answers the core aborts, as the board's strict mode has
    // it: the tables' aborts go there.
    Rig() { bus.setAbortUnanswered(true); }
    bool onBlock(std::uint32_t, std::uint32_t) override { return false; }
    bool onWatch(std::uint32_t) override { return false; }

    sim::Bus bus;
    sim::Arm7 core{bus, *this};

    void poke(std::uint32_t addr, const void* data, std::size_t n) {
        ASSERT_TRUE(bus.writeMemory(addr, data, n));
        core.invalidate(addr, n);
    }
    std::uint32_t word(std::uint32_t addr) {
        std::uint32_t v = 0;
        EXPECT_TRUE(bus.readMemory(addr, &v, 4));
        return v;
    }

    // Runs the case's instruction once, in SVC mode (ARM or Thumb state).
    void check(const Case& c, bool thumb) {
        SCOPED_TRACE(c.text);
        const std::uint32_t data[3] = {kWord0, kWord1, kWord2};
        poke(kD, data, sizeof data);
        for (const Mem& m : c.memIn) poke(kD + m.off, &m.v, 4);
        if (thumb) {
            const std::uint16_t half = static_cast<std::uint16_t>(c.insn);
            poke(kCode, &half, 2);
        } else {
            poke(kCode, &c.insn, 4);
        }
        core.setCpsr((c.flagsIn << 28) | (thumb ? kSvcThumb : kSvc));
        for (int r = 0; r < 15; ++r) core.setReg(r, 0);
        for (const Reg& r : c.in) {
            if (r.r == 16) core.setCpsr(r.v);
            else core.setReg(r.r, r.v);
        }
        core.setReg(15, kCode);
        std::uint32_t before[16];
        for (int r = 0; r < 16; ++r) before[r] = core.reg(r);
        const CpuStop s = core.step();
        EXPECT_EQ(s.kind, c.stop);
        if (c.stop == CpuStop::DataAbort) EXPECT_EQ(s.address, c.abortAt);
        std::uint32_t want[16];
        std::memcpy(want, before, sizeof want);
        want[15] = c.stop == CpuStop::Stopped || c.stop == CpuStop::Swi ? kCode + (thumb ? 2 : 4) : kCode;
        bool cpsrNamed = false;
        for (const Reg& r : c.out) {
            if (r.r == 16) {
                cpsrNamed = true;
                EXPECT_EQ(core.cpsr(), r.v) << "CPSR";
            } else {
                want[r.r] = r.v;
            }
        }
        for (int r = 0; r < 16; ++r) EXPECT_EQ(core.reg(r), want[r]) << "r" << r;
        if (!cpsrNamed) EXPECT_EQ(core.cpsr() >> 28, c.flagsOut) << "NZCV";
        EXPECT_EQ(s.pc, core.reg(15));
        std::vector<Mem> expect = {{0, kWord0}, {4, kWord1}, {8, kWord2}};
        for (const Mem& m : c.memIn) expect.push_back(m);
        for (const Mem& m : c.memOut) expect.push_back(m);
        for (const Mem& m : expect) {
            // The last word named for an offset is the one that counts.
            std::uint32_t v = m.v;
            for (const Mem& n : expect)
                if (n.off == m.off) v = n.v;
            EXPECT_EQ(word(kD + m.off), v) << "word at +" << m.off;
        }
    }
};

}  // namespace arm7rig
