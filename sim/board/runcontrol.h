// What stops a run of the core besides the board's own events: breakpoints,
// watchpoints, a range step, the return of a call() and an instruction-count
// target. The core's hooks ask it one question each ("stop here?"): at
// every block, at a watched instruction, at a watched access; what stopped
// the run is then taken once.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "board/board.h"
#include "core/cpu.h"
#include "core/fastforward.h"

namespace sim {

class RunControl {
public:
    static constexpr std::uint32_t kNoAddr = 0xFFFFFFFF;
    static constexpr std::uint64_t kNoCount = ~std::uint64_t{0};

    // What stopped the run, in the order one is taken over another.
    enum class Stop {
        Count,       // the count target, between blocks
        Watchpoint,  // an access to a watched range (hit())
        Breakpoint,  // a breakpoint, or the count target inside a block
        Returned,    // call()'s function returned
        RangeLeft,   // the PC left the step range
        RangeCross,  // a block that starts in the range runs out of it (crossSize())
        None,
    };

    // callReturn: where a function run by call() returns to.
    RunControl(Cpu& cpu, std::uint32_t callReturn) : cpu_(cpu), callReturn_(callReturn) {}

    // At each block, `executed` instructions accounted before it: whether
    // the run stops before it. `boardStops`: the board stops here for its
    // own reasons, which come before all but the count target.
    bool stopAtBlock(std::uint32_t addr, std::uint32_t size, bool thumb, std::uint64_t executed,
                     bool boardStops, FastForward& ff) {
        if (idle()) return false;
        return askBlock(addr, size, thumb, executed, boardStops, ff);
    }
    // Nothing to look at in blocks: no count target, call or range step.
    bool idle() const { return !targeted_ && !calling_ && !ranging(); }
    // At a watched instruction, `count` instructions accounted before it.
    enum class Watched {
        Go,          // nothing here
        Stop,        // the run stops before it
        Breakpoint,  // a breakpoint: the caller stops (breakpointStop()) or only notes it
    };
    Watched atWatched(std::uint32_t addr, std::uint64_t count);
    void breakpointStop() { raise(Stop::Breakpoint); }
    // At an access the core watches: whether it stops the run right after.
    bool atAccess(std::uint32_t addr, unsigned size, bool write);

    // What stopped the run, taken once (None: nothing of ours).
    Stop take() {
        const Stop s = pending_;
        pending_ = Stop::None;
        return s;
    }
    // Takes `s` only if that is what stopped it.
    bool take(Stop s) {
        if (pending_ != s) return false;
        pending_ = Stop::None;
        return true;
    }
    void forgetStop() { pending_ = Stop::None; }

    // Breakpoints. A run that goes on from the one it stopped at runs its
    // instruction first (resumeFrom).
    void setBreakpoint(std::uint32_t addr);
    void clearBreakpoint(std::uint32_t addr);
    bool isBreakpoint(std::uint32_t addr) const { return breakpoints_.count(addr) != 0; }
    const std::set<std::uint32_t>& breakpoints() const { return breakpoints_; }
    std::uint32_t resumeFrom() const { return resumeFrom_; }
    void resumeFrom(std::uint32_t addr) { resumeFrom_ = addr; }
    // A slice starts at pc: a breakpoint there that the run stopped at is passed over once.
    void sliceFrom(std::uint32_t pc) {
        skipWatch_ = pc == resumeFrom_ ? pc : kNoAddr;
        resumeFrom_ = kNoAddr;
    }

    // Watchpoints (the board has checked the range).
    std::size_t watchpoints() const { return watchpoints_.size(); }
    void addWatchpoint(std::uint32_t addr, std::uint32_t len, WatchKind kind);
    bool removeWatchpoint(std::uint32_t addr, std::uint32_t len, WatchKind kind);
    Board::WatchHit hit() const { return hit_; }
    void hit(Board::WatchHit h) { hit_ = h; }  // as a reverse continue found it

    // Range stepping over [begin, end) while end > begin; an interrupt taken
    // inside it runs its handler to its return first.
    void setRange(std::uint32_t begin, std::uint32_t end);
    bool ranging() const { return rangeEnd_ > rangeBegin_; }
    bool inRange(std::uint32_t pc) const { return pc - rangeBegin_ < rangeEnd_ - rangeBegin_; }
    bool inHandler() const { return irqReturn_ != kNoAddr; }
    void interrupted(std::uint32_t returnTo, std::uint32_t mode) {
        if (!ranging() || irqReturn_ != kNoAddr) return;
        irqReturn_ = returnTo;
        irqMode_ = mode;
    }
    std::uint32_t crossSize() const { return crossSize_; }

    // call(): watchpoints and breakpoints do not stop it; its return does.
    void beginCall() { calling_ = true; }
    void endCall() { calling_ = false; }
    bool calling() const { return calling_; }

    // The count target: the run stops with `count` instructions accounted,
    // inside a block once the caller watches targetPc().
    void setTarget(std::uint64_t count) {
        target_ = count;
        targeted_ = true;
    }
    void clearTarget(FastForward& ff) {
        targeted_ = false;
        target_ = kNoCount;
        ff.capSkip(kNoCount);
    }
    std::uint32_t targetPc() const { return targetPc_; }
    void forgetTargetPc() { targetPc_ = kNoAddr; }

private:
    bool askBlock(std::uint32_t addr, std::uint32_t size, bool thumb, std::uint64_t executed, bool boardStops,
                  FastForward& ff);
    bool countStop(std::uint32_t addr, std::uint32_t size, bool thumb, std::uint64_t executed,
                   FastForward& ff);
    bool outOfRange(std::uint32_t addr, std::uint32_t size);
    void raise(Stop s) {
        if (s < pending_) pending_ = s;
    }

    Cpu& cpu_;
    const std::uint32_t callReturn_;
    Stop pending_ = Stop::None;

    std::set<std::uint32_t> breakpoints_;
    std::uint32_t skipWatch_ = kNoAddr;
    std::uint32_t resumeFrom_ = kNoAddr;  // where the last breakpoint stopped

    struct Watchpoint {
        std::uint32_t addr, len;
        WatchKind kind;
        int handle;
    };
    std::vector<Watchpoint> watchpoints_;
    Board::WatchHit hit_{0, WatchKind::Write};

    std::uint32_t rangeBegin_ = 0, rangeEnd_ = 0;
    std::uint32_t crossSize_ = 0;
    std::uint32_t irqReturn_ = kNoAddr;  // an interrupt's return into the range
    std::uint32_t irqMode_ = 0;

    bool calling_ = false;

    bool targeted_ = false;
    std::uint64_t target_ = kNoCount;
    std::uint32_t targetPc_ = kNoAddr;  // where inside a block the run is to stop next
};

}  // namespace sim
