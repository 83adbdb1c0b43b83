// The board's recorder, kept while a debugger is attached: the history
// (history.h) of snapshots taken as the board runs and of what comes from
// outside the core, the re-runs from it that step and continue backwards,
// and the UART input a source gave, given again after going back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/history.h"
#include "devices/uart.h"

namespace sim {

class Recorder {
public:
    static constexpr std::uint64_t kNoCount = ~std::uint64_t{0};

    explicit Recorder(Board::Impl& board) : m_(board) {}

    // A history of at most `bytes` from here; false, with why.
    bool start(std::size_t bytes, std::string& why);
    void stop();
    bool kept() const { return history_ != nullptr; }
    // Re-running the past: nothing is logged, nothing stops but the target
    // (breakpoints and, while hits are noted, watchpoints are only noted).
    bool replaying() const { return replaying_; }
    bool notingHits() const { return noting_; }

    // What came from outside the core, logged where it came.
    void log(History::Entry::Kind kind, std::uint32_t a = 0, std::uint32_t b = 0, std::string bytes = {}) {
        if (history_ && !replaying_) logEntry(kind, a, b, std::move(bytes));
    }
    void romWritten() { romWritten_ = true; }
    // The board changed in a way the log cannot replay: the history starts again here.
    void broken();
    // Between slices and before steps: a snapshot when one is due.
    void snapshotIfDue() {
        if (history_ && !replaying_) snapshot();
    }
    // The block hook ends the slice here, for a look whether a snapshot is
    // due (kNoCount: no history, or a re-run).
    std::uint64_t snapshotAt() const { return snapshotAt_; }

    // A power-on reset, logged: it starts the board's count and clock
    // again, the history's run on.
    void reset();
    // A breakpoint met by a re-run, `ahead` instructions into its block.
    void metBreakpoint(std::uint64_t ahead);
    // The host's UART input source, its pulls logged and given again.
    void uartInputFrom(std::function<bool(std::string&, std::size_t)> source);

    Board::Reverse reverseStep();
    Board::Reverse reverseContinue();
    Board::HistoryStats stats() const;

private:
    struct Hit {
        std::uint64_t count;
        bool watch;
        Board::WatchHit access;
    };

    void logEntry(History::Entry::Kind kind, std::uint32_t a, std::uint32_t b, std::string bytes);
    void snapshot();
    void rebasedPowerOn();
    std::uint64_t position() const;
    std::uint64_t ranSoFar() const;
    Time clock() const;
    bool runTo(std::uint64_t count, Time until, bool exactTime);
    bool replay(const History::Point& p, std::uint64_t target, Time until, std::uint64_t& entry);
    void apply(const History::Entry& e);
    void noteBreakpoint();
    void noteWatch();
    Board::Reverse landed(std::uint64_t entry, Board::Reverse r);
    Board::Reverse lost();

    Board::Impl& m_;
    std::unique_ptr<History> history_;
    bool replaying_ = false;
    bool noting_ = false;  // a reverse continue's re-run notes the hits it meets
    std::vector<Hit> hits_;
    bool romWritten_ = true;  // by the host since the last snapshot (the core cannot write it)
    std::uint64_t snapshotAt_ = kNoCount;
    // What the power-on resets so far took off the board's own count, run
    // instructions and clock: the history's are theirs plus these.
    std::uint64_t countBase_ = 0, ranBase_ = 0;
    Time timeBase_ = 0;
    Uart::Source uartSource_;  // around the host's
};

}  // namespace sim
