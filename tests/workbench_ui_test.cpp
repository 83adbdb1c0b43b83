// The front ends as their users meet them: the terminal's text view at
// 80 x 24 under tmux, the window under a private X server driven by xdotool.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef TAVU_HAVE_SDL
#include <SDL.h>
#endif

#include "board/board.h"
#include "board/holds.h"
#include "frontends/frontend.h"
#include "frontends/frontend_term_view.h"
#include "outputs/lcdtext.h"
#include "outputs/png.h"
#include "support/test_board.h"
#include "support/workbench_support.h"

namespace {

using namespace std::chrono_literals;
using sim::kMs;
using sim::kSec;
using sim::Time;

bool has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

// Characters (not bytes) of the widest line.
std::size_t widest(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    std::size_t most = 0;
    while (std::getline(lines, line)) {
        std::size_t n = 0;
        for (unsigned char c : line) n += (c & 0xC0) != 0x80;
        most = std::max(most, n);
    }
    return most;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Environment variables set for one test and put back after it.
class ScopedEnv {
public:
    void set(const char* name, const std::string& value) {
        save(name);
        setenv(name, value.c_str(), 1);
    }
    void unset(const char* name) {
        save(name);
        unsetenv(name);
    }
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) setenv(it->first, it->second->c_str(), 1);
            else unsetenv(it->first);
        }
    }

private:
    void save(const char* name) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    }
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// What the title line of a screen says, read with the image's own font.
std::string title(const sim::Board& board, unsigned cells) {
    sim::Font font;
    if (!sim::readFont(board, font)) return "(no font)";
    return sim::lcdText(board.frame(), font, 36, 30, cells);
}

constexpr Time kMenuUp = 2500 * kMs;  // start-up done, main menu waiting for a key

// ---------------------------------------------------------------------------
// Window

class WorkbenchUiSdl : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!wb::haveTool("Xvfb")) return;
        xvfb_ = new wb::Xvfb;
        if (!xvfb_->start("2048x1280x24")) {  // room for the window at twice its size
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
        if (!wb::haveTool("Xvfb") || !wb::haveTool("xdotool"))
            GTEST_SKIP() << "Xvfb or xdotool is not installed";
        ASSERT_NE(xvfb_, nullptr) << "Xvfb did not start";
        env.set("DISPLAY", xvfb_->display());
        env.unset("WAYLAND_DISPLAY");
        env.unset("SDL_VIDEODRIVER");
        env.unset("GDK_SCALE");  // the window at its own size unless a test asks
        env.unset(sim::frontend::kScreenshotEnv);
        ASSERT_TRUE(board.load(TAVU_ELF)) << board.error();
    }
    void TearDown() override {
        sim::frontend::setSliceObserver({});
    }

    // Runs the window flat out until `until`, running each command once
    // simulated time has passed its step's time.
    struct Step {
        Time at;
        std::vector<std::string> command;
    };
    // `atSecond` sees the board when the second step is due.
    void runWith(const std::vector<Step>& steps, Time until,
                 std::function<void(const sim::Board&)> atSecond = {}) {
        std::size_t next = 0;
        sim::frontend::setSliceObserver([&](sim::Board& b) {
            if (next >= steps.size() || b.now() < steps[next].at) return;
            if (next == 1 && atSecond) atSecond(b);
            std::string out;
            EXPECT_EQ(wb::run(steps[next].command, 5s, &out), 0) << out;
            // Give the X server a moment to queue the events for the window.
            std::this_thread::sleep_for(50ms);
            ++next;
        });
        std::FILE* uart = std::fopen("/dev/null", "w");
        ASSERT_EQ(sim::runFrontend(board, sim::Ui::Sdl, 0, until, uart), 0);
        std::fclose(uart);
        EXPECT_EQ(next, steps.size()) << "steps left undone";
    }
    static std::vector<std::string> focused(std::vector<std::string> then) {
        std::vector<std::string> c = {"xdotool",     "search", "--name", "Tavu S3CEV40",
                                      "windowfocus", "--sync", "%1"};
        c.insert(c.end(), then.begin(), then.end());
        return c;
    }

    static wb::Xvfb* xvfb_;
    ScopedEnv env;
    sim::Board board{testBoardOptions()};
};
wb::Xvfb* WorkbenchUiSdl::xvfb_ = nullptr;

// A 10 ms click comes in as one burst of events between two slices: without
// a shortest hold the key would be up again before the firmware looked.
TEST_F(WorkbenchUiSdl, ATenMillisecondClickIsOneKey) {
    const sim::frontend::Rect key1 = sim::frontend::keyRect(1);
    runWith({{kMenuUp, focused({"mousemove", "--window", "%1", std::to_string(key1.x + key1.w / 2),
                                std::to_string(key1.y + key1.h / 2), "mousedown", "1", "sleep", "0.01",
                                "mouseup", "1"})}},
            kMenuUp + 1500 * kMs);
    // Once: key 1 again would have opened the clock setting.
    EXPECT_EQ(title(board, 15), " Configuracion ");
}

// The one minimum-hold rule every front end keeps: however a key is held
// (a click, a tap the terminal repeats, the mouse and the keyboard at once),
// the board sees it go up when the last holder lets go and no sooner than
// kShortestHold after the last press.
TEST(WorkbenchHolds, AKeyIsUpWhenTheLastHolderLetsGoAndNoSoonerThanTheShortestHold) {
    enum Act { Press, Release, Tap };
    struct Step {
        int ms;
        Act act;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int upAtMs;  // when the board first sees the key up
    };
    const Case cases[] = {
        {"a 10 ms click", {{0, Press}, {10, Release}}, 150},
        {"a long press", {{0, Press}, {300, Release}}, 300},
        {"one typed key", {{0, Tap}}, 150},
        {"auto-repeat extends the hold", {{0, Tap}, {100, Tap}, {200, Tap}}, 350},
        {"mouse and keyboard: the last one decides",
         {{0, Press}, {50, Press}, {60, Release}, {400, Release}},
         400},
        {"pressed again while still held for the last press",
         {{0, Press}, {10, Release}, {100, Press}, {120, Release}},
         250},
    };
    ASSERT_EQ(sim::kShortestHold, 150 * kMs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Board board{testBoardOptions()};
        ASSERT_TRUE(board.load(TAVU_ELF)) << board.error();
        sim::InputHolds holds(board);
        std::size_t next = 0;
        int upAt = -1;
        for (int ms = 0; ms <= 600 && upAt < 0; ++ms) {
            for (; next < c.steps.size() && c.steps[next].ms == ms; ++next) {
                if (c.steps[next].act == Press) holds.press(7);
                else if (c.steps[next].act == Release) holds.release(7);
                else holds.tap(7);
            }
            holds.releaseDue();
            if (!board.keyHeld(7)) upAt = ms;
            board.runFor(kMs);
        }
        EXPECT_EQ(upAt, c.upAtMs);
    }
}

// Twice the size and a bit more: the picture scales by whole pixels,
// centred, and a click lands on the key drawn under it. The click is 2
// pixels inside key 1's left edge; stretched to fill the width instead
// (a factor of 2.17), the same spot would be on key 0.
TEST_F(WorkbenchUiSdl, AResizedWindowScalesByWholePixelsAndTakesClicksWhereTheKeysAre) {
    const sim::frontend::Rect key1 = sim::frontend::keyRect(1);
    const int w = 934, h = 512, extraX = 160, extraY = 200;  // kWindowW x kWindowH
    runWith(
        {{kMenuUp - 500 * kMs, focused({"windowmove", "--sync", "%1", "0", "0", "windowsize", "--sync", "%1",
                                        std::to_string(2 * w + extraX), std::to_string(2 * h + extraY)})},
         {kMenuUp, focused({"mousemove", "--window", "%1", std::to_string(extraX / 2 + 2 * (key1.x + 2) + 1),
                            std::to_string(extraY / 2 + 2 * (key1.y + key1.h / 2) + 1), "click", "1"})}},
        kMenuUp + 1500 * kMs);
    EXPECT_EQ(title(board, 15), " Configuracion ");
}

// A desktop that scales its windows by two (and reports no density, as an
// X server without screen sizes does) gets the window at twice the size, as
// far as it fits the screen.
// Smaller than the panel, the window shows all of it scaled down (not the
// LCD alone, the keypad cropped away) and a click on key 1 as drawn there
// is key 1.
TEST_F(WorkbenchUiSdl, ASmallWindowScalesThePanelDownAndTakesClicksOnItsKeys) {
    const sim::frontend::Rect key1 = sim::frontend::keyRect(1);
    const int w = 934, h = 512;  // kWindowW x kWindowH
    const int sw = w * 3 / 5, sh = h * 3 / 5;
    const double scale = std::min(static_cast<double>(sw) / w, static_cast<double>(sh) / h);
    runWith(
        {{kMenuUp - 500 * kMs, focused({"windowmove", "--sync", "%1", "0", "0", "windowsize", "--sync", "%1",
                                        std::to_string(sw), std::to_string(sh)})},
         {kMenuUp, focused({"mousemove", "--window", "%1",
                            std::to_string(static_cast<int>((key1.x + key1.w / 2) * scale)),
                            std::to_string(static_cast<int>((key1.y + key1.h / 2) * scale)), "click", "1"})}},
        kMenuUp + 1500 * kMs);
    EXPECT_EQ(title(board, 15), " Configuracion ");
}

TEST_F(WorkbenchUiSdl, OpensScaledOnAHighDensityDesktopAsFarAsItFits) {
    // The screen is 2048 x 1280: three times the window would not fit.
    for (const auto& [gdkScale, want] :
         {std::pair{"1", "934x512"}, std::pair{"2", "1868x1024"}, std::pair{"3", "1868x1024"}}) {
        SCOPED_TRACE(std::string("GDK_SCALE=") + gdkScale);
        env.set("GDK_SCALE", gdkScale);
        const Time start = board.now();
        std::string geometry;
        sim::frontend::setSliceObserver([&](sim::Board& b) {
            if (geometry.empty() && b.now() >= start + 100 * kMs)
                wb::run({"xdotool", "search", "--sync", "--name", "Tavu S3CEV40", "getwindowgeometry", "%1"},
                        5s, &geometry);
        });
        std::FILE* uart = std::fopen("/dev/null", "w");
        ASSERT_EQ(sim::runFrontend(board, sim::Ui::Sdl, 0, start + 200 * kMs, uart), 0);
        std::fclose(uart);
        EXPECT_TRUE(has(geometry, std::string("Geometry: ") + want)) << geometry;
    }
}

// Ctrl+R powers the board on again: the settings screen goes, the start-up
// comes again and ends in the main menu.
TEST_F(WorkbenchUiSdl, CtrlRResetsTheBoard) {
    std::vector<std::uint8_t> settings;
    runWith({{kMenuUp, focused({"key", "1"})},
             {kMenuUp + 800 * kMs, {"true"}},
             {kMenuUp + 900 * kMs, focused({"key", "ctrl+r"})}},
            kMenuUp + 1500 * kMs, [&](const sim::Board& b) { settings = b.frame(); });
    sim::Font font;
    ASSERT_TRUE(sim::readFont(board, font));
    EXPECT_EQ(sim::lcdText(settings, font, 36, 30, 15), " Configuracion ") << "before the reset";
    EXPECT_EQ(title(board, 31), " Emulador del par rueda+sensor ");
}

// Space stops simulated time, which the title shows, and starts it again.
TEST_F(WorkbenchUiSdl, SpacePausesAndResumesAndTheTitleSaysSo) {
    std::string first, second;
    std::thread watcher([&] {
        auto name = [] {
            std::string out;
            wb::run({"xdotool", "search", "--name", "Tavu S3CEV40", "getwindowname", "%1"}, 5s, &out);
            return out;
        };
        for (int i = 0; i < 100 && !has(first, "paused"); ++i) {
            std::this_thread::sleep_for(100ms);
            first = name();
        }
        std::this_thread::sleep_for(500ms);
        second = name();
        // Resumes even when it never paused, so that the run cannot hang.
        wb::run(focused({"key", "space"}), 5s);
    });
    runWith({{kMenuUp, focused({"key", "space"})}}, kMenuUp + 500 * kMs);
    watcher.join();
    EXPECT_TRUE(has(first, "paused")) << first;
    EXPECT_EQ(second, first) << "simulated time stood still";
    EXPECT_GE(board.now(), kMenuUp + 500 * kMs);
}

TEST_F(WorkbenchUiSdl, TheScreenshotKeyWritesTheLcdAsPng) {
    const std::filesystem::path dir = wb::tempPath("wb-shots");
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    const std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    runWith({{kMenuUp, focused({"key", "s"})}, {kMenuUp + 200 * kMs, focused({"key", "s"})}},
            kMenuUp + 600 * kMs);
    std::filesystem::current_path(was);
    // The menu stands still: both pictures are of the screen as it is now,
    // and "s" is no keypad key, so the firmware saw nothing.
    const std::vector<std::uint8_t> want = sim::lcdPng(board.frame());
    for (const char* name : {"tavu-1.png", "tavu-2.png"}) {
        const std::string got = wb::readFile((dir / name).string());
        EXPECT_EQ(got, std::string(want.begin(), want.end())) << name;
    }
    EXPECT_EQ(title(board, 31), " Emulador del par rueda+sensor ");
    std::filesystem::remove_all(dir);
}

// Where there is a display the window opens, whatever standard output is
// (a pipe, a file): an IDE or a launcher gets the board, not a silent run.
TEST_F(WorkbenchUiSdl, OpensTheWindowWithADisplayWhenStandardOutputIsNoTerminal) {
    const std::string out = wb::tempPath("wb-choice");
    const pid_t pid = wb::spawn({TAVU_SIM}, out);
    ASSERT_GT(pid, 0);
    // UART0 comes out on standard output, as without a window; Escape once
    // the banner is through. The renderer may make the window over again
    // once it is up: Escape goes to whichever window has the name, until the
    // run ends.
    for (auto end = std::chrono::steady_clock::now() + 20s;
         !has(wb::readFile(out), "Tavu Firmware 0.01") && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(20ms);
    std::string found;
    int searched = -1, status = -1;
    for (int attempt = 0; attempt < 20 && status < 0; ++attempt) {
        searched = wb::run({"xdotool", "search", "--sync", "--name", "Tavu S3CEV40", "windowfocus", "--sync",
                            "%1", "key", "Escape"},
                           20s, &found);
        for (int i = 0; i < 50 && status < 0; ++i) {
            int wstatus = 0;
            if (waitpid(pid, &wstatus, WNOHANG) == pid)
                status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128;
            else std::this_thread::sleep_for(20ms);
        }
    }
    if (status < 0) status = wb::reap(pid, 1s);
    const std::string said = wb::readFile(out);
    std::filesystem::remove(out);
    // Only the window takes Escape, and xdotool may fail afterwards sending
    // the key's release to a window that has closed on its press.
    EXPECT_EQ(status, 0) << said << "\nxdotool: " << searched << " " << found;
    EXPECT_FALSE(has(said, "headless")) << said;
    EXPECT_TRUE(has(said, "Tavu Firmware 0.01")) << said;
}

// F5 saves the board in the working directory and Shift+F5 takes it back
// there: the clock setting that key 1 opened after the save is gone again.
TEST_F(WorkbenchUiSdl, F5SavesTheBoardAndShiftF5GoesBackToIt) {
    const std::filesystem::path dir = wb::tempPath("wb-snap");
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    const std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    std::vector<std::uint8_t> settings;
    runWith({{kMenuUp, focused({"key", "1"})},
             {kMenuUp + 800 * kMs, focused({"key", "F5"})},
             {kMenuUp + 900 * kMs, focused({"key", "1"})},
             {kMenuUp + 1700 * kMs, focused({"key", "shift+F5"})}},
            kMenuUp + 2200 * kMs, [&](const sim::Board& b) { settings = b.frame(); });
    std::filesystem::current_path(was);
    EXPECT_TRUE(std::filesystem::exists(dir / "tavu.snap"));
    EXPECT_EQ(title(board, 15), " Configuracion ");
    EXPECT_TRUE(board.frame() == settings) << "the screen of the save";
    std::filesystem::remove_all(dir);
}

// Two windows on one display: the second is told apart by its title and
// F5 there saves its own snapshot, saying so on standard error, beside the
// first's in the same working directory.
TEST_F(WorkbenchUiSdl, TwoWindowsHaveTitlesAndQuickSnapshotsOfTheirOwn) {
    const std::filesystem::path dir = wb::tempPath("wb-two");
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    const std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    const std::string firstOut = (dir / "first.out").string(), secondOut = (dir / "second.out").string();
    const pid_t first = wb::spawn({TAVU_SIM, "--ui", "sdl", "--speed", "0.25"}, firstOut);
    std::string out;
    const int firstUp = wb::run({"xdotool", "search", "--sync", "--name", "^Tavu S3CEV40 - "}, 20s, &out);
    const pid_t second = wb::spawn({TAVU_SIM, "--ui", "sdl", "--speed", "0.25"}, secondOut);
    const int secondUp =
        wb::run({"xdotool", "search", "--sync", "--name", "^Tavu S3CEV40 \\(2\\) - "}, 20s, &out);
    std::string saved;
    if (secondUp == 0) {
        wb::run({"xdotool", "search", "--name", "^Tavu S3CEV40 \\(2\\) - ", "windowfocus", "--sync", "%1",
                 "key", "F5"},
                5s, &out);
        for (int i = 0; i < 100 && !has(saved, "saved"); ++i) {
            std::this_thread::sleep_for(50ms);
            saved = wb::readFile(secondOut);
        }
    }
    // Escape until each has gone: the renderer may make its window over
    // again once it is up.
    auto close = [&](const char* title, pid_t pid) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            wb::run({"xdotool", "search", "--name", title, "windowfocus", "--sync", "%1", "key", "Escape"},
                    5s, &out);
            for (int i = 0; i < 50; ++i) {
                int wstatus = 0;
                if (waitpid(pid, &wstatus, WNOHANG) == pid)
                    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128;
                std::this_thread::sleep_for(20ms);
            }
        }
        return wb::reap(pid, 1s);
    };
    EXPECT_EQ(close("^Tavu S3CEV40 \\(2\\) - ", second), 0);
    EXPECT_EQ(close("^Tavu S3CEV40 - ", first), 0);
    std::filesystem::current_path(was);
    EXPECT_EQ(firstUp, 0) << wb::readFile(firstOut);
    EXPECT_EQ(secondUp, 0) << wb::readFile(secondOut);
    EXPECT_TRUE(has(saved, "s3cev40-sim: board saved to tavu-2.snap\n")) << saved;
    EXPECT_TRUE(std::filesystem::exists(dir / "tavu-2.snap"));
    EXPECT_FALSE(std::filesystem::exists(dir / "tavu.snap"));
    std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------
// Terminal front end

TEST(WorkbenchUiTerm, TextViewAt80x24ShowsTheMenuTakesAKeyAndKeepsTheUart) {
    if (!wb::haveTool("tmux")) GTEST_SKIP() << "tmux is not installed";
    wb::Tmux tmux;
    ASSERT_TRUE(tmux.start(80, 24, "'" + std::string(TAVU_SIM) + "' --ui term; echo \"exit $?\"; sleep 60"));
    const std::vector<std::string> menu = {"Emulador del par rueda+sensor", "1) Configuracion",
                                           "2) Comenzar emulacion", "F) Salir"};
    auto showsAll = [](const std::vector<std::string>& texts) {
        return [texts](const std::string& s) {
            for (const std::string& t : texts)
                if (!has(s, t)) return false;
            return true;
        };
    };
    ASSERT_TRUE(tmux.waitFor(showsAll(menu))) << tmux.screen();
    std::string screen = tmux.screen();
    EXPECT_LE(widest(screen), 80u) << screen;
    EXPECT_EQ(count(screen, "LED L"), 1u) << "one status line\n" << screen;
    EXPECT_TRUE(has(screen, "q quit")) << "the key help\n" << screen;
    EXPECT_TRUE(has(screen, "digit [")) << screen;
    EXPECT_TRUE(has(screen, " s  x1")) << "simulated time and speed\n" << screen;

    tmux.keys("1");
    ASSERT_TRUE(tmux.waitFor(showsAll({"Configuracion", "1) Ajustar hora", "4) Idiomas", "F) Volver"})))
        << tmux.screen();
    EXPECT_FALSE(has(tmux.screen(), "Emulador del par")) << tmux.screen();

    // The picture does not fit at full resolution: the text stays, and
    // the status line says why.
    tmux.keys("v");
    ASSERT_TRUE(tmux.waitFor([](const std::string& s) {
        return has(s, "the picture needs 320x122 characters");
    })) << tmux.screen();
    EXPECT_TRUE(has(tmux.screen(), "1) Ajustar hora")) << tmux.screen();
    EXPECT_TRUE(has(tmux.screen(), "v graphic view")) << tmux.screen();

    tmux.keys("q");
    ASSERT_TRUE(tmux.waitFor([](const std::string& s) { return has(s, "exit "); })) << tmux.screen();
    screen = tmux.screen();
    EXPECT_TRUE(has(screen, "exit 0")) << screen;
    EXPECT_TRUE(has(screen, "Tavu Firmware 0.01")) << "the banner stays on the normal screen\n" << screen;
    EXPECT_FALSE(has(screen, "Ajustar hora")) << "the alternate screen is gone\n" << screen;
}

// The picture only at full resolution: at 200 x 70 (half the LCD's
// resolution would fit) the text view, from 320 x 122 the picture in half
// blocks, a character a pixel; both with the one status line, and `v`
// going between them.
TEST(WorkbenchUiTerm, ThePictureOnlyWhereItFitsAtFullResolutionWithTheSameStatusLine) {
    if (!wb::haveTool("tmux")) GTEST_SKIP() << "tmux is not installed";
    const std::string sim = "LC_ALL=C.UTF-8 '" + std::string(TAVU_SIM) + "' --ui term";
    {
        wb::Tmux tmux;
        ASSERT_TRUE(tmux.start(200, 70, sim));
        ASSERT_TRUE(tmux.waitFor([](const std::string& s) {
            return has(s, "Emulador del par rueda+sensor");
        })) << tmux.screen();
        EXPECT_TRUE(has(tmux.screen(), "v graphic view")) << tmux.screen();
        tmux.keys("q");
    }
    wb::Tmux tmux;
    ASSERT_TRUE(tmux.start(320, 122, sim));
    auto statusLine = [](const std::string& screen) {
        std::istringstream lines(screen);
        for (std::string line; std::getline(lines, line);)
            if (has(line, " LED L ")) return line.substr(0, line.find(" t "));
        return std::string();
    };
    ASSERT_TRUE(tmux.waitFor([](const std::string& s) { return has(s, "v text view") && has(s, "\u2580"); }))
        << tmux.screen();
    std::string screen = tmux.screen();
    EXPECT_FALSE(has(screen, "Emulador del par")) << "a picture, not text";
    EXPECT_EQ(count(screen, " LED L "), 1u) << screen;
    const std::string graphic = statusLine(screen);
    tmux.keys("v");
    ASSERT_TRUE(tmux.waitFor([](const std::string& s) { return has(s, "Emulador del par rueda+sensor"); }))
        << tmux.screen();
    screen = tmux.screen();
    EXPECT_TRUE(has(screen, "v graphic view")) << screen;
    EXPECT_EQ(statusLine(screen), graphic);
    EXPECT_TRUE(has(graphic, "digit [")) << graphic;
    tmux.keys("q");
}

// A terminal whose character set is not UTF-8 gets plain ASCII: the
// frame, the ink and the help in characters it can show.
TEST(WorkbenchUiTerm, ANonUtf8TerminalGetsPlainAscii) {
    if (!wb::haveTool("tmux")) GTEST_SKIP() << "tmux is not installed";
    wb::Tmux tmux;
    ASSERT_TRUE(tmux.start(80, 24, "LC_ALL=C '" + std::string(TAVU_SIM) + "' --ui term; sleep 60"));
    ASSERT_TRUE(tmux.waitFor([](const std::string& s) { return has(s, "2) Comenzar emulacion"); }))
        << tmux.screen();
    const std::string screen = tmux.screen();
    EXPECT_TRUE(std::all_of(screen.begin(), screen.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80;
    })) << screen;
    EXPECT_TRUE(has(screen, "+-----")) << "the frame\n" << screen;
    EXPECT_TRUE(has(screen, ", . < > buttons  v graphic view  space pause  Tab UART0  q quit")) << screen;
    EXPECT_TRUE(has(screen, "LED L o R o")) << screen;
    tmux.keys("v");
    ASSERT_TRUE(tmux.waitFor([](const std::string& s) {
        return has(s, "the picture needs a UTF-8 terminal");
    })) << tmux.screen();
    tmux.keys("q");
}

// A script given with a front end sets the board up first, flat out (a
// 26-inch wheel, the ride started), and the terminal takes over from
// there: the ride screen at once, the keys the user's.
TEST(WorkbenchUiTerm, AScriptSetsUpTheRideAndTheTerminalTakesOver) {
    if (!wb::haveTool("tmux")) GTEST_SKIP() << "tmux is not installed";
    const std::string setup = wb::tempPath("wb-setup") + ".txt";
    {
        std::ofstream(setup)
            << "wait 2s\nkey 1\nwait 200ms\nkey 2\nwait 200ms\nkey 3\nwait 200ms\nkey A\n"
               "wait 200ms\nkey F\nwait 200ms\nkey 2\nwait 1s\nexpect lcd 10 10 \"Vel Act: \"\n";
    }
    wb::Tmux tmux;
    ASSERT_TRUE(tmux.start(
        80, 24,
        "'" + std::string(TAVU_SIM) + "' --ui term --script '" + setup + "'; echo \"exit $?\"; sleep 60"));
    ASSERT_TRUE(tmux.waitFor([](const std::string& s) { return has(s, "Vel Act:") && has(s, "x1"); }))
        << tmux.screen();
    // Any key ends the ride, back at the main menu.
    tmux.keys("5");
    ASSERT_TRUE(tmux.waitFor([](const std::string& s) { return has(s, "2) Comenzar emulacion"); }))
        << tmux.screen();
    tmux.keys("q");
    ASSERT_TRUE(tmux.waitFor([](const std::string& s) { return has(s, "exit "); })) << tmux.screen();
    EXPECT_TRUE(has(tmux.screen(), "exit 0")) << tmux.screen();
    // A setup that fails ends the run there, before the front end.
    { std::ofstream(setup) << "wait 1s\nexpect uart \"never sent\"\n"; }
    wb::Tmux failing;
    ASSERT_TRUE(failing.start(
        80, 24,
        "'" + std::string(TAVU_SIM) + "' --ui term --script '" + setup + "'; echo \"exit $?\"; sleep 60"));
    ASSERT_TRUE(failing.waitFor([](const std::string& s) { return has(s, "exit "); })) << failing.screen();
    EXPECT_TRUE(has(failing.screen(), "exit 1")) << failing.screen();
    EXPECT_TRUE(has(failing.screen(), "never sent")) << failing.screen();
    std::remove(setup.c_str());
}

TEST(WorkbenchUiTerm, TabSwitchesTypingBetweenTheKeypadAndUart0) {
    if (!wb::haveTool("tmux")) GTEST_SKIP() << "tmux is not installed";
    const std::string vcdPath = wb::tempPath("wb-console") + ".vcd";
    wb::Tmux tmux;
    ASSERT_TRUE(tmux.start(
        80, 24,
        "'" + std::string(TAVU_SIM) + "' --ui term --vcd '" + vcdPath + "'; echo \"exit $?\"; sleep 60"));
    ASSERT_TRUE(tmux.waitFor([](const std::string& s) { return has(s, "2) Comenzar emulacion"); }))
        << tmux.screen();
    tmux.keys("Tab");
    ASSERT_TRUE(tmux.waitFor([](const std::string& s) { return has(s, "typing to UART0"); }))
        << tmux.screen();
    EXPECT_LE(widest(tmux.screen()), 80u) << tmux.screen();
    // Four bytes reach the receive FIFO's trigger level; none is a key press.
    tmux.keys("1q v");
    tmux.keys("Enter");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(has(tmux.screen(), "2) Comenzar emulacion")) << "no key reached the keypad\n"
                                                             << tmux.screen();
    EXPECT_TRUE(has(tmux.screen(), "typing to UART0")) << "q, v and space were typed, not obeyed\n"
                                                       << tmux.screen();
    tmux.keys("Tab");
    ASSERT_TRUE(tmux.waitFor([](const std::string& s) { return has(s, "Tab UART0  q quit"); }))
        << tmux.screen();
    tmux.keys("1");
    ASSERT_TRUE(tmux.waitFor([](const std::string& s) { return has(s, "1) Ajustar hora"); }))
        << tmux.screen();
    tmux.keys("q");
    ASSERT_TRUE(tmux.waitFor([](const std::string& s) { return has(s, "exit "); })) << tmux.screen();
    EXPECT_TRUE(has(tmux.screen(), "exit 0")) << tmux.screen();

    // The receive request, pending (masked) in the interrupt controller from
    // the fourth byte on: it rose once.
    const std::string vcd = wb::readFile(vcdPath);
    std::remove(vcdPath.c_str());
    const std::string decl = " URXD0 $end";
    const auto at = vcd.find(decl);
    ASSERT_NE(at, std::string::npos);
    const auto idStart = vcd.rfind(' ', at - 1) + 1;
    const std::string id = vcd.substr(idStart, at - idStart);
    EXPECT_EQ(count(vcd, "\n1" + id + "\n"), 1u) << "int.URXD0 is " << id;
}

// A front end's run ends at the first slice whose outputs cannot be
// written, and the terminal is left as it was found to say so.
TEST(WorkbenchUiTerm, AnOutputThatCannotBeWrittenEndsTheRun) {
    if (!wb::haveTool("tmux")) GTEST_SKIP() << "tmux is not installed";
    wb::Tmux tmux;
    ASSERT_TRUE(tmux.start(
        80, 24, "'" + std::string(TAVU_SIM) + "' --ui term --trace /dev/full; echo \"exit $?\"; sleep 60"));
    ASSERT_TRUE(tmux.waitFor([](const std::string& s) { return has(s, "exit "); })) << tmux.screen();
    const std::string screen = tmux.screen();
    EXPECT_TRUE(has(screen, "exit 2")) << screen;
    EXPECT_TRUE(has(screen, "cannot write '/dev/full'")) << screen;
}

// The status line as drawn, escape sequences taken out.
std::string plain(const std::string& drawn) {
    std::string out;
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        if (drawn[i] != '\x1b') {
            out += drawn[i];
            continue;
        }
        // CSI: parameters up to the final byte; a cursor move starts a new line.
        std::size_t j = i + 2;
        while (j < drawn.size() && (drawn[j] < 0x40 || drawn[j] > 0x7e)) ++j;
        if (j < drawn.size() && drawn[j] == 'H') out += '\n';
        i = j;
    }
    return out;
}

// The 8-segment digit reads as the character the board shows, the point
// beside it; the line says the simulated time, the speed and a pause, and
// fits 80 columns.
TEST(WorkbenchUiTerm, StatusLineDrawsTheDigitTimeAndSpeed) {
    namespace tv = sim::frontend::termview;
    sim::Board board{testBoardOptions()};
    ASSERT_TRUE(board.load(TAVU_ELF)) << board.error();
    board.runFor(1500 * kMs);
    const struct {
        std::uint8_t latch;  // active low: bit 0 segment a .. bit 7 the point
        const char* digit;
    } cases[] = {
        {0xC0, "[0]"}, {0xF9, "[1]"}, {0xB0, "[3]"},  {0x80, "[8]"}, {0x00, "[8.]"}, {0x88, "[A]"},
        {0xA1, "[d]"}, {0xFF, "[ ]"}, {0x7F, "[ .]"}, {0xF6, "[?]"},  // a and d alone read as nothing
    };
    const tv::Layout layout = tv::layoutFor(80, 24, tv::View::Text);
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.latch));
        ASSERT_TRUE(board.busWrite(0x02140000, 1, c.latch));
        ASSERT_EQ(board.segs(), c.latch);
        tv::Status st;
        st.speed = 2;
        const std::string line = plain(tv::drawStatus(board, layout, st));
        EXPECT_TRUE(has(line, std::string("digit ") + c.digit)) << line;
        EXPECT_TRUE(has(line, "t 1.50 s  x2")) << line;
        EXPECT_LE(widest(line), 80u) << line;
    }
    tv::Status paused;
    paused.speed = 0;
    paused.paused = true;
    EXPECT_TRUE(has(plain(tv::drawStatus(board, layout, paused)), "flat out  paused"));
}

// The text view's reading of the LCD: every text of a screen, found where the
// firmware put it, by the font the image carries.
class WorkbenchUiText : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(board.load(TAVU_ELF)) << board.error(); }
    sim::Board board{testBoardOptions()};
};

TEST_F(WorkbenchUiText, FindsTextAtAnyPixelAndLeavesLinesAsInk) {
    board.runFor(3 * kSec);
    sim::Font font;
    ASSERT_TRUE(sim::readFont(board, font));
    std::vector<std::uint8_t> ink;
    const std::vector<sim::FoundGlyph> found = sim::findGlyphs(board.frame(), font, &ink);
    // The menu's lines as the firmware draws them: (x, y, text).
    struct Line {
        unsigned x, y;
        std::string text;
    };
    const std::vector<Line> lines = {{36, 30, " Emulador del par rueda+sensor "},
                                     {20, 60, " 1) Configuracion "},
                                     {20, 75, " 2) Comenzar emulacion "},
                                     {20, 90, " F) Salir"}};
    std::size_t expected = 0;
    for (const Line& l : lines)
        for (std::size_t i = 0; i < l.text.size(); ++i) {
            if (l.text[i] == ' ') continue;
            ++expected;
            const unsigned x = l.x + 8 * static_cast<unsigned>(i);
            bool seen = false;
            for (const sim::FoundGlyph& g : found)
                seen = seen || (g.x == x && g.y == l.y && g.code == l.text[i]);
            EXPECT_TRUE(seen) << "'" << l.text[i] << "' at " << x << "," << l.y;
        }
    EXPECT_EQ(found.size(), expected) << "nothing but the texts reads as text";
    // The two rules are what is left of the ink: 5 rows from y 10 and 50,
    // x 0 to 340, the 21 pixels past the edge on the next row.
    unsigned rulePixels = 0, other = 0;
    for (unsigned y = 0; y < sim::kLcdHeight; ++y)
        for (unsigned x = 0; x < sim::kLcdWidth; ++x) {
            const bool rule = (y >= 10 && y < 15) || (y >= 50 && y < 55) || ((y == 15 || y == 55) && x <= 20);
            if (ink[y * sim::kLcdWidth + x]) (rule ? rulePixels : other)++;
        }
    EXPECT_EQ(rulePixels, 2u * (5u * sim::kLcdWidth + 21u));
    EXPECT_EQ(other, 0u);
}

TEST_F(WorkbenchUiText, FindsDoubledText) {
    // Settings, wheel size, 26 inch, confirm, back, ride: the distance and
    // its unit are drawn at twice the size.
    board.runFor(2500 * kMs);
    for (int key : {1, 2, 3, 0xA, 0xF, 2}) wb::pressKey(board, key);
    board.runFor(2 * kSec);
    sim::Font font;
    ASSERT_TRUE(sim::readFont(board, font));
    const std::vector<sim::FoundGlyph> found = sim::findGlyphs(board.frame(), font);
    auto at = [&](unsigned x, unsigned y) -> const sim::FoundGlyph* {
        for (const sim::FoundGlyph& g : found)
            if (g.x == x && g.y == y) return &g;
        return nullptr;
    };
    const sim::FoundGlyph* unit = at(235, 150);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->code, 'm');
    EXPECT_TRUE(unit->doubled);
    const sim::FoundGlyph* distance = at(120, 150);
    ASSERT_NE(distance, nullptr);
    EXPECT_TRUE(distance->code >= '0' && distance->code <= '9') << distance->code;
    EXPECT_TRUE(distance->doubled);
    const sim::FoundGlyph* label = at(10, 10);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->code, 'V');
    EXPECT_FALSE(label->doubled);
    for (const sim::FoundGlyph& g : found)
        EXPECT_TRUE(!g.doubled || g.y == 150)
            << "doubled '" << static_cast<char>(g.code) << "' at " << g.x << "," << g.y;
}

}  // namespace
