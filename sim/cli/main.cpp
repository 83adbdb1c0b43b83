// s3cev40-sim: the virtual S3CEV40 board from the command line.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "board/board.h"
#include "core/cpu.h"
#include "frontends/frontend.h"
#include "debug/gdbserver.h"
#include "frontends/headless.h"
#include "board/history.h"
#include "frontends/outputs.h"
#include "frontends/frontend_web.h"
#include "script/script.h"
#include "script/uartin.h"

namespace {

using namespace sim;

constexpr const char* kHeadlessNotice =
    "no display and no terminal: running headless in real time; Ctrl-C stops; "
    "--ui web shows the board in a browser on http://127.0.0.1:8040/";

const char* const kFooter =
    "Durations are a number and a unit: ns, us, ms, s, min or h (250ms, 1.5s, 2min).\n"
    "\n"
    "Script commands, one a line, '#' comments:\n"
    "  wait DURATION | poke ADDRESS VALUE | peek ADDRESS | print NAME | raise SOURCE\n"
    "  expect uart \"TEXT\" | expect var NAME VALUE | expect lcd X Y \"TEXT\"\n"
    "  key K [hold DURATION] | keydown K | keyup K\n"
    "  button left|right [hold DURATION] | buttondown SIDE | buttonup SIDE\n"
    "  uart \"TEXT\" | shot FILE | fbdump FILE | save FILE | load FILE | quit\n"
    "\n"
    "QEMU's -s, -S, -gdb tcp::PORT, -nographic, -kernel FILE, -D FILE and\n"
    "-serial stdio|null|file:NAME are taken as their equivalents here (-s is\n"
    "--gdb 1234 --gdb-run, -S --gdb 1234, -D --log, ...).\n"
    "\n"
    "Exit status:\n"
    "  0  the run ended normally (its time, the script's end, quit, Ctrl-C, the\n"
    "     window closed)\n"
    "  1  an expect or another script command failed, or the run ended before the\n"
    "     script did\n"
    "  2  a usage or environment error: a bad option, an image or script that\n"
    "     cannot be loaded, an output that cannot be written, a port in use\n"
    "  3  the CPU could not go on, or --strict met an access the board does not\n"
    "     model or an exception loop\n";

// Filled by parseArgs, completed by chooseUi and then only read by run. The optional ui and speed
// may be empty after parsing; run dereferences both, so chooseUi must have succeeded first.
struct Options {
    BoardOptions board;
    std::string image = TAVU_DEFAULT_IMAGE;
    std::optional<Ui> ui;
    std::optional<double> speed;
    // chooseUi fills speed with a default, after which the optional no longer tells whether the
    // user asked for one. run needs to know that for a script in front of the web page.
    bool speedGiven = false;
    std::optional<Time> runFor;
    std::string script, symbols, uart, uartIn, trace, vcd, fbDump, screenshot, coverage, profile;
    std::string snapshot;                               // the run starts from it
    std::optional<std::vector<std::string>> traceRegs;  // every register when empty
    // 0 means no debugger: chooseUi and run both test for it.
    int gdbPort = 0;
    std::string gdbHost = "127.0.0.1";
    bool gdbRun = false;               // the board runs at once; a debugger may attach at any time
    int httpPort = web::kDefaultPort;  // the web front end's page
    std::string httpHost = web::kDefaultHost;
    // Kept in MB as on the command line; run shifts it left by 20 to get bytes again.
    std::size_t historyMb = sim::History::kDefaultBytes >> 20;  // for reverse execution
    std::uint64_t traceMax = TraceWriter::kDefaultMax;
    std::string log;  // the unmodelled notes: standard error when empty, "none" for nowhere
    bool help = false, version = false;
    bool notice = false;  // headless by default for want of a display and a terminal
    std::string helpText;
};

int usage(const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, message.c_str(), kProgram);
    return kUsage;
}

// Accepts plain decimal digits only, since strtoull alone would skip spaces and take a sign,
// turning -1 into a huge number. The largest 64-bit value has 20 digits; a larger number of 20
// digits is caught through errno. out may already be overwritten when the result is false because
// of max.
bool parseCount(const std::string& s, std::uint64_t max, std::uint64_t& out) {
    if (s.empty() || s.size() > 20 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    out = std::strtoull(s.c_str(), nullptr, 10);
    return errno == 0 && out <= max;
}

// Bytes, or with k, M or G (binary: 1k is 1024 bytes).
bool parseSize(const std::string& s, std::uint64_t& out) {
    std::string digits = s;
    unsigned shift = 0;
    if (!s.empty()) {
        const char unit = s.back();
        // The suffix becomes a shift: 64k gives the digits 64 and a shift of 10, thus 65536.
        // Another last character gives shift 0 and stays in the digits, where parseCount refuses
        // it unless it is a digit. A suffix alone leaves an empty string, which is refused too.
        shift = unit == 'k' || unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : 0;
        if (shift) digits.pop_back();
    }
    std::uint64_t n = 0;
    if (!parseCount(digits, std::uint64_t{1} << 40, n)) return false;
    out = n << shift;
    return true;
}

// QEMU's options for what this board does too, as ours: -s (gdb on
// tcp::1234), -gdb DEV, -S (halted for the debugger), -nographic (--ui
// none), -kernel FILE (the image), -serial stdio|null|file:NAME (--uart),
// -D FILE (--log). -d has no one equivalent here: its message gives ours.
// Values of our own options are left as they stand.
bool takeQemuOptions(CLI::App& app, int argc, char** argv, std::vector<std::string>& out,
                     std::string& error) {
    // The debugger options are gathered during the loop and turned into ours after it, because -s,
    // -S and -gdb may come in any order. If a port is given twice, the last one stands.
    std::optional<std::string> gdb;
    bool halted = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        const std::string value = hasValue ? argv[i + 1] : "";
        // Returns false itself, so that a caller can set the message and leave in one statement.
        const auto needs = [&](const char* what) {
            error = "QEMU's option '" + a + "' needs " + what;
            return false;
        };
        if (a == "-s") {
            gdb = "tcp::1234";
        } else if (a == "-S") {
            halted = true;
        } else if (a == "-gdb") {
            if (!hasValue) return needs("a device (tcp::PORT)");
            gdb = value;
            ++i;
        } else if (a == "-nographic") {
            out.insert(out.end(), {"--ui", "none"});
        } else if (a == "-kernel") {
            if (!hasValue) return needs("an image");
            out.push_back(value);
            ++i;
        } else if (a == "-D") {
            if (!hasValue) return needs("a file");
            out.insert(out.end(), {"--log", value});
            ++i;
        } else if (a == "-serial") {
            if (!hasValue) return needs("a device (stdio, null or file:NAME)");
            // The size test sends a bare file: without a name on to the error below, while
            // file:out.txt yields out.txt. The value stdio adds nothing, since standard output is
            // where UART0 goes by default.
            if (value.rfind("file:", 0) == 0 && value.size() > 5)
                out.insert(out.end(), {"--uart", value.substr(5)});
            else if (value == "null") out.insert(out.end(), {"--uart", "/dev/null"});
            else if (value != "stdio") {
                error = "-serial takes stdio, null or file:NAME here ('" + value +
                        "': UART0 is --uart FILE out and --uart-in FILE|- in)";
                return false;
            }
            ++i;
        } else if (a == "-d") {
            error =
                "QEMU's -d has no one equivalent here: --trace FILE records interrupts and exceptions "
                "(int), --trace-regs NAMES device register accesses, and the notes of accesses the board "
                "does not model (guest_errors, unimp) go to standard error or --log FILE";
            return false;
        } else {
            // Everything else is passed on unchanged, including unknown options, which parseArgs
            // reports after CLI11 has set them aside.
            out.push_back(a);
            // An option of ours that takes a value: its value as it stands.
            const std::string name = a.substr(0, a.find('='));
            const CLI::Option* o = a.rfind("--", 0) == 0 && a.find('=') == std::string::npos
                                       ? app.get_option_no_throw(name)
                                       : nullptr;
            // Copying the value along with its option keeps it from being read as one of QEMU's:
            // in --script -s the -s stays a file name. Flags have type size 0 and take nothing
            // with them. The --name=value form is a single argument and needs no such care.
            if (o && o->get_type_size() != 0 && hasValue) out.push_back(argv[++i]);
        }
    }
    if (gdb || halted) {
        if (std::find(out.begin(), out.end(), "--gdb") != out.end()) {
            error = "--gdb and QEMU's -s, -S or -gdb: give the debugger's port once";
            return false;
        }
        // With -S alone the port falls back to 1234. -S with -gdb tcp::5000 becomes --gdb
        // tcp::5000 without --gdb-run, so the board waits there.
        out.insert(out.end(), {"--gdb", gdb.value_or("tcp::1234")});
        // As in QEMU: -s and -gdb run at once, -S waits for the debugger.
        if (!halted) out.push_back("--gdb-run");
    }
    return true;
}

// CLI11 finds the options and their values; their meaning and the messages
// about bad values are ours.
bool parseArgs(int argc, char** argv, Options& opts, std::string& error) {
    // Runs in stages: declare the options, translate QEMU's, let CLI11 split the arguments, then
    // check each value and the combinations here. Returns false with error set at the first
    // problem. Choices that depend on the display or terminal are left to chooseUi.
    CLI::App app{"Runs a firmware image on the virtual S3CEV40 board.", kProgram};
    app.set_help_flag("-h,--help", "this text");
    app.allow_extras();  // unknown options get our message, not CLI11's
    // Set before the options are added, since they take these defaults when created. An option
    // given twice then uses its last value instead of failing.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.get_formatter()->column_width(26);
    app.get_formatter()->label("OPTIONS", "options");
    app.footer(kFooter);

    // CLI11 keeps references to these strings until it has parsed. A map never moves its elements
    // when others are inserted, so the references stay good while the options are being added.
    std::map<std::string, std::string> values;
    auto text = [&](const char* name, const char* type, const char* what) {
        return app.add_option(name, values[name], what)->type_name(type);
    };
    // Starts with one element because CLI11 writes the positional into images[0]. The vector must
    // not grow before the parse, or that reference would dangle.
    std::vector<std::string> images(1);
    app.add_option(
           "IMAGE", images[0],
           "the firmware image: an ELF, or a raw binary as the\nflash contents (default: the built tavu.elf)")
        ->type_name("");
    app.add_flag("--version", opts.version, "the simulator's version and the image it would\nload");
    text("--boot", "reset|loader", "from the reset vector (default), or at main as a\nloader would");
    text("--symbols", "ELF",
         "the names of a raw binary's variables and functions\n(for scripts), from its ELF");
    text("--ui", "sdl|term|web|none",
         "front end (default: the window with a display, else\n"
         "the terminal front end on a terminal, else none;\nnone with --script, --for or --gdb); web serves "
         "the\n"
         "board as a page (see --http)");
    text("--http", "[HOST:]PORT",
         "with --ui web: serve the page on 127.0.0.1:PORT (or\n"
         "HOST:PORT); default 127.0.0.1:8040");
    text("--speed", "N",
         "N times real time, 0 as fast as possible (default 1,\n"
         "0 when the run has an end: --for or --script)");
    text("--for", "DURATION", "stop after that much simulated time (250ms, 2min)");
    text("--script", "FILE", "run a script (see below)");
    text("--load-snapshot", "FILE",
         "start from a snapshot the board saved of this image\n(a script's save, the window's F5)");
    text("--uart", "FILE", "UART0 output to FILE instead of standard output");
    text("--uart-in", "FILE|-",
         "UART0 input from FILE, or standard input for -\n(not with --ui term: its console key types to "
         "UART0)");
    text("--trace", "FILE", "JSON Lines trace of LEDs, display, interrupts,\nexceptions, UART0");
    text("--trace-regs", "NAMES",
         "add the accesses to these device registers to the\n"
         "trace: models, registers or blocks, comma-separated\n"
         "(timers,INTMSK,IIC), or all");
    text("--trace-max", "SIZE",
         "cut the trace, with a closing line, before it\ngrows past SIZE (bytes, or k, M, G; default 1G)");
    text("--vcd", "FILE", "value-change dump of the board's signals");
    text("--fb-dump", "FILE", "the displayed frame (38400 bytes) at the run's end");
    text("--screenshot", "FILE", "a PNG of the LCD at the end of the run");
    text("--coverage", "FILE", "lcov tracefile of the firmware's source lines run");
    text("--profile", "FILE",
         "instructions and time per firmware function, and\n"
         "FILE.folded, the call stacks for flame graphs");
    text("--bounce", "DURATION", "keys and buttons chatter for up to this long at\nevery edge");
    text("--seed", "N", "seed of the chatter");
    // The flag states the opposite of the board's option and is inverted after parsing.
    bool noFastForward = false;
    app.add_flag("--no-fast-forward", noFastForward, "run polling loops instruction by instruction");
    app.add_flag("--strict", opts.board.stopOnUnmodelled,
                 "stop with status 3 at the first access the board\ndoes not model as the chip would, or at "
                 "an\nexception loop");
    app.add_flag("--abort-unanswered", opts.board.abortUnanswered,
                 "a data access where nothing answers, or a store to\nROM, raises a data abort (the chip "
                 "raises none)");
    text("--gdb", "[HOST:]PORT",
         "serve a debugger on 127.0.0.1:PORT (or HOST:PORT), the\n"
         "board halted before its first instruction until one\nattaches and lets it go");
    app.add_flag("--gdb-run", opts.gdbRun, "with --gdb: run at once, a debugger welcome at any\ntime");
    text("--history-mb", "N",
         "with --gdb: the history kept for reverse execution,\nin MB (default 256, 0 for none)");

    text("--log", "FILE|none",
         "the notes of accesses the board does not model to\nFILE instead of standard error; none: not "
         "written");

    std::vector<std::string> args;
    // Must follow the declarations above: takeQemuOptions asks app which of our options take a
    // value.
    if (!takeQemuOptions(app, argc, argv, args, error)) return false;
    std::reverse(args.begin(), args.end());  // as CLI11 takes them
    try {
        app.parse(args);
    } catch (const CLI::CallForHelp&) {
        // Help arrives as an exception, and CallForHelp is itself a ParseError, so its handler has
        // to come first or help would be reported as an error.
        opts.help = true;
        // Rendered now, because app is gone once this function returns.
        opts.helpText = app.help();
        return true;
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        const auto colon = what.find(':');
        if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) && colon != std::string::npos) {
            // For an argument mismatch, the text before the colon names the option. Looking that
            // up tells whether it is a flag that was given a value or an option that lacks one.
            const std::string name = what.substr(0, colon);
            const CLI::Option* o = app.get_option_no_throw(name);
            error = "option '" + name + "' " +
                    (o && o->get_type_size() == 0 ? "takes no value" : "needs a value");
        } else {
            error = what;
        }
        return false;
    }
    // Whatever CLI11 did not recognise: with a leading dash it is an unknown option, otherwise one
    // more image. A lone dash is too short to be an option and counts as an image.
    for (const std::string& extra : app.remaining()) {
        if (extra.size() > 1 && extra[0] == '-') {
            error = "unknown option '" + extra.substr(0, extra.find('=')) + "'";
            return false;
        }
        images.push_back(extra);
    }
    // If no image was given, the first element is just the empty slot made for CLI11. Removing it
    // makes the vector's size the number of images the user named.
    if (!app.count("IMAGE")) images.erase(images.begin());
    if (images.size() > 1) {
        error = "one image only ('" + images[0] + "' and '" + images[1] + "' given)";
        return false;
    }
    if (!images.empty()) opts.image = images[0];
    // For --version the values of the other options are not checked, so a bad one does not stop
    // the version from being printed.
    if (opts.help || opts.version) return true;
    opts.board.fastForward = !noFastForward;

    // Looking in values alone could not tell an absent option from one given an empty value.
    const auto given = [&](const char* name) { return app.count(name) > 0; };
    const auto duration = [&](const char* name, Time& out) {
        if (parseDuration(values[name], out)) return true;
        error = "bad duration '" + values[name] + "' for " + name +
                " (a number with ns, us, ms, s, min or h, e.g. 250ms)";
        return false;
    };
    if (given("--boot")) {
        const std::string& v = values["--boot"];
        if (v == "reset") opts.board.boot = BootMode::Reset;
        else if (v == "loader") opts.board.boot = BootMode::Loader;
        else {
            error = "--boot takes reset or loader, not '" + v + "'";
            return false;
        }
    }
    if (given("--ui")) {
        const std::string& v = values["--ui"];
        if (v == "sdl") opts.ui = Ui::Sdl;
        else if (v == "term") opts.ui = Ui::Term;
        else if (v == "web") opts.ui = Ui::Web;
        else if (v == "none") opts.ui = Ui::None;
        else {
            error = "--ui takes sdl, term, web or none, not '" + v + "'";
            return false;
        }
    }
    if (given("--http")) {
        // --http without --ui implies the web front end; with another front end named it is an
        // error.
        if (!opts.ui) opts.ui = Ui::Web;
        if (*opts.ui != Ui::Web) {
            error = "--http goes with --ui web";
            return false;
        }
        // The debugger's address parser is used for both options, so a message from it that names
        // --gdb is changed to name --http.
        if (!parseGdbAddress(values["--http"], opts.httpHost, opts.httpPort, error)) {
            if (const auto at = error.find("--gdb"); at != std::string::npos) error.replace(at, 5, "--http");
            return false;
        }
    }
    if (given("--speed")) {
        const std::string& v = values["--speed"];
        char* end = nullptr;
        const double speed = std::strtod(v.c_str(), &end);
        // An empty string must be tested by itself, since strtod then stops at the terminator as
        // if all were well. Text left after the number, as in 2x, shows in end. Written as !(speed
        // >= 0) the test refuses NaN as well as negative numbers, and the upper limit refuses
        // infinity.
        if (v.empty() || *end != '\0' || !(speed >= 0) || speed > 1e6) {
            error = "bad speed '" + v + "' (a number, 0 for as fast as possible)";
            return false;
        }
        opts.speed = speed;
        opts.speedGiven = true;
    }
    if (given("--for")) {
        Time t = 0;
        if (!duration("--for", t)) return false;
        opts.runFor = t;
    }
    // Writes the duration straight into the board's options, which keep their default when
    // --bounce is absent.
    if (given("--bounce") && !duration("--bounce", opts.board.bounce)) return false;
    if (given("--seed") && !parseCount(values["--seed"], ~std::uint64_t{0}, opts.board.seed)) {
        error = "bad seed '" + values["--seed"] + "'";
        return false;
    }
    if (given("--gdb")) {
        if (!parseGdbAddress(values["--gdb"], opts.gdbHost, opts.gdbPort, error)) return false;
    } else if (opts.gdbRun) {
        error = "--gdb-run goes with --gdb";
        return false;
    }
    if (given("--history-mb")) {
        std::uint64_t mb = 0;
        if (!parseCount(values["--history-mb"], std::uint64_t{1} << 40, mb)) {
            error = "bad history size '" + values["--history-mb"] + "' (MB)";
            return false;
        }
        if (!given("--gdb")) {
            error = "--history-mb goes with --gdb";
            return false;
        }
        // The size is turned into bytes for the check. Zero means no history and skips it.
        if (mb && !sim::historyFits(static_cast<std::size_t>(mb) << 20, error)) return false;
        opts.historyMb = static_cast<std::size_t>(mb);
    }
    if (given("--trace-regs")) {
        if (!given("--trace")) {
            error = "--trace-regs needs --trace";
            return false;
        }
        std::vector<std::string> names;
        const std::string& v = values["--trace-regs"];
        // The <= lets an empty value or a trailing comma yield an empty name instead of dropping
        // it silently. For a,b the passes take at = 0 and at = 2, and at = 4 is past the size of
        // 3.
        for (std::size_t at = 0; at <= v.size();) {
            const std::size_t comma = std::min(v.find(',', at), v.size());
            names.push_back(v.substr(at, comma - at));
            at = comma + 1;
        }
        // The word all is accepted only by itself and becomes the empty list, which stands for
        // every register.
        if (names == std::vector<std::string>{"all"}) names.clear();
        opts.traceRegs = names;
    }
    if (given("--trace-max")) {
        if (!given("--trace")) {
            error = "--trace-max needs --trace";
            return false;
        }
        if (!parseSize(values["--trace-max"], opts.traceMax) || opts.traceMax < TraceWriter::kMinMax) {
            error = "bad size '" + values["--trace-max"] +
                    "' for --trace-max (1k or more: bytes, or with k, M or G)";
            return false;
        }
    }
    if (given("--log")) {
        const std::string& v = values["--log"];
        // CLI11 accepts --log= with nothing after it. An empty log means standard error further
        // on, so without this check the mistake would go unnoticed.
        if (v.empty()) {
            error = "option '--log' needs a value";
            return false;
        }
        opts.log = v;
    }
    // An option that was not given leaves an empty string, which run reads as not wanted.
    opts.script = values["--script"];
    opts.snapshot = values["--load-snapshot"];
    // Refused for the same reason as with --log: run would take the empty name for no snapshot and
    // start the board afresh.
    if (given("--load-snapshot") && opts.snapshot.empty()) {
        error = "option '--load-snapshot' needs a value";
        return false;
    }
    opts.symbols = values["--symbols"];
    opts.uart = values["--uart"];
    opts.uartIn = values["--uart-in"];
    if (given("--uart-in") && opts.uartIn.empty()) {
        error = "option '--uart-in' needs a value";
        return false;
    }
    opts.trace = values["--trace"];
    opts.vcd = values["--vcd"];
    opts.fbDump = values["--fb-dump"];
    opts.screenshot = values["--screenshot"];
    opts.coverage = values["--coverage"];
    opts.profile = values["--profile"];
    return true;
}

// Picks the front end and the speed; false with `error` when the choice cannot work.
bool chooseUi(Options& opts, std::string& error) {
    const bool hasEnd = !opts.script.empty() || opts.runFor;
    // Noted before a default is filled in. Only a front end the user named can be unavailable
    // below, because a default is picked after asking frontendAvailable, or is none.
    const bool asked = opts.ui.has_value();
    if (!opts.ui) {
        // A run that ends by itself or belongs to a debugger gets no front end. Otherwise the
        // window is tried first and then the terminal, unless UART0 input already takes standard
        // input.
        if (hasEnd || opts.gdbPort != 0) opts.ui = Ui::None;
        else if (frontendAvailable(Ui::Sdl)) opts.ui = Ui::Sdl;
        else if (frontendAvailable(Ui::Term) && opts.uartIn != "-") opts.ui = Ui::Term;
        else {
            opts.ui = Ui::None;
            // Set only on this path, so a headless run that was asked for, or follows from --for,
            // --script or --gdb, prints no notice.
            opts.notice = true;
        }
    }
    if (*opts.ui != Ui::None) {
        // With the window or the terminal a script is a setup run before it
        // takes over (the web page takes over from one at its end); with a
        // debugger the board would be past its first instruction by then.
        if (!opts.script.empty() && opts.gdbPort != 0 && *opts.ui != Ui::Web) {
            error = "with --gdb, --script runs without a front end (use --ui none)";
            return false;
        }
        if (*opts.ui == Ui::Term && opts.uartIn == "-") {
            error =
                "--uart-in - and --ui term both want standard input (type to UART0 in the terminal front "
                "end)";
            return false;
        }
        if (asked && !frontendAvailable(*opts.ui)) {
            error = *opts.ui == Ui::Sdl ? "the SDL front end is not available here (no display?)"
                                        : "the terminal front end needs a terminal";
            return false;
        }
    }
    // Flat out only when asked or when the run has an end.
    if (!opts.speed) opts.speed = hasEnd && *opts.ui == Ui::None ? 0.0 : 1.0;
    // The notice speaks of real time, so it is dropped if --speed asked for something else.
    if (opts.notice && *opts.speed != 1.0) opts.notice = false;
    return true;
}

// Sets everything up, drives the chosen front end, then closes the outputs and returns the exit
// status. Setup errors return at once with the usage status. The order of the local objects
// matters, as they are destroyed in reverse: those that the board, the outputs or the debugger use
// must be declared before them.
int run(const Options& opts) {
    Script script;
    std::string error;
    // The script is read first, so a mistake in it is found before any port or output file is
    // opened.
    if (!opts.script.empty() && !loadScript(opts.script, script, error)) return failure(error, kUsage);

    std::optional<InterruptWatch> interrupt;
    const bool web = *opts.ui == Ui::Web;
    const bool headless = *opts.ui == Ui::None;
    // Made only for the headless and web runs. The window and terminal branch must not use
    // interrupt, which stays empty there.
    if (headless || web) interrupt.emplace();

    UartInputFile uartIn;  // before the board, which pulls from it
    if (!opts.uartIn.empty() && !uartIn.open(opts.uartIn, error)) return failure(error, kUsage);

    // The notes' file, before the board that writes to it and after it goes.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> log(nullptr, std::fclose);
    // A copy, since opts is const and the log's FILE pointer exists only now.
    BoardOptions boardOptions = opts.board;
    if (opts.log == "none") {
        // A null pointer means the notes are not written, unlike an option left out, which keeps
        // the board's default.
        boardOptions.unmodelledLog = nullptr;
    } else if (!opts.log.empty()) {
        log.reset(std::fopen(opts.log.c_str(), "w"));
        if (!log)
            return failure("cannot write '" + shown(opts.log) + "' for --log: " + std::strerror(errno),
                           kUsage);
        // Line buffering lets the notes be followed while the run goes on.
        std::setvbuf(log.get(), nullptr, _IOLBF, 0);  // a note a line, as it comes
        boardOptions.unmodelledLog = log.get();
    }
    Board board(boardOptions);
    // After the board: the trace and the dump leave it before it goes.
    Outputs outputs(
        {opts.image, opts.script, opts.uartIn, opts.symbols, opts.uart, opts.trace, opts.vcd, opts.fbDump,
         opts.screenshot, opts.traceRegs, opts.coverage, opts.profile, opts.traceMax},
        script);
    // A first check of the outputs before ports are opened and the image is loaded; the files
    // themselves are opened later, by open.
    if (!outputs.check(error)) return failure(error, kUsage);
    // Listening before the image loads: a port in use is a usage error.
    std::optional<GdbServer> gdb;
    if (opts.gdbPort != 0) {
        gdb.emplace(board);
        // The history's size is set before listening, so it is in place when a debugger attaches.
        // The third argument of listen below says whether the board waits for one, the opposite of
        // --gdb-run.
        if (!gdb->setHistory(opts.historyMb << 20, error)) return failure(error, kUsage);
        if (!gdb->listen(opts.gdbHost, opts.gdbPort, !opts.gdbRun, error)) return failure(error, kUsage);
        if (!gdbLoopback(opts.gdbHost))
            std::fprintf(stderr, "%s: warning: the debugger's port %s is open to other machines\n", kProgram,
                         gdb->address().c_str());
    }
    std::optional<web::WebServer> page;
    if (web) {
        page.emplace();
        if (!page->listen(opts.httpHost, opts.httpPort, error)) return failure(error, kUsage);
        if (!gdbLoopback(opts.httpHost))
            std::fprintf(stderr, "%s: warning: the page's port %s is open to other machines\n", kProgram,
                         page->url().c_str());
    }
    if (!board.load(opts.image)) return failure(board.error(), kUsage);
    // A wrong file (a map, a text) would otherwise run silently as flash.
    if (board.rawImage())
        std::fprintf(
            stderr,
            "%s: %s is not an ELF file: loaded as a raw binary, the flash contents from ROM address 0\n",
            kProgram, opts.image.c_str());
    if (!opts.symbols.empty() && !board.loadSymbols(opts.symbols)) return failure(board.error(), kUsage);
    // The snapshot follows the image because it belongs to one: it holds the image's identity and
    // is refused for another.
    if (!opts.snapshot.empty() && !board.loadState(opts.snapshot)) return failure(board.error(), kUsage);
    // Checked against the loaded board, so it has to follow the image and the symbols, whose names
    // a script may use.
    if (!opts.script.empty() && !checkScript(script, board, error)) return failure(error, kUsage);
    // Comes after all loading, so a bad image, snapshot or script returns before the outputs are
    // opened.
    if (!outputs.open(board, error)) return failure(error, kUsage);

    if (!opts.uartIn.empty())
        board.uartInputFrom([&uartIn](std::string& out, std::size_t max) { return uartIn.pull(out, max); });

    UartEcho echo(outputs.uart());
    // UART0 is echoed in a headless run and while a script runs ahead of the web page. The window,
    // the terminal and the page itself get outputs.uartFile() instead.
    const bool echoing = headless || (web && !opts.script.empty());
    if (echoing) {
        // The echo is registered with both the board and the outputs, and it is destroyed before
        // either. The web branch takes it off when its script is done, the headless run at the
        // end.
        board.addProbe(&echo);
        outputs.watch(&echo);
    }

    // Counted from the board's present time, which need not be zero after a snapshot: started at 3
    // s with --for 2s, the run stops at 5 s.
    const Time stopAt = opts.runFor ? board.now() + *opts.runFor : kNever;
    int status = kOk;
    if (gdb) {
        std::fprintf(stderr, opts.gdbRun ? "%s: running; gdb welcome on %s\n" : "%s: waiting for gdb on %s\n",
                     kProgram, gdb->address().c_str());
    }
    // Null without a debugger; the front ends are handed this pointer either way.
    GdbServer* debugger = gdb ? &*gdb : nullptr;
    if (web) {
        // A script runs first, flat out unless a speed was asked for; its
        // quit, a failure or Ctrl-C ends the run there, else the page goes on.
        bool quit = false;
        if (!opts.script.empty()) {
            interrupt->watch(&board);
            // Uses 0 unless --speed was given, since opts.speed holds the page's default of 1 by
            // now and would slow the script to real time.
            status = runHeadless(board, &script, stopAt, opts.speedGiven ? *opts.speed : 0.0, *interrupt,
                                 outputs, debugger);
            interrupt->watch(nullptr);
            // The page is skipped after a failure, Ctrl-C or the end of the simulated time. A quit
            // command counts wherever it stands in the script, because the command list is
            // searched rather than the run's outcome.
            quit = status != kOk || interrupt->fired() || board.now() >= stopAt ||
                   std::any_of(script.commands.begin(), script.commands.end(),
                               [](const ScriptCommand& c) { return c.op == ScriptCommand::Op::Quit; });
            board.removeProbe(&echo);
            outputs.watch(nullptr);
        }
        if (!quit) {
            std::fprintf(stderr, "%s: the board is on %s; Ctrl-C stops\n", kProgram, page->url().c_str());
            interrupt->watch(&board);
            // The callback is asked whether to go on: it says no after Ctrl-C, or when the outputs
            // can no longer be flushed.
            status = frontend::runWeb(
                board, *page, *opts.speed, stopAt, outputs.uartFile(),
                [&] { return !interrupt->fired() && outputs.flush(); }, debugger);
            interrupt->watch(nullptr);
        }
        // Reached whether or not the page was served, since the server has been listening since
        // before the image was loaded.
        page->stop();
    } else if (*opts.ui != Ui::None) {
        bool quit = false;
        // The setup script may fail or ask to quit; the front end starts only if it did neither.
        if (!opts.script.empty()) status = runSetupScript(board, script, stopAt, outputs, quit);
        if (status == kOk && !quit)
            status = runFrontend(
                board, *opts.ui, *opts.speed, stopAt, outputs.uartFile(), [&] { return outputs.flush(); },
                debugger);
    } else {
        if (opts.notice) std::fprintf(stderr, "%s\n", kHeadlessNotice);
        // The watch is tied to the board only during the run and is taken off right after it, so a
        // later Ctrl-C does not reach a board that is no longer running.
        interrupt->watch(&board);
        status = runHeadless(board, opts.script.empty() ? nullptr : &script, stopAt, *opts.speed, *interrupt,
                             outputs, debugger);
        interrupt->watch(nullptr);
    }
    if (gdb) gdb->ended();  // a debugger waiting on a running target hears it exit
    // Only for the headless run: in the web branch the echo came off when the script ended.
    if (headless) board.removeProbe(&echo);
    // A strict stop becomes the status only if nothing failed before. The checks below follow the
    // same rule, so the first cause decides the exit status while later ones still print their
    // messages.
    if (board.stoppedOnUnmodelled() && status == kOk) status = failure(kStrictStop, kBoardStopped);

    if (!uartIn.error().empty()) {
        std::fprintf(stderr, "%s: %s\n", kProgram, uartIn.error().c_str());
        if (status == kOk) status = kUsage;
    }
    // A write that failed is an environment error, unless the run had
    // already failed otherwise.
    if (!outputs.finish(board)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, outputs.failed().c_str());
        if (status == kOk) status = kUsage;
    }
    if (outputs.traceCut())
        std::fprintf(stderr, "%s: the trace reached --trace-max (%llu bytes) and was cut there\n", kProgram,
                     static_cast<unsigned long long>(opts.traceMax));
    return status;
}

// Help and version are answered before chooseUi, so they work without a display or terminal and
// whatever the front end options say.
int runMain(int argc, char** argv) {
    Options opts;
    std::string error;
    if (!parseArgs(argc, argv, opts, error)) return usage(error);
    if (opts.help) {
        std::fputs(opts.helpText.c_str(), stdout);
        return kOk;
    }
    if (opts.version) {
        // The access test only adds a remark to the image's name; a missing image does not change
        // the exit status here.
        std::printf("%s %s (virtual S3CEV40 board, %s)\nimage: %s%s\n", kProgram, TAVU_SIM_VERSION,
                    sim::Cpu::engine().c_str(), opts.image.c_str(),
                    access(opts.image.c_str(), R_OK) == 0 ? "" : " (not there)");
        return kOk;
    }
    if (!chooseUi(opts, error)) return usage(error);
    return run(opts);
}

}  // namespace

// What the libraries may throw (memory exhausted, a stream's failure) ends
// the run with a message and the environment's status, never an abort.
int main(int argc, char** argv) {
    // Both handlers print a message and fall through to the return below, so an exception ends
    // with the same status as a usage or environment error.
    try {
        return runMain(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: stopped by an unexpected error\n", kProgram);
    }
    return kUsage;
}
