// The README's walkthroughs run as written: the example script and the
// command lines of `make run`, and the gdb sessions through gdb-multiarch
// in batch mode, each checked against what the README says it gives.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/guest_asm.h"
#include "support/workbench_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readme() {
    return wb::readFile(TAVU_SOURCE_DIR "/README.md");
}

// The README's fenced blocks, in order, without their fences.
std::vector<std::string> blocks(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream lines(text);
    std::string line, body;
    bool inside = false;
    while (std::getline(lines, line)) {
        if (line.rfind("```", 0) == 0) {
            if (inside) out.push_back(body);
            body.clear();
            inside = !inside;
        } else if (inside) {
            body += line + "\n";
        }
    }
    return out;
}

// The one block that holds `marker`; empty when none or several do.
std::string blockWith(const std::string& marker) {
    std::string found;
    int n = 0;
    for (const std::string& b : blocks(readme()))
        if (b.find(marker) != std::string::npos) {
            found = b;
            ++n;
        }
    return n == 1 ? found : std::string();
}

// Every `make run ARGS="..."` of the README.
std::vector<std::string> makeRunArgs() {
    const std::string text = readme();
    static const std::regex args("make run ARGS=\"([^\"]*)\"");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), args); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1].str());
    return out;
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

void replaceAll(std::string& s, const std::string& what, const std::string& with) {
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
}

// A "(gdb) " line of a walkthrough: the command, and what its comment
// says gdb prints (after "->", parts separated by ", ").
struct GdbLine {
    std::string command;
    std::vector<std::string> shows;
};

std::vector<GdbLine> gdbLines(const std::string& block) {
    std::vector<GdbLine> out;
    std::istringstream lines(block);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("(gdb) ", 0) != 0) continue;
        line.erase(0, 6);
        // The comment starts at the first " #" outside a quoted string.
        std::size_t cut = std::string::npos;
        bool quoted = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '"' && (i == 0 || line[i - 1] != '\\')) quoted = !quoted;
            if (!quoted && line[i] == '#' && i > 0 && line[i - 1] == ' ') {
                cut = i;
                break;
            }
        }
        GdbLine g;
        g.command = line.substr(0, cut);
        g.command.erase(g.command.find_last_not_of(' ') + 1);
        if (cut != std::string::npos) {
            const std::string comment = line.substr(cut);
            const std::size_t arrow = comment.find("-> ");
            if (arrow != std::string::npos) {
                std::string rest = comment.substr(arrow + 3);
                for (std::size_t at; (at = rest.find(", ")) != std::string::npos; rest.erase(0, at + 2))
                    g.shows.push_back(rest.substr(0, at));
                g.shows.push_back(rest);
            }
        }
        out.push_back(g);
    }
    return out;
}

// Each thing the walkthrough says gdb prints, found in its output in the
// walkthrough's order.
::testing::AssertionResult showsInOrder(const std::string& out, const std::vector<GdbLine>& lines) {
    std::size_t from = 0;
    for (const GdbLine& g : lines)
        for (const std::string& s : g.shows) {
            const std::size_t at = out.find(s, from);
            if (at == std::string::npos)
                return ::testing::AssertionFailure()
                       << "'" << g.command << "' shows no '" << s << "' after offset " << from << " of\n"
                       << out;
            from = at + s.size();
        }
    return ::testing::AssertionSuccess();
}

// A scratch directory standing in for the checkout: the simulator runs
// there, so that what the examples write into build/ lands in it.
class Walkthrough : public ::testing::Test {
protected:
    void SetUp() override {
        dir = wb::tempPath("walkthrough");
        ASSERT_TRUE(fs::create_directories(dir / "build"));
        fs::create_directories(dir / "docs");
        fs::copy_file(TAVU_SOURCE_DIR "/docs/ride.script", dir / "docs" / "ride.script");
    }
    void TearDown() override {
        if (sim > 0) wb::reap(sim, 10s);
        if (!HasFailure()) fs::remove_all(dir);
    }

    // The simulator as `make run ARGS=...` starts it, in `where`, its
    // standard output and error into `out`.
    static pid_t spawnIn(const fs::path& where, std::vector<std::string> argv, const std::string& out) {
        const pid_t pid = fork();
        if (pid != 0) return pid;
        if (chdir(where.c_str()) != 0) _exit(127);
        const std::string cmd = argv[0];
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (!freopen("/dev/null", "r", stdin) || !freopen(out.c_str(), "w", stdout) || dup2(1, 2) < 0)
            _exit(127);
        execvp(cmd.c_str(), args.data());
        _exit(127);
    }
    std::vector<std::string> makeRun(const std::string& args) const {
        std::vector<std::string> argv = {TAVU_SIM, TAVU_ELF};
        for (const std::string& w : words(args)) argv.push_back(w);
        return argv;
    }
    // Runs `make run ARGS=...` to its end; its status, its output in *out.
    int runMake(const std::string& args, std::string* out) {
        const std::string path = (dir / "run.out").string();
        const int status = wb::reap(spawnIn(dir, makeRun(args), path), 60s);
        *out = wb::readFile(path);
        return status;
    }

    // The debugging walkthrough: `make run ARGS="--gdb 3333"` (the port one
    // free here) and gdb-multiarch as the README starts it, in the checkout,
    // in batch mode, with the walkthrough's commands.
    std::string gdbSession(const std::vector<GdbLine>& lines) {
        if (!wb::haveTool("gdb-multiarch")) return {};
        const int port = wb::freePort();
        std::string args = "--gdb 3333";
        EXPECT_NE(std::find(makeRunArgs().begin(), makeRunArgs().end(), args), makeRunArgs().end());
        replaceAll(args, "3333", std::to_string(port));
        const std::string simOut = (dir / "sim.out").string();
        sim = spawnIn(dir, makeRun(args), simOut);
        for (int i = 0; i < 200 && wb::readFile(simOut).find("waiting for gdb") == std::string::npos; ++i)
            std::this_thread::sleep_for(25ms);
        std::vector<std::string> argv = {"gdb-multiarch", "-nx",
                                         "-batch",        TAVU_ELF,
                                         "-ex",           "target remote 127.0.0.1:" + std::to_string(port)};
        for (const GdbLine& g : lines) {
            std::string c = g.command;
            replaceAll(c, "build/fw/tavu.elf", TAVU_ELF);
            argv.insert(argv.end(), {"-ex", c});
        }
        argv.insert(argv.end(), {"-ex", "kill"});
        const std::string gdbOut = (dir / "gdb.out").string();
        gdbStatus = wb::reap(spawnIn(TAVU_SOURCE_DIR, argv, gdbOut), 120s);
        simStatus = wb::reap(sim, 10s);
        sim = -1;
        return wb::readFile(gdbOut);
    }

    fs::path dir;
    pid_t sim = -1;
    int gdbStatus = -1, simStatus = -1;
};

// The worked example is docs/ride.script itself, and what it shoots is
// the README's picture as the board makes it today.
TEST_F(Walkthrough, TheExampleScriptIsTheShippedOneAndMakesTheReadmesPicture) {
    const std::string example = blockWith("# A ride on a 26-inch wheel.");
    ASSERT_FALSE(example.empty());
    EXPECT_EQ(example, wb::readFile(TAVU_SOURCE_DIR "/docs/ride.script"));
    std::string out;
    ASSERT_EQ(runMake("--script docs/ride.script", &out), 0) << out;
    EXPECT_NE(out.find("distancia = 6210\n"), std::string::npos) << out;
    const std::string made = wb::readFile((dir / "build" / "ride.png").string());
    ASSERT_FALSE(made.empty()) << "no build/ride.png";
    EXPECT_TRUE(made == wb::readFile(TAVU_SOURCE_DIR "/docs/ride.png"))
        << "docs/ride.png is stale: run make run ARGS=\"--script docs/ride.script\" and copy build/ride.png "
           "there";
}

// Every `make run` of the README runs as written and writes where it says;
// the trace's sample line is one the run writes.
TEST_F(Walkthrough, EveryMakeRunOfTheReadmeRunsAndWritesIntoBuild) {
    const std::string sample = blockWith("\"event\":\"reg\"");
    ASSERT_FALSE(sample.empty());
    struct Case {
        std::string args;
        std::string writes;  // into the scratch checkout
    };
    const Case known[] = {
        {"--ui none --for 2s --screenshot build/boot.png", "build/boot.png"},
        {"--for 1s --trace build/init.jsonl --trace-regs sysregs,clkpower,watchdog,intc", "build/init.jsonl"},
    };
    for (const std::string& args : makeRunArgs()) {
        SCOPED_TRACE(args);
        if (args == "--script docs/ride.script" || args == "--gdb 3333") continue;  // the other walkthroughs
        const Case* c = nullptr;
        for (const Case& k : known)
            if (k.args == args) c = &k;
        ASSERT_NE(c, nullptr) << "a make run in the README with no test";
        std::string out;
        EXPECT_EQ(runMake(args, &out), 0) << out;
        const std::string written = wb::readFile((dir / c->writes).string());
        EXPECT_FALSE(written.empty()) << c->writes;
        if (c->writes == "build/init.jsonl") {
            EXPECT_NE(written.find(sample), std::string::npos) << written;
        }
        if (c->writes == "build/boot.png") {
            EXPECT_EQ(written.compare(0, 4, "\x89PNG"), 0);
        }
    }
}

// The unmodelled-access note as the README shows it, from the guest it
// describes.
TEST_F(Walkthrough, TheUnmodelledNoteIsTheOneTheBoardWrites) {
    const std::string sample = blockWith("unmodelled: narrow store to a word register");
    ASSERT_FALSE(sample.empty());
    const std::vector<std::uint8_t> flash = gasm::assembleBytes(0, R"(
        ldr r0, tcon
        mov r1, #1
        strb r1, [r0]
        b .
tcon:   .word 0x01D50008
    )");
    ASSERT_FALSE(flash.empty());
    std::ofstream(dir / "guest.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(flash.data()), static_cast<std::streamsize>(flash.size()));
    const std::string outPath = (dir / "guest.out").string();
    EXPECT_EQ(wb::reap(spawnIn(dir, {TAVU_SIM, "--for", "1ms", "guest.bin"}, outPath), 60s), 0);
    const std::string out = wb::readFile(outPath);
    EXPECT_NE(out.find(sample), std::string::npos) << out;
}

// The exception-loop note as the README shows it, from a flash of undefined
// instructions (0xE6000010, one word of the architecture's undefined space).
TEST_F(Walkthrough, TheExceptionLoopNoteIsTheOneTheBoardWrites) {
    const std::string sample = blockWith("exception loop: the");
    ASSERT_FALSE(sample.empty());
    std::string flash;
    for (int i = 0; i < 16; ++i) flash += std::string("\x10\x00\x00\xe6", 4);
    std::ofstream(dir / "undefined.bin", std::ios::binary) << flash;
    const std::string outPath = (dir / "undefined.out").string();
    EXPECT_EQ(wb::reap(spawnIn(dir, {TAVU_SIM, "--for", "1ms", "undefined.bin"}, outPath), 60s), 0);
    const std::string out = wb::readFile(outPath);
    EXPECT_NE(out.find(sample), std::string::npos) << out;
}

TEST_F(Walkthrough, TheMonitorCommandsAnswerAsTheReadmeSays) {
    if (!wb::haveTool("gdb-multiarch")) GTEST_SKIP() << "gdb-multiarch is not installed";
    const std::vector<GdbLine> lines = gdbLines(blockWith("(gdb) monitor help"));
    ASSERT_GT(lines.size(), 5u);
    const std::string out = gdbSession(lines);
    EXPECT_EQ(gdbStatus, 0) << out;
    EXPECT_EQ(simStatus, 0);
    EXPECT_TRUE(showsInOrder(out, lines));
    EXPECT_EQ(out.find("monitor: "), std::string::npos) << "a command refused\n" << out;
    EXPECT_EQ(out.find("flushregs"), std::string::npos) << "gdb's deprecated name\n" << out;
    EXPECT_EQ(wb::readFile((dir / "build" / "ride.png").string()).compare(0, 4, "\x89PNG"), 0);
}

// The ride under gdb, then back in time from where it ends.
TEST_F(Walkthrough, TheRideUnderGdbReachesItsWatchpointAndGoesBackInTime) {
    if (!wb::haveTool("gdb-multiarch")) GTEST_SKIP() << "gdb-multiarch is not installed";
    std::vector<GdbLine> lines = gdbLines(blockWith("(gdb) source docs/wheel26.gdb"));
    ASSERT_GT(lines.size(), 5u);
    const std::vector<GdbLine> back = gdbLines(blockWith("(gdb) reverse-continue"));
    ASSERT_GT(back.size(), 2u);
    lines.insert(lines.end(), back.begin(), back.end());
    const std::string out = gdbSession(lines);
    EXPECT_EQ(gdbStatus, 0) << out;
    EXPECT_TRUE(showsInOrder(out, lines));
}

TEST_F(Walkthrough, TheStartUpCodesSymbolsLoadOffsetDown) {
    if (!wb::haveTool("gdb-multiarch")) GTEST_SKIP() << "gdb-multiarch is not installed";
    const std::vector<GdbLine> lines = gdbLines(blockWith("(gdb) add-symbol-file"));
    ASSERT_EQ(lines.size(), 4u);
    const std::string out = gdbSession(lines);
    EXPECT_EQ(gdbStatus, 0) << out;
    EXPECT_TRUE(showsInOrder(out, lines));
}

}  // namespace
