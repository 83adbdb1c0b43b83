// The debugger's monitor commands: the script language's input and
// inspection commands, one line each, plus reset, time, speed and help.
#pragma once

#include <functional>
#include <list>
#include <string>

#include "board/board.h"

namespace sim {

class Monitor {
public:
    explicit Monitor(Board& board) : board_(board) {}

    // Runs one command line. Its output, or the message of a bad command
    // (as the script language words it), goes to `out`; false for a bad one.
    // A hold (key 5 hold 200ms) happens in simulated time: the release is
    // made when the board has run that long.
    bool run(const std::string& line, std::string& out);

    // `speed N`: the run loop's pacing, when it has one.
    std::function<bool(double)> onSpeed;

    static const char* help();
    // `quit` was run: the run is to end. Cleared by the call.
    bool takeQuit() {
        const bool was = quit_;
        quit_ = false;
        return was;
    }

private:
    bool info(const std::string& args, std::string& out);

    Board& board_;
    std::list<Event> releases_;
    bool quit_ = false;
};

}  // namespace sim
