// s3cev40-sim: the virtual S3CEV40 board from the command line.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board.h"
#include "frontend.h"
#include "gdbstub.h"
#include "png.h"
#include "script.h"
#include "trace.h"
#include "vcd.h"

namespace {

using namespace sim;

// Turns a command line into one run of the board, and the outcome of that run into an exit status.
// parseArgs fills Options, chooseUi settles the front end and speed left open there, and run
// relies on both having succeeded. run loads the image, opens the outputs and hands the board to
// the debugger stub, a front end or runHeadless, then writes the last frame where asked. In a
// headless run InterruptWatch shares the board with a thread of its own, so when it is made and
// when it lets go of the board both matter.
constexpr const char* kProgram = "s3cev40-sim";

// Exit statuses.
constexpr int kOk = 0;
// Also the status when the run itself went well but the frame dump or screenshot could not be
// written at the end.
constexpr int kExpectFailed = 1;
// Also given for an output path that cannot be opened, since that is found before the run starts.
constexpr int kUsage = 2;
constexpr int kBoardStopped = 3;

// Goes to standard output for --help; a usage error only points to it. The defaults told here are
// settled in Options and chooseUi, so a change there needs one here.
const char* const kHelp =
    "Usage: s3cev40-sim [options] [IMAGE]\n"
    "Runs a firmware image (default: the built tavu.elf) on the virtual S3CEV40 board.\n"
    "\n"
    "  --boot reset|loader     start from the reset vector (default) or at main, as a loader would\n"
    "  --ui sdl|term|none      front end (default: sdl, else term; none with --script, --for,\n"
    "                          --gdb or when standard output is not a terminal)\n"
    "  --speed N               simulated time at N times real time, 0 as fast as possible\n"
    "                          (default 1 with a front end, 0 without)\n"
    "  --for DURATION          stop after that much simulated time (250ms, 1.5s, 20us)\n"
    "  --script FILE           run a script (see below)\n"
    "  --uart FILE             UART0 output to FILE instead of standard output\n"
    "  --trace FILE            JSON Lines trace of LEDs, display, interrupts, exceptions, UART0\n"
    "  --vcd FILE              value-change dump of the board's signals\n"
    "  --fb-dump FILE          the displayed frame (38400 bytes) at the end of the run\n"
    "  --screenshot FILE       a PNG of the LCD at the end of the run\n"
    "  --bounce DURATION       keys and buttons chatter for up to this long at every edge\n"
    "  --seed N                seed of the chatter\n"
    "  --no-fast-forward       run polling loops instruction by instruction\n"
    "  --gdb PORT              serve a debugger on 127.0.0.1:PORT\n"
    "  --help                  this text\n"
    "\n"
    "Script commands, one a line, '#' comments:\n"
    "  wait DURATION | poke ADDRESS VALUE | peek ADDRESS | print NAME | raise SOURCE\n"
    "  expect uart \"TEXT\" | expect var NAME VALUE | expect lcd X Y \"TEXT\"\n"
    "  key K [hold DURATION] | keydown K | keyup K\n"
    "  button left|right [hold DURATION] | buttondown left|right | buttonup left|right\n"
    "  shot FILE | fbdump FILE | save FILE | load FILE | quit\n"
    "\n"
    "Exit status: 0 normal end, 1 a failed expect or script command, 2 a usage error, a\n"
    "malformed script or an image that cannot be loaded, 3 the CPU could not go on.\n";

// An empty path, an unset optional or a port of 0 means the option was not given. chooseUi fills
// ui and speed, after which they can be dereferenced; runFor may stay unset, which run turns into
// kNever.
struct Options {
    BoardOptions board;
    std::string image = TAVU_DEFAULT_IMAGE;
    std::optional<Ui> ui;
    std::optional<double> speed;
    std::optional<Time> runFor;
    std::string script, uart, trace, vcd, fbDump, screenshot;
    int gdbPort = 0;
};

int usage(const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, message.c_str(), kProgram);
    return kUsage;
}

int failure(const std::string& message, int status) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return status;
}

// Takes decimal digits only, because strtoull by itself would accept a sign and turn -1 into a
// huge number. Twenty digits are enough for 18446744073709551615, the largest 64-bit value; a
// larger number of the same length, such as 99999999999999999999, is caught through errno.
bool parseCount(const std::string& s, std::uint64_t max, std::uint64_t& out) {
    if (s.empty() || s.size() > 20 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    out = std::strtoull(s.c_str(), nullptr, 10);
    return errno == 0 && out <= max;
}

// The options that name a file, and where each goes.
std::string Options::*fileOption(const std::string& name) {
    // Pointers to members let one branch of parseArgs store the value of whichever file option
    // matched; a new file option needs a member in Options and an entry here.
    static const std::pair<const char*, std::string Options::*> kFiles[] = {
        {"--script", &Options::script}, {"--uart", &Options::uart},       {"--trace", &Options::trace},
        {"--vcd", &Options::vcd},       {"--fb-dump", &Options::fbDump}, {"--screenshot", &Options::screenshot},
    };
    for (const auto& [option, member] : kFiles)
        if (name == option) return member;
    return nullptr;
}

// Parses argv into opts; false with `error` on a usage error, true with
// `help` set for --help.
bool parseArgs(int argc, char** argv, Options& opts, bool& help, std::string& error) {
    std::vector<std::string> images;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Whatever does not start with two dashes is taken as an image name, -v included; a bare
        // -- goes on and ends as an unknown option.
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            images.push_back(arg);
            continue;
        }
        std::optional<std::string> inlineValue;
        // Splits at the first equals sign, so --uart=a=b gives the value a=b. The bare name stays
        // in arg for the comparisons and messages below.
        if (const auto eq = arg.find('='); eq != std::string::npos) {
            inlineValue = arg.substr(eq + 1);
            arg.erase(eq);
        }
        auto flag = [&]() {
            if (inlineValue) { error = "option '" + arg + "' takes no value"; return false; }
            return true;
        };
        // Prefers the text after the equals sign, else takes the next argument as it stands, even
        // one that starts with dashes. Advancing i keeps the loop from reading that argument again
        // as an option or image.
        auto value = [&](std::string& out) {
            if (inlineValue) { out = *inlineValue; return true; }
            if (i + 1 >= argc) { error = "option '" + arg + "' needs a value"; return false; }
            out = argv[++i];
            return true;
        };
        auto duration = [&](Time& out) {
            std::string v;
            if (!value(v)) return false;
            if (!parseDuration(v, out)) {
                error = "bad duration '" + v + "' for " + arg + " (a number with us, ms or s, e.g. 250ms)";
                return false;
            }
            return true;
        };
        std::string v;
        if (arg == "--help") {
            if (!flag()) return false;
            // Returns at once, so arguments after --help are not checked, while an error before it
            // has already ended the parse.
            help = true;
            return true;
        } else if (arg == "--boot") {
            if (!value(v)) return false;
            if (v == "reset") opts.board.boot = BootMode::Reset;
            else if (v == "loader") opts.board.boot = BootMode::Loader;
            else { error = "--boot takes reset or loader, not '" + v + "'"; return false; }
        } else if (arg == "--ui") {
            if (!value(v)) return false;
            if (v == "sdl") opts.ui = Ui::Sdl;
            else if (v == "term") opts.ui = Ui::Term;
            else if (v == "none") opts.ui = Ui::None;
            else { error = "--ui takes sdl, term or none, not '" + v + "'"; return false; }
        } else if (arg == "--speed") {
            if (!value(v)) return false;
            char* end = nullptr;
            const double speed = std::strtod(v.c_str(), &end);
            // An empty string leaves end at its terminator, so it needs its own test; 2x leaves
            // end at the x. The negated comparison also refuses NaN, for which speed >= 0 is
            // false, and the upper limit refuses infinity.
            if (v.empty() || *end != '\0' || !(speed >= 0) || speed > 1e6) {
                error = "bad speed '" + v + "' (a number, 0 for as fast as possible)";
                return false;
            }
            opts.speed = speed;
        } else if (arg == "--for") {
            Time t = 0;
            if (!duration(t)) return false;
            opts.runFor = t;
        } else if (arg == "--bounce") {
            if (!duration(opts.board.bounce)) return false;
        } else if (arg == "--seed") {
            if (!value(v)) return false;
            if (!parseCount(v, ~std::uint64_t{0}, opts.board.seed)) {
                error = "bad seed '" + v + "'";
                return false;
            }
        } else if (arg == "--gdb") {
            std::uint64_t port = 0;
            if (!value(v)) return false;
            // Port 0 is refused because gdbPort uses 0 for no debugger.
            if (!parseCount(v, 65535, port) || port == 0) {
                error = "bad port '" + v + "' (1-65535)";
                return false;
            }
            opts.gdbPort = static_cast<int>(port);
        } else if (arg == "--no-fast-forward") {
            if (!flag()) return false;
            opts.board.fastForward = false;
        } else if (std::string Options::*file = fileOption(arg)) {
            if (!value(opts.*file)) return false;
        } else {
            error = "unknown option '" + arg + "'";
            return false;
        }
    }
    if (images.size() > 1) {
        error = "one image only ('" + images[0] + "' and '" + images[1] + "' given)";
        return false;
    }
    if (!images.empty()) opts.image = images[0];
    return true;
}

// Picks the front end; false with `error` when the choice cannot work.
bool chooseUi(Options& opts, std::string& error) {
    // These steer only the default: an explicit --ui sdl together with --for is accepted, and the
    // front end then gets the time limit.
    const bool headlessRun = !opts.script.empty() || opts.runFor || opts.gdbPort != 0;
    if (!opts.ui) {
        if (headlessRun || !isatty(STDOUT_FILENO)) opts.ui = Ui::None;
        else if (frontendAvailable(Ui::Sdl)) opts.ui = Ui::Sdl;
        else if (frontendAvailable(Ui::Term)) opts.ui = Ui::Term;
        else opts.ui = Ui::None;
    }
    if (*opts.ui != Ui::None) {
        // A front end drives the board itself; it does not take a script or a debugger.
        if (!opts.script.empty()) { error = "--script runs without a front end (use --ui none)"; return false; }
        if (opts.gdbPort != 0) { error = "--gdb runs without a front end (use --ui none)"; return false; }
        // An explicit choice that cannot work is an error; falling back to another front end
        // happens only when --ui was not given.
        if (!frontendAvailable(*opts.ui)) {
            error = *opts.ui == Ui::Sdl ? "the SDL front end is not available here (no display?)"
                                        : "the terminal front end needs a terminal";
            return false;
        }
    }
    if (opts.gdbPort != 0 && !opts.script.empty()) {
        error = "--script and --gdb cannot be used together";
        return false;
    }
    // Comes after the choice above because the default depends on it: 0 means no pacing, 1 means
    // real time.
    if (!opts.speed) opts.speed = *opts.ui == Ui::None ? 0.0 : 1.0;
    return true;
}

// Echoes UART0 as it is transmitted, when no front end does.
class UartEcho : public Probe {
public:
    explicit UartEcho(std::FILE* out) : out_(out) {}
    void signal(const std::string&, std::uint32_t, unsigned) override {}
    // Flushing at a newline shows whole lines as they come without a flush for each byte; run
    // flushes what is left of an unfinished last line.
    void uartTx(std::uint8_t byte) override {
        std::fputc(byte, out_);
        if (byte == '\n') std::fflush(out_);
    }

private:
    std::FILE* out_;
};

// Ctrl-C (or SIGTERM) ends a headless run cleanly: a thread waits for the
// signal and halts the board, which is safe from another thread but not
// from a signal handler. Made before the board so that every thread the
// board starts inherits the blocked signals.
class InterruptWatch {
public:
    // The signals are blocked before the thread is created, since a thread inherits its creator's
    // mask and sigwait needs them blocked. The old mask is kept for the destructor to put back.
    InterruptWatch() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGUSR1);  // our own wake-up at the end
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
        thread_ = std::thread([this] {
            int sig = 0;
            sigwait(&set_, &sig);
            if (sig == SIGUSR1) return;
            // fired_ is set before board_ is read, while watch stores board_ before it reads
            // fired_. Whichever side comes second sees the other's write, so a Ctrl-C during
            // loading still halts the board, though both sides may ask for it.
            fired_ = true;
            if (Board* b = board_.load()) b->requestHalt();
        });
    }
    // If no signal came, the thread is still in sigwait, and SIGUSR1 sent to it alone lets it
    // return without touching the board. Without that wake-up the join would wait for a Ctrl-C.
    ~InterruptWatch() {
        if (!fired_) pthread_kill(thread_.native_handle(), SIGUSR1);
        thread_.join();
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    void watch(Board* board) {
        board_ = board;
        if (fired_ && board) board->requestHalt();
    }
    bool fired() const { return fired_; }

private:
    sigset_t set_{}, old_{};
    std::atomic<Board*> board_{nullptr};
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

// buf serves twice: its first text is copied into message before the second snprintf overwrites
// it. The function name is left out when symbolAt finds none for the pc.
std::string cpuStop(const Board& board) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "the CPU cannot go on at pc 0x%08x", board.reg(PC));
    std::string message = buf;
    if (const auto fn = board.symbolAt(board.reg(PC))) message += " (in " + fn->name + ")";
    std::snprintf(buf, sizeof buf, ", %.6f s into the run", static_cast<double>(board.now()) / kSec);
    return message + buf;
}

// Runs the board without a front end until stopAt, the end of the script,
// quit, a failure or Ctrl-C.
int runHeadless(Board& board, const Script* script, Time stopAt, double speed,
                const InterruptWatch& interrupt) {
    std::optional<ScriptRunner> runner;
    if (script) runner.emplace(board, *script, stdout, stderr);
    const Time start = board.now();
    const auto realStart = std::chrono::steady_clock::now();
    // Slices keep pacing smooth; unpaced they only bound the time between checks.
    const Time slice = speed > 0 ? 10 * kMs : 100 * kMs;

    int status = kOk;
    while (!interrupt.fired() && board.now() < stopAt) {
        // With --for 25ms at speed 1 the slices end 10, 20 and 25 ms after the start.
        const Time sliceEnd = std::min(stopAt, board.now() + slice);
        // Once the script has finished, a run with --for goes on in the other branch until stopAt;
        // without --for the finish ends the run.
        if (runner && runner->status() != ScriptRunner::Status::Finished) {
            const ScriptRunner::Status st = runner->advance(sliceEnd);
            if (st == ScriptRunner::Status::Finished && stopAt == kNever) break;
            if (st == ScriptRunner::Status::Quit) break;
            if (st == ScriptRunner::Status::Failed) { status = kExpectFailed; break; }
            if (st == ScriptRunner::Status::Fault) { status = failure(cpuStop(board), kBoardStopped); break; }
        } else {
            const Time before = board.now();
            const StopReason r = board.runUntil(sliceEnd);
            if (r == StopReason::Fault) { status = failure(cpuStop(board), kBoardStopped); break; }
            // Guards against spinning: a stop that is neither the end of the slice nor a halt, and
            // leaves the clock where it was, could repeat in round after round. If time has moved,
            // the loop carries on.
            if (r != StopReason::Time && r != StopReason::Halt && board.now() == before) {
                status = failure("the board stopped by itself and does not go on", kBoardStopped);
                break;
            }
        }
        if (speed > 0) {
            // The deadline is reckoned from the start of the run and not from the last slice, so
            // late wake-ups do not add up. At speed 2, one simulated second is due 0.5 s after
            // realStart. sleep_until returns at once for a deadline already past, which lets a
            // slow host catch up.
            const double realSeconds = static_cast<double>(board.now() - start) / kSec / speed;
            std::this_thread::sleep_until(realStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          std::chrono::duration<double>(realSeconds)));
        }
    }
    // Tells the user that the time limit cut the script short; this is a note, and the status
    // stays kOk.
    if (runner && status == kOk && !interrupt.fired() && runner->nextLine() != 0 &&
        runner->status() != ScriptRunner::Status::Quit)
        std::fprintf(stderr, "%s: %s: --for ended the run before line %d\n", kProgram,
                     script->name.c_str(), runner->nextLine());
    return status;
}

// Needs opts as chooseUi left it, with ui and speed set. The order of the locals matters, as they
// are destroyed in reverse: the trace and VCD writers go before the board, and the board before
// the interrupt watch.
int run(const Options& opts) {
    Script script;
    std::string error;
    // Scripts are checked in two steps: loadScript needs just the file, while checkScript below
    // also takes the board and so waits until the image is loaded.
    if (!opts.script.empty() && !loadScript(opts.script, script, error)) return failure(error, kUsage);

    std::optional<InterruptWatch> interrupt;
    const bool headless = *opts.ui == Ui::None && opts.gdbPort == 0;
    if (headless) interrupt.emplace();

    Board board(opts.board);
    if (!board.load(opts.image)) return failure(board.error(), kUsage);
    if (!opts.script.empty() && !checkScript(script, board, error)) return failure(error, kUsage);

    // Outputs, each opened before the run so that a bad path is a usage error.
    using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
    // unique_ptr does not call its deleter on null, so an output not asked for needs no care, and
    // an early return closes the files already opened.
    File uartFile(nullptr, std::fclose), fbDumpFile(nullptr, std::fclose), screenshotFile(nullptr, std::fclose);
    for (auto [path, file] : {std::pair{&opts.uart, &uartFile}, std::pair{&opts.fbDump, &fbDumpFile},
                              std::pair{&opts.screenshot, &screenshotFile}}) {
        if (path->empty()) continue;
        file->reset(std::fopen(path->c_str(), "wb"));
        if (!*file) return failure("cannot write '" + *path + "': " + std::strerror(errno), kUsage);
    }
    std::optional<TraceWriter> trace;
    if (!opts.trace.empty()) {
        trace.emplace(board, opts.trace);
        if (!trace->ok()) return failure("cannot write '" + opts.trace + "': " + std::strerror(errno), kUsage);
    }
    std::optional<VcdWriter> vcd;
    if (!opts.vcd.empty()) {
        vcd.emplace(board, opts.vcd);
        if (!vcd->ok()) return failure("cannot write '" + opts.vcd + "'", kUsage);
    }
    std::FILE* uartOut = uartFile ? uartFile.get() : stdout;
    UartEcho echo(uartOut);
    // This covers the debugger as well, since it too runs with Ui::None. A front end is handed
    // uartFile instead, which is null without --uart.
    if (*opts.ui == Ui::None) board.addProbe(&echo);

    const Time stopAt = opts.runFor ? board.now() + *opts.runFor : kNever;
    int status = kOk;
    if (opts.gdbPort != 0) {
        status = runGdbStub(board, opts.gdbPort, stopAt);
    } else if (*opts.ui != Ui::None) {
        status = runFrontend(board, *opts.ui, *opts.speed, stopAt, uartFile.get());
    } else {
        interrupt->watch(&board);
        status = runHeadless(board, opts.script.empty() ? nullptr : &script, stopAt, *opts.speed, *interrupt);
        // The watch outlives the board, so it has to let go here; a signal arriving after the
        // board is destroyed would otherwise go through a dangling pointer.
        interrupt->watch(nullptr);
    }
    if (*opts.ui == Ui::None) board.removeProbe(&echo);
    std::fflush(uartOut);

    const std::vector<std::uint8_t> frame = board.frame();
    const auto save = [&](File& file, const std::string& path, const std::vector<std::uint8_t>& bytes) {
        if (!file) return;
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
        // fclose writes out what is still buffered, so a full disk may show only there. It stands
        // first in the condition so that it runs even after a short write, and release keeps the
        // unique_ptr from closing the file a second time.
        if (std::fclose(file.release()) != 0 || !written) {
            std::fprintf(stderr, "%s: cannot write '%s'\n", kProgram, path.c_str());
            // A failed expect or a stopped CPU keeps its own status, which tells more than the
            // failed write.
            if (status == kOk) status = kExpectFailed;
        }
    };
    save(fbDumpFile, opts.fbDump, frame);
    save(screenshotFile, opts.screenshot, lcdPng(frame));
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options opts;
    bool help = false;
    std::string error;
    if (!parseArgs(argc, argv, opts, help, error)) return usage(error);
    // Help is answered before chooseUi, whose checks of the terminal and of option combinations
    // could refuse the command line.
    if (help) {
        std::fputs(kHelp, stdout);
        return kOk;
    }
    if (!chooseUi(opts, error)) return usage(error);
    return run(opts);
}
