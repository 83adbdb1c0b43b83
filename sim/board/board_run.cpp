// The run loop: the core run in slices between device events, the block
// hook's checks, interrupts and exceptions taken, IDLE slept through.
//
// The core runs in slices: it executes basic blocks until the block
// hook sees that the next device event is due, that a register write may
// have changed what the devices or the interrupt controller want, or that
// an interrupt can be taken. Between slices the board fires the due events,
// takes interrupts and exceptions, and sleeps through IDLE.
#include <algorithm>
#include <string>

#include "core/arm7tdmi.h"
#include "board/board_impl.h"
#include "devices/irqnames.h"
#include "devices/signals.h"

namespace sim {

using namespace board;

void Board::Impl::exception(std::uint32_t mode, std::uint32_t vector, std::uint32_t lr, bool maskFiq,
                            const std::string* signalName) {
    cpu.enterException(mode, vector, lr, maskFiq);
    stack.enteredException();
    for (CodeObserver* o : codeObservers) o->exception(vector);
    if (signalName) signal(*signalName, 1, 1);
}

// An IRQ or FIQ the controller presents and the core accepts. The entry
// counts as an instruction; its time is the core's cycles.
bool Board::Impl::takeInterrupt() {
    if (!intc.wantsCore()) return false;
    std::uint32_t cpsr = cpu.reg(CPSR);
    std::uint32_t next = cpu.reg(PC);
    if (intc.fiqPending() && !(cpsr & kCpsrF)) {
        control.interrupted(next, cpsr & 0x1F);
        intc.acknowledge(static_cast<unsigned>(intc.fiqSource()), true);
        cpu.interruptCycles();
        exception(kModeFiq, 0x1C, next + 4, true, &sig::kFiq);
        account(1);
        return true;
    }
    int source = intc.irqSource();
    if (source < 0 || (cpsr & kCpsrI)) return false;
    control.interrupted(next, cpsr & 0x1F);
    intc.acknowledge(static_cast<unsigned>(source), false);
    cpu.interruptCycles();
    exception(kModeIrq, intc.vectored() ? kIrqVectors[source] : 0x18, next + 4, false, nullptr);
    signal(sig::taken(source), 1, 1);
    account(1);
    return true;
}

// Whether the core takes an interrupt before this block, judged at every
// block while the controller has one for it. The CPSR is the core's own
// field, read inline: cheaper than working out whether the last block could
// have written it.
bool Board::Impl::interruptDue() {
    if (!intc.wantsCore()) return false;
    const std::uint32_t cpsr = arm.cpsr();
    return (!(cpsr & kCpsrF) && intc.fiqPending()) || (!(cpsr & kCpsrI) && intc.irqSource() >= 0);
}

bool Board::Impl::onBlock(std::uint32_t addr, std::uint32_t size) {
    account(blockInstructions);
    blockInstructions = 0;
    const std::uint32_t lastAddr = blockAddr, lastSize = blockSize;
    const bool lastThumb = blockThumb;
    blockAddr = addr;
    blockSize = size;
    blockThumb = arm.thumb();
    const Bus::Activity seen = bus.takeActivity();
    // Most register writes only move the next event or change what the
    // interrupt controller wants, which the checks below see; going to
    // sleep and a reset need the board.
    const bool deviceStop = seen.wrote && (clk.idle() || resetRequested);
    if (control.stopAtBlock(addr, size, blockThumb, executed, deviceStop, ff) || deviceStop) return true;
    // A register read may have scheduled an earlier event.
    if (seen.touched) stopAt = std::min(sched.nextDue(), limit);
    if (sched.now() >= stopAt || executed >= rec.snapshotAt() ||
        haltRequested.load(std::memory_order_relaxed) || interruptDue())
        return true;
    stack.afterBlock(lastAddr, lastSize, lastThumb);
    for (CodeObserver* o : codeObservers) o->block(addr, size);
    if (opt.fastForward) {
        const Time before = sched.now();
        const std::uint64_t more = ff.onBlock(addr, size, blockThumb, seen.varyingRead, stopAt, executed);
        executed += more;
        skipped += more;
        // The skipped passes' cycles, as if they had run.
        if (sched.now() != before && opt.chipTiming) {
            const std::uint64_t c = (sched.now() - before) / cyclePs;
            cpu.addCycles(c);
            cyclesAccounted += c;
        }
    }
    blockInstructions = instructionsIn(size, blockThumb);
    allowQuiet();
    return false;
}

// Blocks on from here that would change nothing above: the core runs them
// without asking, up to the next stop of time, of the history's snapshots or
// of the stack's sampling, and at most kQuietInstructions, so that a halt
// is seen.
void Board::Impl::allowQuiet() {
    if (!codeObservers.empty() || !control.idle()) return;
    const unsigned blocks = stack.unsampledBlocks();
    if (!blocks) return;
    std::uint64_t left = kQuietInstructions, until = ~0ULL;
    if (stopAt != kNever) {
        if (sched.now() >= stopAt) return;
        const Time d = stopAt - sched.now();
        if (opt.chipTiming) {
            until = cyclesAccounted + d / cyclePs + (d % cyclePs != 0);
        } else {
            const Time per = kCyclesPerInstruction * cyclePs;
            left = std::min<std::uint64_t>(left, d / per + (d % per != 0));
        }
    }
    if (rec.snapshotAt() != Recorder::kNoCount) {
        if (executed >= rec.snapshotAt()) return;
        left = std::min(left, rec.snapshotAt() - executed);
    }
    // The block about to run counts before the quiet ones.
    if (left <= blockInstructions) return;
    arm.allowQuiet(blocks, left - blockInstructions, until, opt.fastForward ? ff.ignoredBlocks() : nullptr,
                   FastForward::kIgnoredMask);
}

// Catching up with the blocks the core ran on its own: as if onBlock had
// seen each (it would have done nothing more).
void Board::Impl::onQuiet(const QuietRun& run) {
    const std::uint32_t last = instructionsIn(run.size, run.thumb);
    // Time as the block running now began: where a device sees it.
    account(blockInstructions + run.instructions - last, run.cycles);
    stack.skipBlocks(run.blocks);
    blockAddr = run.addr;
    blockSize = run.size;
    blockThumb = run.thumb;
    blockInstructions = last;
}

bool Board::Impl::onAccess(std::uint32_t addr, unsigned size, bool write) {
    if (rec.replaying() && !rec.notingHits()) return false;
    return control.atAccess(addr, size, write);
}

// The store that puts the core to sleep, and the first access --strict
// stops at, end the run right after their instruction.
bool Board::Impl::onDeviceAccess(std::uint32_t, bool) {
    return clk.idle() || unmodelledStop;
}

bool Board::Impl::onWatch(std::uint32_t addr) {
    // Only the instructions before this one ran.
    const std::uint64_t before =
        addr >= blockAddr && addr - blockAddr < blockSize ? instructionsIn(addr - blockAddr, blockThumb) : 0;
    switch (control.atWatched(addr, executed + before)) {
    case RunControl::Watched::Go: return false;
    case RunControl::Watched::Breakpoint:
        if (rec.replaying()) {
            rec.metBreakpoint(before);
            return false;
        }
        control.breakpointStop();
        break;
    case RunControl::Watched::Stop: break;
    }
    blockInstructions = before;
    return true;
}

// Before the core runs: a halt request, the events due, a requested reset
// and the wake-up from IDLE. Asleep while no unmasked request wakes it.
Board::Impl::Readiness Board::Impl::ready() {
    if (haltRequested.exchange(false) || unmodelledStop) return Readiness::Halted;
    sched.dispatch();
    if (resetRequested) chipReset();
    if (clk.idle()) {
        if (!intc.anyUnmaskedRequest()) return Readiness::Asleep;
        clk.wake();
    }
    return Readiness::Ready;
}

bool Board::Impl::prepare(Time until, StopReason& why) {
    for (;;) {
        switch (ready()) {
        case Readiness::Halted: why = StopReason::Halt; return true;
        case Readiness::Asleep: {
            if (sched.now() >= until) {
                why = StopReason::Time;
                return true;
            }
            // The core sleeps: time goes straight to the next event
            // (a second at a time when there is none, to stay haltable).
            Time wake = std::min(sched.nextDue(), until);
            if (wake == kNever) wake = sched.now() + kSec;
            if (wake > sched.now()) asleep += wake - sched.now();
            sched.advanceTo(wake);
            continue;
        }
        case Readiness::Ready: break;
        }
        if (sched.now() >= until) {
            why = StopReason::Time;
            return true;
        }
        return false;
    }
}

// One run of the core, from the current PC until the block hook stops it
// or an exception needs the board. False when the CPU cannot go on.
bool Board::Impl::slice() {
    takeInterrupt();
    stopAt = std::min(sched.nextDue(), limit);
    bus.takeActivity();
    std::uint32_t pc = cpu.reg(PC);
    // Going on from a breakpoint runs its instruction.
    control.sliceFrom(pc);
    ff.newSlice();
    blockInstructions = 0;
    blockAddr = pc;
    blockSize = 0;  // blockThumb follows at the first block
    std::optional<std::uint64_t> ran = trap(cpu.run());
    if (!ran) {
        control.forgetStop();
        return false;
    }
    account(*ran);
    blockInstructions = 0;
    stack.sample();
    return true;
}

// Takes the exception with which the core stopped, if any, and says how
// many instructions of the last block ran (the faulting one included);
// nothing when the CPU cannot go on.
std::optional<std::uint64_t> Board::Impl::trap(const CpuStop& stop) {
    const std::uint32_t at = stop.pc;
    std::uint64_t ran = blockInstructions;
    switch (stop.kind) {
    case CpuStop::Breakpoint: break;
    case CpuStop::Stopped:
    case CpuStop::Watchpoint:
        // Stopped in a block (a device access): only the instructions
        // before the next one ran.
        if (!stop.atBlock && at >= blockAddr && at - blockAddr < blockSize)
            ran = instructionsIn(at - blockAddr, blockThumb);
        break;
    case CpuStop::Swi:
        watchLoop(0x08, at, executed + ran, "SWI");
        exception(kModeSvc, 0x08, at, false, &sig::kSwi);
        break;
    // The ARM7TDMI's return addresses: an undefined instruction returns
    // to the next one (2 or 4 bytes on), an abort is retried (LR - 4 for
    // a prefetch, LR - 8 for data) in either state.
    case CpuStop::Undefined: {
        const bool thumb = cpu.reg(CPSR) & kCpsrT;
        if (at >= blockAddr && at - blockAddr < blockSize) ran = instructionsIn(at - blockAddr, blockThumb);
        ++ran;
        watchLoop(0x04, at, executed + ran, "undefined instruction");
        exception(kModeUnd, 0x04, at + (thumb ? 2 : 4), false, &sig::kUndef);
        break;
    }
    case CpuStop::PrefetchAbort:
        if (!bus.memoryAt(at, 1) && !bus.deviceAt(at))
            unmodelled.note(UnmodelledLog::Kind::NothingRuns, at & ~3u, at,
                            "a fetch, taken as a prefetch abort");
        ++ran;
        cpu.interruptCycles();
        watchLoop(0x0C, at, executed + ran, "prefetch abort");
        exception(kModeAbt, 0x0C, at + 4, false, &sig::kPabort);
        break;
    case CpuStop::DataAbort:
        ran = instructionsIn(at - blockAddr, blockThumb) + 1;
        watchLoop(0x10, at, executed + ran, "data abort");
        exception(kModeAbt, 0x10, at + 8, false, &sig::kDabort);
        break;
    case CpuStop::Error: error = std::string("CPU stopped: ") + stop.error; return std::nullopt;
    }
    return ran;
}

void Board::Impl::watchLoop(std::uint32_t vector, std::uint32_t pc, std::uint64_t count, const char* name) {
    const bool again = vector == loop.vector && pc == loop.pc && count - loop.at <= kLoopSpan;
    loop.at = count;
    if (!again) {
        loop.vector = vector;
        loop.pc = pc;
        loop.rounds = 0;
        return;
    }
    // The registers are read twice in kLoopRounds: a storm runs at full speed.
    const auto registers = [this] {
        std::vector<std::uint32_t> r;
        for (int i = 0; i <= CPSR; ++i) r.push_back(cpu.reg(i));
        return r;
    };
    if (++loop.rounds == 1) {
        loop.regs = registers();
        return;
    }
    if (loop.rounds < kLoopRounds) return;
    loop.rounds = 0;
    if (registers() == loop.regs) unmodelled.exceptionLoop(vector, pc, name);
}

StopReason Board::Impl::run(Time until) {
    limit = until;
    for (;;) {
        rec.snapshotIfDue();
        StopReason why;
        if (prepare(until, why)) return why;
        if (!slice()) return StopReason::Fault;
        switch (control.take()) {
        case RunControl::Stop::Count: return StopReason::Time;
        case RunControl::Stop::Watchpoint: return StopReason::Watchpoint;
        case RunControl::Stop::Breakpoint: control.resumeFrom(cpu.reg(PC)); return StopReason::Breakpoint;
        case RunControl::Stop::Returned: return StopReason::Returned;
        case RunControl::Stop::RangeLeft: return StopReason::Step;
        case RunControl::Stop::RangeCross: {
            const StopReason why = stepAcross(instructionsIn(control.crossSize(), blockThumb));
            if (why != StopReason::Time) return why;
            break;
        }
        case RunControl::Stop::None: break;
        }
    }
}

// Steps through a block that runs out of the range: Step once the PC is
// out of it, Time to go on in slices (the PC came back into the range, or
// an interrupt's handler is to run), or why a step stopped otherwise.
StopReason Board::Impl::stepAcross(std::uint32_t instructions) {
    for (std::uint32_t i = 0; i < instructions; ++i) {
        const std::uint32_t pc = cpu.reg(PC);
        if (i > 0 && control.isBreakpoint(pc)) {
            control.take(RunControl::Stop::Breakpoint);
            control.resumeFrom(pc);
            return StopReason::Breakpoint;
        }
        const StopReason why = step();
        if (why != StopReason::Step) return why;
        if (!control.ranging() || control.inHandler()) return StopReason::Time;
        if (!control.inRange(cpu.reg(PC))) return StopReason::Step;
    }
    return StopReason::Time;
}

// One instruction, or an exception entry, or a sleep to the next event.
StopReason Board::Impl::step() {
    const Readiness readiness = ready();
    // Logged once it is sure to be made: a re-run makes it too.
    if (readiness != Readiness::Halted) rec.log(History::Entry::Step);
    switch (readiness) {
    case Readiness::Halted: return StopReason::Halt;
    case Readiness::Asleep: {
        // Asleep, a step lasts until the next event.
        Time next = sched.nextDue();
        if (next != kNever) {
            if (next > sched.now()) asleep += next - sched.now();
            sched.advanceTo(next);
        }
        sched.dispatch();
        return StopReason::Step;
    }
    case Readiness::Ready: break;
    }
    if (takeInterrupt()) return StopReason::Step;
    blockInstructions = 0;
    blockAddr = cpu.reg(PC);
    blockSize = 0;
    blockThumb = cpu.reg(CPSR) & kCpsrT;
    if (!trap(cpu.step())) return StopReason::Fault;
    account(1);
    sched.dispatch();
    if (control.take(RunControl::Stop::Watchpoint)) return StopReason::Watchpoint;
    return StopReason::Step;
}

}  // namespace sim
