// The ARM7TDMI core: Unicorn 2 glue.
//
// Unicorn runs the instructions; the board takes every exception itself
// (mode, SPSR, LR, I/F bits, vector), since Unicorn never vectors.
//
// Timing: every instruction costs kCyclesPerInstruction MCLK cycles,
// whatever it is (no wait states, no multi-cycle loads or multiplies), so
// at 64 MHz the core runs 32 million instructions a second. Instructions
// are counted per basic block in the block hook, by the core's state:
// size/4 in ARM state, size/2 in Thumb state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "devices/bus.h"

struct uc_struct;

namespace sim {

constexpr unsigned kCyclesPerInstruction = 2;

// CPSR mode field values.
enum : std::uint32_t {
    kModeUsr = 0x10, kModeFiq = 0x11, kModeIrq = 0x12, kModeSvc = 0x13,
    kModeAbt = 0x17, kModeUnd = 0x1B, kModeSys = 0x1F,
};
constexpr std::uint32_t kCpsrI = 0x80, kCpsrF = 0x40, kCpsrT = 0x20;

// Why run() or step() returned, with PC where the board takes the core up.
struct CpuStop {
    enum Kind {
        Stopped,        // the client or a finished step stopped it: PC at the next instruction
        Breakpoint,     // at a watched address: PC at it, not executed
        Watchpoint,     // right after an access that onAccess stopped for: PC at the next instruction
        Undefined,      // PC at the undefined instruction
        Swi,            // PC past the SWI
        PrefetchAbort,  // PC at the address that could not be fetched
        DataAbort,      // PC at the load/store; `address` is what it accessed
        Error,          // the core cannot go on; `error` says why
    };
    Kind kind = Stopped;
    std::uint32_t pc = 0;
    std::uint32_t address = 0;
    bool atBlock = false;  // Watchpoint: before a new block, the last one ran whole
    const char* error = "";
};

// What the core asks the board while it runs. Called from Unicorn's hooks.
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
};

class Cpu {
public:
    Cpu(Bus& bus, CpuClient& client);
    ~Cpu();
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    // r0..r15 = 0..15, 16 CPSR, 17 SPSR (of the current mode). Writing PC
    // keeps the state (ARM or Thumb) CPSR's T bit gives.
    std::uint32_t reg(int r) const;
    void setReg(int r, std::uint32_t value);
    // r0..r15 and CPSR in one call.
    void readCore(std::uint32_t out[17]) const;
    // The instruction making the register access to addr now (from a bus
    // callback, where PC reads as the block's start), in ARM or Thumb
    // code; the block's start when it cannot be told.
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
    void enterException(std::uint32_t mode, std::uint32_t vector, std::uint32_t lr, bool maskFiq);

    // Runs from the current PC until the client, an exception or an error
    // stops it. An SWI, an undefined instruction or an abort is not taken:
    // the board takes it.
    CpuStop run();
    // Runs one instruction: until the second one, seen by a code hook on
    // every address. Unicorn's own instruction count is not used: going
    // back from it to a free run flushes every translated block, a tenth of
    // a second each time. Unicorn compiles code hooks into the blocks it
    // translates, so the hook is added at the first step, with every block
    // dropped, and then stays: a board that has been stepped runs its
    // polling loops up to a third slower, one never stepped not at all.
    // From then on the same hook serves the watched addresses too, since
    // Unicorn calls every code hook in turn at every instruction.
    // A step that branches out of its block stops where the next begins.
    CpuStop step();

    // Instruction-exact hooks on single addresses (breakpoints): onWatch
    // before the instruction runs. (While any code hook exists, Unicorn
    // leaves PC at the previous block when the block hook stops it: run()
    // puts back the address the block hook was given.)
    void watch(std::uint32_t addr);
    void unwatch(std::uint32_t addr);
    bool watched(std::uint32_t addr) const { return watches_.count(addr) != 0; }

    // Data accesses to [addr, addr + len) of the kinds asked reach
    // CpuClient::onAccess. Unicorn memory hooks exist only while a range
    // does: with none the core runs its loads and stores at full speed.
    // A stop must wait for the next instruction (the notes on Unicorn: a
    // stop from a memory hook leaves PC at the block's start), so ranges
    // need the code hook that steps use. Returns a handle for removal.
    int addWatchRange(std::uint32_t addr, std::uint32_t len, bool reads, bool writes);
    void removeWatchRange(int handle);
    // Whether the block the client was last given (or the run is about to
    // start with) runs in Thumb state.
    bool thumb() const { return thumb_; }

    // Translated code over a range that the host rewrote is dropped.
    void invalidate(std::uint32_t addr, std::size_t n);
    void invalidateAll();

    // Unicorn 2.0.1 never reuses the space of code it translated: code
    // rewritten in a page it has translated, or a failed fetch, takes more
    // of a 1 GB buffer, and filling it crashes the library; its own flush
    // (UC_CTL_TB_FLUSH) makes the whole buffer resident. So once the engine
    // has translated this many blocks (some 50 MB of code and tables), it is
    // made anew between two blocks, the core's state and every hook carried
    // over. The cycle computer translates a few thousand in a whole ride.
    static constexpr std::uint64_t kRenewAfter = 100000;
    std::uint64_t renewals() const { return renewals_; }

    // A device window as its MMIO callbacks see it.
    struct Window { Bus* bus; std::uint32_t base; Cpu* cpu; };
    // Whether the memory map the engine has is not the bus's (none yet, a
    // new cache mode, the strict mode changed); remapDue() stops the run in
    // progress after its block to make it again.
    bool mapChanged() const;
    void remapDue(uc_struct* uc);

private:
    friend struct CpuHooks;
    static constexpr std::uint32_t kNoAddr = 0xFFFFFFFF;
    CpuStop finish(int err);
    void open();
    void renew();
    void addStepHook();
    void addWatchHook(std::uint32_t addr, std::size_t& handle);
    void ensureCodeHook();
    bool blockMaySwitchState() const;
    bool lastMaySwitchState() const;  // outside SDRAM
    std::vector<std::uint32_t> blockWords() const;  // the words of the block now running
    std::vector<std::uint16_t> blockHalfwords() const;  // in Thumb state

    Bus& bus_;
    CpuClient& client_;
    const std::uint8_t* rom_;  // the memory Unicorn runs from
    const std::uint8_t* ram_;
    uc_struct* uc_ = nullptr;
    // The device windows, the cache's window and, unless the bus asks for
    // aborts, every range where nothing answers.
    Window windows_[16];
    // The map remap() made: the SRAM's start and the strict mode, and the
    // regions it mapped. A change of either maps them again between two
    // blocks.
    void remap();
    bool mapped_ = false;
    std::uint32_t mappedSram_ = 0;
    bool mappedStrict_ = false;
    std::vector<AddrRange> extra_;
    std::map<std::uint32_t, std::size_t> watches_;  // Unicorn's hook handles
    bool watchedBit(std::uint64_t addr) const;
    void setWatchedBit(std::uint32_t addr, bool on);

    // The run in progress.
    std::uint32_t blockAddr_ = 0, blockSize_ = 0;  // the block now running
    bool thumb_ = false;                           // its state
    std::size_t accessFrom_ = 0;         // of the block's instructions, where accessPc looks first
    std::uint32_t stoppedAt_ = kNoAddr;  // the block the block hook stopped before
    std::uint32_t faultAddr_ = 0;        // of a failed data access
    CpuStop::Kind pending_ = CpuStop::Stopped;  // what a hook stopped for
    bool renewDue_ = false;  // the translation hook stopped the run for a renewal

    std::uint64_t translated_ = 0;  // blocks since the engine was made
    std::uint64_t renewals_ = 0;

    unsigned stepSeen_ = 0;    // instructions met by the step hook
    unsigned stepBlocks_ = 0;  // blocks met by a step
    std::vector<std::uint8_t> watchBits_;  // one bit a word of ROM and SDRAM, with the step hook
    bool stepping_ = false;
    std::size_t stepHook_ = 0;

    struct Range {
        std::uint32_t addr, len;
        bool reads, writes;
        std::size_t hook;  // Unicorn's
    };
    void addRangeHook(Range& r);
    std::map<int, Range> ranges_;
    int nextRange_ = 1;
    bool accessHit_ = false;  // onAccess asked for a stop after this instruction
public:
    // Snapshots: every register of every mode. r0-r7; r8-r14 of USR/SYS
    // and of FIQ; r13-r14 of IRQ, SVC, ABT and UND; the five SPSRs; PC and
    // CPSR. Saving visits each mode and comes back: nothing else changes.
    struct Registers {
        std::uint32_t low[8] = {};             // r0-r7
        std::uint32_t usr[7] = {}, fiq[7] = {};  // r8-r14
        std::uint32_t banked[4][2] = {};       // r13-r14 of IRQ, SVC, ABT, UND
        std::uint32_t spsr[5] = {};            // FIQ, IRQ, SVC, ABT, UND
        std::uint32_t pc = 0, cpsr = 0;
    };
    Registers saveRegisters();
    void restoreRegisters(const Registers& r);
    // Whether a CPSR value names a mode of the core.
    static bool validMode(std::uint32_t cpsr);
    // What runs the instructions, with its version ("Unicorn 2.0").
    static std::string engine();
};

}  // namespace sim
