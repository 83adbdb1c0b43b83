// make bench's debugger rows: a debugger attached over loopback, idle or
// with a watchpoint, while the board runs; single steps a second.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/history.h"

namespace bench {

// A debugger client on 127.0.0.1 attached to the board's server. The board
// runs through runUntil(), which serves the debugger between slices as the
// simulator's run loops do.
class AttachedDebugger {
public:
    AttachedDebugger();
    ~AttachedDebugger();
    // Attaches (the board halts), sends `setup` (each must answer OK), then
    // continues. False, with `error`, when any of it fails.
    // The board records a history of historyBytes for reverse execution
    // meanwhile (0: none).
    bool attach(sim::Board& b, const std::vector<std::string>& setup, std::string& error,
                std::size_t historyBytes = sim::History::kDefaultBytes);
    // Wall-clock seconds attach() took: the conversation, not the board.
    double attachSeconds() const;
    void runUntil(sim::Board& b, sim::Time when);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Single steps over loopback, as many as `steps`: a client thread asks and
// waits for each stop, the board's thread serves. Steps a second, 0 on a failure.
double stepsPerSecond(sim::Board& b, int steps, bool readRegisters, std::string& error);

// gdb-multiarch's own `stepi`, `steps` of them from where the board stands,
// timed inside gdb: the whole conversation gdb holds for each (its memory
// reads and register reads too). `elf` gives gdb the symbols (none: the
// bare ARM code). Steps a second, 0 (with `error`) on a failure or without gdb.
// `setup`: gdb commands before it attaches.
double gdbStepiPerSecond(sim::Board& b, const std::string& elf, int steps, std::string& error,
                         const std::vector<std::string>& setup = {});

// Reverse execution over loopback on a ride from the main menu: `ride` of
// simulated time under the debugger, stopped just before a snapshot is due
// (the longest re-run a step back can need), then reverse steps, then a
// reverse continue back over the whole history (a watchpoint never hit).
struct ReverseFigures {
    double stepMs = 0, stepMaxMs = 0;  // mean and worst of the reverse steps
    double continueMs = 0;
    double continuedSeconds = 0;       // simulated, gone back by the reverse continue
    sim::Board::HistoryStats history;  // before it
    double historySeconds = 0;         // simulated, from its oldest snapshot to the stop
    sim::Time rode = 0;
};
bool reverseOnARide(sim::Board& b, sim::Time ride, ReverseFigures& out, std::string& error);

}  // namespace bench
