// Reverse execution: the history's snapshots taken as the board runs, the
// log of what came from outside the core, and the re-runs from a snapshot
// that step and continue backwards.
//
// A re-run stops wherever the logged run stopped (a stop moves where the
// next block starts, so where events and interrupts are looked at), makes
// the steps it made and applies each input where it came: the board being
// deterministic, it then goes exactly the same way. Nothing else stops it:
// breakpoints met are only noted, for a reverse continue.
#include <algorithm>
#include <cstring>
#include <new>

#include "board/board_impl.h"

namespace sim {

using namespace board;

void Board::Impl::logEntry(History::Entry::Kind kind, std::uint32_t a, std::uint32_t b, std::string bytes) {
    try {
        history->log(History::Entry{kind, position(), clock(), a, b, std::move(bytes)});
    } catch (const std::bad_alloc&) {
        history->clear();
    }
    // A log longer than the ring holds with a single snapshot (a great many
    // steps): the history starts again, from before this entry.
    if (history->bytes() <= history->limit() || history->entryEnd() == history->entryBegin()) return;
    History::Entry last = history->entry(history->entryEnd() - 1);
    historyBroken();
    try {
        history->log(std::move(last));
    } catch (const std::bad_alloc&) {
        history->clear();
    }
}

void Board::Impl::historyBroken() {
    if (!history || replaying) return;
    history->clear();
    romWritten = true;
    snapshotIfDue();
}

void Board::Impl::snapshotIfDue() {
    snapshotAt = executed + History::kEveryInstructions;
    if (!history->due(ranSoFar(), clock())) return;
    try {
        Snapshot s;
        std::string why;
        // An event no device owns (a monitor's key hold) is pending: later.
        if (!board::captureState(*this, s, why, false)) return;
        // As after a save: the board goes on as one restored here would.
        ff.forget();
        History::Point at;
        at.count = position();
        at.ran = ranSoFar();
        at.time = clock();
        at.countBase = countBase;
        at.ranBase = ranBase;
        at.timeBase = timeBase;
        at.uartSource = uart.hasSource();
        if (history->add(std::move(s), bus.rom().data(), kRomSize, romWritten, bus.ram().data(), kRamSize,
                         uartDropped + uartOut.size(), at))
            romWritten = false;
    } catch (const std::bad_alloc&) {
        // The ring stays as it was.
    }
}

// A reset counts as one in the history: the board before it and after it
// are two moments.
void Board::Impl::rebasedPowerOn() {
    countBase += executed + 1;
    ranBase += executed - skipped;
    timeBase += sched.now();
    powerOn();
}

// Runs until the history's count is `count`; with exactTime, also sleeps
// on to its time `until`, else `until` only bounds it. False when the run
// went past, or could not get there: not the run that was logged.
bool Board::Impl::runTo(std::uint64_t count, Time until, bool exactTime) {
    std::uint32_t armed = kNoAddr;
    bool ok = count >= countBase && until >= timeBase;
    control.forgetTargetPc();
    while (ok) {
        if (position() > count) {
            ok = false;
            break;
        }
        if (position() == count && (!exactTime || clock() >= until)) break;
        if (clock() >= until && position() < count) {
            ok = false;
            break;
        }
        control.setTarget(count - countBase);
        const StopReason why = run(until - timeBase);
        control.clearTarget(ff);
        // A stop for good (--strict) cannot take the re-run further.
        if (why == StopReason::Fault || (why == StopReason::Halt && unmodelledStop)) {
            ok = false;
            break;
        }
        if (why == StopReason::Watchpoint && recordHits) hits.push_back({position(), true, control.hit()});
        const std::uint32_t pc = control.targetPc();
        if (pc != armed && pc != kNoAddr) {
            if (armed != kNoAddr) cpu.unwatch(armed);
            armed = kNoAddr;
            if (!cpu.watched(pc)) {
                cpu.watch(pc);
                armed = pc;
            }
        }
    }
    if (armed != kNoAddr) cpu.unwatch(armed);
    control.forgetTargetPc();
    if (ok) noteBreakpoint();
    return ok;
}

// A re-run that stops or steps where a breakpoint is has met it too.
void Board::Impl::noteBreakpoint() {
    if (!recordHits || !control.isBreakpoint(cpu.reg(PC))) return;
    if (!hits.empty() && !hits.back().watch && hits.back().count == position()) return;
    hits.push_back({position(), false, {}});
}

void Board::Impl::apply(const History::Entry& e) {
    using K = History::Entry::Kind;
    switch (e.kind) {
        case K::Stop: break;
        case K::Step:
            noteBreakpoint();
            if (step() == StopReason::Watchpoint && recordHits) hits.push_back({position(), true, control.hit()});
            break;
        case K::KeyDown: keypad.press(static_cast<int>(e.a)); break;
        case K::KeyUp: keypad.release(static_cast<int>(e.a)); break;
        case K::ButtonDown: buttons.press(e.a != 0); break;
        case K::ButtonUp: buttons.release(e.a != 0); break;
        case K::Uart: uart.feed(e.bytes); break;
        case K::Memory:
            romWritten = true;
            bus.writeMemory(e.a, e.bytes.data(), e.bytes.size());
            cpu.invalidate(e.a, e.bytes.size());
            ff.forget();
            break;
        case K::Bus:
            outsideCore = true;
            bus.write(e.a, e.b, static_cast<unsigned>(e.bytes.empty() ? 4 : e.bytes[0]));
            outsideCore = false;
            break;
        case K::Reg:
            cpu.setReg(static_cast<int>(e.a), e.b);
            ff.disarm();
            if (e.a == PC) control.resumeFrom(kNoAddr);
            break;
        case K::Reset:
            romWritten = true;
            rebasedPowerOn();
            break;
        case K::Raise: intc.request(e.a); break;
    }
}

// Restores snapshot p and re-runs the log from it up to `target`
// instructions (no later than `until`), short of a stop or step logged
// there. `entry` is then the first log entry not re-run.
bool Board::Impl::replay(const History::Point& p, std::uint64_t target, Time until, std::uint64_t& entry) {
    // Memory first: only the pages that differ, and the code on them dropped.
    const std::size_t romPages = kRomSize / History::kPage;
    for (std::size_t i = 0; i < p.pages.size(); ++i) {
        std::uint8_t* at = i < romPages ? bus.rom().data() + i * History::kPage
                                        : bus.ram().data() + (i - romPages) * History::kPage;
        if (std::memcmp(at, p.pages[i]->data(), History::kPage) == 0) continue;
        std::memcpy(at, p.pages[i]->data(), History::kPage);
        if (i < romPages) romWritten = true;
        cpu.invalidate(i < romPages ? kRomBase + static_cast<std::uint32_t>(i * History::kPage)
                                    : kRamBase + static_cast<std::uint32_t>((i - romPages) * History::kPage),
                       History::kPage);
    }
    // The output a reset since then cleared comes back from its log entry.
    for (std::uint64_t i = p.entry; i < history->entryEnd(); ++i) {
        const History::Entry& e = history->entry(i);
        if (e.kind != History::Entry::Reset) continue;
        uartOut = e.bytes;
        uartDropped = e.a | std::uint64_t{e.b} << 32;
        break;
    }
    std::string why;
    if (!board::restoreState(*this, p.state, why, p.uartKept)) return false;
    countBase = p.countBase;
    ranBase = p.ranBase;
    timeBase = p.timeBase;
    uart.restoreSource(p.uartSource ? uartSource : nullptr);
    history->rewindPulls(p.pull);

    // The observers saw this run once.
    std::vector<Probe*> quiet;
    std::vector<CodeObserver*> unseen;
    std::swap(quiet, probes);
    std::swap(unseen, codeObservers);
    replaying = true;
    snapshotAt = kNoCount;
    // A bare continue from a breakpoint goes on past it (resumeFrom): the
    // hit where the snapshot was taken is met here or not at all.
    noteBreakpoint();
    bool ok = true;
    std::uint64_t i = p.entry;
    for (; ok && i < history->entryEnd(); ++i) {
        const History::Entry& e = history->entry(i);
        // What stood at the target came before it; a step or a reset goes on from it.
        const bool stop = e.kind == History::Entry::Step || e.kind == History::Entry::Stop ||
                          e.kind == History::Entry::Reset;
        if (e.count > target || (e.count == target && stop) || e.time > until) break;
        ok = runTo(e.count, e.time, true);
        if (ok) apply(e);
    }
    if (ok) ok = runTo(target, until, false);
    replaying = false;
    snapshotAt = executed + History::kEveryInstructions;
    std::swap(quiet, probes);
    std::swap(unseen, codeObservers);
    entry = i;
    return ok;
}

bool Board::recordHistory(std::size_t bytes) {
    Impl& m = *impl_;
    std::string why;
    if (!historyFits(bytes, why)) {
        m.error = why;
        return false;
    }
    try {
        m.history = std::make_unique<History>(bytes);
    } catch (const std::bad_alloc&) {
        m.error = "no memory for a history";
        return false;
    }
    m.snapshotIfDue();
    return true;
}

void Board::stopHistory() {
    // Input a step back had taken back is still to come.
    if (impl_->history && impl_->history->pullsAhead()) impl_->uart.feed(impl_->history->takePullsAhead());
    impl_->history.reset();
    impl_->snapshotAt = kNoCount;
}

bool Board::recordingHistory() const { return impl_->history != nullptr; }

Board::HistoryStats Board::historyStats() const {
    HistoryStats s;
    const History* h = impl_->history.get();
    if (!h) return s;
    s.snapshots = h->points().size();
    s.bytes = h->bytes();
    s.limit = h->limit();
    if (!h->points().empty()) {
        const History::Point &first = h->points().front(), &last = h->points().back();
        s.first = first.time - first.timeBase;
        s.last = last.time - last.timeBase;
        s.firstInstructions = first.count - first.countBase;
    }
    return s;
}

namespace {

// The newest snapshot at or before `count`; -1 for none.
long pointBefore(const History& h, std::uint64_t count) {
    const auto& pts = h.points();
    for (long i = static_cast<long>(pts.size()) - 1; i >= 0; --i)
        if (pts[static_cast<std::size_t>(i)].count <= count) return i;
    return -1;
}

}  // namespace

// What a reverse execution leaves: the past after it forgotten, and a stop
// logged where it is, as a run that stopped here would have.
static Board::Reverse landed(Board::Impl& m, std::uint64_t entry, Board::Reverse r) {
    m.history->truncate(m.position(), entry);
    m.log(History::Entry::Stop);
    const std::uint32_t pc = m.cpu.reg(PC);
    m.control.resumeFrom(m.control.isBreakpoint(pc) ? pc : kNoAddr);
    return r;
}

// A re-run that did not go as logged leaves the board where it got to; the
// history starts again from there.
static Board::Reverse lost(Board::Impl& m) {
    m.historyBroken();
    return Board::Reverse::Start;
}

Board::Reverse Board::reverseStep() {
    Impl& m = *impl_;
    if (!m.history || m.history->points().empty()) return Reverse::Start;
    const History& h = *m.history;
    const std::uint64_t now = m.position();
    if (now <= h.points().front().count) return Reverse::Start;
    const long at = pointBefore(h, now - 1);
    std::uint64_t entry = 0;
    if (at < 0 || !m.replay(h.points()[static_cast<std::size_t>(at)], now - 1, m.clock(), entry))
        return lost(m);
    return landed(m, entry, Reverse::Step);
}

Board::Reverse Board::reverseContinue() {
    Impl& m = *impl_;
    if (!m.history || m.history->points().empty()) return Reverse::Start;
    const History& h = *m.history;
    std::uint64_t end = m.position();
    Time endTime = m.clock();
    std::uint64_t entry = 0;
    for (long at = pointBefore(h, end); at >= 0; --at) {
        const History::Point& p = h.points()[static_cast<std::size_t>(at)];
        if (p.count >= end && at > 0) continue;
        m.hits.clear();
        m.recordHits = true;
        const bool ok = m.replay(p, end, endTime, entry);
        m.recordHits = false;
        if (!ok) return lost(m);
        // A breakpoint is hit before its instruction; a watchpoint, going
        // back, by the access: the board stops before the instruction that
        // made it, its effect undone.
        std::optional<Impl::Hit> last;
        for (Impl::Hit hit : m.hits) {
            if (hit.watch) --hit.count;
            if (hit.count < end && hit.count >= p.count && (!last || hit.count >= last->count)) last = hit;
        }
        if (last) {
            if (!m.replay(p, last->count, endTime, entry)) return lost(m);
            if (last->watch) m.control.hit(last->access);
            return landed(m, entry, last->watch ? Reverse::Watchpoint : Reverse::Breakpoint);
        }
        end = p.count;
        endTime = p.time;
    }
    const History::Point& first = h.points().front();
    if (!m.replay(first, first.count, first.time, entry)) return lost(m);
    return landed(m, entry, Reverse::Start);
}

}  // namespace sim
