// The simulator's command line, run as the user runs it, and the files it writes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "board/elfimage.h"
#include "outputs/png.h"
#include "support/guest_asm.h"
#include "support/workbench_support.h"

// POSIX leaves the declaration of environ to the program; spawn copies the child's environment
// from it.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Gives an empty string for a file that cannot be opened, which the loops that wait for a file's
// contents rely on: a file not yet created reads as one without the text.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// simulator started next can open it.
void writeFile(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// status stays -1 when the process could not be started or was ended by a signal, so it matches
// none of the exit statuses the tests expect.
struct Result {
    int status = -1;
    std::string out, err;
};

// A scratch directory per test, with the simulator run inside it.
class Cli : public ::testing::Test {
protected:
    void SetUp() override { dir = makeDir(); }
    void TearDown() override { fs::remove_all(dir); }

    // Static so that a suite can make a shared directory before a test object exists. mkdtemp
    // writes the final name over the X's in place; on failure the path is empty.
    static fs::path makeDir() {
        std::string tmpl = (fs::temp_directory_path() / "tavu-cli-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return {};
        return tmpl;
    }

    // Starts the simulator with stdout and stderr going to files of `where`,
    // without the environment variables named in `unset`, standard input
    // from `input`.
    static pid_t spawn(const fs::path& where, const std::vector<std::string>& args,
                       const std::vector<std::string>& unset = {}, const std::string& input = "/dev/null") {
        // The strings must be complete before their addresses go into argv: a later insertion
        // could move them and leave the pointers dangling.
        std::vector<std::string> all = {TAVU_SIM};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 0 comes from a file or /dev/null, never from the terminal the tests run in,
        // so the simulator behaves alike wherever they are started.
        posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
        // O_TRUNC makes a new run in the same directory replace the output of the last, so read
        // one run's result before starting the next.
        posix_spawn_file_actions_addopen(&actions, 1, (where / "stdout").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (where / "stderr").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> env;
        for (char** e = environ; *e; ++e) {
            bool keep = true;
            // The name is compared with its '=' and from the start of the entry, so unsetting
            // DISPLAY leaves WAYLAND_DISPLAY in place.
            for (const std::string& name : unset) keep = keep && std::string(*e).rfind(name + "=", 0) != 0;
            if (keep) env.push_back(*e);
        }
        env.push_back(nullptr);
        pid_t pid = -1;
        // posix_spawn returns an error number and may leave pid undefined on failure, so it is set
        // back to -1, which finish and the tests recognise.
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    // Waits for the process before reading its files, so both are complete. The pid is checked
    // first because waitpid with -1 would wait for some other child. Tests that kill a run with
    // SIGKILL call this just to reap it.
    static Result finish(const fs::path& where, pid_t pid) {
        Result r;
        int wstatus = 0;
        if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
            r.status = WEXITSTATUS(wstatus);
        r.out = readFile(where / "stdout");
        r.err = readFile(where / "stderr");
        return r;
    }
    static Result runIn(const fs::path& where, const std::vector<std::string>& args,
                        const std::string& input = "/dev/null") {
        return finish(where, spawn(where, args, {}, input));
    }
    Result run(const std::vector<std::string>& args, const std::string& input = "/dev/null") {
        return runIn(dir, args, input);
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    // Writes the script at once and returns its path. Tables of cases build their scripts before
    // the first run starts, so scripts in one table need different names or the last text would
    // serve for them all.
    std::string script(const std::string& text, const std::string& name = "script.txt") {
        writeFile(dir / name, text);
        return path(name);
    }

    fs::path dir;
};

constexpr const char* kBanner = "\nTavu Firmware 0.01\n";
constexpr const char* kTitle = " Emulador del par rueda+sensor ";

TEST_F(Cli, PrintsTheBannerOnStandardOutputAsItIsSent) {
    const Result r = run({"--for", "1s"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(kBanner), std::string::npos) << r.out;
    // rfind from position 0 can match only at the start, so this asks that nothing comes before
    // the banner's row of asterisks.
    EXPECT_EQ(r.out.rfind("*******************************************\n", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
}

// --uart moves the serial output rather than copying it: standard output must stay empty.
TEST_F(Cli, SendsUartToAFileWhenAsked) {
    const Result r = run({"--for", "1s", "--uart", path("uart.txt"), TAVU_ELF});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(readFile(dir / "uart.txt").find(kBanner), std::string::npos);
}

// The run's coverage and profile, written when it ends; an image without a
// line table gets no coverage and says why.
TEST_F(Cli, WritesCoverageAndProfileAtTheEnd) {
    const Result r = run({"--for", "2s", "--coverage", path("run.info"), "--profile", path("run.prof")});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string info = readFile(dir / "run.info");
    // The coverage is in lcov's format: SF names a source file, and FNDA:1,main says main was
    // entered once.
    EXPECT_NE(info.find("SF:" + std::string(TAVU_SOURCE_DIR) + "/proyecto/proyecto.cpp\n"),
              std::string::npos);
    EXPECT_NE(info.find("FNDA:1,main\n"), std::string::npos);
    // The last 14 characters are "end_of_record" and its newline, so the file was written to its
    // end.
    EXPECT_EQ(info.substr(info.size() - 14), "end_of_record\n");
    EXPECT_NE(readFile(dir / "run.prof").find(" bootloader\n"), std::string::npos);
    // --profile writes a second file under the same name with .folded added; its first stack
    // starts in the vectors, where the board comes out of reset.
    EXPECT_EQ(readFile(dir / "run.prof.folded").rfind("vectors ", 0), 0u);

    fs::copy_file(TAVU_ELF, dir / "bare.elf");
    // Works on a copy, since strip rewrites its file. --strip-debug removes the line table and
    // keeps the symbols, so the image still loads and coverage alone is impossible.
    ASSERT_EQ(std::system(("arm-none-eabi-strip --strip-debug '" + path("bare.elf") + "'").c_str()), 0);
    const Result bare = run({"--for", "1s", "--coverage", path("bare.info"), path("bare.elf")});
    EXPECT_EQ(bare.status, 2);
    EXPECT_NE(bare.err.find("--coverage: "), std::string::npos) << bare.err;
    EXPECT_NE(bare.err.find("bare.elf"), std::string::npos) << bare.err;
    EXPECT_FALSE(fs::exists(dir / "bare.info"));
}

TEST_F(Cli, RunsAScriptToItsLastCommand) {
    // Ends without quit: running out of commands with no --for ends the run too, with status 0.
    // The text after '#' is a comment.
    const Result r = run({"--script", script("wait 1s   # boot\n"
                                             "peek 0x01e0000c\n"
                                             "print mclk\n"
                                             "expect uart \"Tavu Firmware 0.01\\n\"\n"
                                             "expect var idioma 1\n")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(kBanner), std::string::npos);
    // The script's lines come after the banner on the same stream, in order.
    const auto peek = r.out.find("\n0x01e0000c = 0x07ffffff\nmclk = 64000000\n");
    EXPECT_NE(peek, std::string::npos) << r.out;
    EXPECT_GT(peek, r.out.find(kBanner));
    EXPECT_EQ(r.err, "");
}

TEST_F(Cli, AFailedExpectEndsTheRunWithStatus1) {
    const Result r = run({"--script", script("wait 1s\nexpect uart \"Tavu Firmware 9.99\"\nquit\n")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("script.txt:2: expect failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("expected: \"Tavu Firmware 9.99\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("found:    "), std::string::npos) << r.err;
    // The found text is quoted with its newlines escaped: the double backslash here looks for a
    // backslash and an n, not for a line feed.
    EXPECT_NE(r.err.find("Tavu Firmware 0.01\\n"), std::string::npos) << r.err;
}

TEST_F(Cli, EndsAtForOrAtQuitWhateverTheScriptStillHolds) {
    // --for comes first: the rest of the script never runs, even when all
    // that is left is a wait (or a key's hold).
    const struct {
        const char* text;
        const char* said;
    } cut[] = {
        {"wait 1s\nexpect uart \"never sent\"\n", "--for ended the run before line 2"},
        {"# ends waiting\nwait 1ms\n\nwait 1s\n", "--for ended the run in line 4"},
        {"wait 1ms\nkey 1 hold 1s\n", "--for ended the run in line 2"},
    };
    Result r;
    for (const auto& c : cut) {
        SCOPED_TRACE(c.text);
        r = run({"--for", "100ms", "--script", script(c.text)});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    // A script done before --for: the run goes on to its end, and is fine.
    r = run({"--for", "100ms", "--script", script("wait 50ms\n")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // quit comes first: --for does not keep the board going.
    r = run({"--for", "1000s", "--script", script("wait 1ms\nquit\nexpect uart \"never sent\"\n")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST_F(Cli, HelpAndVersionAnswerOnStandardOutput) {
    for (const char* flag : {"-h", "--help"}) {
        SCOPED_TRACE(flag);
        const Result r = run({flag});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("Runs a firmware image on the virtual S3CEV40 board.\nUsage: s3cev40-sim", 0),
                  0u)
            << r.out;
        for (const char* part :
             {"--for DURATION", "--speed N", "--screenshot FILE", "--version",
              "  1  an expect or another script command failed", "  3  the CPU could not go on"})
            EXPECT_NE(r.out.find(part), std::string::npos) << part;
        // An 80-column terminal shows every line whole (characters, not bytes).
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            std::size_t width = 0;
            // Counts the bytes that are not UTF-8 continuation bytes, those of the form 10xxxxxx.
            // For é, 0xC3 counts and 0xA9 does not, which gives one column.
            for (unsigned char c : line) width += (c & 0xC0) != 0x80;
            EXPECT_LE(width, 80u) << line;
        }
    }
    // The image it would load: the built one, or the one named.
    Result r = run({"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("s3cev40-sim ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(std::string("image: ") + TAVU_ELF + "\n"), std::string::npos) << r.out;
    // other.elf is never created, so --version must name the image without opening it.
    r = run({"--version", path("other.elf")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("image: " + path("other.elf")), std::string::npos) << r.out;
}

// The end of a run's value-change dump is where simulated time stopped.
std::uint64_t endOfDump(const std::string& vcd) {
    // A time in the dump is a line of '#' and a number. The last one is found from the end, and
    // the two characters skipped are the newline and the '#'. A dump without times gives 0, which
    // fails the lower bounds of the callers.
    const auto at = vcd.rfind("\n#");
    if (at == std::string::npos) return 0;
    return std::strtoull(vcd.c_str() + at + 2, nullptr, 10);  // in ns
}

TEST_F(Cli, DurationsTakeEveryUnitFromNanosecondsToHours) {
    // The fractions show that the number is scaled before it is rounded to nanoseconds: 0.005 min
    // is 0.3 s, and 0.0001 h is 0.36 s.
    const struct {
        const char* given;
        std::uint64_t ns;
    } cases[] = {
        {"250000000ns", 250'000'000}, {"250000us", 250'000'000}, {"250ms", 250'000'000},
        {"0.25s", 250'000'000},       {"0.005min", 300'000'000}, {"0.0001h", 360'000'000},
        {"1.5s", 1'500'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const Result r = run({"--for", c.given, "--vcd", path("end.vcd")});
        EXPECT_EQ(r.status, 0) << r.err;
        // The run ends with the instruction that reaches the time.
        const std::uint64_t end = endOfDump(readFile(dir / "end.vcd"));
        EXPECT_GE(end, c.ns);
        // The board stops between instructions, so the end may pass the time asked for by a
        // little; 1000 ns is the most allowed.
        EXPECT_LT(end, c.ns + 1000);
    }
    // The forms refused are a number without a unit, an unknown unit, a blank inside, an exponent,
    // a minus sign and a unit without a number. The error must list the units that are accepted.
    for (const char* bad : {"5", "5m", "5 s", "1e3s", "2hours", "-1min", "s"}) {
        SCOPED_TRACE(bad);
        const Result r = run({"--for", bad});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("ns, us, ms, s, min or h"), std::string::npos) << r.err;
    }
}

// With neither a display nor a terminal the board runs at the pace of a
// real one, and says how to stop it: flat out it would spin a core forever.
TEST_F(Cli, WithoutDisplayOrTerminalRunsHeadlessInRealTime) {
    const auto started = std::chrono::steady_clock::now();
    // Standard input is /dev/null and standard output a file, so with the two variables gone
    // neither a window nor a terminal front end can be chosen. No --for is given, so the run lasts
    // until the signal.
    const pid_t pid = spawn(dir, {"--vcd", path("run.vcd")}, {"DISPLAY", "WAYLAND_DISPLAY"});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    // SIGINT is what Ctrl-C sends; the run must take it as a normal end, with status 0 and a
    // finished dump.
    kill(pid, SIGINT);
    const Result r = finish(dir, pid);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(r.status, 0);
    const std::string notice =
        "no display and no terminal: running headless in real time; Ctrl-C stops; --ui web "
        "shows the board in a browser on http://127.0.0.1:8040/\n";
    EXPECT_EQ(r.err, notice);
    EXPECT_NE(r.out.find(kBanner), std::string::npos);
    // Flat out, the idle menu runs a thousand times faster than this.
    const double simulated = static_cast<double>(endOfDump(readFile(dir / "run.vcd"))) / 1e9;
    // The lower bound shows that the board got going within the 800 ms. The upper one is loose
    // enough for a busy machine: with 0.9 s of wall time it allows 2.3 s of simulated time, far
    // below a run at full speed.
    EXPECT_GT(simulated, 0.2);
    EXPECT_LT(simulated, 2 * wall + 0.5) << "wall " << wall << " s";

    // A stale display (no X server there, no Wayland session, no runtime
    // directory): the same notice, once, and no complaint of a display
    // driver tried on the way.
    {
        const char* had = std::getenv("DISPLAY");
        // Copied before setenv, which may invalidate the pointer getenv returned.
        const std::string saved = had ? had : "";
        // spawn can remove variables but not add them, so DISPLAY is changed in this process and
        // put back as soon as the child has its own copy, whether it was set before or not.
        setenv("DISPLAY", ":4093", 1);
        const pid_t stale = spawn(dir, {}, {"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "SDL_VIDEODRIVER"});
        if (had) setenv("DISPLAY", saved.c_str(), 1);
        else unsetenv("DISPLAY");
        ASSERT_GT(stale, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        kill(stale, SIGINT);
        const Result s = finish(dir, stale);
        EXPECT_EQ(s.status, 0);
        EXPECT_EQ(s.err, notice);
    }

    // Asked for, or with an end, there is no notice: flat out is what was asked.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--speed", "0", "--for", "30s", "--vcd", path("flat.vcd")},
                                               {"--for", "30s", "--vcd", path("flat.vcd")}}) {
        // Both argument lists must run unpaced: one asks for speed 0, the other merely gives an
        // end with --for.
        const auto t0 = std::chrono::steady_clock::now();
        const Result f = finish(dir, spawn(dir, args, {"DISPLAY", "WAYLAND_DISPLAY"}));
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(f.status, 0) << f.err;
        EXPECT_EQ(f.err, "");
        EXPECT_GE(endOfDump(readFile(dir / "flat.vcd")), 30'000'000'000u);
        // Half of what 30 simulated seconds would take in real time, so a paced run cannot pass
        // even on a fast machine.
        EXPECT_LT(took, 15) << "30 simulated seconds paced as real time";
    }
}

TEST_F(Cli, ExitStatusesAreTheTableOfTheHelp) {
    // 0: the run's end; 1: an expectation failed, or --for came before the
    // script's end; 2: usage, and an environment that does not allow the run.
    const int busy = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(busy, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, and getsockname then tells which. This socket keeps
    // listening until the table is done, so --gdb on that port must fail.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(busy, 1), 0);
    ASSERT_EQ(getsockname(busy, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    // The port is stored in network byte order; without ntohs the argument would name another port
    // on a little-endian machine.
    const std::string port = std::to_string(ntohs(addr.sin_port));
    // One row for each way a run can end with status 0, 1 or 2. The scripts have names of their
    // own because the whole table is built before the first run.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;  // a part of the error, "" for none
    } cases[] = {
        {{"--for", "100ms"}, 0, ""},
        {{"--script", script("wait 100ms\nquit\n", "ok.txt")}, 0, ""},
        {{"--script", script("wait 1s\nexpect var idioma 7\n", "x.txt")}, 1, "x.txt:2: expect failed"},
        {{"--for", "10ms", "--script", script("wait 1s\nquit\n", "cut.txt")},
         1,
         "--for ended the run before line 2"},
        {{"--gdb", port}, 2, port.c_str()},
        {{"--gdb", "127.0.0.1:" + port}, 2, port.c_str()},
        {{"--gdb", ":3333"}, 2, "no host before the port"},
        {{"--gdb", "localhost:0"}, 2, "bad port '0'"},
        {{"--gdb-run"}, 2, "--gdb-run goes with --gdb"},
        {{"--history-mb", "64"}, 2, "--history-mb goes with --gdb"},
        {{"--gdb", "3333", "--history-mb", "lots"}, 2, "bad history size 'lots'"},
        {{"--gdb", "3333", "--history-mb", "8"}, 2, "is too small"},
        {{"--gdb", "3333", "--history-mb", "100000000"}, 2, "more than this machine's memory"},
        {{"--ui", "term"}, 2, "the terminal front end needs a terminal"},
        {{"--speed", "fast"}, 2, "bad speed 'fast'"},
        {{"--for", "1s", "--uart", path("no-such-dir/u.txt")}, 2, "no-such-dir/u.txt"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const Result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // An empty message is a demand, not a gap: such a run must write nothing to standard
        // error.
        if (*c.message) EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        else EXPECT_EQ(r.err, "");
    }
    close(busy);
}

// Copies the image relinked 256 MB higher: entry, segments, sections and symbols.
std::string relinkedElsewhere(const std::string& image) {
    // The result is still a well-formed ELF file, with only its addresses moved by 0x10000000. It
    // therefore reaches the loader's check of where the image goes, rather than failing as a
    // broken file.
    std::string elf = readFile(image);
    // memcpy reads fields at offsets that need not be aligned. It fills the low bytes of v, which
    // is right on a little-endian host for the little-endian file checked below.
    auto u16 = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, &elf[at], 2);
        return v;
    };
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, &elf[at], 4);
        return v;
    };
    auto shift = [&](std::size_t at) {
        const std::uint32_t v = u32(at) + 0x10000000;
        std::memcpy(&elf[at], &v, 4);
    };
    // 52 bytes is the size of a 32-bit ELF header, checked first so that the indexing after it
    // stays inside the string. Bytes 4 and 5 must say 32-bit and little-endian. The magic is
    // written as two literals because \x7fE would be read as one longer hexadecimal escape.
    if (elf.size() < 52 ||
        elf.compare(0, 4,
                    "\x7f"
                    "ELF") != 0 ||
        elf[4] != 1 || elf[5] != 1)
        return {};
    shift(24);  // e_entry
    // Walks the program headers: the header gives their offset at 28, the size of an entry at 42
    // and their number at 44.
    for (std::uint32_t i = 0, ph = u32(28); i < u16(44); ++i, ph += u16(42))
        if (u32(ph) == 1) {
            shift(ph + 8);
            shift(ph + 12);
        }  // PT_LOAD: p_vaddr, p_paddr
    // The section headers are found the same way, through the fields at 32, 46 and 48.
    for (std::uint32_t i = 0, sh = u32(32); i < u16(48); ++i, sh += u16(46)) {
        if (u32(sh + 8) & 2) shift(sh + 12);  // SHF_ALLOC: sh_addr
        if (u32(sh + 4) != 2) continue;       // SHT_SYMTAB
        // Symbol entries are 16 bytes, with the value at 4 and the section index at 14. Undefined
        // symbols have index 0 and reserved indices start at 0xff00, absolute symbols among them;
        // neither is an address inside a section, so both keep their value.
        for (std::uint32_t s = u32(sh + 16); s + 16 <= u32(sh + 16) + u32(sh + 20); s += 16)
            if (u16(s + 14) != 0 && u16(s + 14) < 0xff00) shift(s + 4);
    }
    return elf;
}

TEST_F(Cli, FeedsUart0FromAFileOrStandardInput) {
    // What reached the receiver after start-up: UERSTAT0 (read first, as
    // reading it clears it), then UFSTAT0.
    const std::string peeks = script("wait 1s\npeek 0x01d00014\npeek 0x01d00018\n");
    // "hello" and its newline are 6 bytes, the count that UFSTAT0 must show. The 40 bytes of the
    // burst exceed the 16-byte FIFO, so there UFSTAT0 shows full and UERSTAT0 an overrun.
    writeFile(dir / "line.txt", "hello\n");
    writeFile(dir / "burst.txt", std::string(40, 'x'));
    struct Case {
        std::vector<std::string> args;
        std::string input;
        const char* peeked;
    };
    const Case cases[] = {
        {{"--uart-in", path("line.txt")}, "/dev/null", "0x01d00014 = 0x00000000\n0x01d00018 = 0x00000006\n"},
        {{"--uart-in", "-"}, path("line.txt"), "0x01d00014 = 0x00000000\n0x01d00018 = 0x00000006\n"},
        // Nobody reads: 16 kept, the rest overran.
        {{"--uart-in", path("burst.txt")}, "/dev/null", "0x01d00014 = 0x00000001\n0x01d00018 = 0x00000100\n"},
        // Standard input is not read unless asked.
        {{}, path("line.txt"), "0x01d00014 = 0x00000000\n0x01d00018 = 0x00000000\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--script", peeks});
        // args is not empty even for the case without options, because --script was added just
        // before.
        SCOPED_TRACE(args[0] + " < " + c.input);
        const Result r = run(args, c.input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.peeked), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Cli, RefusesBadRunsBeforeTheyStart) {
    const std::string elsewhere = relinkedElsewhere(TAVU_ELF);
    // An empty string means the image could not be rewritten; stopping here keeps an empty file
    // from being refused for the wrong reason.
    ASSERT_FALSE(elsewhere.empty());
    writeFile(dir / "elsewhere.elf", elsewhere);
    // The ending matters: this text must be refused under an .elf name, while
    // RunsARawBinaryWithTheNamesOfItsElf has the same text accepted as a raw binary under the name
    // notes.txt.
    writeFile(dir / "notes.elf", "not an image\n");
    struct Case {
        std::vector<std::string> args;
        std::string message;  // a part of the error
    };
    const Case cases[] = {
        {{"--script", script("wait 1s\n# menu\nkye 5\n", "a.txt")}, "a.txt:3: unknown command 'kye'"},
        {{"--script", script("key G\n", "b.txt")}, "b.txt:1: bad key 'G'"},
        {{"--script", script("wait 2s\nexpect lcd 300 30 \"abc\"\n", "c.txt")},
         "c.txt:2: the text runs past the right edge"},
        {{"--script", script("expect lcd 10 240 \"a\"\n", "d.txt")}, "d.txt:1: Y 240 is off the screen"},
        {{"--script", script("wait 1s\nwait -20ms\n", "e.txt")}, "e.txt:2: bad duration '-20ms'"},
        {{"--script", script("print noSuchThing\n", "f.txt")},
         "f.txt:1: the image has no variable 'noSuchThing'"},
        {{"--script", path("missing.txt")}, "cannot read script '"},
        {{"--script", path("missing.txt")}, "missing.txt': No such file or directory"},
        {{"--script", dir.string()}, "': a directory"},
        // Every bad line, each with its number, as a compiler tells them.
        {{"--script", script("wait 1s\nkye 5\nwait 1s\nkey G\nbutton up\n", "g.txt")},
         path("g.txt") + ":2: unknown command 'kye'\n" + path("g.txt") + ":4: bad key 'G' (0-9 or A-F)\n" +
             path("g.txt") + ":5: bad button 'up'"},
        {{"--script", script("print nothing\nwait 1s\nprint neither\n", "h.txt")},
         path("h.txt") + ":1: the image has no variable 'nothing'\n" + path("h.txt") +
             ":3: the image has no variable 'neither'"},
        {{"--for", "-1s"}, "bad duration '-1s'"},
        {{"--for"}, "needs a value"},
        {{"--boot", "rom"}, "--boot takes reset or loader"},
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--for", "1s", path("a.elf"), path("b.elf")}, "one image only"},
        {{"--for", "1s", path("no-such-image.elf")}, "no-such-image.elf"},
        {{"--for", "1s", path("notes.elf")}, "notes.elf"},
        {{"--for", "1s", path("elsewhere.elf")}, "elsewhere.elf"},
        {{"--for", "1s", "--uart-in", path("missing.txt")}, "cannot read '"},
        {{"--for", "1s", "--uart-in", dir.string()}, "a directory"},
        {{"--for", "1s", "--uart-in="}, "'--uart-in' needs a value"},
        {{"--for", "1s", "--uart-in", ""}, "'--uart-in' needs a value"},
        {{"--ui", "term", "--uart-in", "-"}, "both want standard input"},
        {{"--ui", "term", "--gdb", "3333", "--script", script("wait 1s\n", "i.txt")},
         "with --gdb, --script runs without a front end"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");  // nothing ran: no banner
        EXPECT_NE(r.err, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// A run started from a snapshot on the command line goes on from the moment
// it was saved: the same frame a second later as the run that saved it, the
// UART output after it and no banner again; a snapshot it cannot take stops
// the run before it starts.
TEST_F(Cli, StartsFromASnapshotGivenOnTheCommandLine) {
    // Saves 300 ms after key 1, then runs one more second and dumps the frame. The second run
    // loads the snapshot and does just that last part, so the two frames must agree byte for byte.
    Result r = run({"--script", script("wait 2500ms\nkey 1\nwait 300ms\nsave " + path("ride.snap") +
                                       "\nwait 1s\nfbdump " + path("saved.fb") + "\nquit\n")});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run({"--load-snapshot", path("ride.snap"), "--script",
             script("wait 1s\nfbdump " + path("loaded.fb") + "\nquit\n", "on.txt")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find(kBanner), std::string::npos) << "sent before the save: " << r.out;
    const std::string saved = readFile(dir / "saved.fb");
    // 320 * 240 pixels at two to a byte make 38400 bytes; the check also keeps two empty files
    // from comparing equal below.
    EXPECT_EQ(saved.size(), 38400u);
    // Compared inside EXPECT_TRUE, so that a difference does not print both frames in full.
    EXPECT_TRUE(readFile(dir / "loaded.fb") == saved);

    writeFile(dir / "damaged.snap", "TAVUSNAP and then nothing of use");
    // ride.snap comes from a run without --boot, which starts from reset, so loading it together
    // with --boot loader is a contradiction and must be refused.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } refused[] = {
        {{"--load-snapshot", path("missing.snap"), "--for", "1s"}, "missing.snap"},
        {{"--load-snapshot", path("damaged.snap"), "--for", "1s"}, "damaged.snap' is refused"},
        {{"--load-snapshot", path("ride.snap"), "--boot", "loader", "--for", "1s"}, "booted from reset"},
        {{"--load-snapshot"}, "needs a value"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.message);
        r = run(c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// Formats an address as the simulator's messages do: lower case, padded to at least eight digits,
// so 0x1234 gives 0x00001234.
std::string hexWord(std::uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(v));
    return text;
}

// The flash contents of the firmware, as a programmer writes them, run
// from reset; its ELF names the variables a script reads.
TEST_F(Cli, RunsARawBinaryWithTheNamesOfItsElf) {
    sim::ElfImage elf;
    ASSERT_TRUE(elf.load(TAVU_ELF)) << elf.error();
    // The bytes the ELF loads into flash, without headers or symbols: names can then come only
    // from --symbols.
    const std::vector<std::uint8_t> flash = elf.binary();
    writeFile(dir / "tavu.bin", std::string(flash.begin(), flash.end()));
    writeFile(dir / "notes.txt", "not an image\n");
    const std::string checks =
        script("wait 1s\nexpect uart \"Tavu Firmware 0.01\\n\"\nexpect var idioma 1\n");
    Result r = run({"--script", checks, "--symbols", TAVU_ELF, path("tavu.bin")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(kBanner), std::string::npos) << r.out;
    // Said, so that a wrong file (a map, a text) given as the image is not
    // taken silently as flash.
    EXPECT_EQ(r.err,
              "s3cev40-sim: " + path("tavu.bin") +
                  " is not an ELF file: loaded as a raw binary, the flash contents from ROM address 0\n");
    r = run({"--for", "1ms", path("notes.txt")});
    // A text file without an .elf name is run as flash contents, so the notice is the user's one
    // sign of a mistake; the status stays 0.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("notes.txt is not an ELF file: loaded as a raw binary"), std::string::npos) << r.err;

    // The ELF's names fit only the binary made from it: one byte changed,
    // or the binary cut short, and they are refused with the difference.
    std::vector<std::uint8_t> changed = flash;
    // XOR with a value other than zero is sure to change the byte, whatever it holds, so exactly
    // one byte differs.
    changed[0x1234] ^= 0x5a;
    writeFile(dir / "changed.bin", std::string(changed.begin(), changed.end()));
    writeFile(dir / "short.bin", std::string(flash.begin(), flash.end() - 4));
    char byte[128];
    std::snprintf(byte, sizeof byte,
                  "1 of its %zu loadable bytes differ, the first at ROM 0x00001234 "
                  "(0x%02x in the raw binary, 0x%02x in the ELF)",
                  flash.size(), changed[0x1234], flash[0x1234]);
    // Kept in a named string because the table below stores only pointers to its messages.
    const std::string cutShort = "its loadable bytes run to ROM " + hexWord(flash.size()) +
                                 ", past the raw binary's end at " + hexWord(flash.size() - 4);

    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The first case is the counterpart of the run above: the same script and binary without
    // --symbols have no name for idioma. In the others the symbol file is no ELF, serves as an
    // output too, or does not match the binary.
    const Case refused[] = {
        {{"--script", checks, path("tavu.bin")}, "the image has no variable 'idioma'"},
        {{"--for", "1s", "--symbols", path("notes.txt"), path("tavu.bin")}, "notes.txt: not an ELF file"},
        {{"--for", "1s", "--boot", "loader", path("tavu.bin")}, "tavu.bin: a raw binary"},
        {{"--for", "1s", "--symbols", path("tavu.bin"), "--trace", path("tavu.bin")}, "is both --symbols"},
        {{"--for", "1s", "--symbols", TAVU_ELF, path("changed.bin")}, byte},
        {{"--for", "1s", "--symbols", TAVU_ELF, path("short.bin")}, cutShort.c_str()},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.message);
        r = run(c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST_F(Cli, CtrlCEndsAnEndlessRunCleanly) {
    const pid_t pid = spawn(dir, {"--screenshot", path("end.png")});
    ASSERT_GT(pid, 0);
    // Wait for the banner, so the board is surely running.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool sent = false;
    // Ends at the banner or at the deadline, and sent remembers which. The signal goes out either
    // way, so a simulator that holds its output back fails the test instead of hanging it.
    while (!(sent = readFile(dir / "stdout").find(kBanner) != std::string::npos) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(pid, SIGINT);
    const Result r = finish(dir, pid);
    EXPECT_TRUE(sent) << "UART0 output is held back instead of written as it is sent";
    EXPECT_EQ(r.status, 0);
    const std::string notice =
        "no display and no terminal: running headless in real time; Ctrl-C stops; --ui web "
        "shows the board in a browser on http://127.0.0.1:8040/\n";
    EXPECT_EQ(r.err, notice);
    EXPECT_NE(r.out.find(kBanner), std::string::npos);
    // The first eight bytes of a PNG file; they hold no zero byte, so a plain string literal can
    // carry them.
    EXPECT_EQ(readFile(dir / "end.png").compare(0, 8, "\x89PNG\r\n\x1a\n"),
              0);  // the run still ends properly
}

// Outputs: one file named for two uses is refused before anything runs; a
// write that fails, wherever it comes from, ends the run with a status that
// says so.
TEST_F(Cli, RefusesOneFileForTwoOutputsBeforeTheRun) {
    // Exists beforehand so that the last check can show that a refused run neither empties nor
    // replaces it.
    writeFile(dir / "old.png", "keep");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The clashes include ones that a comparison of the options' texts would miss: ./x.out names
    // the same file as x.out, --profile x also writes x.folded, a script's shot counts as an
    // output, and the default image is in use though nobody named it.
    const Case cases[] = {
        {{"--for", "1s", "--screenshot", path("x.png"), "--fb-dump", path("x.png")},
         "both --fb-dump and --screenshot"},
        {{"--for", "1s", "--trace", path("x.out"), "--vcd", path("./x.out")}, "both --trace and --vcd"},
        {{"--for", "1s", "--uart", path("old.png"), "--screenshot", path("old.png")},
         "both --uart and --screenshot"},
        {{"--script", script("wait 1s\nshot " + path("x.png") + "\n", "s.txt"), "--trace", path("x.png")},
         "s.txt:2"},
        {{"--for", "1s", "--trace", TAVU_ELF}, "is both the image and the output of --trace"},
        {{"--for", "1s", "--trace", path("x.out"), "--coverage", path("x.out")},
         "both --trace and --coverage"},
        {{"--for", "1s", "--profile", path("x"), "--vcd", path("x.folded")}, "both --vcd and --profile"},
        {{"--for", "1s", "--coverage", path("no-such-dir/x.info")}, "no-such-dir/x.info"},
        {{"--for", "1s", "--uart-in", path("old.png"), "--vcd", path("old.png")},
         "is both --uart-in and the output of --vcd"},
        {{"--for", "1s", "--screenshot", path("no-such-dir/x.png")}, "no-such-dir/x.png"},
        {{"--script", script("wait 1s\nfbdump " + path("no-such-dir/x.fb") + "\n", "f.txt")},
         "no-such-dir/x.fb"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");  // refused before the board ran
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Neither of the contested files may have been created, not even empty.
        EXPECT_FALSE(fs::exists(dir / "x.png") || fs::exists(dir / "x.out"));
    }
    EXPECT_EQ(readFile(dir / "old.png"), "keep");
}

// On Linux writes to /dev/full fail with ENOSPC, so each output meets a full disk without one
// being filled.
TEST_F(Cli, AWriteErrorOnAnyOutputEndsTheRunNonZero) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // The first three have no --for, so a write error that went unnoticed would keep the test
    // waiting. The status tells the source apart: 2 for an output named by an option, 1 for a
    // script's command.
    const Case cases[] = {
        {{"--trace", "/dev/full"}, 2},  // endless runs: the error must end them
        {{"--vcd", "/dev/full"}, 2},
        {{"--uart", "/dev/full"}, 2},
        {{"--for", "1s", "--screenshot", "/dev/full"}, 2},
        {{"--for", "1s", "--fb-dump", "/dev/full"}, 2},
        {{"--for", "1s", "--coverage", "/dev/full"}, 2},
        {{"--script", script("wait 1s\nshot /dev/full\nquit\n")}, 1},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const Result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find("/dev/full"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::strerror(ENOSPC)), std::string::npos) << r.err;
    }
}

// A FIFO takes the picture as it is, with no rename; with nobody reading
// it, the run ends with an error instead of waiting for ever.
TEST_F(Cli, APictureIntoAFifoNobodyReadsIsAnErrorNotAWait) {
    // Opening a FIFO for writing normally blocks until a reader appears, which is the wait this
    // test rules out.
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    const Result r = run({"--for", "100ms", "--screenshot", path("pipe")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot write '" + path("pipe") + "'"), std::string::npos) << r.err;
    // A rename over the path would have replaced the pipe by a regular file.
    EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
}

TEST_F(Cli, PicturesReplaceTheFileWholeByRename) {
    // A file written in place would change what its other name shows too;
    // one renamed over it leaves the other name with the old bytes.
    writeFile(dir / "old", "old picture");
    // The frame dump gets the same hard link as the screenshot, as one is written by a script
    // command and the other by an option at the end of the run.
    writeFile(dir / "older", "old frame");
    fs::create_hard_link(dir / "old", dir / "shot.png");
    fs::create_hard_link(dir / "older", dir / "frame.fb");
    const Result r = run({"--script", script("wait 1s\nshot " + path("shot.png") + "\nquit\n"), "--fb-dump",
                          path("frame.fb")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / "old"), "old picture");
    EXPECT_EQ(readFile(dir / "older"), "old frame");
    EXPECT_EQ(readFile(dir / "shot.png").compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    EXPECT_EQ(readFile(dir / "frame.fb").size(), 38400u);
    // No temporary is left beside them.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before the comparison.
    // Besides the pictures and links the list holds script.txt from script() and the two files
    // spawn opens.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"frame.fb", "old", "older", "script.txt", "shot.png", "stderr",
                                               "stdout"}));

    // A name as long as a directory takes leaves no room to add to it for
    // the temporary; the picture is written all the same.
    const std::string longest = std::string(251, 'n') + ".png";
    // 251 letters and ".png" make 255 bytes, the longest name that common Linux file systems take.
    const Result r2 = run({"--for", "10ms", "--screenshot", path(longest)});
    EXPECT_EQ(r2.status, 0) << r2.err;
    EXPECT_EQ(readFile(dir / longest).compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
}

TEST_F(Cli, AKilledRunLeavesItsTraceAndDumpUpToTheKill) {
    const pid_t pid = spawn(dir, {"--trace", path("t.jsonl"), "--vcd", path("t.vcd")});
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool banner = false;
    while (!(banner = readFile(dir / "t.jsonl").find("Tavu Firmware 0.01") != std::string::npos) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // SIGKILL cannot be caught, so the files hold just what the simulator had handed to the system
    // by then; text in its own buffers is lost. No exit status results, and finish serves only to
    // reap the process.
    kill(pid, SIGKILL);
    finish(dir, pid);
    EXPECT_TRUE(banner) << "the trace is held back in the writer's buffer";
    const std::string vcd = readFile(dir / "t.vcd");
    EXPECT_NE(vcd.find("$enddefinitions"), std::string::npos);
    EXPECT_NE(vcd.find("\n#"), std::string::npos) << vcd.substr(0, 400);  // some time has passed in it
}

// A PNG as this test reads it: chunks with their CRCs checked, 8-bit greyscale only.
struct Png {
    // Filled by decodePng, which appends to pixels, so it has to start out empty. The pixels are
    // stored row by row from the top, one byte each.
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

::testing::AssertionResult decodePng(const std::string& file, Png& png) {
    // Walks the chunks after the signature, collects the compressed data, and inflates it once the
    // order of the chunks is known to be right. The result says what was wrong first, so a test's
    // failure message names the broken part.
    if (file.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
        return ::testing::AssertionFailure() << "no PNG signature";
    // PNG numbers are big-endian. The bytes go through uint8_t first, since a plain char above
    // 0x7F may be negative and would spoil the higher bits.
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(file[at])) << 24) |
               (std::uint32_t(std::uint8_t(file[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(file[at + 2])) << 8) | std::uint32_t(std::uint8_t(file[at + 3]));
    };
    std::string idat;
    std::vector<std::string> order;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so 12 bytes besides
    // the data. The length is checked against the file before anything is read with it.
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t length = be32(at);
        if (at + 12 + length > file.size()) return ::testing::AssertionFailure() << "truncated chunk";
        const std::string type = file.substr(at + 4, 4);
        const auto* typeAndData = reinterpret_cast<const Bytef*>(file.data() + at + 4);
        // The CRC covers type and data but not the length field, hence length + 4 bytes from the
        // type on.
        if (crc32(crc32(0, Z_NULL, 0), typeAndData, length + 4) != be32(at + 8 + length))
            return ::testing::AssertionFailure() << "bad CRC in " << type;
        const std::string data = file.substr(at + 8, length);
        order.push_back(type);
        if (type == "IHDR") {
            if (length != 13) return ::testing::AssertionFailure() << "IHDR of " << length << " bytes";
            png.width = be32(at + 8);
            png.height = be32(at + 12);
            // The five bytes after width and height are depth, colour type, compression, filter
            // method and interlace. The literal needs its explicit length because four of them are
            // zero.
            if (data.substr(8) != std::string("\x08\x00\x00\x00\x00", 5))
                return ::testing::AssertionFailure() << "not 8-bit greyscale, deflate, no interlace";
        } else if (type == "IDAT") {
            // The data of several IDAT chunks is one zlib stream cut in pieces, so they are joined
            // before inflating.
            idat += data;
        }
        at += 12 + length;
        if (type == "IEND" && at != file.size()) return ::testing::AssertionFailure() << "bytes after IEND";
    }
    if (order.size() < 3 || order.front() != "IHDR" || order.back() != "IEND")
        return ::testing::AssertionFailure() << "chunks out of order";
    // Each row starts with one byte for its filter, so a 3 by 2 image inflates to 2 * (3 + 1) = 8
    // bytes.
    const std::size_t stride = png.width + 1;
    std::vector<std::uint8_t> raw(stride * png.height);
    uLongf size = raw.size();
    // The buffer has exactly the size the header promises: more data makes uncompress fail, and
    // less shows in the size it returns.
    if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
        size != raw.size())
        return ::testing::AssertionFailure() << "IDAT does not inflate to the image";
    for (std::uint32_t y = 0; y < png.height; ++y) {
        // Filter 0 means the row is stored as it is; the other filters would have to be undone
        // before the pixels could be compared, so they are refused.
        if (raw[y * stride] != 0) return ::testing::AssertionFailure() << "row " << y << " is filtered";
        png.pixels.insert(png.pixels.end(), raw.begin() + y * stride + 1, raw.begin() + (y + 1) * stride);
    }
    return ::testing::AssertionSuccess();
}

TEST(CliPngWriter, WritesGreyRowsTopFirst) {
    // Two rows of different values and a width unlike the height: swapped rows or swapped
    // dimensions would show.
    const std::uint8_t pixels[] = {0, 128, 255, 1, 2, 3};
    const std::vector<std::uint8_t> file = sim::encodePngGrey(3, 2, pixels);
    Png png;
    ASSERT_TRUE(decodePng(std::string(file.begin(), file.end()), png));
    EXPECT_EQ(png.width, 3u);
    EXPECT_EQ(png.height, 2u);
    EXPECT_EQ(png.pixels, std::vector<std::uint8_t>(pixels, pixels + 6));
}

TEST(CliPngWriter, ShowsGreyLevelsAsTheyLookOnThePanel) {
    // A frame holds two pixels to a byte, 160 bytes to a row, with the left pixel in the high
    // half. Level 0 is white and 15 black, the reverse of a PNG's grey values.
    std::vector<std::uint8_t> frame(38400, 0);
    frame[0] = 0xF0;                // (0,0) black, (1,0) white
    frame[160 * 239 + 159] = 0x5A;  // (318,239) light grey, (319,239) dark grey
    const std::vector<std::uint8_t> file = sim::lcdPng(frame);
    Png png;
    ASSERT_TRUE(decodePng(std::string(file.begin(), file.end()), png));
    ASSERT_EQ(png.width, 320u);
    ASSERT_EQ(png.height, 240u);
    EXPECT_EQ(png.pixels[0], 0);
    EXPECT_EQ(png.pixels[1], 255);
    // Level n becomes 255 - 17 * n: 5 gives 170 and 10 gives 85. The byte set is the last of the
    // frame, so this also checks the far corner.
    EXPECT_EQ(png.pixels[320 * 239 + 318], 255 - 5 * 17);
    EXPECT_EQ(png.pixels[320 * 239 + 319], 255 - 10 * 17);
    EXPECT_EQ(png.pixels[320 * 120 + 7], 255);
}

// A JSON object of strings, numbers and booleans (all the trace writes);
// false when the text is not one.
bool parseFlatJson(const std::string& s, std::map<std::string, std::string>& fields) {
    // Index i moves through the text once and is shared with the lambda below. A string's value is
    // stored with a leading quote and its closing one dropped, so "uart" is kept as a quote and
    // uart; that is why the tests compare with such texts and strip one character.
    std::size_t i = 0;
    // Reads the string that starts at i, appends it to out without its quotes, and leaves i behind
    // the closing quote.
    auto str = [&](std::string& out) {
        if (i >= s.size() || s[i] != '"') return false;
        for (++i; i < s.size() && s[i] != '"'; ++i) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            // JSON does not allow bare control characters in a string; the trace has to escape
            // them.
            if (c < 0x20) return false;
            if (c != '\\') {
                out += s[i];
                continue;
            }
            if (++i >= s.size()) return false;
            if (s[i] == 'u') {
                if (i + 4 >= s.size()) return false;
                out += static_cast<char>(std::stoi(s.substr(i + 1, 4), nullptr, 16));
                i += 4;
            } else if (std::strchr("\"\\/bfnrt", s[i])) {
                out += s[i] == 'n' ? '\n' : s[i];
            } else {
                return false;
            }
        }
        // True only if the loop stopped at a closing quote; at the end of the text the string was
        // never closed.
        return i++ < s.size();
    };
    if (s.empty() || s[i++] != '{') return false;
    for (;;) {
        std::string key, value;
        if (!str(key) || i >= s.size() || s[i++] != ':') return false;
        if (s[i] == '"') {
            if (!str(value)) return false;
            value = "\"" + value;  // marks a string
        } else {
            const std::size_t end = s.find_first_of(",}", i);
            if (end == std::string::npos) return false;
            value = s.substr(i, end - i);
            // Numbers are digits and points, with no sign and no exponent. This also refuses null,
            // arrays and nested objects.
            if (value != "true" && value != "false" &&
                value.find_first_not_of("0123456789.") != std::string::npos)
                return false;
            i = end;
        }
        // emplace does not overwrite, so a key that appears twice in one object is refused.
        if (!fields.emplace(key, value).second) return false;
        if (i >= s.size()) return false;
        if (s[i] == '}')
            return s.find_first_not_of(' ', i + 1) == std::string::npos;  // blanks may pad a line
        if (s[i++] != ',') return false;
    }
}

// The log of what the board does not model goes to standard error; with
// --strict its first line ends the run with status 3. --trace-regs adds the
// chosen registers' accesses to the trace and refuses a name nothing has.
TEST_F(Cli, StrictStopsAtWhatTheBoardDoesNotModel) {
    const std::string iic = script("wait 10ms\npoke 0x01D60000 1\nwait 10ms\nquit\n");
    const Result lax = run({"--script", iic});
    EXPECT_EQ(lax.status, 0) << lax.err;
    // The poke writes to an address whose block the board does not model; without --strict that is
    // noted and the script still runs to its quit.
    EXPECT_NE(lax.err.find("block not modelled at 0x01d60000"), std::string::npos) << lax.err;
    const Result strict = run({"--strict", "--script", iic});
    EXPECT_EQ(strict.status, 3) << strict.err;
    EXPECT_NE(strict.err.find("block not modelled at 0x01d60000"), std::string::npos) << strict.err;
    EXPECT_NE(strict.err.find("--strict"), std::string::npos) << strict.err;
    // The firmware's own first second under --strict must pass without a note, so the stop above
    // is due to the poke.
    const Result clean = run({"--strict", "--for", "1s"});
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.err, "");
}

// A wrong file run as a raw image (here words of the architecture's
// undefined space, 0xE6000010) catches the core in an exception loop: noted
// once on standard error, the run going on; with --strict the run ends there
// with status 3.
TEST_F(Cli, AnExceptionLoopIsNotedAndEndsAStrictRun) {
    std::string flash;
    // The word is stored low byte first, and the explicit length keeps its zero bytes. 1024 copies
    // fill the first 4096 bytes, the vectors included, so the instruction at the undefined vector
    // is undefined itself and the core returns to address 4 again and again.
    for (int i = 0; i < 1024; ++i) flash += std::string("\x10\x00\x00\xe6", 4);
    writeFile(dir / "erased.bin", flash);
    const std::string note =
        "exception loop: the undefined instruction vector (0x00000004) taken again and again from pc "
        "0x00000004";
    const Result lax = run({"--for", "100ms", path("erased.bin")});
    EXPECT_EQ(lax.status, 0) << lax.err;
    const std::size_t first = lax.err.find(note);
    EXPECT_NE(first, std::string::npos) << lax.err;
    // Searching on from just behind the first match proves that the note was not repeated during
    // the 100 ms.
    EXPECT_EQ(lax.err.find(note, first + 1), std::string::npos) << "noted again: " << lax.err;
    const Result strict = run({"--strict", "--for", "100ms", path("erased.bin")});
    EXPECT_EQ(strict.status, 3) << strict.err;
    EXPECT_NE(strict.err.find(note), std::string::npos) << strict.err;
    EXPECT_NE(strict.err.find("--strict"), std::string::npos) << strict.err;
}

// A load where nothing answers is noted and goes on, as on the chip; with
// --abort-unanswered it is the data abort it used to be, and not noted.
TEST_F(Cli, AbortUnansweredTurnsALoadWhereNothingAnswersIntoADataAbort) {
    // The layout matters: three instructions and the word at 0x0C put the last branch at 0x10, the
    // data abort vector. The load at 4 therefore ends in one of two endless loops, depending on
    // whether it aborts.
    const std::vector<std::uint8_t> flash = gasm::assembleBytes(0, R"(
        ldr r0, nowhere
        ldr r1, [r0]            @ +0x04
        b .
nowhere: .word 0x08000000
        b .                     @ 0x10, the data abort
    )");
    ASSERT_FALSE(flash.empty());
    writeFile(dir / "wild.bin", std::string(flash.begin(), flash.end()));
    const Result lax = run({"--strict", "--for", "10ms", path("wild.bin")});
    EXPECT_EQ(lax.status, 3) << lax.err;
    EXPECT_NE(lax.err.find("nothing answers at 0x08000000 (pc 0x00000004): a read, given 0"),
              std::string::npos)
        << lax.err;
    const Result strict = run({"--strict", "--abort-unanswered", "--for", "10ms", path("wild.bin")});
    // With the abort there is nothing to note, so even --strict lets the run reach its 10 ms,
    // spinning at the vector.
    EXPECT_EQ(strict.status, 0) << strict.err;
    EXPECT_EQ(strict.err.find("unmodelled"), std::string::npos) << strict.err;
}

// The notes of what the board does not model go to --log FILE (QEMU's
// -D) instead of standard error, or nowhere with none; --strict still stops.
TEST_F(Cli, UnmodelledNotesGoToTheLogFileOrNowhere) {
    const std::string iic = script("wait 10ms\npoke 0x01D60000 1\nwait 10ms\nquit\n");
    const char* note = "block not modelled at 0x01d60000";
    for (const char* option : {"--log", "-D"}) {
        SCOPED_TRACE(option);
        // The option is part of the name, so the second run cannot pass on the log the first one
        // left.
        const std::string log = path(std::string("notes") + option + ".txt");
        const Result r = run({"--script", iic, option, log});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find(note), std::string::npos) << r.err;
        EXPECT_NE(readFile(log).find(note), std::string::npos) << readFile(log);
    }
    const Result quiet = run({"--script", iic, "--log", "none"});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    // Discarding the notes does not disarm --strict: the status is still 3, and the reason for the
    // stop still goes to standard error.
    const Result strict = run({"--strict", "--script", iic, "--log", "none"});
    EXPECT_EQ(strict.status, 3) << strict.err;
    EXPECT_NE(strict.err.find("--strict"), std::string::npos) << strict.err;
    // A log that cannot be opened is a usage error with status 2, not a run without a log.
    const Result nowhere = run({"--for", "1ms", "--log", path("no-such-dir/notes.txt")});
    EXPECT_EQ(nowhere.status, 2);
    EXPECT_NE(nowhere.err.find("--log"), std::string::npos) << nowhere.err;
}

// QEMU's options are taken as their equivalents here, or refused with ours.
TEST_F(Cli, QemuOptionsAreTakenOrAnsweredWithOurs) {
    const Result serial =
        run({"-nographic", "-kernel", TAVU_ELF, "-serial", "file:" + path("u.txt"), "--for", "2s"});
    EXPECT_EQ(serial.status, 0) << serial.err;
    EXPECT_NE(readFile(dir / "u.txt").find("Tavu Firmware"), std::string::npos);
    EXPECT_EQ(serial.out.find("Tavu Firmware"), std::string::npos) << "UART0 went to the file only";
    // With null the serial output is dropped: it must not fall back to standard output.
    const Result none = run({"-serial", "null", "--for", "2s"});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out.find("Tavu Firmware"), std::string::npos);

    struct Refused {
        std::vector<std::string> args;
        const char* says;
    };
    // Refusals that point to the option to use instead, or say what is missing. The port forms are
    // strict: "tcp:1234" lacks the second colon, and "tcp::" has an empty port.
    const Refused refused[] = {
        {{"-d", "int,guest_errors"}, "--trace FILE records interrupts"},
        {{"-serial", "pty"}, "--uart FILE"},
        {{"-gdb"}, "needs a device (tcp::PORT)"},
        {{"-kernel"}, "needs an image"},
        {{"-s", "--gdb", "3333"}, "give the debugger's port once"},
        {{"--gdb", "tcp:1234"}, "tcp::PORT or tcp:HOST:PORT"},
        {{"--gdb", "tcp::"}, "bad port ''"},
        {{"-nographic", "-monitor", "stdio"}, "unknown option '-monitor'"},
    };
    for (const Refused& r : refused) {
        const Result got = run(r.args);
        EXPECT_EQ(got.status, 2) << r.args[0];
        EXPECT_NE(got.err.find(r.says), std::string::npos) << got.err;
    }

    // -gdb serves gdb on its port, running unless -S holds the board.
    struct Served {
        std::vector<std::string> args;
        const char* says;
    };
    const int port = wb::freePort();
    ASSERT_GT(port, 0);
    const std::string p = std::to_string(port);
    // The same port serves the three cases in turn. -gdb alone lets the board run, while -S or the
    // simulator's own --gdb holds it until gdb connects.
    const Served served[] = {
        {{"-S", "-gdb", "tcp::" + p}, "waiting for gdb on 127.0.0.1:"},
        {{"-gdb", "tcp:127.0.0.1:" + p, "-nographic"}, "running; gdb welcome on 127.0.0.1:"},
        {{"--gdb", "tcp::" + p}, "waiting for gdb on 127.0.0.1:"},
    };
    for (const Served& s : served) {
        SCOPED_TRACE(s.args[1]);
        const pid_t pid = spawn(dir, s.args);
        ASSERT_GT(pid, 0);
        std::string err;
        // Waits up to 5 s, 200 times 25 ms, for the port to appear in the notice. err keeps the
        // last text read, which the check after the kill uses.
        for (int i = 0; i < 200 && (err = readFile(dir / "stderr")).find(p) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        kill(pid, SIGTERM);
        // Waiting for the process to end frees the port before the next case asks for it.
        finish(dir, pid);
        EXPECT_NE(err.find(std::string(s.says) + p), std::string::npos) << err;
    }
}

TEST_F(Cli, TraceRegsAddsTheChosenRegistersAccesses) {
    // The names are given in other cases than the trace writes them, and Watchdog is the name of a
    // block: it stands for the registers whose names start with WT.
    const Result r = run({"--for", "1s", "--trace", path("t.jsonl"), "--trace-regs", "pllcon,Watchdog"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream trace(readFile(dir / "t.jsonl"));
    std::vector<std::string> regs;
    for (std::string line; std::getline(trace, line);) {
        std::map<std::string, std::string> f;
        ASSERT_TRUE(parseFlatJson(line, f)) << line;
        // Keeps the register events; the leading quote in the comparison is the mark parseFlatJson
        // puts on strings.
        if (f["event"] != "\"reg") continue;
        EXPECT_TRUE(f.count("pc") && f.count("addr") && f.count("value") && f.count("size") && f.count("op"))
            << line;
        regs.push_back(f["reg"].substr(1) + " " + f["op"].substr(1) + " " + f["value"].substr(1));
    }
    ASSERT_FALSE(regs.empty());
    // The first access recorded must be the write that turns the watchdog off, so the trace starts
    // early enough to see the first steps of start-up.
    EXPECT_EQ(regs.front(), "WTCON write 0x00000000");
    EXPECT_NE(std::find(regs.begin(), regs.end(), "PLLCON write 0x00038021"), regs.end());
    for (const std::string& reg : regs)
        EXPECT_TRUE(reg.rfind("PLLCON", 0) == 0 || reg.rfind("WT", 0) == 0) << reg;

    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--for", "1s", "--trace", path("u.jsonl"), "--trace-regs", "TCON,NOSUCH"},
          std::vector<std::string>{"--for", "1s", "--trace-regs", "TCON"}}) {
        const Result refused = run(bad);
        EXPECT_EQ(refused.status, 2) << refused.err;
        // The two cases differ in length: six arguments mean the unknown register, four the
        // missing --trace.
        EXPECT_NE(refused.err.find(bad.size() == 6 ? "NOSUCH" : "needs --trace"), std::string::npos)
            << refused.err;
    }
}

// A trace killed while it is being written ends with a whole line: stdio
// flushed its full buffer mid-line, and 3 kills in 10 left half an event.
TEST_F(Cli, AKilledTraceEndsWithAWholeLine) {
    for (int kill_ms : {0, 30, 70, 110, 160, 220}) {
        SCOPED_TRACE(kill_ms);
        const std::string trace = path("k" + std::to_string(kill_ms) + ".jsonl");
        // Skipping no idle time and recording every register keeps the trace growing, so the kill
        // is likely to fall into a write; --for bounds the run.
        const pid_t pid =
            spawn(dir, {"--for", "10s", "--no-fast-forward", "--trace", trace, "--trace-regs", "all"});
        ASSERT_GT(pid, 0);
        // Killed while it writes: some time after its first lines are out.
        for (int i = 0; i < 1000 && readFile(trace).size() < 8192; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(kill_ms));
        kill(pid, SIGKILL);
        finish(dir, pid);
        const std::string text = readFile(trace);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n') << text.substr(text.size() - std::min<std::size_t>(text.size(), 200));
        // The search starts before the final newline and finds the one that ends the line before.
        // With a single line it finds nothing, and npos + 1 is 0, which takes the whole text.
        const std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
        std::map<std::string, std::string> f;
        EXPECT_TRUE(parseFlatJson(last.substr(0, last.size() - 1), f)) << last;
    }
}

// --trace-max: the trace stops at its limit with a closing line that says
// so, and the run goes on; a limit below 1k or without a trace is refused.
TEST_F(Cli, TraceMaxCutsTheTraceWithAClosingLine) {
    // The limit takes binary units: 64k is 65536 bytes. All registers are traced so that one
    // second is more than enough to reach it.
    const Result r =
        run({"--for", "1s", "--trace", path("t.jsonl"), "--trace-regs", "all", "--trace-max", "64k"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the trace reached --trace-max (65536 bytes)"), std::string::npos) << r.err;
    const std::string text = readFile(dir / "t.jsonl");
    EXPECT_LE(text.size(), 65536u);
    // The cut must come near the limit: the file has to be larger than 65536 - 8192 = 57344 bytes.
    EXPECT_GT(text.size(), 65536u - 2 * 4096) << "filled up to the limit";
    std::istringstream lines(text);
    // Declared outside the loop because it must still hold the last line afterwards. It is cleared
    // for each line, as the parser refuses a key it already has.
    std::map<std::string, std::string> f;
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        f.clear();
        ASSERT_TRUE(parseFlatJson(line, f)) << line;
    }
    EXPECT_EQ(f["event"], "\"cut") << "the last line";
    EXPECT_EQ(f["max"], "65536");
    EXPECT_GT(count, 100);

    // Under the limit nothing is cut or said.
    const Result whole = run({"--for", "1s", "--trace", path("w.jsonl"), "--trace-max", "1G"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.err.find("--trace-max"), std::string::npos) << whole.err;
    EXPECT_EQ(readFile(dir / "w.jsonl").find("\"cut\""), std::string::npos);

    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--for", "1s", "--trace", path("u.jsonl"), "--trace-max", "1000"},
          std::vector<std::string>{"--for", "1s", "--trace", path("u.jsonl"), "--trace-max", "1T"},
          std::vector<std::string>{"--for", "1s", "--trace", path("u.jsonl"), "--trace-max", "k"},
          std::vector<std::string>{"--for", "1s", "--trace-max", "1M"}}) {
        // The limits refused are 1000, which is below 1k = 1024, a unit that is not known, a unit
        // without a number, and a good limit with no trace to apply it to.
        const Result refused = run(bad);
        EXPECT_EQ(refused.status, 2) << bad.back();
        EXPECT_NE(refused.err.find("--trace-max"), std::string::npos) << refused.err;
    }
}

// One run to the main menu with every output the command line writes at the end.
class CliMainMenuRun : public Cli {
protected:
    // Runs once, before the first test of the suite, and the tests only read its files, so the two
    // simulated seconds are not repeated. The expect in the script reads the title off the screen
    // at x 36, y 30; a mismatch shows as status 1 in the first test.
    static void SetUpTestSuite() {
        shared = makeDir();
        writeFile(shared / "menu.txt", std::string("wait 2s\nexpect lcd 36 30 \"") + kTitle + "\"\n");
        result = runIn(shared, {"--script", (shared / "menu.txt").string(), "--trace",
                                (shared / "trace.jsonl").string(), "--screenshot",
                                (shared / "menu.png").string(), "--fb-dump", (shared / "menu.fb").string()});
    }
    static void TearDownTestSuite() { fs::remove_all(shared); }

    // Static because they outlive the test objects; each test still gets its own empty dir from
    // Cli besides.
    static inline fs::path shared;
    static inline Result result;
};

TEST_F(CliMainMenuRun, ReadsTheTitleOffTheScreen) {
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
}

TEST_F(CliMainMenuRun, TracesTheBannerLineByLine) {
    std::istringstream trace(readFile(shared / "trace.jsonl"));
    std::vector<std::string> uartLines;
    double last = 0;
    int count = 0;
    for (std::string line; std::getline(trace, line); ++count) {
        // A new map for each line, since a key left over from the line before would be refused as
        // a duplicate.
        std::map<std::string, std::string> f;
        ASSERT_TRUE(parseFlatJson(line, f)) << line;
        ASSERT_TRUE(f.count("t") && f.count("event")) << line;
        const double t = std::stod(f["t"]);
        // Events must be in order of time; two may share the same time.
        EXPECT_GE(t, last) << line;
        // 2 s are 2e6 microseconds; the extra 1000 leaves room for the last instruction and the
        // script's end.
        EXPECT_LE(t, 2.001e6) << line;  // microseconds, within the 2 s run
        last = t;
        if (f["event"] == "\"uart") uartLines.push_back(f["line"].substr(1));
    }
    EXPECT_GT(count, 0);
    // The second line is empty because the banner sends a newline before the name; the trace must
    // keep it as an event of its own.
    const std::vector<std::string> head = {"*******************************************", "",
                                           "Tavu Firmware 0.01"};
    ASSERT_GE(uartLines.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(uartLines.begin(), uartLines.begin() + 3), head);
    EXPECT_EQ(uartLines.back(), "*******************************************");
}

TEST_F(CliMainMenuRun, ScreenshotIsThePngOfTheDumpedFrame) {
    const std::string fb = readFile(shared / "menu.fb");
    ASSERT_EQ(fb.size(), 38400u);
    Png png;
    ASSERT_TRUE(decodePng(readFile(shared / "menu.png"), png));
    ASSERT_EQ(png.width, 320u);
    ASSERT_EQ(png.height, 240u);
    for (std::size_t i = 0; i < fb.size(); ++i) {
        const std::uint8_t byte = static_cast<std::uint8_t>(fb[i]);
        // Byte i holds pixels 2i and 2i + 1, the left one in the high half. The ASSERT stops at
        // the first wrong pixel instead of reporting thousands.
        ASSERT_EQ(png.pixels[2 * i], 255 - 17 * (byte >> 4)) << "pixel " << 2 * i;
        ASSERT_EQ(png.pixels[2 * i + 1], 255 - 17 * (byte & 0xF)) << "pixel " << 2 * i + 1;
    }
    // The menu's first rule fills rows 10-14; the top rows stay white.
    EXPECT_EQ(fb.substr(160 * 10, 160 * 5), std::string(160 * 5, '\xff'));
    // The first 10 rows are 1600 bytes of zero, the level that shows as white; the rule below them
    // is 800 bytes with both pixels at 15, black.
    EXPECT_EQ(fb.substr(0, 160 * 10), std::string(160 * 10, '\0'));
}

}  // namespace
