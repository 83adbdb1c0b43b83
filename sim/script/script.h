// The board's script language: one command a line, run in simulated time.
//
//   wait DURATION                 poke ADDRESS VALUE        peek ADDRESS
//   print NAME                    raise SOURCE              quit
//   expect uart "TEXT"            expect var NAME VALUE     expect lcd X Y "TEXT"
//   key K [hold DURATION]         keydown K                 keyup K
//   button left|right [hold DURATION]   buttondown left|right   buttonup left|right
//   shot FILE                     fbdump FILE               uart "TEXT"
//   save FILE                     load FILE
//
// '#' starts a comment outside quotes. A malformed line is refused before the
// run starts, with its number; so is a line that names something the image
// lacks (a variable for print or expect var, the font for expect lcd).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "board/board.h"

namespace sim {

struct ScriptCommand {
    enum class Op {
        Wait,
        Poke,
        Peek,
        Print,
        ExpectUart,
        ExpectVar,
        ExpectLcd,
        Raise,
        Key,
        KeyDown,
        KeyUp,
        Button,
        ButtonDown,
        ButtonUp,
        Shot,
        FbDump,
        Uart,
        Save,
        Load,
        Quit,
    };
    Op op = Op::Quit;
    int line = 0;         // in the script file, from 1
    std::string text;     // the string, a symbol or source name, a file name
    std::uint32_t a = 0;  // address, X, key
    std::uint32_t b = 0;  // value, Y
    Time duration = 0;    // wait, hold
    sim::Button button = sim::Button::Left;
    std::string source;  // the line as written, for messages
};

struct Script {
    std::string name;  // the file as named on the command line, for messages
    std::vector<ScriptCommand> commands;
};

// Parses a whole script. On the first malformed line, false with `error` as
// "NAME:LINE: what is wrong".
bool parseScript(const std::string& name, const std::string& text, Script& out, std::string& error);
// Parses one command given on its own (a debugger's monitor command, say):
// false with `error` as what is wrong, without a place, for a malformed or
// empty line. Names the image lacks are not checked here.
bool parseCommand(const std::string& line, ScriptCommand& out, std::string& error);
// Reads and parses a script file.
bool loadScript(const std::string& path, Script& out, std::string& error);
// Checks the script against the loaded image: the symbols it reads exist, are
// variables of 1, 2 or 4 bytes and can hold the expected values, and the
// image has a font when the script reads the LCD.
bool checkScript(const Script& script, const Board& board, std::string& error);

// Runs a script on a board. The runner keeps the script's own clock (the sum
// of its waits from the time it was made), so commands happen at exact
// simulated times whatever slices the caller runs the board in.
class ScriptRunner {
public:
    enum class Status {
        Running,   // commands remain; `until` was reached
        Finished,  // the last command has run
        Quit,      // a quit command
        Failed,    // an expect did not hold, or a command could not be done
        Halted,    // the board stopped early: Board::requestHalt(), a breakpoint, a
                   // watchpoint or the end of a range step
        Fault,     // the CPU could not go on
    };

    // Messages of peek and print go to `out`, failures to `err`.
    ScriptRunner(Board& board, const Script& script, std::FILE* out = stdout, std::FILE* err = stderr);

    // Runs the board and the script together until simulated time `until` or
    // the script ends; calling it again after it stopped early resumes.
    Status advance(Time until);
    // Runs to the end of the script (or the first failure).
    Status run() { return advance(kNever); }

    Status status() const { return status_; }
    // Why the board stopped when advance() last returned Halted or Fault.
    StopReason stopReason() const { return stop_; }
    // The script time at which the next command is due.
    Time nextDue() const { return due_; }
    // Line of the next command to run, 0 when none is left.
    int nextLine() const;
    // Line of a command still under way (a key or button held, the last
    // wait not over), 0 when none is.
    int lineInProgress() const;

private:
    bool execute(const ScriptCommand& c);  // false when the command failed
    bool fail(const ScriptCommand& c, const std::string& message);

    Board& board_;
    const Script& script_;
    std::FILE* out_;
    std::FILE* err_;
    std::size_t pc_ = 0;
    bool releasing_ = false;  // a key or button command is holding its input
    Time due_ = 0;
    Status status_ = Status::Running;
    StopReason stop_ = StopReason::Time;
};

}  // namespace sim
