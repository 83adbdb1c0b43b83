// The run's stops besides the board's own: the question asked at each
// block, watched instruction and watched access, and the breakpoints,
// watchpoints and range they look at.
#include "board/runcontrol.h"

#include <algorithm>

namespace sim {

bool RunControl::askBlock(std::uint32_t addr, std::uint32_t size, bool thumb, std::uint64_t executed,
                          bool boardStops, FastForward& ff) {
    if (targeted_ && countStop(addr, size, thumb, executed, ff)) {
        raise(Stop::Count);
        return true;
    }
    // The block runs again after the board's stop: asked again then.
    if (boardStops) return false;
    if (calling_ && addr == callReturn_) {
        raise(Stop::Returned);
        return true;
    }
    return ranging() && outOfRange(addr, size);
}

// Whether a run to the count target stops before this block. A target
// inside the block stops it at its start, with targetPc() where the run is
// to stop next, once the caller watches it.
bool RunControl::countStop(std::uint32_t addr, std::uint32_t size, bool thumb, std::uint64_t executed,
                           FastForward& ff) {
    if (executed >= target_) return true;
    const std::uint64_t in = thumb ? size / 2 : size / 4;
    if (executed + in > target_) {
        const std::uint32_t pc = addr + static_cast<std::uint32_t>(target_ - executed) * (thumb ? 2 : 4);
        if (pc != targetPc_) {
            targetPc_ = pc;
            return true;
        }
        ff.capSkip(0);
        return false;
    }
    // A skipped loop leaves room for the block that follows.
    ff.capSkip(target_ - executed - in);
    return false;
}

// Range stepping, at each block: a block outside the range ends it, one
// that starts inside and runs out of it is stepped instruction by
// instruction. An interrupt's handler runs on until it returns.
bool RunControl::outOfRange(std::uint32_t addr, std::uint32_t size) {
    if (irqReturn_ != kNoAddr) {
        if (addr != irqReturn_ || (cpu_.reg(CPSR) & 0x1F) != irqMode_) return false;
        irqReturn_ = kNoAddr;
    }
    if (!inRange(addr)) {
        raise(Stop::RangeLeft);
        return true;
    }
    if (size > rangeEnd_ - addr) {
        raise(Stop::RangeCross);
        crossSize_ = size;
        return true;
    }
    return false;
}

RunControl::Watched RunControl::atWatched(std::uint32_t addr, std::uint64_t count) {
    if (targeted_ && addr == targetPc_ && count == target_) {
        raise(Stop::Breakpoint);
        return Watched::Stop;
    }
    if (calling_) return Watched::Go;
    if (addr == skipWatch_) {
        skipWatch_ = kNoAddr;
        return Watched::Go;
    }
    return isBreakpoint(addr) ? Watched::Breakpoint : Watched::Go;
}

bool RunControl::atAccess(std::uint32_t addr, unsigned size, bool write) {
    if (calling_) return false;
    for (const Watchpoint& w : watchpoints_) {
        const std::uint64_t end = std::uint64_t{addr} + size, wend = std::uint64_t{w.addr} + w.len;
        if (end <= w.addr || addr >= wend) continue;
        if (w.kind == WatchKind::Write ? !write : w.kind == WatchKind::Read ? write : false) continue;
        hit_ = {std::max(addr, w.addr), w.kind};
        raise(Stop::Watchpoint);
        return true;
    }
    return false;
}

void RunControl::setBreakpoint(std::uint32_t addr) {
    breakpoints_.insert(addr);
    cpu_.watch(addr);
}

void RunControl::clearBreakpoint(std::uint32_t addr) {
    if (breakpoints_.erase(addr)) cpu_.unwatch(addr);
}

void RunControl::addWatchpoint(std::uint32_t addr, std::uint32_t len, WatchKind kind) {
    const bool reads = kind != WatchKind::Write, writes = kind != WatchKind::Read;
    watchpoints_.push_back({addr, len, kind, cpu_.addWatchRange(addr, len, reads, writes)});
}

bool RunControl::removeWatchpoint(std::uint32_t addr, std::uint32_t len, WatchKind kind) {
    for (auto it = watchpoints_.begin(); it != watchpoints_.end(); ++it) {
        if (it->addr != addr || it->len != len || it->kind != kind) continue;
        cpu_.removeWatchRange(it->handle);
        watchpoints_.erase(it);
        return true;
    }
    return false;
}

void RunControl::setRange(std::uint32_t begin, std::uint32_t end) {
    rangeBegin_ = begin;
    rangeEnd_ = end > begin ? end : begin;
    irqReturn_ = kNoAddr;
    if (pending_ == Stop::RangeLeft || pending_ == Stop::RangeCross) pending_ = Stop::None;
}

}  // namespace sim
