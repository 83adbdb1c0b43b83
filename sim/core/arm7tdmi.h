// The ARM7TDMI core: ARMv4T ARM and Thumb instructions, decoded once per code page and kept.
//
// Written from the ARM Architecture Reference Manual (ARMv4T) and the
// ARM7TDMI technical reference; where those leave a choice to the
// implementation, the core does what the ARM7TDMI does: unaligned LDR
// rotates the aligned word, LDRH/LDRSH at an odd address rotate the aligned
// halfword / sign-extend the byte, STR/STRH/SWP store aligned, a data abort
// writes the base back and leaves the loaded register alone, STM stores the
// written-back base when the base is not first in the list, a stored PC and
// a PC read by a register-specified shift are the instruction's address + 12,
// an empty LDM/STM list moves R15 and the base by 0x40, condition NV never
// executes, the Thumb BL halves are two instructions, and every coprocessor
// and ARMv5 instruction is undefined (the chip has no coprocessor).
//
// Code is decoded a page (4 KiB) at a time, in each state it runs in; a store
// into a page holding decoded code decodes the stored word again, found
// through a byte a page, so stores to data cost one test. SDRAM and ROM are
// read and written straight from the bus's host memory, and so is the
// cache's SRAM; the device windows and every address where nothing answers
// go through the bus (which notes the latter), unless the bus asks for a
// data abort there. A store to ROM changes nothing (the flash ignores a
// plain write cycle) and is noted, or aborts where the bus asks. Code runs
// from ROM, SDRAM and the SRAM; a fetch anywhere else is a prefetch abort.
//
// Time is counted in MCLK cycles (cycles()): each instruction's S, N and I
// cycles as the ARM7TDMI technical reference gives them, each memory cycle
// as long as MemTiming makes it for its address (a core without one counts
// every memory cycle as one). An instruction's own fetch is one S cycle at
// its block's static cost (N after a store); a taken jump adds the refill's
// N and S at its target; data cycles are timed one by one. The cache, a
// static bank in page mode and DRAM time every fetch through MemTiming; an
// SDRAM refresh met by a fetch is found at the next instruction.
//
// The core runs in basic blocks (to the next instruction that may write PC
// or the CPSR, the page's end or kMaxBlock instructions); the client is told
// of each before it runs, as the board's run loop expects. Exceptions are
// not taken here: run() stops with the cause and the board enters the vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "core/cpu.h"
#include "devices/bus.h"
#include "devices/memtiming.h"
#include "devices/state.h"

namespace sim {

// Whether condition `cond` (0-15) holds under the CPSR's flags; NV never.
inline bool conditionPasses(std::uint32_t cond, std::uint32_t cpsr) {
    // Bit nzcv of each entry: whether the condition holds for those flags.
    static constexpr std::uint16_t kTable[16] = {
        0xF0F0, 0x0F0F, 0xCCCC, 0x3333, 0xFF00, 0x00FF, 0xAAAA, 0x5555,
        0x0C0C, 0xF3F3, 0xAA55, 0x55AA, 0x0A05, 0xF5FA, 0xFFFF, 0x0000,
    };
    return kTable[cond] >> (cpsr >> 28) & 1;
}

class Arm7 {
public:
    Arm7(Bus& bus, CpuClient& client);
    Arm7(const Arm7&) = delete;
    Arm7& operator=(const Arm7&) = delete;

    // The registers of every mode, as plain data: r[] are the current mode's
    // (r[15] the address of the next instruction between runs), the banks
    // hold the others'.
    struct State {
        std::uint32_t r[16] = {};
        std::uint32_t cpsr = kModeSvc | kCpsrI | kCpsrF;
        std::uint32_t usr[7] = {}, fiq[7] = {};  // r8-r14 of USR/SYS and FIQ, when not current
        std::uint32_t banked[4][2] = {};         // r13-r14 of IRQ, SVC, ABT, UND, when not current
        std::uint32_t spsr[5] = {};              // FIQ, IRQ, SVC, ABT, UND
    };
    const State& state() const { return s_; }

    std::uint32_t reg(int r) const { return s_.r[r & 15]; }
    // PC keeps bits 1 (ARM state) or 0 (Thumb state) clear.
    void setReg(int r, std::uint32_t value);
    std::uint32_t cpsr() const { return s_.cpsr; }
    // Switches the bank when the mode changes.
    void setCpsr(std::uint32_t value);
    // The current mode's SPSR; the CPSR in USR and SYS, which have none.
    std::uint32_t spsr() const;
    void setSpsr(std::uint32_t value);
    // The r13 of a mode, without switching to it.
    void setBankedSp(std::uint32_t mode, std::uint32_t sp);
    // Every register of every mode at once (snapshots).
    Cpu::Registers registers() const;
    void setRegisters(const Cpu::Registers& regs);

    // Runs blocks until the client, an exception, a watched access or a
    // device access the client stops for ends the run.
    CpuStop run();
    // One instruction; no onBlock or onWatch.
    CpuStop step();

    // From onBlock: the core may run on through up to `blocks` more blocks
    // without asking, while the instructions of those before each stay under
    // `instructions`, no device is touched, the CPSR's I and F bits stay as
    // they are (a change in either may let an interrupt in), and (with a table) the block's address is its slot of
    // table[(addr >> 2) & mask]. No watched address or range, no step.
    // And while the cycle count at a block's start stays below untilCycle.
    void allowQuiet(std::uint32_t blocks, std::uint64_t instructions, std::uint64_t untilCycle,
                    const std::uint32_t* table, std::uint32_t mask);

    void watch(std::uint32_t addr);
    void unwatch(std::uint32_t addr);
    bool watched(std::uint32_t addr) const { return watches_.count(addr) != 0; }
    int addWatchRange(std::uint32_t addr, std::uint32_t len, bool reads, bool writes);
    void removeWatchRange(int handle);

    // The state of the block last given to the client.
    bool thumb() const { return blockThumb_; }
    // The address of the instruction running now (a bus callback's).
    std::uint32_t currentPc() const { return pc_; }
    // The block last given to the client (fast-forward reads its code).
    std::uint32_t blockAddr() const { return blockAddr_; }
    std::uint32_t blockSize() const { return blockSize_; }

    // The host rewrote memory: decoded code over it is dropped.
    void invalidate(std::uint32_t addr, std::size_t n);
    void invalidateAll();

    static constexpr unsigned kMaxBlock = 64;
    static constexpr unsigned kPageShift = 12;
    static constexpr unsigned kPages = (kRomSize + kRamSize + CacheMemory::kSize) >> kPageShift;

    // The decoded form of an instruction: what it is, as an index into the
    // executor's switch (a switch, not a pointer to a function: an indirect
    // call costs several times a predicted jump through a table).
    struct Op {
        std::uint32_t insn = 0;
        std::uint16_t kind = 0;  // 0: not decoded yet
        std::uint8_t flags = 0;
        std::uint8_t len = 0;  // of the block starting here; 0 until known
    };
    enum : std::uint8_t { kEnds = 1, kWatched = 2 };

    // Instruction semantics share these (arm7_arm.cpp, arm7_thumb.cpp).
    State s_;
    std::uint32_t pc_ = 0;  // the instruction running
    enum : std::uint8_t { kJump = 1, kFault = 2, kStopAfter = 4 };
    std::uint8_t exit_ = 0;
    CpuStop stop_;

    bool flagC() const { return s_.cpsr >> 29 & 1; }
    void setNZ(std::uint32_t v) {
        s_.cpsr = (s_.cpsr & 0x3FFFFFFF) | (v & 0x80000000) | (v == 0 ? 0x40000000u : 0);
    }
    // A write to PC: the pipeline refills at `to` in the state the CPSR
    // now has (N + S).
    void jump(std::uint32_t to) {
        s_.r[15] = to;
        exit_ |= kJump;
        cycles_ += refillCycles(to);
    }
    // PC set to go on at `to` without a refill on the chip (MSR, a
    // comparison restoring the CPSR): the block ends, the time does not.
    void resume(std::uint32_t to) {
        s_.r[15] = to;
        exit_ |= kJump;
    }
    // The next instruction's address after this one (ARM or Thumb).
    void undefined();
    void swi();
    void dataAbort(std::uint32_t addr);
    // CPSR = SPSR, as an exception return does.
    void restoreCpsr();
    bool privileged() const { return (s_.cpsr & 0x1F) != kModeUsr; }
    bool hasSpsr() const {
        const std::uint32_t m = s_.cpsr & 0x1F;
        return m == kModeFiq || m == kModeIrq || m == kModeSvc || m == kModeAbt || m == kModeUnd;
    }

    // Data accesses; false after a data abort was noted. Addresses are
    // aligned by the caller.
    // RAM straight from host memory; everything else, and any access while
    // a range is watched, the slow way.
    template <typename T>
    bool read(std::uint32_t addr, std::uint32_t& v) {
        dataCycle(addr, sizeof(T), false);
        if (addr - kRamBase < kRamSize && !watching_) {
            T x;
            std::memcpy(&x, ram_ + (addr - kRamBase), sizeof x);
            v = x;
            return true;
        }
        return slowRead(addr, sizeof(T), v);
    }
    template <typename T>
    bool write(std::uint32_t addr, std::uint32_t v) {
        dataCycle(addr, sizeof(T), true);
        if (addr - kRamBase < kRamSize && !watching_) {
            const T x = static_cast<T>(v);
            std::memcpy(ram_ + (addr - kRamBase), &x, sizeof x);
            if (code_[(kRomSize + addr - kRamBase) >> kPageShift]) codeWritten(addr, sizeof(T));
            return true;
        }
        return slowWrite(addr, sizeof(T), v);
    }
    bool read32(std::uint32_t addr, std::uint32_t& v) { return read<std::uint32_t>(addr, v); }
    bool read16(std::uint32_t addr, std::uint32_t& v) { return read<std::uint16_t>(addr, v); }
    bool read8(std::uint32_t addr, std::uint32_t& v) { return read<std::uint8_t>(addr, v); }
    bool write32(std::uint32_t addr, std::uint32_t v) { return write<std::uint32_t>(addr, v); }
    bool write16(std::uint32_t addr, std::uint32_t v) { return write<std::uint16_t>(addr, v); }
    bool write8(std::uint32_t addr, std::uint32_t v) { return write<std::uint8_t>(addr, v); }

    // ---- time ----
    // Where the core's memory cycles take their length; null: one cycle
    // each. Kept by the caller, which outlives the core or sets another.
    void setTiming(MemTiming* timing);
    // MCLK cycles since power-on (snapshots set them back).
    std::uint64_t cycles() const { return cycles_; }
    void setCycles(std::uint64_t c);
    // Cycles spent without running (a skipped loop's).
    void addCycles(std::uint64_t c) { cycles_ += c; }
    // The instruction's own fetch, every instruction run or skipped; the
    // slow path when the cache, the write buffer or a bank's page mode
    // times each fetch, or an SDRAM refresh has come due.
    void fetchCycle() {
        cycles_ += fetch_;
        if (cycles_ >= fetchCheck_) slowFetch();
    }
    // The fetch after a store is N, not S: counted as the store's own
    // where fetches take their region's figure, else at the next fetch.
    void fetchAfterStore() {
        if (blockSlow_) storeFetch_ = true;
        else cycles_ += fetchN_ - fetch_;
    }
    void internal(unsigned n) { cycles_ += n; }
    // One data cycle; sequential while dataSeq_ (LDM, STM after their
    // first). The figures kept for the region, unless it is timed access
    // by access (the cache, the write buffer, page mode, the registers) or
    // an SDRAM refresh is due.
    void dataCycle(std::uint32_t addr, unsigned size, bool write) {
        const unsigned region = regionOf(addr);
        const Data& d = dataTable_[region];
        if (d.slow[write] || (region == kRegionRam && cycles_ >= refreshNext_)) {
            slowData(addr, size, write);
            return;
        }
        cycles_ += d.c[write][dataSeq_][size >> 1];
    }
    bool dataSeq_ = false;
    // The refill after a jump to `to`, in the CPSR's state: an N and an S fetch.
    unsigned refillCycles(std::uint32_t to) {
        const Fetch& f = fetchTable_[regionOf(to)][(s_.cpsr & kCpsrT) ? 1 : 0];
        return f.slow ? slowRefill(to) : f.n + f.s;
    }
    // An exception's entry after the CPSR has changed: the refill at the
    // vector. An IRQ, FIQ or prefetch abort first makes the fetch of an
    // instruction's first cycle at the PC (ownFetchCycle, before).
    void entryCycles(std::uint32_t vector);
    void ownFetchCycle();
    // The multiplier's cycles for Rs (ARM7TDMI early termination): 1-4 by
    // its significant bytes; `unsignedLong` counts only leading zeros.
    static unsigned multiplierCycles(std::uint32_t rs, bool unsignedLong) {
        const std::uint32_t x = unsignedLong || !(rs >> 31) ? rs : ~rs;
        return x < 0x100 ? 1 : x < 0x10000 ? 2 : x < 0x1000000 ? 3 : 4;
    }

    // Snapshots: the cycle count and where the next refresh is looked for
    // (the fetch figures follow from the registers). False, with the
    // reader failed, for a value out of range.
    void saveTiming(StateWriter& out) const;
    bool restoreTiming(StateReader& in);

    static std::uint16_t decodeArm(std::uint32_t insn, std::uint8_t& flags);
    static std::uint16_t decodeThumb(std::uint32_t insn, std::uint8_t& flags);
    // A breakpoint stops the core before the instruction at pc.
    bool breakAt(std::uint32_t pc);

private:
    // The fetch costs of a code region (ROM, SDRAM, SRAM, anywhere else),
    // in ARM and Thumb state.
    struct Fetch {
        unsigned s = 1, n = 1;
        bool slow = false;  // timed fetch by fetch (cache, page mode, DRAM)
    };
    enum : unsigned { kRegionRom, kRegionRam, kRegionSram, kRegionOther, kRegions };
    static unsigned regionOf(std::uint32_t addr) {
        if (addr - kRamBase < kRamSize) return kRegionRam;
        if (addr - kRomBase < kRomSize) return kRegionRom;
        if (addr - kCacheBase < CacheMemory::kSize) return kRegionSram;
        return kRegionOther;
    }
    // Data cycles of a region: [write][seq][byte, halfword, word].
    struct Data {
        std::uint8_t c[2][2][3] = {{{1, 1, 1}, {1, 1, 1}}, {{1, 1, 1}, {1, 1, 1}}};
        bool slow[2] = {false, false};
    };
    Data dataTable_[kRegions];
    // The block's fetch figures, where it runs and in the state it runs in.
    void timeBlock(std::uint32_t pc, bool thumb) {
        const unsigned region = regionOf(pc);
        const Fetch& f = fetchTable_[region][thumb ? 1 : 0];
        blockSlow_ = f.slow;
        fetch_ = f.slow ? 0 : f.s;
        fetchN_ = f.slow ? 0 : f.n;
        fetchCheck_ = f.slow ? 0 : region == kRegionRam ? refreshNext_ : ~0ULL;
        if (storeFetch_ && !f.slow) {
            cycles_ += fetchN_ - fetch_;
            storeFetch_ = false;
        }
        blockStart_ = cycles_;
    }
    // The registers changed in the block: its fetches still to come at
    // the new figures.
    void retimeBlock();
    void retimeIfChanged() {
        if (timing_ && timing_->changes() != timingSeen_) retime();
    }
    void slowData(std::uint32_t addr, unsigned size, bool write);
    void refreshMet();
    void retime();
    void slowFetch();
    unsigned slowRefill(std::uint32_t to);
    unsigned timedFetch(std::uint32_t addr, bool thumb, bool seq);
    MemTiming* timing_ = nullptr;
    std::uint64_t cycles_ = 0;
    std::uint64_t blockStart_ = 0;  // the count as the block running began
    Fetch fetchTable_[kRegions][2];
    std::uint64_t timingSeen_ = ~0ULL;  // the SFR store's changes() the table is from
    // The block running: its fetch's S and N, whether each fetch is timed
    // through MemTiming instead, and the count from which the next fetch is.
    unsigned fetch_ = 1, fetchN_ = 1;
    bool blockSlow_ = false;
    bool storeFetch_ = false;  // the next fetch timed one by one follows a store: N
    std::uint64_t fetchCheck_ = ~0ULL;
    // The refresh period of SDRAM's bank (0: none), and the cycle from which
    // the next access to it is timed through MemTiming for the refresh it
    // meets (~0: never).
    std::uint64_t refresh_ = 0, refreshNext_ = ~0ULL;

    static int pageOf(std::uint32_t addr);
    int codePageOf(std::uint32_t addr) const;
    bool busAnswers(std::uint32_t addr) const;
    bool busAccess(std::uint32_t addr, bool write);
    Op* newCodePage(int page, bool thumb);
    std::uint8_t decodeEntry(Op& op, std::uint32_t addr, bool thumb);
    void codeWritten(std::uint32_t addr, unsigned size);
    void dropPage(int page);
    bool slowRead(std::uint32_t addr, unsigned size, std::uint32_t& v);
    bool slowWrite(std::uint32_t addr, unsigned size, std::uint32_t v);
    void noteAccess(std::uint32_t addr, unsigned size, bool write);
    void switchBank(std::uint32_t from, std::uint32_t to);
    CpuStop exec(bool step);
    // The block at pc, its client told; null where there is no memory, or
    // when the client stops before it (blockStop_).
    Op* enterBlock(std::uint32_t pc, bool thumb, unsigned& n);
    bool blockStop_ = false;
    // Tells the client of the quiet blocks run since it last heard.
    void flushQuiet() {
        if (!quiet_.blocks) return;
        quiet_.addr = blockAddr_;
        quiet_.size = blockSize_;
        quiet_.thumb = blockThumb_;
        quiet_.cycles = blockStart_;
        client_.onQuiet(quiet_);
        quiet_ = QuietRun{};
    }
    // Whether the client's allowance has room for one more quiet block.
    bool quietRoom() const {
        return quietBlocks_ && quiet_.instructions < quietLeft_ && cycles_ < quietUntil_;
    }
    void countQuiet(unsigned n) {
        --quietBlocks_;
        ++quiet_.blocks;
        quiet_.instructions += n;
    }
    // The block running now once more (a loop), when it may run quiet: the
    // same checks as enterBlock's, without finding the block again.
    [[gnu::always_inline]] Op* again(std::uint32_t pc, unsigned& n) {
        if (pc != blockAddr_ || !blockQuiet_ || !quietRoom()) return nullptr;
        countQuiet(blockLen_);
        n = blockLen_;
        blockStart_ = cycles_;
        return blockOp_;
    }
    // The block last entered: where it starts, its length, and whether it
    // may run quiet (its table slot is its own; it was not decoded again).
    Op* blockOp_ = nullptr;
    unsigned blockLen_ = 0;
    bool blockQuiet_ = false;
    // Zeroed by a device access and by a change of the CPSR's I or F bit.
    std::uint32_t quietBlocks_ = 0;  // 0: ask at every block
    std::uint64_t quietLeft_ = 0, quietUntil_ = 0;
    const std::uint32_t* quietTable_ = nullptr;
    std::uint32_t quietMask_ = 0;
    bool quietSlot(std::uint32_t pc) const {
        return !quietTable_ || quietTable_[(pc >> 2) & quietMask_] == pc;
    }
    QuietRun quiet_;
    // n instructions from op, at pc_ on (arm7_arm.cpp, arm7_thumb.cpp).
    void runArm(Op* op, unsigned n, bool step);
    void runThumb(Op* op, unsigned n, bool step);

    Bus& bus_;
    CpuClient& client_;
    std::uint8_t* rom_;
    std::uint8_t* ram_;
    std::vector<std::unique_ptr<Op[]>> arm_, thumbCode_;  // per page, when decoded
    std::vector<std::uint8_t> code_;                      // per page: 1 ARM code decoded, 2 Thumb
    std::uint32_t blockAddr_ = 0, blockSize_ = 0, blockEnd_ = 0;
    bool blockThumb_ = false;
    bool stepping_ = false;

    std::map<std::uint32_t, int> watches_;
    struct Range {
        std::uint32_t addr, len;
        bool reads, writes;
    };
    std::map<int, Range> ranges_;
    bool watching_ = false;  // any range
    int nextRange_ = 1;
};

}  // namespace sim
