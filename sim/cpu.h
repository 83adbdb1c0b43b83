// The ARM7TDMI core: Unicorn 2 glue.
//
// Unicorn runs the instructions; the board takes every exception itself
// (mode, SPSR, LR, I/F bits, vector), since Unicorn never vectors.
//
// Timing: every instruction costs kCyclesPerInstruction MCLK cycles,
// whatever it is (no wait states, no multi-cycle loads or multiplies), so
// at 64 MHz the core runs 32 million instructions a second. Instructions
// are counted per basic block in the block hook: size/4 in ARM state. The
// firmware is ARM code; a Thumb block (odd size in halfwords or a halfword
// aligned start) counts size/2.
#pragma once

#include <unicorn/unicorn.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "bus.h"

namespace sim {

constexpr unsigned kCyclesPerInstruction = 2;

// CPSR mode field values.
enum : std::uint32_t {
    kModeUsr = 0x10, kModeFiq = 0x11, kModeIrq = 0x12, kModeSvc = 0x13,
    kModeAbt = 0x17, kModeUnd = 0x1B, kModeSys = 0x1F,
};
constexpr std::uint32_t kCpsrI = 0x80, kCpsrF = 0x40, kCpsrT = 0x20;

// What the core tells the board while it runs. Called from Unicorn's hooks.
class CpuClient {
public:
    virtual ~CpuClient() = default;
    // A basic block of `size` bytes at addr is about to run.
    virtual void onBlock(std::uint32_t addr, std::uint32_t size) = 0;
    // The instruction at a watched address is about to run.
    virtual void onWatch(std::uint32_t addr) = 0;
    // SWI executed; PC is already past it.
    virtual void onSwi() = 0;
    // An instruction Unicorn reports through its interrupt hook as
    // undefined (coprocessor space, BKPT on this ARMv4T core); PC at it.
    virtual void onUndefined() = 0;
    // A data access to addr hit no memory (or wrote to ROM).
    virtual void onMemFault(std::uint32_t addr) = 0;
};

class Cpu {
public:
    Cpu(Bus& bus, CpuClient& client);
    ~Cpu();
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    // r0..r15 = 0..15, 16 CPSR, 17 SPSR (of the current mode).
    std::uint32_t reg(int r) const;
    void setReg(int r, std::uint32_t value);
    // r0..r15 and CPSR in one call.
    void readCore(std::uint32_t out[17]) const;

    // The core as it leaves reset: SVC mode, I and F set, ARM state, PC 0.
    // The other registers keep their values (the chip leaves them
    // undefined) unless clearRegisters, as at power-on.
    void resetCore(bool clearRegisters);
    // Sets the banked SP of a mode, staying in the current one.
    void setBankedSp(std::uint32_t mode, std::uint32_t sp);
    // Takes an exception: CPSR mode, I (and F) set, T clear; SPSR = old
    // CPSR; LR = lr; PC = vector.
    void enterException(std::uint32_t mode, std::uint32_t vector, std::uint32_t lr, bool maskFiq);

    // Runs from the current PC until stopped.
    uc_err run();
    // Runs one instruction: until the second one, seen by a code hook on
    // every address. Unicorn's own instruction count is not used: going
    // back from it to a free run flushes every translated block, a tenth of
    // a second each time. Unicorn compiles code hooks into the blocks it
    // translates, so the hook is added at the first step, with every block
    // dropped, and then stays: a board that has been stepped runs its
    // polling loops up to a third slower, one never stepped not at all.
    // From then on the same hook serves the watched addresses too, since
    // Unicorn calls every code hook in turn at every instruction.
    uc_err step();
    void stop();

    // Instruction-exact hooks on single addresses (breakpoints): onWatch
    // before the instruction runs. While any code hook exists, Unicorn
    // leaves PC at the previous block when the block hook stops it: the
    // client puts back the address the block hook was given.
    void watch(std::uint32_t addr);
    void unwatch(std::uint32_t addr);
    bool watched(std::uint32_t addr) const { return watches_.count(addr) != 0; }

    // Translated code over a range that the host rewrote is dropped.
    void invalidate(std::uint32_t addr, std::size_t n);
    void invalidateAll();

    // The load/store in the block [blockAddr, blockAddr+blockSize) that
    // accessed faultAddr, judged from the registers now (those the
    // faulting instruction saw: it did not complete). Unicorn reports a
    // failed access with PC at the start of the block; blockAddr when no
    // instruction matches.
    std::uint32_t faultingInstruction(std::uint32_t blockAddr, std::uint32_t blockSize,
                                      std::uint32_t faultAddr) const;

    uc_engine* engine() const { return uc_; }

    // A device window as its MMIO callbacks see it.
    struct Window { Bus* bus; std::uint32_t base; };

private:
    Bus& bus_;
    CpuClient& client_;
    uc_engine* uc_ = nullptr;
    Window windows_[3];
    std::map<std::uint32_t, uc_hook> watches_;
    bool watchedBit(std::uint64_t addr) const;
    void setWatchedBit(std::uint32_t addr, bool on);

    unsigned stepSeen_ = 0;  // instructions met by the step hook
    std::vector<std::uint8_t> watchBits_;  // one bit a word of ROM and SDRAM, with the step hook
    bool stepping_ = false;
    uc_hook stepHook_ = 0;
};

// Whether a sequence of ARM instructions can only spin: no store, no swap,
// no status write, no SWI or coprocessor access, no load into PC, no
// undefined instruction. A polling loop made of such instructions that
// sees the same registers and memory twice running spins until an event.
bool armSpinsOnly(const std::uint32_t* words, std::size_t count);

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
CountingLoop armCountingLoop(const std::uint32_t* words, std::size_t count,
                             const std::uint32_t before[17], const std::uint32_t now[17]);

}  // namespace sim
