// The ARM7TDMI's modes and what the core does beyond one instruction: the
// banked registers and SPSRs of the seven modes, exception returns, the
// mode-dependent forms (MSR in USR, CMP-class with Rd = PC, the USR bank of
// LDM/STM ^), code rewritten under the core, breakpoints and watched ranges,
// and fetches from nowhere.
#include <map>

#include "support/arm7_rig.h"

namespace arm7rig {
namespace {

using sim::kModeAbt;
using sim::kModeFiq;
using sim::kModeIrq;
using sim::kModeSvc;
using sim::kModeSys;
using sim::kModeUnd;
using sim::kModeUsr;

class CoreArm7Modes : public ::testing::Test {
protected:
    // Runs ARM words placed at kCode until the core stops by itself.
    CpuStop run(const std::vector<std::uint32_t>& code) {
        rig.poke(kCode, code.data(), code.size() * 4);
        rig.core.setReg(15, kCode);
        return rig.core.run();
    }
    CpuStop step(std::uint32_t insn) {
        rig.poke(kCode, &insn, 4);
        rig.core.setReg(15, kCode);
        return rig.core.step();
    }
    Rig rig;
    sim::Arm7& core = rig.core;
};

// FIQ banks r8-r14, the other exception modes r13-r14, SYS shares USR's;
// each exception mode has its own SPSR.
TEST_F(CoreArm7Modes, EachModeSeesItsOwnBankedRegistersAndSpsr) {
    const std::uint32_t modes[] = {kModeUsr, kModeFiq, kModeIrq, kModeSvc, kModeAbt, kModeUnd};
    for (std::uint32_t m : modes) {
        core.setCpsr(m | 0xC0);
        for (int r = 8; r < 15; ++r) core.setReg(r, m << 8 | r);
        core.setSpsr(0x10000000u * (m & 7));
    }
    for (std::uint32_t m : modes) {
        SCOPED_TRACE(m);
        core.setCpsr(m | 0xC0);
        for (int r = 8; r < 15; ++r) {
            // r8-r12 are USR's in every mode but FIQ; the last writer of
            // them outside FIQ was UND.
            const std::uint32_t owner = r >= 13 || m == kModeFiq ? m : kModeUnd;
            EXPECT_EQ(core.reg(r), owner << 8 | r) << "r" << r;
        }
        if (m != kModeUsr) EXPECT_EQ(core.spsr(), 0x10000000u * (m & 7));
    }
    core.setCpsr(kModeSys | 0xC0);
    EXPECT_EQ(core.reg(13), kModeUsr << 8 | 13);
    EXPECT_EQ(core.spsr(), core.cpsr()) << "SYS has no SPSR";
    // Every bank as plain data, and back.
    core.setCpsr(kModeFiq | 0xC0);
    const sim::Cpu::Registers saved = core.registers();
    EXPECT_EQ(saved.fiq[0], kModeFiq << 8 | 8);
    EXPECT_EQ(saved.usr[5], kModeUsr << 8 | 13);
    EXPECT_EQ(saved.banked[1][0], kModeSvc << 8 | 13);
    Rig fresh;
    fresh.core.setRegisters(saved);
    for (std::uint32_t m : modes) {
        core.setCpsr(m | 0xC0);
        fresh.core.setCpsr(m | 0xC0);
        for (int r = 8; r < 15; ++r) EXPECT_EQ(fresh.core.reg(r), core.reg(r)) << m << " r" << r;
    }
}

TEST_F(CoreArm7Modes, ExceptionReturnsRestoreTheCpsrAndItsBank) {
    core.setCpsr(kModeUsr);
    core.setReg(13, 0x1111);
    core.setCpsr(kModeIrq | 0xC0);
    core.setSpsr(0x60000010);
    core.setReg(14, kCode + 0x44);
    EXPECT_EQ(step(0xE25EF004).kind, CpuStop::Stopped);  // subs pc, lr, #4
    EXPECT_EQ(core.cpsr(), 0x60000010u);
    EXPECT_EQ(core.reg(15), kCode + 0x40);
    EXPECT_EQ(core.reg(13), 0x1111u);

    // ldmia sp!, {pc}^ back to Thumb code.
    core.setCpsr(kModeSvc | 0xC0);
    core.setSpsr(0x30);
    core.setReg(13, kD);
    rig.poke(kD, std::vector<std::uint32_t>{kCode + 0x21}.data(), 4);
    EXPECT_EQ(step(0xE8FD8000).kind, CpuStop::Stopped);
    EXPECT_EQ(core.cpsr(), 0x30u);
    EXPECT_EQ(core.reg(15), kCode + 0x20);
}

// The old TSTP-class forms: with an SPSR the CPSR comes back from it, in
// USR the flags are set; PC is never written.
TEST_F(CoreArm7Modes, ComparisonsWithRdPcRestoreTheCpsrOrSetTheFlags) {
    core.setCpsr(kModeSvc | 0xC0);
    core.setSpsr(0x2000001F);
    core.setReg(0, 5);
    core.setReg(1, 5);
    EXPECT_EQ(step(0xE150F001).kind, CpuStop::Stopped);  // cmp r0, r1 with Rd = 15
    EXPECT_EQ(core.cpsr(), 0x2000001Fu);
    EXPECT_EQ(core.reg(15), kCode + 4);
    core.setCpsr(kModeUsr);
    core.setReg(0, 5);
    core.setReg(1, 5);
    EXPECT_EQ(step(0xE150F001).kind, CpuStop::Stopped);
    EXPECT_EQ(core.cpsr(), 0x60000010u);
    EXPECT_EQ(core.reg(15), kCode + 4);
}

TEST_F(CoreArm7Modes, UserModeWritesOnlyTheFlagsAndHasNoSpsr) {
    core.setCpsr(kModeUsr);
    core.setReg(0, 0xF00000D3);
    EXPECT_EQ(step(0xE129F000).kind, CpuStop::Stopped);  // msr cpsr_fc, r0
    EXPECT_EQ(core.cpsr(), 0xF0000010u);
    EXPECT_EQ(step(0xE14F0000).kind, CpuStop::Stopped);  // mrs r0, spsr
    EXPECT_EQ(core.reg(0), core.cpsr());
}

TEST_F(CoreArm7Modes, StmWithCaretStoresTheUserBankFromFiq) {
    core.setCpsr(kModeUsr);
    core.setReg(13, 0xAAAA);
    core.setReg(14, 0xBBBB);
    core.setCpsr(kModeFiq | 0xC0);
    core.setReg(13, 1);
    core.setReg(14, 2);
    core.setReg(0, kD);
    EXPECT_EQ(step(0xE8C06000).kind, CpuStop::Stopped);  // stmia r0, {sp, lr}^
    EXPECT_EQ(rig.word(kD), 0xAAAAu);
    EXPECT_EQ(rig.word(kD + 4), 0xBBBBu);
    EXPECT_EQ(core.reg(13), 1u);
    EXPECT_EQ(core.cpsr() & 0x1F, kModeFiq);
}

// A store into code the core has decoded: the new instruction runs. One
// that turns an instruction ahead in the running block into a branch ends
// the block after the store, so the client's count of the block stays true.
TEST_F(CoreArm7Modes, AStoreIntoDecodedCodeRunsTheNewInstruction) {
    core.setCpsr(kModeSvc | 0xC0);
    core.setReg(5, kCode + 0x10);
    core.setReg(7, 0xE2866002);  // add r6, r6, #2
    const std::vector<std::uint32_t> code = {
        0xE5857000,  // str r7, [r5]
        0xE1A00000,  // nop
        0xE1A00000,  // nop
        0xE1A00000,  // nop
        0xE2866001,  // +0x10: add r6, r6, #1, rewritten before it runs
        0xEF000000,  // swi 0
        0xEF000000,  // +0x18: swi 0
    };
    // The block is decoded whole before the store.
    EXPECT_EQ(run(code).kind, CpuStop::Swi);
    EXPECT_EQ(core.reg(6), 2u);
    core.setReg(15, kCode);
    EXPECT_EQ(core.run().kind, CpuStop::Swi);
    EXPECT_EQ(core.reg(6), 4u);

    core.setReg(7, 0xEA000000);  // b +8: the block now ends at +0x10
    core.setReg(15, kCode);
    const CpuStop s = core.run();
    EXPECT_EQ(s.kind, CpuStop::Stopped);
    EXPECT_FALSE(s.atBlock);
    EXPECT_EQ(s.pc, kCode + 4);
    EXPECT_EQ(core.run().kind, CpuStop::Swi);  // at the branch's target
    EXPECT_EQ(core.reg(15), kCode + 0x1C);
    EXPECT_EQ(core.reg(6), 4u);
}

class Watching : public Rig {
public:
    bool onWatch(std::uint32_t addr) override {
        watchedAt.push_back(addr);
        return true;
    }
    bool onAccess(std::uint32_t addr, unsigned size, bool write) override {
        accesses[addr] = size * (write ? -1 : 1);
        return true;
    }
    std::vector<std::uint32_t> watchedAt;
    std::map<std::uint32_t, int> accesses;
};

TEST(CoreArm7Debug, BreakpointsStopBeforeAndWatchedRangesAfterTheirInstruction) {
    Watching w;
    const std::uint32_t code[] = {
        0xE3A00001,  // mov r0, #1
        0xE5810000,  // +4: str r0, [r1]
        0xE2800001,  // +8: add r0, r0, #1
        0xEAFFFFFE,  // b .
    };
    w.poke(kCode, code, sizeof code);
    w.core.setReg(1, kD + 2);
    w.core.setReg(15, kCode);
    w.core.watch(kCode + 8);
    ASSERT_GT(w.core.addWatchRange(kD, 4, false, true), 0);
    CpuStop s = w.core.run();
    EXPECT_EQ(s.kind, CpuStop::Watchpoint);
    EXPECT_EQ(s.pc, kCode + 8);
    EXPECT_EQ((w.accesses), (std::map<std::uint32_t, int>{{kD, -4}}));  // the aligned word
    s = w.core.run();
    EXPECT_EQ(s.kind, CpuStop::Breakpoint);
    EXPECT_EQ(s.pc, kCode + 8);
    EXPECT_EQ(w.core.reg(0), 1u);
    EXPECT_EQ(w.watchedAt, std::vector<std::uint32_t>{kCode + 8});
    // A step runs it, breakpoint or not.
    EXPECT_EQ(w.core.step().pc, kCode + 12);
    EXPECT_EQ(w.core.reg(0), 2u);
}

// As on the chip, where nothing drives the abort input: a load from where
// nothing answers gives 0, a store is lost, and the run goes on.
TEST_F(CoreArm7Modes, WhereNothingAnswersAnAccessIsDoneWithoutAnAbort) {
    rig.bus.setAbortUnanswered(false);
    core.setReg(0, 5);
    core.setReg(1, kBad);
    EXPECT_EQ(step(0xE5910000).kind, CpuStop::Stopped);  // ldr r0, [r1]
    EXPECT_EQ(core.reg(0), 0u);
    EXPECT_EQ(step(0xE5810000).kind, CpuStop::Stopped);  // str r0, [r1]
    EXPECT_EQ(core.reg(15), kCode + 4);
    // And for ROM: the flash ignores a plain write.
    core.setReg(1, 0x100);
    EXPECT_EQ(step(0xE5810000).kind, CpuStop::Stopped);
    EXPECT_EQ(rig.bus.rom()[0x100], 0xFFu);
}

// Code running into the end of SDRAM takes its prefetch abort only when the
// instruction fetched from nowhere would run.
TEST_F(CoreArm7Modes, AFetchFromNowhereAbortsWhenItWouldRun) {
    const std::uint32_t last = sim::kRamBase + sim::kRamSize - 8;
    const std::uint32_t code[] = {
        0xE2866001,  // add r6, r6, #1
        0xEAFFFFFD,  // b last
    };
    rig.poke(last, code, sizeof code);
    core.setReg(15, last);
    core.setReg(6, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(core.step().kind, CpuStop::Stopped);
    EXPECT_EQ(core.reg(15), last + 4);
    EXPECT_EQ(core.reg(6), 2u);
    const std::uint32_t nop = 0xE1A00000;
    rig.poke(last + 4, &nop, 4);
    core.setReg(15, last);
    const CpuStop s = core.run();
    EXPECT_EQ(s.kind, CpuStop::PrefetchAbort);
    EXPECT_EQ(s.pc, sim::kRamBase + sim::kRamSize);
}

}  // namespace
}  // namespace arm7rig
