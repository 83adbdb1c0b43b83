// The ARM7TDMI core's machinery: banked registers, memory, the decoded pages and the run loop.
#include "core/arm7tdmi.h"

#include <cstring>

namespace sim {

namespace {

// Index of a mode's SPSR and r13-r14 bank; -1 for USR, SYS and invalid modes.
int spsrIndex(std::uint32_t mode) {
    switch (mode & 0x1F) {
    case kModeFiq: return 0;
    case kModeIrq: return 1;
    case kModeSvc: return 2;
    case kModeAbt: return 3;
    case kModeUnd: return 4;
    default: return -1;
    }
}

}  // namespace

Arm7::Arm7(Bus& bus, CpuClient& client)
    : bus_(bus), client_(client), rom_(bus.rom().data()), ram_(bus.ram().data()), arm_(kPages),
      thumbCode_(kPages), code_(kPages, 0) {}

// ---- registers and modes ----

void Arm7::switchBank(std::uint32_t from, std::uint32_t to) {
    const int f = spsrIndex(from), t = spsrIndex(to);
    if (f == t) return;
    // Out: r8-r14 of the old mode to its bank.
    if (f == 0) {
        std::memcpy(s_.fiq, s_.r + 8, 7 * 4);
    } else {
        std::memcpy(s_.usr, s_.r + 8, 5 * 4);
        if (f < 0) {
            s_.usr[5] = s_.r[13];
            s_.usr[6] = s_.r[14];
        } else {
            s_.banked[f - 1][0] = s_.r[13];
            s_.banked[f - 1][1] = s_.r[14];
        }
    }
    // In: the new mode's.
    if (t == 0) {
        std::memcpy(s_.r + 8, s_.fiq, 7 * 4);
    } else {
        std::memcpy(s_.r + 8, s_.usr, 5 * 4);
        if (t < 0) {
            s_.r[13] = s_.usr[5];
            s_.r[14] = s_.usr[6];
        } else {
            s_.r[13] = s_.banked[t - 1][0];
            s_.r[14] = s_.banked[t - 1][1];
        }
    }
}

void Arm7::setCpsr(std::uint32_t value) {
    if ((value ^ s_.cpsr) & (kCpsrI | kCpsrF)) quietBlocks_ = 0;
    switchBank(s_.cpsr, value);
    s_.cpsr = value;
}

std::uint32_t Arm7::spsr() const {
    const int i = spsrIndex(s_.cpsr);
    return i < 0 ? s_.cpsr : s_.spsr[i];
}

void Arm7::setSpsr(std::uint32_t value) {
    const int i = spsrIndex(s_.cpsr);
    if (i >= 0) s_.spsr[i] = value;
}

void Arm7::restoreCpsr() {
    const int i = spsrIndex(s_.cpsr);
    if (i >= 0) setCpsr(s_.spsr[i]);
}

void Arm7::setReg(int r, std::uint32_t value) {
    if (r == 15) value &= (s_.cpsr & kCpsrT) ? ~1u : ~3u;
    s_.r[r & 15] = value;
}

void Arm7::setBankedSp(std::uint32_t mode, std::uint32_t sp) {
    const std::uint32_t cpsr = s_.cpsr;
    setCpsr((cpsr & ~0x1Fu) | mode);
    s_.r[13] = sp;
    setCpsr(cpsr);
}

Cpu::Registers Arm7::registers() const {
    // Every bank as if the core were in SYS mode: the current mode's
    // registers go back to their bank in a copy.
    State copy = s_;
    Cpu::Registers out;
    const std::uint32_t mode = s_.cpsr & 0x1F;
    // Put the live r8-r14 into the copy's banks.
    const int f = spsrIndex(mode);
    if (f == 0) {
        std::memcpy(copy.fiq, s_.r + 8, 7 * 4);
    } else {
        std::memcpy(copy.usr, s_.r + 8, 5 * 4);
        if (f < 0) {
            copy.usr[5] = s_.r[13];
            copy.usr[6] = s_.r[14];
        } else {
            copy.banked[f - 1][0] = s_.r[13];
            copy.banked[f - 1][1] = s_.r[14];
        }
    }
    std::memcpy(out.low, s_.r, 8 * 4);
    std::memcpy(out.usr, copy.usr, 7 * 4);
    std::memcpy(out.fiq, copy.fiq, 7 * 4);
    std::memcpy(out.banked, copy.banked, sizeof out.banked);
    std::memcpy(out.spsr, copy.spsr, sizeof out.spsr);
    out.pc = s_.r[15];
    out.cpsr = s_.cpsr;
    return out;
}

void Arm7::setRegisters(const Cpu::Registers& in) {
    // Load the banks as if in SYS mode, then enter the saved mode.
    std::memcpy(s_.usr, in.usr, 7 * 4);
    std::memcpy(s_.fiq, in.fiq, 7 * 4);
    std::memcpy(s_.banked, in.banked, sizeof s_.banked);
    std::memcpy(s_.spsr, in.spsr, sizeof s_.spsr);
    std::memcpy(s_.r, in.low, 8 * 4);
    std::memcpy(s_.r + 8, in.usr, 7 * 4);
    s_.cpsr = kModeSys | kCpsrI | kCpsrF;
    setCpsr(in.cpsr);
    s_.r[15] = in.pc;
    setReg(15, in.pc);
}

// ---- exceptions the instructions raise (the board enters them) ----

void Arm7::undefined() {
    internal(1);  // 2S + 1I + 1N, the entry's refill the board's
    stop_ = CpuStop{};
    stop_.kind = CpuStop::Undefined;
    stop_.pc = pc_;
    exit_ |= kFault;
}

void Arm7::swi() {
    stop_ = CpuStop{};
    stop_.kind = CpuStop::Swi;
    stop_.pc = pc_ + ((s_.cpsr & kCpsrT) ? 2 : 4);
    exit_ |= kFault;
}

void Arm7::dataAbort(std::uint32_t addr) {
    if (exit_ & kFault) return;  // the first abort of an LDM/STM is the one
    stop_ = CpuStop{};
    stop_.kind = CpuStop::DataAbort;
    stop_.pc = pc_;
    stop_.address = addr;
    exit_ |= kFault;
}

// ---- memory ----

// ROM's pages, SDRAM's, then the cache's two of SRAM.
int Arm7::pageOf(std::uint32_t addr) {
    if (addr - kRamBase < kRamSize) return static_cast<int>((kRomSize + addr - kRamBase) >> kPageShift);
    if (addr - kRomBase < kRomSize) return static_cast<int>((addr - kRomBase) >> kPageShift);
    if (addr - kCacheBase < CacheMemory::kSize)
        return static_cast<int>((kRomSize + kRamSize + addr - kCacheBase) >> kPageShift);
    return -1;
}

// Where code can run from: ROM, SDRAM and the part of the cache its mode
// leaves SRAM.
int Arm7::codePageOf(std::uint32_t addr) const {
    if (addr - kCacheBase < CacheMemory::kSize && addr < bus_.sramBase()) return -1;
    return pageOf(addr);
}

// The bus takes the device windows and the cache's tag and LRU areas, and
// every other address where nothing answers unless it is asked to have the
// core abort there.
bool Arm7::busAnswers(std::uint32_t addr) const {
    constexpr std::uint32_t kAreas = kCacheBase + CacheMemory::kSize;
    return Bus::isDeviceWindow(addr) || addr - kAreas < kCacheWindow - CacheMemory::kSize ||
           !bus_.abortUnanswered();
}

bool Arm7::busAccess(std::uint32_t addr, bool write) {
    quietBlocks_ = 0;
    if (client_.onDeviceAccess(addr, write) && !(exit_ & kStopAfter)) {
        exit_ |= kStopAfter;
        stop_ = CpuStop{};
    }
    return true;
}

void Arm7::noteAccess(std::uint32_t addr, unsigned size, bool write) {
    for (const auto& [h, r] : ranges_) {
        if (write ? !r.writes : !r.reads) continue;
        if (std::uint64_t{addr} + size <= r.addr || addr >= std::uint64_t{r.addr} + r.len) continue;
        if (client_.onAccess(addr, size, write) && !(exit_ & kStopAfter)) {
            exit_ |= kStopAfter;
            stop_ = CpuStop{};
            stop_.kind = CpuStop::Watchpoint;
        }
        return;
    }
}

bool Arm7::slowRead(std::uint32_t addr, unsigned size, std::uint32_t& v) {
    if (addr - kRomBase < kRomSize) {
        v = 0;
        std::memcpy(&v, rom_ + (addr - kRomBase), size);
    } else if (addr - kRamBase < kRamSize) {
        v = 0;
        std::memcpy(&v, ram_ + (addr - kRamBase), size);
    } else if (const std::uint8_t* sram = bus_.memoryAt(addr, size)) {
        v = 0;
        std::memcpy(&v, sram, size);
    } else if (busAnswers(addr)) {
        flushQuiet();  // the device sees the time of this block
        v = bus_.read(addr, size);
        busAccess(addr, false);
    } else {
        dataAbort(addr);
        return false;
    }
    if (watching_) noteAccess(addr, size, false);
    return true;
}

bool Arm7::slowWrite(std::uint32_t addr, unsigned size, std::uint32_t v) {
    std::uint8_t* sram = nullptr;
    if (addr - kRamBase < kRamSize) {
        std::memcpy(ram_ + (addr - kRamBase), &v, size);
        if (code_[pageOf(addr)]) codeWritten(addr, size);
    } else if (addr - kRomBase >= kRomSize && (sram = bus_.memoryAt(addr, size))) {
        std::memcpy(sram, &v, size);
        if (code_[pageOf(addr)]) codeWritten(addr, size);
    } else if (addr - kRomBase < kRomSize && !bus_.abortUnanswered()) {
        flushQuiet();
        bus_.romStore(addr);
        busAccess(addr, true);
    } else if (addr - kRomBase >= kRomSize && busAnswers(addr)) {
        flushQuiet();
        bus_.write(addr, v, size);
        // A memory controller or cache setting takes effect at the next fetch.
        if (timing_ && timing_->changes() != timingSeen_) retimeBlock();
        busAccess(addr, true);
    } else {
        dataAbort(addr);
        return false;
    }
    if (watching_) noteAccess(addr, size, true);
    return true;
}

// ---- decoded pages ----

std::uint8_t Arm7::decodeEntry(Op& op, std::uint32_t addr, bool thumb) {
    std::uint32_t insn = 0;
    if (addr - kRamBase < kRamSize) std::memcpy(&insn, ram_ + (addr - kRamBase), thumb ? 2 : 4);
    else bus_.readMemory(addr, &insn, thumb ? 2 : 4);
    op.insn = insn;
    op.flags = 0;
    op.kind = thumb ? decodeThumb(insn, op.flags) : decodeArm(insn, op.flags);
    if (!watches_.empty() && watches_.count(addr)) op.flags |= kWatched;
    return op.flags;
}

Arm7::Op* Arm7::newCodePage(int page, bool thumb) {
    auto& pages = thumb ? thumbCode_ : arm_;
    pages[page].reset(new Op[thumb ? 2048 : 1024]);
    code_[page] |= thumb ? 2 : 1;
    return pages[page].get();
}

void Arm7::dropPage(int page) {
    blockOp_ = nullptr;
    blockQuiet_ = false;
    arm_[page].reset();
    thumbCode_[page].reset();
    code_[page] = 0;
}

static std::uint32_t pageBase(int page, unsigned shift) {
    const std::uint32_t off = static_cast<std::uint32_t>(page) << shift;
    if (off < kRomSize) return kRomBase + off;
    if (off < kRomSize + kRamSize) return kRamBase + (off - kRomSize);
    return kCacheBase + (off - kRomSize - kRamSize);
}

// A guest store into a page holding decoded code: the words it reached are
// decoded again when they run next. When one of them lies ahead in the
// block running now and would change where the block ends, the core stops
// after the store and starts a new block there.
void Arm7::codeWritten(std::uint32_t addr, unsigned size) {
    const int page = pageOf(addr);
    const std::uint32_t base = pageBase(page, kPageShift);
    for (int t = 0; t < 2; ++t) {
        Op* ops = (t ? thumbCode_ : arm_)[page].get();
        if (!ops) continue;
        const unsigned shift = t ? 1 : 2;
        const std::uint32_t first = (addr & ~((1u << shift) - 1)), last = addr + size - 1;
        for (std::uint32_t a = first; a <= last; a += 1u << shift) {
            Op& op = ops[(a - base) >> shift];
            if (!op.kind) continue;
            const std::uint8_t before = op.flags & kEnds;
            const std::uint8_t after = decodeEntry(op, a, t) & kEnds;
            if (before == after) continue;
            // Blocks through it end elsewhere now.
            blockQuiet_ = false;
            for (unsigned i = 0, n = 0x1000u >> shift; i < n; ++i) ops[i].len = 0;
            if (a > pc_ && a < blockEnd_ && !stepping_ && !(exit_ & kStopAfter)) {
                exit_ |= kStopAfter;
                stop_ = CpuStop{};
            }
        }
    }
}

void Arm7::invalidate(std::uint32_t addr, std::size_t n) {
    if (n == 0) return;
    const std::uint64_t end = std::uint64_t{addr} + n;
    for (std::uint64_t a = addr & ~0xFFFull; a < end; a += 0x1000) {
        const int page = pageOf(static_cast<std::uint32_t>(a));
        if (page >= 0) dropPage(page);
    }
}

void Arm7::invalidateAll() {
    for (unsigned p = 0; p < kPages; ++p)
        if (code_[p]) dropPage(static_cast<int>(p));
}

// ---- breakpoints and watched ranges ----

void Arm7::watch(std::uint32_t addr) {
    if (watches_.count(addr)) return;
    watches_[addr] = 1;
    invalidate(addr, 4);
}

void Arm7::unwatch(std::uint32_t addr) {
    if (!watches_.erase(addr)) return;
    invalidate(addr, 4);
}

int Arm7::addWatchRange(std::uint32_t addr, std::uint32_t len, bool reads, bool writes) {
    if (len == 0 || (!reads && !writes)) return 0;
    ranges_[nextRange_] = Range{addr, len, reads, writes};
    watching_ = true;
    return nextRange_++;
}

void Arm7::removeWatchRange(int handle) {
    ranges_.erase(handle);
    watching_ = !ranges_.empty();
}

// ---- running ----

bool Arm7::breakAt(std::uint32_t pc) {
    if (!client_.onWatch(pc)) return false;
    stop_ = CpuStop{};
    stop_.kind = CpuStop::Breakpoint;
    stop_.pc = pc;
    exit_ |= kFault;
    return true;
}

Arm7::Op* Arm7::enterBlock(std::uint32_t pc, bool thumb, unsigned& n) {
    const int page = codePageOf(pc);
    if (page < 0) return nullptr;
    Op* ops = (thumb ? thumbCode_ : arm_)[page].get();
    if (!ops) ops = newCodePage(page, thumb);
    const unsigned shift = thumb ? 1 : 2;
    const unsigned at = (pc & 0xFFFu) >> shift, count = 0x1000u >> shift;
    if (stepping_) {
        if (!ops[at].kind) decodeEntry(ops[at], pc, thumb);
        n = 1;
        blockEnd_ = pc + (1u << shift);
        timeBlock(pc, thumb);
        return ops + at;
    }
    n = ops[at].len;
    if (!n) {
        if (!ops[at].kind) decodeEntry(ops[at], pc, thumb);
        while (n < kMaxBlock && at + n < count) {
            Op& op = ops[at + n];
            const std::uint8_t f = op.kind ? op.flags : decodeEntry(op, pc + (n << shift), thumb);
            ++n;
            if (f & kEnds) break;
        }
        ops[at].len = static_cast<std::uint8_t>(n);
    }
    const bool quiet = quietRoom() && quietSlot(pc);
    // The client hears of the quiet blocks before it hears of another.
    if (!quiet) flushQuiet();
    blockAddr_ = pc;
    blockSize_ = n << shift;
    blockThumb_ = thumb;
    blockOp_ = ops + at;
    blockLen_ = n;
    if (quiet) {
        blockQuiet_ = true;
        countQuiet(n);
        blockEnd_ = pc + blockSize_;
        timeBlock(pc, thumb);
        return ops + at;
    }
    quietBlocks_ = 0;
    if (client_.onBlock(pc, blockSize_)) {
        blockStop_ = true;
        return nullptr;
    }
    blockQuiet_ = quietSlot(pc);
    blockEnd_ = pc + blockSize_;
    timeBlock(pc, thumb);
    return ops + at;
}

CpuStop Arm7::exec(bool step) {
    retimeIfChanged();  // a debugger, a script or a snapshot set the registers
    stepping_ = step;
    blockStop_ = false;
    for (;;) {
        const std::uint32_t pc = s_.r[15];
        const bool thumb = s_.cpsr & kCpsrT;
        unsigned n = 0;
        Op* op = enterBlock(pc, thumb, n);
        if (!op) {
            CpuStop s;
            s.pc = pc;
            if (blockStop_) {
                blockStop_ = false;
                s.atBlock = true;
            } else {
                s.kind = CpuStop::PrefetchAbort;  // an aborted fetch taken to execution
            }
            return s;
        }
        exit_ = 0;
        pc_ = pc;
        if (thumb) runThumb(op, n, step);
        else runArm(op, n, step);
        const std::uint8_t exit = exit_;
        exit_ = 0;
        if (blockStop_) {
            // The client stopped before a block the executor went on to.
            blockStop_ = false;
            CpuStop s;
            s.pc = s_.r[15];
            s.atBlock = true;
            return s;
        }
        if (exit & kFault) {
            s_.r[15] = stop_.pc;
            return stop_;
        }
        if (!(exit & kJump)) s_.r[15] = pc_;
        // The state a jump left: PC aligned to it.
        s_.r[15] &= (s_.cpsr & kCpsrT) ? ~1u : ~3u;
        if (exit & kStopAfter) {
            CpuStop s = stop_;
            s.pc = s_.r[15];
            s.atBlock = false;
            return s;
        }
        if (step) {
            CpuStop s;
            s.pc = s_.r[15];
            return s;
        }
    }
}

void Arm7::allowQuiet(std::uint32_t blocks, std::uint64_t instructions, std::uint64_t untilCycle,
                      const std::uint32_t* table, std::uint32_t mask) {
    if (stepping_ || watching_ || !watches_.empty()) return;
    quietBlocks_ = instructions ? blocks : 0;
    quietLeft_ = instructions;
    quietUntil_ = untilCycle;
    quietTable_ = table;
    quietMask_ = mask;
}

CpuStop Arm7::run() {
    const CpuStop stop = exec(false);
    flushQuiet();
    quietBlocks_ = 0;
    return stop;
}
CpuStop Arm7::step() {
    quietBlocks_ = 0;
    return exec(true);
}

}  // namespace sim
