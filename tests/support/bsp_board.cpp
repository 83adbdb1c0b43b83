/*
 * Boots a simulated board to the firmware's main menu for each test and lets the test drive it
 * from there, through calls into the image, bus accesses, scheduled events and handlers placed in
 * RAM. SetUp() writes a branch-to-self at kPark for calls that are stepped through: begin() makes
 * it the return address and sets a breakpoint on it, and finish() runs to that breakpoint, removes
 * it and returns r0. A test may step the core between the two.
 */
#include "support/bsp_board.h"

#include "support/chip.h"
#include "support/guest_asm.h"

namespace bsp {
namespace {

constexpr std::uint32_t kBranchToSelf = 0xEAFFFFFE;  // b .

}  // namespace

void IrqLog::signal(const std::string& name, std::uint32_t, unsigned) {
    // The log is keyed by what follows the "irq." prefix; other signals are ignored.
    if (name.rfind("irq.", 0) == 0) taken[name.substr(4)].push_back(board_.now());
}

void DriverBoard::SetUp() {
    ASSERT_TRUE(b.load(TAVU_ELF)) << b.error();
    const std::uint32_t menu = addr("menuPrincipal");
    b.setBreakpoint(menu);
    ASSERT_EQ(b.runFor(5 * kSec), StopReason::Breakpoint) << "the image never reached its main menu";
    b.clearBreakpoint(menu);
    b.write32(kPark, kBranchToSelf);
    // Added only after the boot, so interrupts taken on the way to the menu are not logged.
    b.addProbe(&irqs);
}

std::uint32_t DriverBoard::addr(const std::string& name) {
    auto s = b.symbol(name);
    EXPECT_TRUE(s) << "no symbol " << name;
    return s ? s->addr : 0;
}

std::uint32_t DriverBoard::io(std::uint32_t reg) {
    std::uint32_t v = 0;
    EXPECT_TRUE(b.busRead(reg, 4, v));
    return v;
}

void DriverBoard::setIo(std::uint32_t reg, std::uint32_t v) {
    EXPECT_TRUE(b.busWrite(reg, 4, v));
}

std::uint32_t DriverBoard::call(const std::string& fn, std::initializer_list<std::uint32_t> args,
                                Time limit) {
    auto r = b.call(fn, args, limit);
    EXPECT_TRUE(r) << fn << " did not return";
    // The failure is already recorded; the marker value only lets the test carry on.
    return r.value_or(0xDEADBEEF);
}

Time DriverBoard::timed(const std::string& fn, std::initializer_list<std::uint32_t> args) {
    const Time t0 = b.now();
    call(fn, args);
    return b.now() - t0;
}

void DriverBoard::after(Time dt, std::function<void()> what) {
    // The scheduler refers to the event itself, so it lives in a list, whose elements do not move
    // when more are added.
    sim::Event& e = events_.emplace_back();
    e.name = "test";
    e.fire = [what](Time) { what(); };
    b.scheduler().schedule(e, b.now() + dt);
}

void DriverBoard::pressAfter(Time dt, int key, Time hold) {
    after(dt, [this, key] { b.keyDown(key); });
    // The hold counts from the press: dt 10 ms and hold 50 ms release the key 60 ms from now.
    after(dt + hold, [this, key] { b.keyUp(key); });
}

std::uint32_t DriverBoard::placeHandler(std::uint32_t ack, std::uint32_t mask) {
    // Slots are 0x40 bytes apart, so the third handler lands at kHandlers + 0x80. Only the address
    // is returned; hooking it to an interrupt is left to the caller.
    const std::uint32_t at = kHandlers + 0x40 * handlers_++;
    const gasm::Defs names = {
        {"INTMSK", chip::INTMSK}, {"MASK", mask}, {"I_ISPC", chip::I_ISPC}, {"ACK", ack}};
    // Eleven instructions and four literals fill 15 of the slot's 16 words. The closing subs also
    // restores the interrupted program's CPSR.
    const std::vector<std::uint32_t> code = gasm::assemble(at, names, R"(
        stmfd sp!, {r0-r2}
        ldr r0, intmsk
        ldr r1, [r0]
        ldr r2, mask
        orr r1, r1, r2
        str r1, [r0]
        ldr r0, ispc
        ldr r2, ack
        str r2, [r0]
        ldmfd sp!, {r0-r2}
        subs pc, lr, #4
intmsk: .word INTMSK
mask:   .word MASK
ispc:   .word I_ISPC
ack:    .word ACK
    )");
    EXPECT_LE(code.size(), 0x40u / 4) << "more than a handler's room";
    b.writeMemory(at, code.data(), 4 * code.size());
    return at;
}

bool DriverBoard::stepOverLoadFrom(std::uint32_t reg) {
    // Gives up after 200 instructions and returns false.
    for (int i = 0; i < 200; ++i) {
        const std::uint32_t pc = b.reg(sim::PC), insn = b.read32(pc);
        // ldr rd, [rn, #+/-imm] without write-back, always executed
        if ((insn & 0xFF700000) == 0xE5100000) {
            const unsigned rn = (insn >> 16) & 0xF;
            // In ARM state the PC reads 8 ahead: a load at 0x0C000100 with offset +0x10 takes its
            // word from 0x0C000118. Bit 23 chooses between adding and subtracting the offset.
            const std::uint32_t base = rn == 15 ? pc + 8 : b.reg(rn), off = insn & 0xFFF;
            if ((insn & (1u << 23) ? base + off : base - off) == reg) {
                b.step();
                return true;
            }
        }
        b.step();
    }
    return false;
}

void DriverBoard::begin(const std::string& fn, const std::vector<std::uint32_t>& args) {
    // Leaves a gap below the interrupted program's stack and rounds down to the 8-byte alignment
    // the ARM calling convention asks for at a call. The fifth argument goes at sp, the sixth at
    // sp + 4.
    const std::uint32_t sp = (b.reg(sim::SP) - 256) & ~7u;
    for (std::size_t i = 4; i < args.size(); ++i) b.write32(sp + 4 * std::uint32_t(i - 4), args[i]);
    b.setReg(sim::SP, sp);
    int r = 0;
    for (std::size_t i = 0; i < args.size() && i < 4; ++i) b.setReg(r++, args[i]);
    b.setReg(sim::LR, kPark);
    b.setReg(sim::PC, addr(fn));
    b.setBreakpoint(kPark);
}

std::uint32_t DriverBoard::callWithStack(const std::string& fn, const std::vector<std::uint32_t>& args) {
    begin(fn, args);
    return finish();
}

std::uint32_t DriverBoard::finish() {
    EXPECT_EQ(b.runFor(1 * kSec), StopReason::Breakpoint);
    // Tells the return to kPark from a stop at some other breakpoint the test has set.
    EXPECT_EQ(b.reg(sim::PC), kPark);
    b.clearBreakpoint(kPark);
    return b.reg(sim::R0);
}

}  // namespace bsp
