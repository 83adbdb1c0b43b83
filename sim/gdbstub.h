// GDB remote serial protocol stub, on 127.0.0.1 only.
#pragma once

#include "board.h"

namespace sim {

// Listens on 127.0.0.1:port, halts the board before its first instruction
// until a debugger attaches, then serves it until it detaches or kills the
// target (or simulated time reaches stopAt). Simulated time stands still
// while the target is halted. Returns the exit status.
int runGdbStub(Board& board, int port, Time stopAt);

}  // namespace sim
