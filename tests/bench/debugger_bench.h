// make bench's debugger rows: a debugger attached over loopback, idle or
// with a watchpoint, while the board runs; single steps a second.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "board.h"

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
    bool attach(sim::Board& b, const std::vector<std::string>& setup, std::string& error);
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

}  // namespace bench
