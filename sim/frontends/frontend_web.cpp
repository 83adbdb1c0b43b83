// The web front end's run loop: the pages' keys and controls applied to the
// board between slices, its LCD, status and UART0 output handed to the server.
#include "frontends/frontend_web.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "board/snapshot.h"

namespace sim::frontend {

namespace {

using Json = nlohmann::json;

// The page is sent the LCD no more often than the panel refreshes.
constexpr auto kFrameInterval = std::chrono::milliseconds(16);
constexpr std::size_t kMaxUartQueued = 64 * 1024;
// The simulated time in the status moves on this often; anything else in
// it goes out at once.
constexpr auto kClockInterval = std::chrono::milliseconds(250);

// Keys and buttons as held by every tab at once, through the board's one
// hold rule (InputHolds): each tab's press and release counted once, and a
// tab that goes away lets go of all it held.
class TabHolds {
public:
    explicit TabHolds(Board& b) : holds_(b) {}

    void change(std::uint64_t tab, int input, bool down) {
        auto& mine = held_[tab];
        if (down == mine[input]) return;
        mine[input] = down;
        if (input < 16) down ? holds_.press(input) : holds_.release(input);
        else down ? holds_.press(button(input)) : holds_.release(button(input));
    }
    void leave(std::uint64_t tab) {
        auto it = held_.find(tab);
        if (it == held_.end()) return;
        for (int i = 0; i < kInputs; ++i)
            if (it->second[i]) change(tab, i, false);
        held_.erase(tab);
    }
    // Everything up at once, before the board is reset or loaded.
    void releaseAll() {
        holds_.releaseAll();
        for (auto& [tab, mine] : held_) mine = {};
    }
    bool buttonDown(int i) const { return holds_.held(button(16 + i)); }
    InputHolds& board() { return holds_; }

private:
    static constexpr int kInputs = 18;  // the 16 keys, then the left and right buttons
    static Button button(int input) { return input == 16 ? Button::Left : Button::Right; }

    InputHolds holds_;
    std::map<std::uint64_t, std::array<bool, kInputs>> held_;
};

// The board's snapshot as the bytes of its file.
bool snapshotBytes(Board& board, std::string& out, std::string& error) {
    Snapshot s;
    if (!board.saveState(s)) {
        error = board.error();
        return false;
    }
    const std::vector<std::uint8_t> bytes = encodeSnapshot(s);
    out.assign(bytes.begin(), bytes.end());
    return true;
}

// Loads a snapshot file's bytes through the board's own checks (which read
// files); its message names the file as the user chose it.
bool loadSnapshotBytes(Board& board, const std::string& bytes, const std::string& name,
                       std::string& message) {
    std::error_code ec;
    std::string path = (std::filesystem::temp_directory_path(ec) / "tavu-upload-XXXXXX").string();
    const int fd = mkstemp(path.data());
    if (fd < 0) {
        message = "cannot keep the uploaded file for loading";
        return false;
    }
    bool written = true;
    for (std::size_t at = 0; at < bytes.size() && written;) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        written = n > 0;
        if (written) at += static_cast<std::size_t>(n);
    }
    ::close(fd);
    const bool ok = written && board.loadState(path);
    message = !written ? "cannot keep the uploaded file for loading" : ok ? "loaded " + name : board.error();
    ::unlink(path.c_str());
    for (std::size_t at = message.find(path); at != std::string::npos; at = message.find(path))
        message.replace(at, path.size(), name);
    return ok;
}

}  // namespace

int runWeb(Board& board, web::WebServer& server, double speed, Time stopAt, std::FILE* uartOut,
           const SliceCheck& check, GdbServer* gdb) {
    if (!uartOut) uartOut = stdout;
    std::optional<Pacer> pacer;
    pacer.emplace(board, speed, stopAt, gdb);
    TabHolds holds(board);
    bool running = true, paused = false, behind = false;
    int status = 0;
    auto paceWall = std::chrono::steady_clock::now();
    Time paceSim = board.now();
    auto lastFrame = std::chrono::steady_clock::now() - kFrameInterval;

    const auto restartPacing = [&] {
        pacer.emplace(board, speed, stopAt, gdb);
        paceWall = std::chrono::steady_clock::now();
        paceSim = board.now();
        behind = false;
    };
    const auto restarted = [&] {
        running = true;
        status = 0;
        restartPacing();
    };
    const auto handle = [&](web::Command& c) {
        using K = web::Command::Kind;
        switch (c.kind) {
        case K::Joined: break;
        case K::Left: holds.leave(c.session); break;
        case K::Key: holds.change(c.session, c.input, c.down); break;
        case K::Button: holds.change(c.session, 16 + c.input, c.down); break;
        case K::Uart:
            // The line takes about 11 KB a second; a page that types faster
            // than that for long is told, not queued without end.
            if (board.uartInputPending() + c.bytes.size() > kMaxUartQueued) {
                server.tell(c.session,
                            R"({"type":"error","message":"UART0 input is backed up; typed text dropped"})");
                break;
            }
            board.uartInput(c.bytes);
            break;
        case K::Pause: paused = running; break;
        case K::Resume:
            if (paused) restartPacing();  // the pause is not time to catch up
            paused = false;
            break;
        case K::Speed:
            speed = c.speed;
            restartPacing();
            break;
        case K::Reset:
            holds.releaseAll();
            board.reset();
            restarted();
            server.tell(c.session, R"({"type":"notice","message":"powered on again"})");
            break;
        case K::SaveSnapshot: {
            std::string bytes, error;
            const bool ok = snapshotBytes(board, bytes, error);
            c.reply(ok, ok ? std::move(bytes) : error);
            break;
        }
        case K::LoadSnapshot: {
            // Everything let go first: the snapshot has its own keys.
            std::string message;
            const bool ok =
                loadSnapshotBytes(board, c.bytes, c.name.empty() ? "the snapshot" : c.name, message);
            if (ok) {
                holds.releaseAll();
                restarted();
            }
            c.reply(ok, message);
            break;
        }
        }
    };
    auto lastClock = std::chrono::steady_clock::now() - kClockInterval;
    double shownTime = 0;
    const auto statusJson = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastClock >= kClockInterval) {
            lastClock = now;
            const std::uint64_t tenths = board.now() / (100 * kMs);  // shown cut, not rounded
            shownTime = static_cast<double>(tenths) / 10.0;
        }
        const char* state = !running          ? "stopped"
                            : paused          ? "paused"
                            : pacer->halted() ? "halted"
                            : behind          ? "behind"
                                              : "running";
        Json j{{"type", "status"},
               {"time", shownTime},
               {"speed", speed},
               {"state", state},
               {"leds", {board.ledLit(Button::Left), board.ledLit(Button::Right)}},
               {"segs", board.segs()},
               {"buttons", {holds.buttonDown(0), holds.buttonDown(1)}}};
        unsigned keys = 0;
        for (int k = 0; k < 16; ++k)
            if (board.keyHeld(k)) keys |= 1u << k;
        j["keys"] = keys;
        if (!running) {
            char pc[16];
            std::snprintf(pc, sizeof pc, "0x%08x", board.reg(PC));
            j["pc"] = pc;
        }
        return j.dump();
    };

    for (;;) {
        for (web::Command& c : server.take()) handle(c);
        if (running && !paused) {
            running = runLiveSlice(*pacer, holds.board(), board);
            speed = pacer->speed();  // the debugger's monitor may set it
            if (!running) {
                if (!pacer->faulted()) break;  // stop time reached
                status = kCpuStopped;
                std::fprintf(stderr, "s3cev40-sim: the CPU stopped at pc 0x%08x\n", board.reg(PC));
            }
        } else if (running) {
            pacer->idle();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::string text = pacer->takeUart();
        if (!text.empty()) {
            std::fwrite(text.data(), 1, text.size(), uartOut);
            std::fflush(uartOut);
            server.publishUart(text);
        }
        if (check && !check()) break;
        const auto now = std::chrono::steady_clock::now();
        if (now - paceWall >= std::chrono::seconds(1)) {
            const double wall = std::chrono::duration<double>(now - paceWall).count();
            const double sim = static_cast<double>(board.now() - paceSim) / static_cast<double>(kSec);
            behind = running && !paused && !pacer->halted() && speed > 0 && sim < 0.9 * speed * wall;
            paceWall = now;
            paceSim = board.now();
        }
        if (now - lastFrame >= kFrameInterval) {
            lastFrame = now;
            server.publishFrame(board.frame());
            server.publishStatus(statusJson());
        }
    }
    // The last picture and state, for the tabs that stay open.
    lastClock -= kClockInterval;
    server.publishFrame(board.frame());
    server.publishStatus(statusJson());
    return status;
}

}  // namespace sim::frontend
