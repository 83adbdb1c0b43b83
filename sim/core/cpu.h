// The board's CPU: the ARM7TDMI core (arm7tdmi.h) behind the interface the board drives.
//
// The core runs the instructions; the board takes every exception itself
// (mode, SPSR, LR, I/F bits, vector) through enterException.
//
// Timing: the core counts the MCLK cycles its instructions take as the
// ARM7TDMI does, each memory cycle as long as the memory controller makes it
// (arm7tdmi.h, memtiming.h). Instructions are counted per basic block by
// the board, by the core's state: size/4 in ARM state, size/2 in Thumb
// state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "devices/bus.h"

namespace sim {

class MemTiming;
// CPSR mode field values.
enum : std::uint32_t {
    kModeUsr = 0x10,
    kModeFiq = 0x11,
    kModeIrq = 0x12,
    kModeSvc = 0x13,
    kModeAbt = 0x17,
    kModeUnd = 0x1B,
    kModeSys = 0x1F,
};
constexpr std::uint32_t kCpsrI = 0x80, kCpsrF = 0x40, kCpsrT = 0x20;

// Why run() or step() returned, with PC where the board takes the core up.
struct CpuStop {
    enum Kind {
        Stopped,     // the client, a finished step or onDeviceAccess stopped it: PC at the next instruction
        Breakpoint,  // at a watched address: PC at it, not executed
        Watchpoint,  // right after an access that onAccess stopped for: PC at the next instruction
        Undefined,   // PC at the undefined instruction
        Swi,         // PC past the SWI
        PrefetchAbort,  // PC at the address that could not be fetched
        DataAbort,      // PC at the load/store; `address` is what it accessed
        Error,          // the core cannot go on; `error` says why
    };
    Kind kind = Stopped;
    std::uint32_t pc = 0;
    std::uint32_t address = 0;
    bool atBlock = false;  // Stopped by onBlock: before a new block, the last one ran whole
    const char* error = "";
};

// Blocks the core ran on its own since it last asked the client (see
// Arm7::allowQuiet): how many, their instructions, and the last of them,
// which is the block running now.
struct QuietRun {
    std::uint64_t blocks = 0, instructions = 0;
    std::uint64_t cycles = 0;  // the core's count as the last of them began
    std::uint32_t addr = 0, size = 0;
    bool thumb = false;
};

// What the core asks the board while it runs.
class CpuClient {
public:
    virtual ~CpuClient() = default;
    // A basic block of `size` bytes at addr is about to run; true stops
    // the core before it.
    virtual bool onBlock(std::uint32_t addr, std::uint32_t size) = 0;
    // The instruction at a watched address is about to run; true stops the
    // core before it (a breakpoint).
    virtual bool onWatch(std::uint32_t addr) = 0;
    // A data access to a watched range (addWatchRange); true stops the core
    // right after the accessing instruction.
    virtual bool onAccess(std::uint32_t, unsigned, bool) { return false; }
    // A device register was read or written (after the bus did it); true
    // stops the core right after the accessing instruction.
    virtual bool onDeviceAccess(std::uint32_t, bool) { return false; }
    // The core ran blocks without onBlock; told before the next onBlock,
    // before a device access and before run() or step() returns.
    virtual void onQuiet(const QuietRun&) {}
};

class Arm7;

class Cpu {
public:
    Cpu(Bus& bus, CpuClient& client);
    ~Cpu();
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    // r0..r15 = 0..15, 16 CPSR, 17 SPSR (of the current mode). Writing PC
    // keeps the state (ARM or Thumb) CPSR's T bit gives; writing CPSR
    // switches to its mode's banked registers.
    std::uint32_t reg(int r) const;
    void setReg(int r, std::uint32_t value);
    // r0..r15 and CPSR in one call.
    void readCore(std::uint32_t out[17]) const;
    // The instruction making the register access to addr now (from a bus
    // callback).
    std::uint32_t accessPc(std::uint32_t addr, bool store);
    void readSpCpsr(std::uint32_t& sp, std::uint32_t& cpsr) const;

    // The core as it leaves reset: SVC mode, I and F set, ARM state, PC 0.
    // The other registers keep their values (the chip leaves them
    // undefined) unless clearRegisters, as at power-on.
    void resetCore(bool clearRegisters);
    // Sets the banked SP of a mode, staying in the current one.
    void setBankedSp(std::uint32_t mode, std::uint32_t sp);
    // Takes an exception: CPSR mode, I (and F) set, T clear; SPSR = old
    // CPSR; LR = lr; PC = vector.
    // The entry's refill at the vector is counted in cycles().
    void enterException(std::uint32_t mode, std::uint32_t vector, std::uint32_t lr, bool maskFiq);
    // Before an IRQ, FIQ or prefetch abort's entry: the fetch of the
    // first cycle, which no instruction made.
    void interruptCycles();

    // MCLK cycles the core has spent since power-on, and where their
    // memory cycles take their length (null: one cycle each).
    std::uint64_t cycles() const;
    void setCycles(std::uint64_t c);
    void addCycles(std::uint64_t c);
    void setTiming(MemTiming* timing);

    // Runs from the current PC until the client, an exception or an error
    // stops it. An SWI, an undefined instruction or an abort is not taken:
    // the board takes it.
    CpuStop run();
    // Runs one instruction (no onBlock, no onWatch).
    CpuStop step();

    // Instruction-exact hooks on single addresses (breakpoints): onWatch
    // before the instruction runs.
    void watch(std::uint32_t addr);
    void unwatch(std::uint32_t addr);
    bool watched(std::uint32_t addr) const;

    // Data accesses to [addr, addr + len) of the kinds asked reach
    // CpuClient::onAccess; a true answer stops the core right after the
    // accessing instruction. With no range the core's loads and stores take
    // their fast path. Returns a handle for removal.
    int addWatchRange(std::uint32_t addr, std::uint32_t len, bool reads, bool writes);
    void removeWatchRange(int handle);
    // Whether the block the client was last given runs in Thumb state.
    bool thumb() const;

    // Decoded code over a range that the host rewrote is dropped.
    void invalidate(std::uint32_t addr, std::size_t n);
    void invalidateAll();

    Arm7& core() { return *core_; }

private:
    std::unique_ptr<Arm7> core_;

public:
    // Snapshots: every register of every mode. r0-r7; r8-r14 of USR/SYS
    // and of FIQ; r13-r14 of IRQ, SVC, ABT and UND; the five SPSRs; PC and
    // CPSR.
    struct Registers {
        std::uint32_t low[8] = {};               // r0-r7
        std::uint32_t usr[7] = {}, fiq[7] = {};  // r8-r14
        std::uint32_t banked[4][2] = {};         // r13-r14 of IRQ, SVC, ABT, UND
        std::uint32_t spsr[5] = {};              // FIQ, IRQ, SVC, ABT, UND
        std::uint32_t pc = 0, cpsr = 0;
    };
    Registers saveRegisters();
    void restoreRegisters(const Registers& r);
    // Whether a CPSR value names a mode of the core.
    static bool validMode(std::uint32_t cpsr);
    // What runs the instructions.
    static std::string engine();
};

}  // namespace sim
