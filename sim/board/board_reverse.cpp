// The recorder: the history's snapshots taken as the board runs, the log
// of what came from outside the core, and the re-runs from a snapshot that
// step and continue backwards.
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

std::uint64_t Recorder::position() const {
    return countBase_ + m_.executed;
}
std::uint64_t Recorder::ranSoFar() const {
    return ranBase_ + m_.executed - m_.skipped;
}
Time Recorder::clock() const {
    return timeBase_ + m_.sched.now();
}

bool Recorder::start(std::size_t bytes, std::string& why) {
    if (!historyFits(bytes, why)) return false;
    try {
        history_ = std::make_unique<History>(bytes);
    } catch (const std::bad_alloc&) {
        why = "no memory for a history";
        return false;
    }
    snapshot();
    return true;
}

void Recorder::stop() {
    // Input a step back had taken back is still to come.
    if (history_ && history_->pullsAhead()) m_.uart.feed(history_->takePullsAhead());
    history_.reset();
    snapshotAt_ = kNoCount;
}

void Recorder::logEntry(History::Entry::Kind kind, std::uint32_t a, std::uint32_t b, std::string bytes) {
    try {
        history_->log(History::Entry{kind, position(), clock(), a, b, std::move(bytes)});
    } catch (const std::bad_alloc&) {
        history_->clear();
    }
    // A log longer than the ring holds with a single snapshot (a great many
    // steps): the history starts again, from before this entry.
    if (history_->bytes() <= history_->limit() || history_->entryEnd() == history_->entryBegin()) return;
    History::Entry last = history_->entry(history_->entryEnd() - 1);
    broken();
    try {
        history_->log(std::move(last));
    } catch (const std::bad_alloc&) {
        history_->clear();
    }
}

void Recorder::broken() {
    if (!history_ || replaying_) return;
    history_->clear();
    romWritten_ = true;
    snapshot();
}

void Recorder::snapshot() {
    snapshotAt_ = m_.executed + History::kEveryInstructions;
    if (!history_->due(ranSoFar(), clock())) return;
    try {
        Snapshot s;
        std::string why;
        // An event no device owns (a monitor's key hold) is pending: later.
        if (!board::captureState(m_, s, why, false)) return;
        // As after a save: the board goes on as one restored here would.
        m_.ff.forget();
        History::Point at;
        at.count = position();
        at.ran = ranSoFar();
        at.time = clock();
        at.countBase = countBase_;
        at.ranBase = ranBase_;
        at.timeBase = timeBase_;
        at.uartSource = m_.uart.hasSource();
        if (history_->add(std::move(s), m_.bus.rom().data(), kRomSize, romWritten_, m_.bus.ram().data(),
                          kRamSize, m_.uartDropped + m_.uartOut.size(), at))
            romWritten_ = false;
    } catch (const std::bad_alloc&) {
        // The ring stays as it was.
    }
}

void Recorder::reset() {
    // What the board sent before is the output to come back to.
    if (history_) {
        log(History::Entry::Reset, static_cast<std::uint32_t>(m_.uartDropped),
            static_cast<std::uint32_t>(m_.uartDropped >> 32), m_.uartOut);
        romWritten_ = true;
    }
    rebasedPowerOn();
}

// A reset counts as one in the history: the board before it and after it
// are two moments.
void Recorder::rebasedPowerOn() {
    countBase_ += m_.executed + 1;
    ranBase_ += m_.executed - m_.skipped;
    timeBase_ += m_.sched.now();
    m_.powerOn();
}

void Recorder::uartInputFrom(std::function<bool(std::string&, std::size_t)> source) {
    // What the source before gave is its own.
    if (history_) history_->takePullsAhead();
    if (!source) {
        uartSource_ = nullptr;
        m_.uart.setSource(nullptr);
        return;
    }
    // What the source gives is logged for re-runs, which read it from there,
    // and so does a run forward again after a step back, up to where the
    // source was.
    uartSource_ = [this, source = std::move(source)](std::string& out, std::size_t max) {
        if (history_ && (replaying_ || history_->pullsAhead())) return history_->nextPull(out);
        const bool live = source(out, max);
        if (history_) history_->logPull(live, out);
        return live;
    };
    m_.uart.setSource(uartSource_);
    // The run before had no such source: a re-run could not have it.
    broken();
}

// Runs until the history's count is `count`; with exactTime, also sleeps
// on to its time `until`, else `until` only bounds it. False when the run
// went past, or could not get there: not the run that was logged.
bool Recorder::runTo(std::uint64_t count, Time until, bool exactTime) {
    RunControl& control = m_.control;
    std::uint32_t armed = kNoAddr;
    bool ok = count >= countBase_ && until >= timeBase_;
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
        control.setTarget(count - countBase_);
        const StopReason why = m_.run(until - timeBase_);
        control.clearTarget(m_.ff);
        // A stop for good (--strict) cannot take the re-run further.
        if (why == StopReason::Fault || (why == StopReason::Halt && m_.unmodelledStop)) {
            ok = false;
            break;
        }
        if (why == StopReason::Watchpoint) noteWatch();
        const std::uint32_t pc = control.targetPc();
        if (pc != armed && pc != kNoAddr) {
            if (armed != kNoAddr) m_.cpu.unwatch(armed);
            armed = kNoAddr;
            if (!m_.cpu.watched(pc)) {
                m_.cpu.watch(pc);
                armed = pc;
            }
        }
    }
    if (armed != kNoAddr) m_.cpu.unwatch(armed);
    control.forgetTargetPc();
    if (ok) noteBreakpoint();
    return ok;
}

void Recorder::metBreakpoint(std::uint64_t ahead) {
    const std::uint64_t at = position() + ahead;
    if (noting_ && (hits_.empty() || hits_.back().watch || hits_.back().count != at))
        hits_.push_back({at, false, {}});
}

// A re-run that stops or steps where a breakpoint is has met it too.
void Recorder::noteBreakpoint() {
    if (m_.control.isBreakpoint(m_.cpu.reg(PC))) metBreakpoint(0);
}

void Recorder::noteWatch() {
    if (noting_) hits_.push_back({position(), true, m_.control.hit()});
}

void Recorder::apply(const History::Entry& e) {
    using K = History::Entry::Kind;
    switch (e.kind) {
    case K::Stop: break;
    case K::Step:
        noteBreakpoint();
        if (m_.step() == StopReason::Watchpoint) noteWatch();
        break;
    case K::KeyDown: m_.keypad.press(static_cast<int>(e.a)); break;
    case K::KeyUp: m_.keypad.release(static_cast<int>(e.a)); break;
    case K::ButtonDown: m_.buttons.press(e.a != 0); break;
    case K::ButtonUp: m_.buttons.release(e.a != 0); break;
    case K::Uart: m_.uart.feed(e.bytes); break;
    case K::Memory:
        romWritten_ = true;
        m_.bus.writeMemory(e.a, e.bytes.data(), e.bytes.size());
        m_.cpu.invalidate(e.a, e.bytes.size());
        m_.ff.forget();
        break;
    case K::Bus:
        m_.outsideCore = true;
        m_.bus.write(e.a, e.b, static_cast<unsigned>(e.bytes.empty() ? 4 : e.bytes[0]));
        m_.outsideCore = false;
        break;
    case K::Reg:
        m_.cpu.setReg(static_cast<int>(e.a), e.b);
        m_.ff.disarm();
        if (e.a == PC) m_.control.resumeFrom(kNoAddr);
        break;
    case K::Reset:
        romWritten_ = true;
        rebasedPowerOn();
        break;
    case K::Raise: m_.intc.request(e.a); break;
    }
}

// Restores snapshot p and re-runs the log from it up to `target` (no later
// than `until`), short of a stop, step or reset logged there. `entry` is
// then the first log entry not re-run.
bool Recorder::replay(const History::Point& p, std::uint64_t target, Time until, std::uint64_t& entry) {
    // Memory first: only the pages that differ, and the code on them dropped.
    const std::size_t romPages = kRomSize / History::kPage;
    for (std::size_t i = 0; i < p.pages.size(); ++i) {
        std::uint8_t* at = i < romPages ? m_.bus.rom().data() + i * History::kPage
                                        : m_.bus.ram().data() + (i - romPages) * History::kPage;
        if (std::memcmp(at, p.pages[i]->data(), History::kPage) == 0) continue;
        std::memcpy(at, p.pages[i]->data(), History::kPage);
        if (i < romPages) romWritten_ = true;
        m_.cpu.invalidate(i < romPages
                              ? kRomBase + static_cast<std::uint32_t>(i * History::kPage)
                              : kRamBase + static_cast<std::uint32_t>((i - romPages) * History::kPage),
                          History::kPage);
    }
    // The output a reset since then cleared comes back from its log entry.
    for (std::uint64_t i = p.entry; i < history_->entryEnd(); ++i) {
        const History::Entry& e = history_->entry(i);
        if (e.kind != History::Entry::Reset) continue;
        m_.uartOut = e.bytes;
        m_.uartDropped = e.a | std::uint64_t{e.b} << 32;
        break;
    }
    std::string why;
    if (!board::restoreState(m_, p.state, why, p.uartKept)) return false;
    countBase_ = p.countBase;
    ranBase_ = p.ranBase;
    timeBase_ = p.timeBase;
    m_.uart.restoreSource(p.uartSource ? uartSource_ : nullptr);
    history_->rewindPulls(p.pull);

    // The observers saw this run once.
    std::vector<Probe*> quiet;
    std::vector<CodeObserver*> unseen;
    std::swap(quiet, m_.probes);
    std::swap(unseen, m_.codeObservers);
    replaying_ = true;
    snapshotAt_ = kNoCount;
    // A bare continue from a breakpoint goes on past it (resumeFrom): the
    // hit where the snapshot was taken is met here or not at all.
    noteBreakpoint();
    bool ok = true;
    std::uint64_t i = p.entry;
    for (; ok && i < history_->entryEnd(); ++i) {
        const History::Entry& e = history_->entry(i);
        // What stood at the target came before it; a step or a reset goes on from it.
        const bool stop = e.kind == History::Entry::Step || e.kind == History::Entry::Stop ||
                          e.kind == History::Entry::Reset;
        if (e.count > target || (e.count == target && stop) || e.time > until) break;
        ok = runTo(e.count, e.time, true);
        if (ok) apply(e);
    }
    if (ok) ok = runTo(target, until, false);
    replaying_ = false;
    snapshotAt_ = m_.executed + History::kEveryInstructions;
    std::swap(quiet, m_.probes);
    std::swap(unseen, m_.codeObservers);
    entry = i;
    return ok;
}

Board::HistoryStats Recorder::stats() const {
    Board::HistoryStats s;
    const History* h = history_.get();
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
Board::Reverse Recorder::landed(std::uint64_t entry, Board::Reverse r) {
    history_->truncate(position(), entry);
    log(History::Entry::Stop);
    const std::uint32_t pc = m_.cpu.reg(PC);
    m_.control.resumeFrom(m_.control.isBreakpoint(pc) ? pc : kNoAddr);
    return r;
}

// A re-run that did not go as logged leaves the board where it got to; the
// history starts again from there.
Board::Reverse Recorder::lost() {
    broken();
    return Board::Reverse::Start;
}

Board::Reverse Recorder::reverseStep() {
    if (!history_ || history_->points().empty()) return Board::Reverse::Start;
    const History& h = *history_;
    const std::uint64_t now = position();
    if (now <= h.points().front().count) return Board::Reverse::Start;
    const long at = pointBefore(h, now - 1);
    std::uint64_t entry = 0;
    if (at < 0 || !replay(h.points()[static_cast<std::size_t>(at)], now - 1, clock(), entry)) return lost();
    return landed(entry, Board::Reverse::Step);
}

Board::Reverse Recorder::reverseContinue() {
    if (!history_ || history_->points().empty()) return Board::Reverse::Start;
    const History& h = *history_;
    std::uint64_t end = position();
    Time endTime = clock();
    std::uint64_t entry = 0;
    for (long at = pointBefore(h, end); at >= 0; --at) {
        const History::Point& p = h.points()[static_cast<std::size_t>(at)];
        if (p.count >= end && at > 0) continue;
        hits_.clear();
        noting_ = true;
        const bool ok = replay(p, end, endTime, entry);
        noting_ = false;
        if (!ok) return lost();
        // A breakpoint is hit before its instruction; a watchpoint, going
        // back, by the access: the board stops before the instruction that
        // made it, its effect undone.
        std::optional<Hit> last;
        for (Hit hit : hits_) {
            if (hit.watch) --hit.count;
            if (hit.count < end && hit.count >= p.count && (!last || hit.count >= last->count)) last = hit;
        }
        if (last) {
            if (!replay(p, last->count, endTime, entry)) return lost();
            if (last->watch) m_.control.hit(last->access);
            return landed(entry, last->watch ? Board::Reverse::Watchpoint : Board::Reverse::Breakpoint);
        }
        end = p.count;
        endTime = p.time;
    }
    const History::Point& first = h.points().front();
    if (!replay(first, first.count, first.time, entry)) return lost();
    return landed(entry, Board::Reverse::Start);
}

// ---------------------------------------------------------------------------
// The Board's face of it.

bool Board::recordHistory(std::size_t bytes) {
    std::string why;
    if (impl_->rec.start(bytes, why)) return true;
    impl_->error = why;
    return false;
}

void Board::stopHistory() {
    impl_->rec.stop();
}
bool Board::recordingHistory() const {
    return impl_->rec.kept();
}
Board::HistoryStats Board::historyStats() const {
    return impl_->rec.stats();
}
Board::Reverse Board::reverseStep() {
    return impl_->rec.reverseStep();
}
Board::Reverse Board::reverseContinue() {
    return impl_->rec.reverseContinue();
}

}  // namespace sim
