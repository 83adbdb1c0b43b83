// The virtual board as a workbench, used the way a developer uses it: the
// SDL window under a private X server, the terminal front end under tmux,
// gdb-multiarch through the remote stub, and a VCD that GTKWave reads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#ifdef TAVU_HAVE_SDL
#include <SDL.h>
#endif

#include "board/board.h"
#include "frontends/frontend.h"
#include "debug/gdbserver.h"
#include "outputs/lcdtext.h"
#include "support/chip.h"
#include "support/test_board.h"
#include "support/text_search.h"
#include "support/workbench_support.h"
#include "outputs/vcd.h"

namespace {

using namespace std::chrono_literals;
using sim::kMs;
using sim::kSec;
using sim::Time;

// Loads the firmware image into a simulated board and checks that what a person or tool sees from
// outside matches the board's own state. The fixtures share WorkbenchBoard, which gives every test
// a freshly loaded board, and a test whose external program is not installed skips itself. Window
// tests run the front end in this process and act on the board through a slice observer called
// during the run. Terminal tests start the simulator as a separate process in tmux and use the
// local board as the reference. The GDB tests hand the board to a second thread and take it back
// by joining it, while the VCD test records a ride and parses the file afterwards.
constexpr Time kMenuUp = 2500 * kMs;  // start-up done, main menu waiting for a key

// What the title line of a screen says, read with the image's own font.
std::string title(const sim::Board& board, const std::vector<std::uint8_t>& frame, unsigned cells) {
    sim::Font font;
    if (!sim::readFont(board, font)) return "(no font)";
    // The title starts at pixel (36, 30). Exactly `cells` characters are read, blanks included, so
    // an expected string has to be as long as the count: " Configuracion " with its two spaces is
    // 15.
    return sim::lcdText(frame, font, 36, 30, cells);
}

// Environment variables set for one test and put back after it.
class ScopedEnv {
public:
    void set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        // The old value is copied because setenv may invalidate the pointer getenv returned.
        // nullopt means the variable did not exist, which is different from being empty. Only the
        // pointer to the name is kept, so the name must outlive this object.
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        setenv(name, value.c_str(), 1);
    }
    void unset(const char* name) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        unsetenv(name);
    }
    ~ScopedEnv() {
        // Undone newest first, because one variable may be saved several times. With DISPLAY set
        // by the fixture, set again and then unset by a test, the value from before the fixture is
        // the last one written back.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) setenv(it->first, it->second->c_str(), 1);
            else unsetenv(it->first);
        }
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

class WorkbenchBoard : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so tests can take a loaded board for
    // granted.
    void SetUp() override { ASSERT_TRUE(board.load(TAVU_ELF)) << board.error(); }
    sim::Board board{testBoardOptions()};
};

// ---------------------------------------------------------------------------
// SDL window

class WorkbenchSdl : public WorkbenchBoard {
protected:
    // One X server serves the whole suite. A failed start leaves the pointer null and is reported
    // by SetUp, which can tell it from a missing Xvfb: the first fails the test, the second skips
    // it.
    static void SetUpTestSuite() {
        if (!wb::haveTool("Xvfb")) return;
        xvfb_ = new wb::Xvfb;
        if (!xvfb_->start()) {
            delete xvfb_;
            xvfb_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete xvfb_;
        xvfb_ = nullptr;
    }
    void SetUp() override {
#ifndef TAVU_HAVE_SDL
        GTEST_SKIP() << "built without SDL2";
#endif
        if (!wb::haveTool("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(xvfb_, nullptr) << "Xvfb did not start";
        env.set("DISPLAY", xvfb_->display());
        // SDL could otherwise pick a Wayland session or a forced driver from the developer's
        // environment and never reach the private X server.
        env.unset("WAYLAND_DISPLAY");
        env.unset("SDL_VIDEODRIVER");
        // The front end learns where to write its picture through this variable, so it must be set
        // before the run starts.
        env.set(sim::frontend::kScreenshotEnv, shot);
        // Comes last, so that a skipped test does not load the image.
        WorkbenchBoard::SetUp();
    }
    void TearDown() override {
        // The observer outlives the test that set it and holds references to that test's locals,
        // so it is cleared before another run could call it.
        sim::frontend::setSliceObserver({});
        std::remove(shot.c_str());
    }

    static wb::Xvfb* xvfb_;
    ScopedEnv env;
    std::string shot = wb::tempPath("wb-shot") + ".bmp";
};
wb::Xvfb* WorkbenchSdl::xvfb_ = nullptr;

TEST_F(WorkbenchSdl, AvailableOnlyWithAWorkingDisplay) {
    EXPECT_TRUE(sim::frontendAvailable(sim::Ui::Sdl));
    // SetUp has removed the Wayland variable and any forced driver, which leaves the answer to
    // depend on DISPLAY: first a server that runs, then a name without a server, then no name. The
    // fixture's ScopedEnv puts the original value back.
    env.set("DISPLAY", ":4711");  // no server there
    EXPECT_FALSE(sim::frontendAvailable(sim::Ui::Sdl));
    env.unset("DISPLAY");
    EXPECT_FALSE(sim::frontendAvailable(sim::Ui::Sdl));
}

#ifdef TAVU_HAVE_SDL
// Owns a screenshot converted to 32 bits per pixel. `s` stays null when the file cannot be loaded
// or converted, so it has to be checked before at() or red() is called.
struct Picture {
    SDL_Surface* s = nullptr;
    explicit Picture(const std::string& path) {
        if (SDL_Surface* raw = SDL_LoadBMP(path.c_str())) {
            // Converting to one known format lets at() read each pixel as a single 32-bit word,
            // whatever depth the BMP was saved in.
            s = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_ARGB8888, 0);
            SDL_FreeSurface(raw);
        }
    }
    ~Picture() {
        if (s) SDL_FreeSurface(s);
    }
    std::uint32_t at(int x, int y) const {
        // The pitch is a row's length in bytes and may include padding, so the row step is pitch /
        // 4 words and not the width. The mask drops the alpha byte and leaves 0xRRGGBB. The
        // coordinates are not checked.
        return static_cast<const std::uint32_t*>(s->pixels)[y * (s->pitch / 4) + x] & 0xFFFFFF;
    }
    // Samples the centre of the rectangle, away from borders, and shifts the red byte down to
    // 0..255. The tests take a value above 200 as lit.
    unsigned red(sim::frontend::Rect r) const { return at(r.x + r.w / 2, r.y + r.h / 2) >> 16; }
};
#endif

TEST_F(WorkbenchSdl, ShowsTheLcdLedsAndDisplayAndPrintsTheUart) {
#ifdef TAVU_HAVE_SDL
    using namespace sim::frontend;
    const std::string uartPath = wb::tempPath("wb-uart");
    std::FILE* uart = std::fopen(uartPath.c_str(), "w");
    ASSERT_NE(uart, nullptr);
    // Light the right LED for the picture, so that the window has both states to show.
    bool lit = false;
    // Acts once, at the first slice from 2400 ms on, which leaves about 100 ms of simulated time
    // for the window to draw the change before the run ends. Reading PDATB first keeps the other
    // port bits as they were; clearing bit 10 lights the LED, as it is active low.
    setSliceObserver([&](sim::Board& b) {
        if (!lit && b.now() >= kMenuUp - 100 * kMs) {
            std::uint32_t pdatb = 0;
            ASSERT_TRUE(b.busRead(chip::PDATB, 4, pdatb));
            b.busWrite(chip::PDATB, 4, pdatb & ~(1u << 10));
            lit = true;
        }
    });
    EXPECT_EQ(sim::runFrontend(board, sim::Ui::Sdl, 0, kMenuUp, uart), 0);
    // Closing the file flushes it, so the banner can be read back on the next line.
    std::fclose(uart);
    EXPECT_NE(wb::readFile(uartPath).find("Tavu Firmware 0.01"), std::string::npos);
    std::remove(uartPath.c_str());

    const std::vector<std::uint8_t> frame = board.frame();
    // Fatal, because comparing pixels says little unless the run ended on the main menu.
    ASSERT_EQ(title(board, frame, 31), " Emulador del par rueda+sensor ");
    Picture pic(shot);
    ASSERT_NE(pic.s, nullptr) << "no screenshot at " << shot;
    unsigned wrong = 0;
    for (unsigned y = 0; y < 240; ++y)
        for (unsigned x = 0; x < 320; ++x) {
            // A row is 160 bytes with two 4-bit pixels in each, the left one in the high nibble.
            // Pixel x = 5, y = 1 is in byte 160 + 2 = 162, and as 5 is odd it is the low nibble.
            const std::uint8_t pair = frame[y * 160 + x / 2];
            unsigned g = lcdGrey(x % 2 ? pair & 0xF : pair >> 4);
            std::uint32_t want = g << 16 | g << 8 | g;
            // Each LCD pixel must fill its whole kScale x kScale block, so blurred or shifted
            // scaling is counted as well as a wrong grey.
            for (int dy = 0; dy < kScale; ++dy)
                for (int dx = 0; dx < kScale; ++dx)
                    wrong += pic.at(kLcdX + static_cast<int>(x) * kScale + dx,
                                    kLcdY + static_cast<int>(y) * kScale + dy) != want;
        }
    EXPECT_EQ(wrong, 0u) << "window pixels that differ from the LCD";

    // Makes sure the observer's write is still in force. Without a lit LED the comparison below
    // could pass on a window that draws both LEDs dark.
    ASSERT_TRUE(board.ledLit(sim::Button::Right));
    for (sim::Button b : {sim::Button::Left, sim::Button::Right})
        EXPECT_EQ(pic.red(ledRect(b)) > 200, board.ledLit(b));
    for (unsigned s = 0; s < 8; ++s)
        EXPECT_EQ(pic.red(segmentRect(s)) > 200, segmentLit(board.segs(), s)) << "segment " << s;
#endif
}

// Real X input: a click on key 1 of the drawn keypad opens the settings,
// then key 2 typed on the keyboard opens the wheel-size screen.
TEST_F(WorkbenchSdl, ClickedAndTypedKeysReachTheFirmware) {
    if (!wb::haveTool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    using namespace sim::frontend;
    const Rect key1 = keyRect(1);
    struct Step {
        Time at;
        std::vector<std::string> command;
    };
    // Times are simulated. Each key is held for 250 ms and the screen then gets 750 ms or more to
    // change. In the first command `%1` stands for the window the search found, and the mouse
    // position is relative to that window, so key 1 is hit at its centre wherever the window
    // opened.
    const std::vector<Step> steps = {
        {kMenuUp,
         {"xdotool", "search", "--name", "Tavu S3CEV40", "windowfocus", "--sync", "%1", "mousemove",
          "--window", "%1", std::to_string(key1.x + key1.w / 2), std::to_string(key1.y + key1.h / 2),
          "mousedown", "1"}},
        {kMenuUp + 250 * kMs, {"xdotool", "mouseup", "1"}},
        {kMenuUp + 1000 * kMs, {"xdotool", "keydown", "2"}},
        {kMenuUp + 1250 * kMs, {"xdotool", "keyup", "2"}},
    };
    std::size_t next = 0;
    std::vector<std::uint8_t> settings;
    setSliceObserver([&](sim::Board& b) {
        // At most one step runs per slice, and a step is due at the first slice at or after its
        // time, since slices need not end on exactly that time.
        if (next >= steps.size() || b.now() < steps[next].at) return;
        // Step 2 is the press of key 2. The frame taken just before it still shows what the click
        // on key 1 opened, which the final frame no longer does.
        if (next == 2) settings = b.frame();
        std::string out;
        EXPECT_EQ(wb::run(steps[next].command, 5s, &out), 0) << out;
        // Give the X server a moment to queue the event for the window.
        std::this_thread::sleep_for(50ms);
        ++next;
    });
    std::FILE* uart = std::fopen("/dev/null", "w");
    ASSERT_EQ(sim::runFrontend(board, sim::Ui::Sdl, 0, kMenuUp + 2000 * kMs, uart), 0);
    std::fclose(uart);
    // Catches a run that ended before all the input had been sent.
    EXPECT_EQ(next, steps.size());
    EXPECT_EQ(title(board, settings, 15), " Configuracion ");
    EXPECT_EQ(title(board, board.frame(), 30), "  Ajustar diametro de la rueda");
}

// ---------------------------------------------------------------------------
// Terminal front end under tmux

class WorkbenchTerm : public WorkbenchBoard {
protected:
    void SetUp() override {
        if (!wb::haveTool("tmux")) GTEST_SKIP() << "tmux is not installed";
        WorkbenchBoard::SetUp();
    }
    // Killing the server also ends the pane, whose shell would otherwise sit in its closing sleep.
    void TearDown() override { tmux({"kill-server"}); }

    int tmux(std::vector<std::string> args, std::string* out = nullptr) {
        // A socket of its own keeps the test away from the developer's tmux sessions, and the
        // empty configuration file keeps personal settings from changing the pane.
        args.insert(args.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
        return wb::run(args, 10s, out);
    }
    std::string capture(bool colours) {
        std::string out;
        // -e keeps the colour sequences and -N the trailing spaces. Without -N, cells at the end
        // of a row that are drawn as coloured blanks would be missing from the picture.
        if (colours) tmux({"capture-pane", "-p", "-e", "-N", "-t", "wb"}, &out);
        else tmux({"capture-pane", "-p", "-t", "wb"}, &out);
        return out;
    }
    // Simulated seconds on the status line; -1 before it is drawn.
    double shownTime() {
        // Needs the status line's exact form: "t 3.00 s" gives 3.0, and a number without two
        // decimals is not matched.
        const std::string shown = textsearch::firstGroup(capture(false), R"(\bt (\d+\.\d\d) s\b)");
        return shown.empty() ? -1 : std::stod(shown);
    }
    // Waits for simulated time by polling the screen, for at least 30 seconds of real time (300 x
    // 100 ms). The -1 of an undrawn status line counts as not yet there.
    bool waitForTime(double seconds) {
        for (int i = 0; i < 300; ++i) {
            if (shownTime() >= seconds) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // The process id keeps test programs running at the same time on separate tmux servers.
    std::string socket_ = "tavu-wb-" + std::to_string(getpid());
};

// The picture in the pane back as grey levels, two per character cell.
std::vector<int> paneLevels(const std::string& capture, unsigned cols, unsigned halfRows) {
    std::map<int, int> levelOf;
    // Turns the palette around, from terminal colour to grey level. This relies on the 16 levels
    // having different colours; if two shared one, the higher level would win.
    for (unsigned l = 0; l < 16; ++l) levelOf[sim::frontend::termColour(l)] = static_cast<int>(l);
    // Cells the capture does not reach stay -1, which is no grey level and so counts as a
    // difference.
    std::vector<int> out(cols * halfRows, -1);
    std::istringstream lines(capture);
    std::string line;
    int fg = -1, bg = -1;  // tmux carries the colours on from line to line
    for (unsigned row = 0; row < halfRows / 2 && std::getline(lines, line); ++row) {
        unsigned col = 0;
        for (std::size_t i = 0; i < line.size() && col < cols;) {
            if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
                std::size_t end = line.find('m', i);
                if (end == std::string::npos) break;
                std::vector<int> p;
                std::stringstream ps(line.substr(i + 2, end - i - 2));
                std::string n;
                while (std::getline(ps, n, ';')) p.push_back(n.empty() ? 0 : std::stoi(n));
                if (p.empty()) p.push_back(0);
                // Walks the parameters of one colour sequence. "38;5;240;48;5;16" looks up colour
                // 240 for the foreground, skips to index 3 and looks up 16 for the background. An
                // empty parameter counts as 0, which resets both.
                for (std::size_t k = 0; k < p.size(); ++k) {
                    if (p[k] == 0) fg = bg = -1;
                    else if (p[k] == 39) fg = -1;
                    else if (p[k] == 49) bg = -1;
                    else if ((p[k] == 38 || p[k] == 48) && k + 2 < p.size() && p[k + 1] == 5) {
                        // A colour outside the palette becomes -1, so it shows up as a difference
                        // instead of passing for a near grey.
                        int level = levelOf.count(p[k + 2]) ? levelOf[p[k + 2]] : -1;
                        (p[k] == 38 ? fg : bg) = level;
                        k += 2;
                    }
                }
                i = end + 1;
                continue;
            }
            // The upper half block, three bytes in UTF-8, paints its top half in the foreground
            // and its bottom half in the background. Any other character is taken as one byte of
            // plain background, so picture rows may hold only half blocks and single-byte
            // characters.
            bool half = line.compare(i, 3, "\u2580") == 0;
            out[(2 * row) * cols + col] = half ? fg : bg;
            out[(2 * row + 1) * cols + col] = bg;
            i += half ? 3 : 1;
            ++col;
        }
    }
    return out;
}

// The reference for paneLevels: the board's picture at full resolution, widened to int so that it
// can be compared with -1.
std::vector<int> expectedLevels(const sim::Board& board) {
    std::vector<std::uint8_t> cells = sim::frontend::downscale(board, 1, 1);
    return {cells.begin(), cells.end()};
}

// A difference in length counts too, so an empty or cut-off picture cannot pass as equal.
unsigned differences(const std::vector<int>& a, const std::vector<int>& b) {
    unsigned n = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) n += a[i] != b[i];
    return n + static_cast<unsigned>(std::max(a.size(), b.size()) - std::min(a.size(), b.size()));
}

TEST_F(WorkbenchTerm, ShowsTheMenuAndStatusTakesAKeyAndQuitsCleanly) {
    // What the screens must look like, from the same image run here.
    board.runFor(3 * kSec);
    const std::vector<int> menu = expectedLevels(board);
    // The two durations add up to one simulated second, the same time the terminal run is given
    // after its key.
    wb::pressKey(board, 1, 150 * kMs, 850 * kMs);
    const std::vector<int> settings = expectedLevels(board);
    ASSERT_EQ(title(board, board.frame(), 15), " Configuracion ");

    // The shell around it reports how the simulator ended and whether the
    // terminal got its settings back.
    const std::string script =
        "before=$(stty -g); LC_ALL=C.UTF-8 '" + std::string(TAVU_SIM) +
        "' --ui term; s=$?; [ \"$(stty -g)\" = \"$before\" ] && t=restored || t=changed; "
        "echo \"exit $s terminal $t\"; sleep 60";
    // Room for the picture at full resolution, the status line and a pane.
    ASSERT_EQ(tmux({"new-session", "-d", "-s", "wb", "-x", "320", "-y", "130", "sh", "-c", script}), 0);
    ASSERT_TRUE(waitForTime(3.0)) << capture(false);
    std::string text = capture(false);
    EXPECT_NE(text.find("LED L"), std::string::npos) << text;
    EXPECT_NE(text.find("digit ["), std::string::npos) << text;
    EXPECT_NE(text.find(std::string(43, '*')), std::string::npos) << "UART banner in the pane:\n" << text;
    EXPECT_EQ(differences(paneLevels(capture(true), 320, 240), menu), 0u);

    tmux({"send-keys", "-t", "wb", "1"});
    // Read after the key is sent, so that time which passed before the key does not shorten the
    // second waited for.
    double sent = shownTime();
    ASSERT_TRUE(waitForTime(sent + 1.0));
    EXPECT_EQ(differences(paneLevels(capture(true), 320, 240), settings), 0u);

    tmux({"send-keys", "-t", "wb", "q"});
    std::string after;
    // "exit " is printed by the shell only once the simulator has ended, so finding it means that
    // the exit status and the terminal check are on the screen. Gives up after about 10 seconds.
    for (int i = 0; i < 100 && after.find("exit ") == std::string::npos; ++i) {
        std::this_thread::sleep_for(100ms);
        after = capture(false);
    }
    EXPECT_NE(after.find("exit 0 terminal restored"), std::string::npos) << after;
}

// ---------------------------------------------------------------------------
// GDB stub

class WorkbenchGdb : public WorkbenchBoard {
protected:
    // The stub serves on its own thread; the test only touches the board
    // after that thread has ended.
    void start(Time stopAt) {
        port = wb::freePort();
        ASSERT_GT(port, 0);
        // `port` must be set before the thread starts, as the thread reads it. `status` is atomic
        // because finish() polls it while the stub's thread may be writing it.
        stub = std::thread([this, stopAt] { status = sim::runGdbStub(board, port, stopAt); });
    }
    void finish() {
        // Makes a second call harmless: a test calls finish() itself to get the board back, and
        // TearDown calls it again for tests that stopped early or never started a stub.
        if (!stub.joinable()) return;
        // A stub still waiting for a debugger, or for its next packet, ends
        // when a connection comes and goes.
        for (int i = 0; i < 200 && !stubDone(); ++i) {
            // Created anew in each round, so that every round is a separate connection that closes
            // again at the end of the loop body.
            wb::RspClient poke;
            if (poke.connect(port, 100ms)) {}
            std::this_thread::sleep_for(10ms);
        }
        stub.join();
    }
    // -1 stands for still running and is replaced by the stub's return value.
    bool stubDone() const { return status != -1; }
    void TearDown() override { finish(); }

    int port = -1;
    std::atomic<int> status{-1};
    std::thread stub;
};

TEST_F(WorkbenchGdb, BreaksReadsStepsWritesAndDetaches) {
    if (!wb::haveTool("gdb-multiarch")) GTEST_SKIP() << "gdb-multiarch is not installed";
    start(20 * kSec);
    std::string out;
    // GDB runs the commands in order, so the breakpoint on menuPrincipal is number 1 and the one
    // on keypad_getchar, set after the first has been hit, number 2. Both are deleted before
    // detaching, so none is left in place when the test runs the board on by itself.
    int rc = wb::run({"gdb-multiarch", "-nx",
                      "-batch",        TAVU_ELF,
                      "-ex",           "set architecture arm",
                      "-ex",           "target remote 127.0.0.1:" + std::to_string(port),
                      "-ex",           "printf \"RESET_PC=%x\\n\", $pc",
                      "-ex",           "break menuPrincipal",
                      "-ex",           "continue",
                      "-ex",           "break keypad_getchar",
                      "-ex",           "continue",
                      "-ex",           "printf \"IDIOMA=%d\\n\", idioma",
                      "-ex",           "printf \"MODE=%x\\n\", $cpsr & 0x1f",
                      "-ex",           "printf \"PC_BEFORE=%x\\n\", $pc",
                      "-ex",           "stepi",
                      "-ex",           "printf \"PC_AFTER=%x\\n\", $pc",
                      "-ex",           "set var idioma = 2",
                      "-ex",           "delete",
                      "-ex",           "detach"},
                     60s, &out);
    // Joins the stub's thread first; from here on the test may use the board again.
    finish();
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(status, 0);

    // Finds the number GDB printed after `key=`. A value that is missing reads as "?", which makes
    // the comparison fail with something to see.
    auto value = [&](const std::string& key) {
        const std::string found = textsearch::firstGroup(out, key + "=([0-9a-f-]+)");
        return found.empty() ? std::string("?") : found;
    };
    const auto menuPrincipal = board.symbol("menuPrincipal");
    const auto getchar = board.symbol("keypad_getchar");
    ASSERT_TRUE(menuPrincipal && getchar);
    EXPECT_EQ(value("RESET_PC"), "0");
    EXPECT_NE(out.find("Breakpoint 1, "), std::string::npos) << out;
    EXPECT_NE(out.find("menuPrincipal"), std::string::npos) << out;
    EXPECT_NE(out.find("Breakpoint 2, "), std::string::npos) << out;
    EXPECT_EQ(value("IDIOMA"), "1") << out;
    EXPECT_EQ(value("MODE"), "13") << "supervisor mode\n" << out;
    const std::string before = value("PC_BEFORE"), after = value("PC_AFTER");
    // GDB usually places a function breakpoint behind the entry code, so the pc is checked to lie
    // inside keypad_getchar and not to equal its address.
    EXPECT_GE(std::stoul(before, nullptr, 16), getchar->addr);
    EXPECT_LT(std::stoul(before, nullptr, 16), getchar->addr + getchar->size);
    EXPECT_NE(after, before);

    // The write went into the firmware's memory: the next redraw of the
    // main menu (any key without a meaning) is in English.
    wb::pressKey(board, 0, 150 * kMs, 600 * kMs);
    EXPECT_EQ(title(board, board.frame(), 27), " Emulator bike speedometer ");
}

// /proc/net/tcp: whether something listens on `port` and on which address.
std::string listeningAddress(int port) {
    // The table writes ports as four hex digits: port 3333 becomes ":0D05", five characters and
    // the terminator.
    char want[8];
    std::snprintf(want, sizeof want, ":%04X", port);
    std::istringstream in(wb::readFile("/proc/net/tcp"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string slot, local, remote, state;
        f >> slot >> local >> remote >> state;
        // State 0A is a listening socket. The heading line drops out here too, because its fourth
        // word is not 0A.
        if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == want)
            return local.substr(0, local.size() - 5);
    }
    // Empty means that nobody listens yet, and the caller goes on polling.
    return {};
}

TEST_F(WorkbenchGdb, ListensOnLoopbackAndAnswersInterruptsAndBadRequests) {
    // The reset pc and the symbol are read before start(), because afterwards the board belongs to
    // the stub's thread.
    const std::uint32_t resetPc = board.reg(sim::PC);
    const auto menuPrincipal = board.symbol("menuPrincipal");
    ASSERT_TRUE(menuPrincipal);
    start(sim::kNever);  // a menu waiting for a key would reach any stop time in no time
    std::string where;
    for (int i = 0; i < 200 && where.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        where = listeningAddress(port);
    }
    EXPECT_EQ(where, "0100007F") << "the stub must listen on 127.0.0.1 only";

    wb::RspClient gdb;
    ASSERT_TRUE(gdb.connect(port, 5s));
    EXPECT_NE(gdb.ask("qSupported:multiprocess+;swbreak+").value_or("").find("PacketSize="),
              std::string::npos);
    // T05 reports a stop with signal 5, a trap. The interrupt further down gives T02, signal 2.
    EXPECT_EQ(gdb.ask("?").value_or("").substr(0, 3), "T05");
    // The target has not moved while nobody told it to go.
    std::string regs = gdb.ask("g").value_or("");
    // r0 to r15 and cpsr, eight hex digits each, 136 characters in all. Register n starts at
    // character 8 * n, so the pc is at 120 and cpsr at 128.
    ASSERT_EQ(regs.size(), 17u * 8);
    char pc[9];
    // Registers travel in the target's byte order, lowest byte first: 0x0c001234 is sent as
    // "3412000c".
    std::snprintf(pc, sizeof pc, "%02x%02x%02x%02x", resetPc & 0xFF, (resetPc >> 8) & 0xFF,
                  (resetPc >> 16) & 0xFF, resetPc >> 24);
    EXPECT_EQ(regs.substr(15 * 8, 8), pc);
    // GDB numbers cpsr 25 on ARM, hex 19, although it is the 17th value in the reply to `g`.
    EXPECT_EQ(gdb.ask("p19"), regs.substr(16 * 8, 8)) << "cpsr by its number and in g agree";

    // Memory, and a chip register through the bus (INTMSK resets to all masked).
    EXPECT_EQ(gdb.ask("M0c700000,4:efbeadde"), "OK");
    EXPECT_EQ(gdb.ask("m0c700000,4"), "efbeadde");
    // Little-endian again: the register holds 0x07ffffff.
    EXPECT_EQ(gdb.ask("m01e0000c,4"), "ffffff07");
    EXPECT_EQ(gdb.ask("m20000000,4").value_or("").substr(0, 1), "E") << "nothing is mapped there";
    // The register number is valid but the value is not hex, so the stub has to answer with an
    // error.
    EXPECT_EQ(gdb.ask("Pf=zz").value_or("").substr(0, 1), "E");

    char z[40];
    std::snprintf(z, sizeof z, "Z0,%x,4", menuPrincipal->addr);
    EXPECT_EQ(gdb.ask(z), "OK");
    EXPECT_EQ(gdb.ask("c", 20s).value_or("").substr(0, 3), "T05");
    std::snprintf(pc, sizeof pc, "%02x%02x%02x%02x", menuPrincipal->addr & 0xFF,
                  (menuPrincipal->addr >> 8) & 0xFF, (menuPrincipal->addr >> 16) & 0xFF,
                  menuPrincipal->addr >> 24);
    EXPECT_EQ(gdb.ask("pf"), pc);
    // The same request with a small z takes the breakpoint out, so the target can run on without
    // hitting it again.
    z[0] = 'z';
    EXPECT_EQ(gdb.ask(z), "OK");

    // Ctrl-C stops a running target.
    gdb.send("vCont;c");
    // Silence is the expected result: with no breakpoint and no stop time the target keeps
    // running, so the later stop must come from the interrupt.
    EXPECT_EQ(gdb.receive(300ms), std::nullopt) << "the target stopped by itself";
    gdb.sendInterrupt();
    EXPECT_EQ(gdb.receive(5s).value_or("").substr(0, 3), "T02");
    gdb.send("k");
    finish();
    EXPECT_EQ(status, 0);
}

// ---------------------------------------------------------------------------
// VCD

class WorkbenchVcd : public WorkbenchBoard {};

TEST_F(WorkbenchVcd, OfARideLoadsInGtkwaveAndShowsOneLedToggleARevolution) {
    if (!wb::haveTool("vcd2fst") || !wb::haveTool("fst2vcd"))
        GTEST_SKIP() << "GTKWave's tools are not installed";
    const std::string vcdPath = wb::tempPath("wb-ride") + ".vcd", fstPath = wb::tempPath("wb-ride") + ".fst";
    Time rideStart = 0;
    {
        // The writer lives only in this block. Its end finishes the file before the converter and
        // the parser read it.
        sim::VcdWriter vcd(board, vcdPath);
        ASSERT_TRUE(vcd.ok());
        board.runFor(kMenuUp);
        // Settings, wheel size, 26 inch, confirm, back, ride.
        for (int key : {1, 2, 3, 0xA, 0xF}) wb::pressKey(board, key);
        // Nothing more is run after this key, so rideStart is taken right at the start of the
        // ride.
        wb::pressKey(board, 2, 150 * kMs, 0);
        rideStart = board.now();
        board.runFor(4 * kSec);
        vcd.signal("not.declared", 1, 1);  // ignored: VCD declares everything up front
    }
    std::string out;
    // Converting to FST and back puts the file through GTKWave's own reader, and the checks below
    // then run on both texts.
    ASSERT_EQ(wb::run({"vcd2fst", vcdPath, fstPath}, 30s, &out), 0) << out;
    std::string roundTrip;
    ASSERT_EQ(wb::run({"fst2vcd", fstPath}, 30s, &roundTrip), 0);

    for (const auto& [what, text] :
         {std::pair{"written", wb::readFile(vcdPath)}, std::pair{"via FST", roundTrip}}) {
        SCOPED_TRACE(what);
        wb::VcdDump dump = wb::parseVcd(text);
        ASSERT_TRUE(dump.ok) << dump.error;
        for (const char* name : {"led.left", "led.right", "segs", "pg1", "pb.left", "pb.right", "timer4.tick",
                                 "int.TIMER4", "int.TICK", "int.EINT1", "int.EINT4567"})
            EXPECT_EQ(dump.vars.count(name), 1u) << name;
        // Seven signals of the board and 26 named int.*. The undeclared signal sent above would
        // make it one more.
        EXPECT_EQ(dump.vars.size(), 7u + 26u);
        EXPECT_FALSE(edges(dump, "pg1", 0, "0").empty()) << "the key presses";

        // Skip the ride's first moments: its first pass takes a revolution at once.
        const Time from = rideStart + 100 * kMs;
        // Without a value edges() gives changes in both directions, so each LED toggle counts
        // once. For the tick only the rises are taken, one per revolution.
        const std::vector<Time> toggles = wb::edges(dump, "led.left", from);
        const std::vector<Time> ticks = wb::edges(dump, "timer4.tick", from, "1");
        // About 3.9 s of ride at 0.72 s a revolution gives five toggles or more, so four leaves
        // some room.
        ASSERT_GE(toggles.size(), 4u);
        // The two lists may differ by one where the recording starts or ends between a tick and
        // the toggle that belongs to it.
        EXPECT_LE(std::max(toggles.size(), ticks.size()) - std::min(toggles.size(), ticks.size()), 1u);
        for (std::size_t i = 1; i < toggles.size(); ++i)
            EXPECT_NEAR(static_cast<double>(toggles[i] - toggles[i - 1]) / kSec, 0.72, 0.02)
                << "toggle " << i;
        // Each revolution's pulse is drawn with a width.
        const std::vector<Time> falls = wb::edges(dump, "timer4.tick", from, "0");
        ASSERT_FALSE(falls.empty());
        EXPECT_GT(falls.front(), ticks.front());
    }
    std::remove(vcdPath.c_str());
    std::remove(fstPath.c_str());
}

}  // namespace
