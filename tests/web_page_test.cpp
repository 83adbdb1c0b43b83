// The board in a web page as a person meets it, in a real headless Chromium
// driven over its DevTools protocol: the LCD pixel for pixel, clicks on the
// keypad and the push-buttons, the console both ways, snapshots down and up,
// several tabs, other sites' pages, a debugger holding the board. The README's
// screenshots of the page are taken here (TAVU_WEB_SHOTS names their folder).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "debug/gdbserver.h"
#include "outputs/lcdtext.h"
#include "support/web_browser.h"
#include "support/web_rig.h"
#include "support/workbench_support.h"

namespace {

using namespace std::chrono_literals;
using sim::kMs;
using sim::kSec;
using sim::Time;
using wb::Json;

constexpr Time kMenuUp = 2500 * kMs;

// The LCD canvas's grey levels read back in the page, as Board::frame() lays
// them out.
constexpr const char* kCanvasGreys =
    "(() => { const c = document.getElementById('lcd');"
    " const d = c.getContext('2d').getImageData(0, 0, 320, 240).data;"
    " let s = ''; for (let i = 0; i < d.length; i += 4) s += String.fromCharCode(d[i]); return btoa(s); })()";

class WebPage : public ::testing::Test {
protected:
    void SetUp() override { startBoard(); }

    void startBoard(int gdbPort = 0) {
        live.reset();
        live.emplace(1.0);
        std::string error;
        ASSERT_TRUE(live->start(error, gdbPort)) << error;
        if (browser.started()) return;
        // No Chromium is a failure, not a skip: the page would go untested.
        ASSERT_TRUE(browser.start(error)) << error;
    }

    std::string openPage() {
        const std::string tab = browser.open(live->url());
        EXPECT_FALSE(tab.empty()) << browser.error();
        EXPECT_TRUE(browser.waitFor(tab, "window.tavu && tavu.connected && tavu.frames > 0 && tavu.status"))
            << browser.error();
        return tab;
    }

    std::vector<std::uint8_t> pageFrame(const std::string& tab) {
        const auto v = browser.eval(tab, kCanvasGreys);
        if (!v || !v->is_string()) return {};
        const std::string raw = wb::base64Decode(v->get<std::string>());
        return wb::frameFromGreys(std::vector<std::uint8_t>(raw.begin(), raw.end()));
    }

    // Polls until the page's LCD equals the board's (the frame may be on its way).
    bool pageShowsBoard(const std::string& tab, std::chrono::milliseconds timeout = 5000ms) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        do {
            const std::vector<std::uint8_t> board = live->frame();
            if (!board.empty() && pageFrame(tab) == board) return true;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

    // The text on the board's LCD at a place, read off the page's canvas.
    std::string pageText(const std::string& tab, unsigned x, unsigned y, unsigned n) {
        const std::vector<std::uint8_t> frame = pageFrame(tab);
        if (frame.empty() || !font) return {};
        return sim::lcdText(frame, *font, x, y, n);
    }

    void readFont() {
        font.emplace();
        ASSERT_TRUE(live->onBoard([this](sim::Board& b) { return sim::readFont(b, *font); }).value_or(false));
    }

    // A screenshot of the page for the README, when asked for.
    void keepShot(const std::string& tab, const std::string& name) {
        const char* dir = std::getenv("TAVU_WEB_SHOTS");
        if (!dir || !*dir) return;
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(browser.screenshot(tab, std::string(dir) + "/" + name)) << browser.error();
    }

    std::optional<wb::LiveBoard> live;
    wb::Browser browser;
    std::optional<sim::Font> font;
};

TEST_F(WebPage, ShowsTheLcdPixelForPixelInEveryTabAndRunsOnWithNone) {
    const std::string tab = openPage();
    ASSERT_TRUE(live->waitUntil(kMenuUp));
    EXPECT_TRUE(pageShowsBoard(tab)) << "the main menu, as the board displays it";
    // Crisp: whole device pixels per LCD pixel, not smoothed.
    const auto scale =
        browser.eval(tab,
                     "(() => { const r = document.getElementById('lcd').getBoundingClientRect();"
                     " return [r.width * devicePixelRatio / 320, r.height * devicePixelRatio / 240,"
                     " getComputedStyle(document.getElementById('lcd')).imageRendering]; })()");
    ASSERT_TRUE(scale) << browser.error();
    const double sx = (*scale)[0], sy = (*scale)[1];
    EXPECT_GE(sx, 1.0);
    EXPECT_EQ(sx, std::floor(sx));
    EXPECT_EQ(sx, sy);
    EXPECT_EQ((*scale)[2], "pixelated");
    keepShot(tab, "web-menu.png");

    // A second tab watches the same board, as a session of its own.
    const std::string second = openPage();
    EXPECT_TRUE(pageShowsBoard(second));
    EXPECT_NE(browser.eval(tab, "tavu.session"), browser.eval(second, "tavu.session"));
    EXPECT_EQ(live->server().sessions(), 2u);

    // Every tab closed: the board runs on; a tab opened again picks it up.
    for (const std::string& t : {tab, second}) {
        const auto target = browser.call("Target.getTargetInfo", Json::object(), t);
        ASSERT_TRUE(target) << browser.error();
        browser.call("Target.closeTarget", {{"targetId", (*target)["targetInfo"]["targetId"]}});
    }
    for (int i = 0; i < 100 && live->server().sessions() > 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(live->server().sessions(), 0u);
    const Time alone = live->now();
    EXPECT_TRUE(live->waitUntil(alone + 500 * kMs)) << "the board ran on without a tab";
    const std::string again = openPage();
    EXPECT_TRUE(pageShowsBoard(again));
    // A reload reconnects.
    ASSERT_TRUE(browser.call("Page.reload", Json::object(), again));
    EXPECT_TRUE(browser.waitFor(again, "window.tavu && tavu.connected && tavu.frames > 0"))
        << browser.error();
    EXPECT_TRUE(pageShowsBoard(again));
}

TEST_F(WebPage, ClickedKeysStartARideAndTheRightButtonRaisesTheSpeed) {
    const std::string tab = openPage();
    ASSERT_TRUE(live->waitUntil(kMenuUp));
    readFont();
    // 1 settings, 2 wheel size, 3 the 26-inch wheel, A confirm, F back to
    // the main menu, 2 the ride. A click is over at once: the board holds
    // each key 150 ms for the firmware's debounce.
    for (const char* key : {"1", "2", "3", "A", "F", "2"}) {
        const std::string selector =
            std::string("#keypad button[data-key='") + std::to_string(std::stoi(key, nullptr, 16)) + "']";
        ASSERT_TRUE(browser.click(tab, selector)) << key << ": " << browser.error();
        ASSERT_TRUE(live->waitUntil(live->now() + 600 * kMs)) << key;
    }
    // The ride screen's current speed, read off the page.
    const auto speedShown = [&]() -> long {
        const std::string text = pageText(tab, 14, 40, 5);
        const auto digit = text.find_first_of("0123456789");
        if (digit == std::string::npos || text.find_first_not_of(" 0123456789") != std::string::npos)
            return -1;
        return std::stol(text.substr(digit));
    };
    long before = -1;
    for (int i = 0; i < 60 && before <= 0; ++i) {
        std::this_thread::sleep_for(100ms);
        before = speedShown();
    }
    ASSERT_GT(before, 0) << "the ride screen shows a speed: '" << pageText(tab, 14, 40, 5) << "'";
    keepShot(tab, "web-ride.png");
    // The right push-button held for two seconds.
    ASSERT_TRUE(browser.click(tab, "#pb-right", 2000ms)) << browser.error();
    long after = before;
    for (int i = 0; i < 40 && after <= before; ++i) {
        std::this_thread::sleep_for(100ms);
        after = speedShown();
    }
    EXPECT_GT(after, before);
    EXPECT_TRUE(pageShowsBoard(tab));
}

// Keys typed on the page's keyboard are the keypad's and the push-buttons'
// (held while down), except while typing into the console.
TEST_F(WebPage, TheKeyboardHoldsKeysAndButtonsButNotWhileTypingToUart0) {
    const std::string tab = openPage();
    ASSERT_TRUE(live->waitUntil(kMenuUp));
    const auto key = [&](const char* type, const char* k, const char* code) {
        return browser.call("Input.dispatchKeyEvent", {{"type", type}, {"key", k}, {"code", code}}, tab)
            .has_value();
    };
    const auto held = [&] {
        return live->onBoard([](sim::Board& b) {
            unsigned mask = 0;
            for (int k = 0; k < 16; ++k)
                if (b.keyHeld(k)) mask |= 1u << k;
            return mask;
        });
    };
    ASSERT_TRUE(key("keyDown", "b", "KeyB"));
    ASSERT_TRUE(key("keyDown", "ArrowRight", "ArrowRight"));
    EXPECT_TRUE(browser.waitFor(tab, "tavu.status.keys === 0x800 && tavu.status.buttons[1]"))
        << browser.error();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(held(), 0x800u) << "held while the key is down";
    ASSERT_TRUE(key("keyUp", "b", "KeyB"));
    ASSERT_TRUE(key("keyUp", "ArrowRight", "ArrowRight"));
    EXPECT_TRUE(browser.waitFor(tab, "tavu.status.keys === 0 && !tavu.status.buttons[1]")) << browser.error();
    // In the console's field the same key is text.
    ASSERT_TRUE(browser.click(tab, "#uart-in"));
    ASSERT_TRUE(key("keyDown", "b", "KeyB"));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(held(), 0u);
    ASSERT_TRUE(key("keyUp", "b", "KeyB"));
}

TEST_F(WebPage, TheConsoleShowsUart0AndSendsWhatIsTyped) {
    const std::string tab = openPage();
    EXPECT_TRUE(
        browser.waitFor(tab, "document.getElementById('uart').textContent.includes('Tavu Firmware 0.01')"))
        << browser.error();
    ASSERT_TRUE(browser.click(tab, "#uart-in"));
    ASSERT_TRUE(browser.call("Input.insertText", {{"text", "hola"}}, tab));
    for (const char* type : {"keyDown", "keyUp"})
        ASSERT_TRUE(browser.call("Input.dispatchKeyEvent",
                                 {{"type", type},
                                  {"key", "Enter"},
                                  {"code", "Enter"},
                                  {"windowsVirtualKeyCode", 13},
                                  {"text", "\r"}},
                                 tab));
    // The firmware does not read UART0 while the menu waits: what came in
    // is in the receiver's FIFO, in order.
    std::string received;
    for (int i = 0; i < 100 && received.size() < 5; ++i) {
        std::this_thread::sleep_for(20ms);
        received += live->onBoard([](sim::Board& b) {
                            std::string got;
                            std::uint32_t fstat = 0, byte = 0;
                            while (b.busRead(0x01D00018, 4, fstat) && (fstat & 0x10F) != 0 &&
                                   b.busRead(0x01D00024, 1, byte))
                                got.push_back(static_cast<char>(byte));
                            return got;
                        })
                        .value_or("");
    }
    EXPECT_EQ(received, "hola\n");
    EXPECT_EQ(browser.eval(tab, "document.getElementById('uart-in').value"), "") << "the line went";
}

TEST_F(WebPage, ASnapshotDownloadedAndUploadedResumesTheSameScreen) {
    const std::string tab = openPage();
    ASSERT_TRUE(live->waitUntil(kMenuUp));
    const std::string downloads = wb::tempPath("web-downloads");
    std::filesystem::create_directories(downloads);
    ASSERT_TRUE(
        browser.call("Browser.setDownloadBehavior", {{"behavior", "allow"}, {"downloadPath", downloads}}))
        << browser.error();
    ASSERT_TRUE(pageShowsBoard(tab));
    const std::vector<std::uint8_t> menu = live->frame();
    ASSERT_TRUE(browser.click(tab, "#save"));
    const std::string file = downloads + "/tavu.snap";
    for (int i = 0;
         i < 200 && !(std::filesystem::exists(file) && !std::filesystem::exists(file + ".crdownload")); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(std::filesystem::exists(file)) << "downloaded";
    // On to the settings menu, then the snapshot back through the page.
    ASSERT_TRUE(browser.click(tab, "#keypad button[data-key='1']"));
    ASSERT_TRUE(live->waitUntil(live->now() + 700 * kMs));
    ASSERT_NE(live->frame(), menu);
    const auto upload = [&](const std::string& path) {
        const auto doc = browser.call("DOM.getDocument", Json::object(), tab);
        ASSERT_TRUE(doc) << browser.error();
        const auto node = browser.call("DOM.querySelector",
                                       {{"nodeId", (*doc)["root"]["nodeId"]}, {"selector", "#load"}}, tab);
        ASSERT_TRUE(node) << browser.error();
        ASSERT_TRUE(
            browser.call("DOM.setFileInputFiles", {{"files", {path}}, {"nodeId", (*node)["nodeId"]}}, tab))
            << browser.error();
    };
    // A damaged file is refused with the board's word, and changes nothing.
    std::string bytes = wb::readFile(file);
    bytes[bytes.size() / 2] ^= 0x5A;
    const std::string damaged = downloads + "/damaged.snap";
    std::ofstream(damaged, std::ios::binary) << bytes;
    const auto settings = live->frame();
    upload(damaged);
    EXPECT_TRUE(browser.waitFor(tab, "tavu.errors.some(e => e.includes('damaged.snap'))")) << browser.error();
    EXPECT_EQ(live->frame(), settings);
    upload(file);
    EXPECT_TRUE(browser.waitFor(tab, "tavu.notices.includes('loaded tavu.snap')")) << browser.error();
    EXPECT_EQ(live->frame(), menu);
    EXPECT_TRUE(pageShowsBoard(tab));
    std::filesystem::remove_all(downloads);
}

TEST_F(WebPage, TheControlsPauseChangeTheSpeedAndPowerTheBoardOnAgain) {
    const std::string tab = openPage();
    ASSERT_TRUE(live->waitUntil(kMenuUp));
    ASSERT_TRUE(browser.click(tab, "#pause"));
    EXPECT_TRUE(browser.waitFor(tab, "tavu.status.state === 'paused' && pause.textContent === 'Resume'"))
        << browser.error();
    const Time paused = live->now();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(live->now(), paused) << "time stands still";
    ASSERT_TRUE(browser.click(tab, "#pause"));
    EXPECT_TRUE(browser.waitFor(tab, "tavu.status.state === 'running'")) << browser.error();
    // Flat out, chosen in the list as a person would.
    ASSERT_TRUE(browser.eval(tab, "speed.value = '0'; speed.dispatchEvent(new Event('change')); true"));
    EXPECT_TRUE(browser.waitFor(
        tab, "tavu.status.speed === 0 && document.getElementById('status').textContent.includes('flat out')"))
        << browser.error();
    const Time before = live->now();
    std::this_thread::sleep_for(500ms);
    EXPECT_GT(live->now() - before, 5 * kSec) << "far faster than real time";
    ASSERT_TRUE(browser.eval(tab, "speed.value = '1'; speed.dispatchEvent(new Event('change')); true"));
    EXPECT_TRUE(browser.waitFor(tab, "tavu.status.speed === 1")) << browser.error();
    ASSERT_TRUE(browser.click(tab, "#reset"));
    EXPECT_TRUE(browser.waitFor(tab, "tavu.notices.includes('powered on again')")) << browser.error();
    EXPECT_LT(live->now(), before) << "simulated time started again";
}

TEST_F(WebPage, PagesOfAnotherOriginCannotDriveTheBoard) {
    const std::string own = openPage();
    // Another site, here a second server on another port: its page's socket
    // to the board is refused; the board's own page connects.
    sim::web::WebServer elsewhere;
    std::string error;
    ASSERT_TRUE(elsewhere.listen("127.0.0.1", 0, error)) << error;
    const std::string other = browser.open(elsewhere.url());
    ASSERT_FALSE(other.empty()) << browser.error();
    const std::string attempt =
        "new Promise(done => { const ws = new WebSocket('ws://127.0.0.1:" + std::to_string(live->port()) +
        "/ws'); window.probe = ws; ws.onopen = () => done('open'); ws.onclose = () => done('refused'); })";
    EXPECT_EQ(browser.eval(other, attempt), "refused");
    EXPECT_EQ(browser.eval(own, attempt), "open");
    for (int i = 0; i < 100 && live->server().sessions() != 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(live->server().sessions(), 2u) << "the own page's first tab and its second socket";
}

TEST_F(WebPage, UnderADebuggerThePageSaysHaltedAndKeysWaitForTheRun) {
    const int gdbPort = wb::freePort();
    startBoard(gdbPort);
    const std::string tab = openPage();
    ASSERT_TRUE(live->waitUntil(kMenuUp));
    const std::vector<std::uint8_t> menu = live->frame();
    wb::RspClient gdb;
    ASSERT_TRUE(gdb.connect(gdbPort, 5000ms));
    ASSERT_TRUE(gdb.ask("?")) << "attached: the board halts where it is";
    EXPECT_TRUE(browser.waitFor(tab, "tavu.status.state === 'halted'")) << browser.error();
    EXPECT_TRUE(browser.waitFor(tab, "document.getElementById('status').textContent.includes('halted')"));
    // A click while halted: the key goes down on the board and stays down
    // (no time passes), and the menu takes it once the debugger lets go.
    const Time halted = live->now();
    ASSERT_TRUE(browser.click(tab, "#keypad button[data-key='1']"));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(live->now(), halted);
    EXPECT_EQ(live->onBoard([](sim::Board& b) { return b.keyHeld(1); }), true);
    EXPECT_EQ(live->frame(), menu);
    gdb.send("c");
    ASSERT_TRUE(live->waitUntil(halted + 800 * kMs));
    EXPECT_EQ(live->onBoard([](sim::Board& b) { return b.keyHeld(1); }), false)
        << "let go 150 ms into the run";
    EXPECT_NE(live->frame(), menu) << "the settings menu came up";
    EXPECT_TRUE(browser.waitFor(tab, "tavu.status.state === 'running'")) << browser.error();
    EXPECT_TRUE(pageShowsBoard(tab));
}

}  // namespace
