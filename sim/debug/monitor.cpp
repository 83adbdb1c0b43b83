// Monitor commands through the script parser; holds as board events.
#include "debug/monitor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "script/script.h"
#include "script/scripttext.h"

namespace sim {

namespace {

using scripttext::printable;

// Carries out one line of debugger text on the board and puts a text answer in `out`. run() trims
// the line, serves a few words itself and parses anything else as a script of one command. A key
// or button goes down at once, and its release waits as an event in releases_, because simulated
// time stands still while the target is halted. The other script commands go through a
// ScriptRunner that writes into memory streams, which drain() turns into strings. This name
// doubles as the script name given to the parser, which is how unnumbered() knows the prefix to
// cut.
constexpr const char* kName = "monitor";

// "monitor:1: what" -> "monitor: what": a command line has no line number.
std::string unnumbered(const std::string& message) {
    // rfind from position 0 can match only at the very start, so the same text quoted further on
    // in a message is left alone.
    const std::string prefix = std::string(kName) + ":1: ";
    if (message.rfind(prefix, 0) == 0) return std::string(kName) + ": " + message.substr(prefix.size());
    return message;
}

// What a FILE* filled by open_memstream holds, the file closed.
std::string drain(std::FILE* f, char*& buf, std::size_t& len) {
    // Closing comes first: the stream brings buf and len up to date only on a flush or a close.
    // Both are references, so the lines below see the final values. The buffer is the caller's to
    // free.
    std::fclose(f);
    std::string s(buf ? buf : "", len);
    std::free(buf);
    buf = nullptr;
    return s;
}

}  // namespace

const char* Monitor::help() {
    return "Monitor commands (monitor COMMAND in gdb):\n"
           "  reset                          power-on reset of the board\n"
           "  key K [hold DURATION]          press key K (0-9, A-F); released after the hold\n"
           "  keydown K | keyup K\n"
           "  button left|right [hold DURATION] | buttondown ... | buttonup ...\n"
           "  uart \"TEXT\"                    bytes into UART0's receiver at its line rate (escapes as in "
           "expect uart)\n"
           "  time                           the simulated time\n"
           "  speed N                        simulated time at N times real time (0: no pacing)\n"
           "  shot FILE | fbdump FILE        the LCD as a PNG, the raw frame\n"
           "  save FILE | load FILE          the whole board to a snapshot file and back\n"
           "                                 (after a load, in gdb: maintenance flush register-cache;\n"
           "                                 the reverse history starts again)\n"
           "  poke ADDRESS VALUE | peek ADDRESS | print NAME | raise SOURCE\n"
           "  expect uart \"TEXT\" | expect var NAME VALUE | expect lcd X Y \"TEXT\"\n"
           "  info registers [NAMES]         the core's registers; with NAMES, the device registers\n"
           "                                 of those models, registers or blocks (timers,INTMSK), or all\n"
           "  quit                           end the run\n"
           "  help\n"
           "Holds and the UART's line rate happen in simulated time, while the target runs.\n";
}

// info registers [NAMES]: the core's, or the devices' as the register log
// names them.
bool Monitor::info(const std::string& args, std::string& out) {
    // "registers timers,INTMSK" splits into "registers" and "timers,INTMSK". args must have no
    // trailing blanks, which run() sees to: a further word then follows whenever `what` is the
    // shorter, and substr is not handed npos, on which it would throw.
    const std::string what = args.substr(0, args.find_first_of(" \t"));
    std::string names =
        what.size() < args.size() ? args.substr(args.find_first_not_of(" \t", what.size())) : "";
    if (what != "registers" && what != "reg" && what != "r") {
        out = std::string(kName) + ": info registers [NAMES] is the one info here\n";
        return false;
    }
    char line[96];
    if (names.empty()) {
        static const char* const kNames[] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                             "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};
        for (int r = 0; r < 16; ++r) {
            std::snprintf(line, sizeof line, "%-4s 0x%08x%s", kNames[r], board_.reg(r),
                          r % 4 == 3 ? "\n" : "   ");
            out += line;
        }
        std::snprintf(line, sizeof line, "cpsr 0x%08x   spsr 0x%08x\n", board_.reg(CPSR), board_.reg(SPSR));
        out += line;
        return true;
    }
    std::vector<std::string> select;
    // Blanks become commas, so "timers INTMSK" and "timers,INTMSK" split alike.
    for (char& c : names)
        if (c == ' ' || c == '\t') c = ',';
    // Empty pieces are skipped: "a,,b" gives "a" and "b". The last piece has no comma after it, so
    // min() ends it at the string's size, and `at` then steps past the size and stops the loop.
    for (std::size_t at = 0; at <= names.size();) {
        const std::size_t comma = std::min(names.find(',', at), names.size());
        if (comma > at) select.push_back(names.substr(at, comma - at));
        at = comma + 1;
    }
    // Only "all" by itself empties the list; beside other names it is looked up like any of them.
    // A list of nothing but commas ends up empty too.
    if (select == std::vector<std::string>{"all"}) select.clear();
    // All names are checked before anything is printed, so one unknown name fails the whole
    // command.
    for (const std::string& name : select)
        if (!board_.registerNameKnown(name)) {
            out = std::string(kName) + ": no device, register or block is named '" + printable(name) + "'\n";
            return false;
        }
    const std::vector<Board::RegisterValue> regs = board_.registerValues(select);
    if (regs.empty()) {
        out = std::string(kName) + ": no register of the board's models there (only unmodelled blocks)\n";
        return false;
    }
    // A heading is printed whenever the device name differs from the previous register's, so a
    // device gets a single heading only if its registers come in a row.
    const char* device = "";
    for (const Board::RegisterValue& r : regs) {
        if (std::string(device) != r.device) {
            device = r.device;
            out += std::string(device) + ":\n";
        }
        if (r.readable) std::snprintf(line, sizeof line, "  %-10s 0x%08x  0x%08x\n", r.reg, r.addr, r.value);
        else std::snprintf(line, sizeof line, "  %-10s 0x%08x  (write-only)\n", r.reg, r.addr);
        out += line;
    }
    return true;
}

bool Monitor::run(const std::string& line, std::string& out) {
    // Words of our own first; everything else is a script command.
    std::size_t b = line.find_first_not_of(" \t");
    // "  key 5 \n" has b = 2 and e = 6, which makes cmd the five characters "key 5".
    std::size_t e = line.find_last_not_of(" \t\r\n");
    const std::string cmd = b == std::string::npos ? std::string() : line.substr(b, e - b + 1);
    const std::string word = cmd.substr(0, cmd.find_first_of(" \t"));
    const std::string rest =
        word.size() < cmd.size() ? cmd.substr(cmd.find_first_not_of(" \t", word.size())) : "";
    // The whole command has to match here and for reset and time: "reset now" goes on to the
    // script parser.
    if (cmd.empty() || cmd == "help") {
        out = help();
        return true;
    }
    if (cmd == "reset") {
        board_.reset();
        out = "reset: the board is at its reset state (in gdb, maintenance flush register-cache shows it)\n";
        return true;
    }
    if (cmd == "time") {
        char buf[64];
        const Time t = board_.now();
        // Whole seconds, then the rest in microseconds padded to six digits: one second and 2500
        // us print as 1.002500 s. Anything below a microsecond is cut off, not rounded.
        std::snprintf(buf, sizeof buf, "%llu.%06llu s\n", static_cast<unsigned long long>(t / kSec),
                      static_cast<unsigned long long>((t % kSec) / kUs));
        out = buf;
        return true;
    }
    if (word == "speed") {
        char* end = nullptr;
        const double speed = std::strtod(rest.c_str(), &end);
        // An empty argument needs its own test, since strtod would give 0 with nothing left over,
        // a valid speed. The negated comparison refuses NaN as well as negative numbers.
        if (rest.empty() || *end != '\0' || !(speed >= 0) || speed > 1e6) {
            out = std::string(kName) + ": speed takes a number, 0 for as fast as possible\n";
            return false;
        }
        // onSpeed is tested before the call because calling an empty std::function throws.
        if (!onSpeed || !onSpeed(speed)) {
            out = std::string(kName) + ": this run has no pacing to change\n";
            return false;
        }
        out = "speed " + rest + "\n";
        return true;
    }

    if (word == "info") return info(rest, out);

    Script script;
    std::string error;
    // The check against the board runs only on a script that parsed, so `error` holds the first
    // failure.
    if (!parseScript(kName, cmd, script, error) || !checkScript(script, board_, error)) {
        out = unnumbered(error) + "\n";
        return false;
    }
    // commands[0] is read below, so a line that parses to no command is refused as well.
    if (script.commands.size() != 1) {
        out = std::string(kName) + ": one command a line\n";
        return false;
    }
    const ScriptCommand& c = script.commands[0];
    using Op = ScriptCommand::Op;
    if (c.op == Op::Quit) {
        // As QEMU's: the run ends, and the debugger with it.
        quit_ = true;
        out = "quit: the run ends\n";
        return true;
    }
    if (c.op == Op::Wait) {
        out = std::string(kName) + ": 'wait' is a script's; continue the target to let time pass\n";
        return false;
    }
    // Releases that have fired are dropped here, at the next press, so the list does not grow with
    // every key. Pending ones have to stay.
    if (c.op == Op::Key || c.op == Op::Button) {
        // Pressed now, released by an event: the board runs only when gdb says so.
        for (auto it = releases_.begin(); it != releases_.end();)
            it = it->pending ? std::next(it) : releases_.erase(it);
        if (c.op == Op::Key) board_.keyDown(static_cast<int>(c.a));
        else board_.buttonDown(c.button);
        // The scheduler is given this very object. A std::list keeps its elements in place while
        // others are added or erased.
        Event& release = releases_.emplace_back();
        release.name = "monitor.release";
        // The script is gone when run() returns, so the event takes copies of the key and button.
        // It also holds `this`, so the Monitor must outlive a pending release.
        const int key = static_cast<int>(c.a);
        const Button button = c.button;
        const bool isKey = c.op == Op::Key;
        release.fire = [this, key, button, isKey](Time) {
            if (isKey) board_.keyUp(key);
            else board_.buttonUp(button);
        };
        // "key 5 hold 200ms" given at 1 s of simulated time lets go at 1.2 s, however long the
        // target stays halted in between.
        board_.scheduler().schedule(release, board_.now() + c.duration);
        out = cmd + "\n";
        return true;
    }
    // The rest act at once: run as a one-line script that never runs the board.
    char *obuf = nullptr, *ebuf = nullptr;
    std::size_t olen = 0, elen = 0;
    std::FILE* o = open_memstream(&obuf, &olen);
    std::FILE* er = open_memstream(&ebuf, &elen);
    // Whichever stream did open is closed before its buffer is freed, and free() accepts the null
    // of the other.
    if (!o || !er) {
        if (o) std::fclose(o);
        if (er) std::fclose(er);
        std::free(obuf);
        std::free(ebuf);
        out = std::string(kName) + ": out of memory\n";
        return false;
    }
    ScriptRunner runner(board_, script, o, er);
    // Advancing to the present moment runs what is due now and lets no simulated time pass.
    const ScriptRunner::Status st = runner.advance(board_.now());
    out = drain(o, obuf, olen);
    const std::string errors = unnumbered(drain(er, ebuf, elen));
    out += errors;
    // A command that printed nothing is echoed, so that the user gets an answer.
    if (out.empty()) out = cmd + "\n";
    return st == ScriptRunner::Status::Finished;
}

}  // namespace sim
