// The board in an SDL window: its events and loop. Keypad and buttons
// clicked or typed (0-9, A-F, the arrow keys), run control on other keys,
// the picture scaled by whole pixels (what is painted is frontend_sdl_panel).
#include "frontends/frontend.h"
#include "frontends/frontend_sdl_panel.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "board/holds.h"
#include "board/outfile.h"
#include "outputs/png.h"

#ifdef TAVU_HAVE_SDL
#include <SDL.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#endif

namespace sim::frontend {

#ifndef TAVU_HAVE_SDL

bool sdlAvailable() {
    return false;
}

int runSdl(Board&, double, Time, std::FILE*, const SliceCheck&, GdbServer*) {
    std::fprintf(stderr, "s3cev40-sim: built without SDL2\n");
    return kCannotStart;
}

#else

namespace {

using namespace sdlpanel;

constexpr auto kFrameInterval = std::chrono::milliseconds(16);
// The speeds faster and slower step through; past the last, flat out.
constexpr double kSpeeds[] = {0.125, 0.25, 0.5, 1, 2, 4, 8, 16, 32};

bool inside(Rect r, int x, int y) {
    return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

// A key or button held by the mouse, by the keyboard or by both.
void hold(InputHolds& holds, int key, bool down) {
    down ? holds.press(key) : holds.release(key);
}
void hold(InputHolds& holds, Button b, bool down) {
    down ? holds.press(b) : holds.release(b);
}

// What a keyboard key stands for: a keypad key 0..15, or -1.
int keypadKeyOf(SDL_Keycode sym) {
    if (sym >= SDLK_0 && sym <= SDLK_9) return static_cast<int>(sym - SDLK_0);
    if (sym >= SDLK_a && sym <= SDLK_f) return static_cast<int>(sym - SDLK_a) + 10;
    if (sym == SDLK_KP_0) return 0;
    if (sym >= SDLK_KP_1 && sym <= SDLK_KP_9) return static_cast<int>(sym - SDLK_KP_1) + 1;
    return -1;
}

// The mouse holds one thing at a time: a keypad key, a push-button, nothing.
struct MouseHold {
    int key = -1;
    int button = -1;
};

// Next speed up or down the steps; 0 is flat out, above the fastest step.
double stepSpeed(double speed, bool faster) {
    constexpr int n = static_cast<int>(sizeof kSpeeds / sizeof kSpeeds[0]);
    if (speed <= 0) return faster ? 0 : kSpeeds[n - 1];
    if (faster) {
        for (double s : kSpeeds)
            if (s > speed * 1.0001) return s;
        return 0;
    }
    for (int i = n - 1; i >= 0; --i)
        if (kSpeeds[i] < speed * 0.9999) return kSpeeds[i];
    return kSpeeds[0];
}

// The first tavu-N.png in the working directory that does not exist yet.
std::string screenshotPath() {
    for (int n = 1;; ++n) {
        std::string path = "tavu-" + std::to_string(n) + ".png";
        if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
            std::fclose(f);
            continue;
        }
        return path;
    }
}

// This window's number among the board's windows open on the display: 1
// for the first, then the lowest free. Each holds an abstract socket named
// after its number for as long as it lives (a crashed window frees its
// number too).
class WindowNumber {
public:
    WindowNumber() {
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        const std::string where = std::string(display ? display : "") + "/" + (wayland ? wayland : "");
        for (int n = 1; n < 100; ++n) {
            fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd_ < 0) return;
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            const std::string name =
                "tavu-window-" + std::to_string(getuid()) + where + "-" + std::to_string(n);
            const std::size_t len = std::min(name.size(), sizeof addr.sun_path - 1);
            std::memcpy(addr.sun_path + 1, name.data(), len);  // sun_path[0] == 0: abstract
            if (bind(fd_, reinterpret_cast<const sockaddr*>(&addr),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len)) == 0) {
                n_ = n;
                return;
            }
            close(fd_);
            fd_ = -1;
        }
    }
    ~WindowNumber() {
        if (fd_ >= 0) close(fd_);
    }
    WindowNumber(const WindowNumber&) = delete;
    WindowNumber& operator=(const WindowNumber&) = delete;
    int number() const { return n_; }

private:
    int fd_ = -1;
    int n_ = 1;
};

// The window's initial scale: whole multiples of the board's size, as many
// as the display's density asks for (one per 96 dpi), that still fit it.
// X servers often report no density; desktops that scale their own windows
// there say so in GDK_SCALE. Under Wayland the compositor scales windows.
int defaultScale() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && !std::strcmp(driver, "wayland")) return 1;
    float ddpi = 0;
    int scale = 1;
    if (SDL_GetDisplayDPI(0, &ddpi, nullptr, nullptr) == 0 && ddpi > 0) {
        scale = std::max(1, static_cast<int>(std::lround(ddpi / 96.0f)));
    } else if (const char* gdk = std::getenv("GDK_SCALE"); gdk && *gdk) {
        char* end = nullptr;
        const long n = std::strtol(gdk, &end, 10);
        if (*end == '\0' && n >= 1 && n <= 8) scale = static_cast<int>(n);
    }
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0)
        while (scale > 1 && (kWindowW * scale > usable.w || kWindowH * scale > usable.h)) --scale;
    return scale;
}

// SDL falls back to its off-screen driver when the display cannot be
// reached; that is no window for a person, unless they asked for it. A busy
// X server now and then refuses the first connection of a burst, so the
// display gets a second and a third chance.
bool initVideo() {
    // Only the display the session names: a driver tried on the way (the
    // Wayland one without WAYLAND_DISPLAY) complains on standard error at
    // every attempt. SDL_VIDEODRIVER, when set, still decides.
    const char* x = std::getenv("DISPLAY");
    const char* wl = std::getenv("WAYLAND_DISPLAY");
    const bool haveX = x && *x, haveWayland = wl && *wl;
    if (haveX != haveWayland) SDL_SetHint(SDL_HINT_VIDEODRIVER, haveX ? "x11" : "wayland");
    std::string chose = "none", failed;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) SDL_Delay(50);
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            failed = SDL_GetError();
            continue;
        }
        const char* asked = std::getenv("SDL_VIDEODRIVER");
        const char* driver = SDL_GetCurrentVideoDriver();
        if ((asked && *asked) || (driver && (!std::strcmp(driver, "x11") || !std::strcmp(driver, "wayland"))))
            return true;
        chose = driver ? driver : "none";
        SDL_Quit();
    }
    if (!failed.empty()) SDL_SetError("%s", failed.c_str());
    else SDL_SetError("cannot reach the display (SDL fell back to its '%s' driver)", chose.c_str());
    return false;
}

// What the title says besides the time: why the board is not running at
// the pace asked for, or the pace itself; Halted: the debugger holds it.
enum class RunState { Running, Paused, Behind, Halted, Stopped };

}  // namespace

bool sdlAvailable() {
    if (!initVideo()) return false;
    SDL_Quit();
    return true;
}

int runSdl(Board& board, double speed, Time stopAt, std::FILE* uartOut, const SliceCheck& check,
           GdbServer* gdb) {
    if (!initVideo()) {
        std::fprintf(stderr, "s3cev40-sim: no window: %s\n", SDL_GetError());
        return kCannotStart;
    }
    const int scale = defaultScale();
    // The first failure's reason: SDL's later calls overwrite it.
    std::string why;
    const auto made = [&](const void* thing, const char* what) {
        if (!thing && why.empty()) why = std::string(what) + ": " + SDL_GetError();
        return thing != nullptr;
    };
    // A second window on the display is told apart by its title and keeps
    // its own quick snapshot.
    const WindowNumber held;
    const int number = held.number();
    const std::string name = number == 1 ? "Tavu S3CEV40" : "Tavu S3CEV40 (" + std::to_string(number) + ")";
    const std::string quickSnapshot = number == 1 ? "tavu.snap" : "tavu-" + std::to_string(number) + ".snap";
    SDL_Window* window =
        SDL_CreateWindow(name.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWindowW * scale,
                         kWindowH * scale, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    made(window, "window");
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    if (!renderer) renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    if (window) made(renderer, "renderer");
    SDL_Texture* texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                                        SDL_TEXTUREACCESS_STREAMING, kWindowW, kWindowH)
                                    : nullptr;
    if (renderer) made(texture, "texture");
    SDL_Surface* canvas = SDL_CreateRGBSurfaceWithFormat(0, kWindowW, kWindowH, 32, SDL_PIXELFORMAT_ARGB8888);
    made(canvas, "canvas");
    if (!window || !renderer || !texture || !canvas) {
        std::fprintf(stderr, "s3cev40-sim: no window: %s\n", why.c_str());
        if (canvas) SDL_FreeSurface(canvas);
        if (texture) SDL_DestroyTexture(texture);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
        return kCannotStart;
    }
    // The picture keeps its proportions and whole pixels however the
    // window is sized; mouse positions come back in the picture's pixels.
    // Smaller than the panel (a small screen, a tiling window manager), it
    // is scaled down whole rather than cropped.
    SDL_SetWindowMinimumSize(window, kWindowW / 2, kWindowH / 2);
    SDL_RenderSetLogicalSize(renderer, kWindowW, kWindowH);
    const auto fitScale = [&]() {
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(renderer, &w, &h);
        SDL_RenderSetIntegerScale(renderer, w >= kWindowW && h >= kWindowH ? SDL_TRUE : SDL_FALSE);
    };
    fitScale();

    std::optional<Pacer> pacer;
    pacer.emplace(board, speed, stopAt, gdb);
    InputHolds holds(board);
    MouseHold mouse;
    View shown;
    bool drawn = false, running = true, quit = false, paused = false, help = false;
    RunState state = RunState::Running;
    int status = 0;
    auto lastDraw = std::chrono::steady_clock::now() - kFrameInterval;
    std::string shownTitle, notice;
    auto noticeUntil = std::chrono::steady_clock::now();
    // Simulated against real time over the last second, for "behind".
    auto paceWall = std::chrono::steady_clock::now();
    Time paceSim = board.now();
    bool behind = false;

    auto current = [&]() {
        View v;
        v.frame = board.frame();
        v.ledLeft = board.ledLit(Button::Left);
        v.ledRight = board.ledLit(Button::Right);
        v.segs = board.segs();
        for (int k = 0; k < 16; ++k) v.keys[k] = board.keyHeld(k);
        v.buttons = {holds.held(Button::Left), holds.held(Button::Right)};
        v.help = help;
        return v;
    };
    auto present = [&]() {
        SDL_UpdateTexture(texture, nullptr, canvas->pixels, canvas->pitch);
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
    };
    auto repaint = [&](bool force) {
        View v = current();
        if (!force && drawn && v == shown) return;
        draw(canvas, v);
        present();
        shown = std::move(v);
        drawn = true;
    };
    auto restartPacing = [&]() {
        pacer.emplace(board, speed, stopAt, gdb);
        paceWall = std::chrono::steady_clock::now();
        paceSim = board.now();
        behind = false;
    };
    auto say = [&](const std::string& text) {
        notice = text;
        noticeUntil = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    };
    auto takeScreenshot = [&]() {
        const std::string path = screenshotPath();
        std::string why;
        if (writeFileBytes(path, lcdPng(board.frame()), &why)) {
            std::fprintf(stderr, "s3cev40-sim: LCD saved to %s\n", path.c_str());
            say("saved " + path);
        } else {
            std::fprintf(stderr, "s3cev40-sim: screenshot %s: %s\n", path.c_str(), why.c_str());
            say("screenshot failed");
        }
    };
    auto onKey = [&](const SDL_KeyboardEvent& key, bool down) {
        const SDL_Keycode sym = key.keysym.sym;
        const bool ctrl = (key.keysym.mod & KMOD_CTRL) != 0;
        if (sym == SDLK_LEFT) return hold(holds, Button::Left, down);
        if (sym == SDLK_RIGHT) return hold(holds, Button::Right, down);
        if (int k = keypadKeyOf(sym); k >= 0 && !ctrl) return hold(holds, k, down);
        if (!down || key.repeat) return;
        switch (sym) {
        case SDLK_ESCAPE: quit = true; break;
        case SDLK_SPACE:
        case SDLK_PAUSE:
            if (!running) break;
            paused = !paused;
            if (!paused) restartPacing();  // the pause is not time to catch up
            break;
        case SDLK_PLUS:
        case SDLK_EQUALS:
        case SDLK_KP_PLUS:
        case SDLK_MINUS:
        case SDLK_KP_MINUS:
            speed = stepSpeed(speed, sym == SDLK_PLUS || sym == SDLK_EQUALS || sym == SDLK_KP_PLUS);
            restartPacing();
            break;
        case SDLK_r:
            if (!ctrl) break;
            holds.releaseAll();
            mouse = {};
            board.reset();
            running = true;
            status = 0;
            restartPacing();
            say("reset");
            break;
        case SDLK_s: takeScreenshot(); break;
        case SDLK_F5: {
            // One snapshot in the working directory: F5 saves, Shift+F5 goes back to it.
            const char* kQuickSnapshot = quickSnapshot.c_str();
            const bool load = (key.keysym.mod & KMOD_SHIFT) != 0;
            if (load) {
                holds.releaseAll();
                mouse = {};
            }
            const bool done = load ? board.loadState(kQuickSnapshot) : board.saveState(kQuickSnapshot);
            if (!done) {
                std::fprintf(stderr, "s3cev40-sim: %s\n", board.error().c_str());
                say(load ? "load failed" : "save failed");
                break;
            }
            if (load) {
                running = true;
                status = 0;
                restartPacing();
            }
            std::fprintf(stderr,
                         load ? "s3cev40-sim: board loaded from %s\n" : "s3cev40-sim: board saved to %s\n",
                         kQuickSnapshot);
            say(std::string(load ? "loaded " : "saved ") + kQuickSnapshot);
            break;
        }
        case SDLK_h:
        case SDLK_F1:
        case SDLK_QUESTION: help = !help; break;
        default: break;
        }
    };
    auto title = [&]() {
        char t[160];
        const std::uint64_t tenths = board.now() / (100 * kMs);  // shown cut, not rounded
        const double seconds = static_cast<double>(tenths) / 10.0;
        std::string what;
        char pace[32];
        if (speed > 0) std::snprintf(pace, sizeof pace, "x%g", speed);
        else std::snprintf(pace, sizeof pace, "flat out");
        switch (state) {
        case RunState::Running: what = pace; break;
        case RunState::Behind: what = std::string(pace) + ", behind"; break;
        case RunState::Paused: what = "paused"; break;
        case RunState::Halted: what = "halted"; break;
        case RunState::Stopped: {
            char c[64];
            std::snprintf(c, sizeof c, "CPU stopped at pc 0x%08x", board.reg(PC));
            what = c;
            break;
        }
        }
        std::snprintf(t, sizeof t, "%s - %s - t %.1f s", name.c_str(), what.c_str(), seconds);
        std::string s = t;
        if (!notice.empty() && std::chrono::steady_clock::now() < noticeUntil) s += " - " + notice;
        return s;
    };

    while (!quit) {
        SDL_Event e;
        bool expose = false;
        while (SDL_PollEvent(&e)) {
            switch (e.type) {
            case SDL_QUIT: quit = true; break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) quit = true;
                if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) fitScale();
                if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                    e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                    expose = true;
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                if (e.key.repeat && (keypadKeyOf(e.key.keysym.sym) >= 0 || e.key.keysym.sym == SDLK_LEFT ||
                                     e.key.keysym.sym == SDLK_RIGHT))
                    break;
                onKey(e.key, e.type == SDL_KEYDOWN);
                break;
            case SDL_MOUSEBUTTONDOWN:
                if (e.button.button != SDL_BUTTON_LEFT || mouse.key >= 0 || mouse.button >= 0) break;
                for (int k = 0; k < 16; ++k)
                    if (inside(keyRect(k), e.button.x, e.button.y)) mouse.key = k;
                for (int i = 0; i < 2; ++i)
                    if (inside(buttonRect(i == 0 ? Button::Left : Button::Right), e.button.x, e.button.y))
                        mouse.button = i;
                if (mouse.key >= 0) hold(holds, mouse.key, true);
                if (mouse.button >= 0) hold(holds, mouse.button == 0 ? Button::Left : Button::Right, true);
                break;
            case SDL_MOUSEBUTTONUP:
                if (e.button.button != SDL_BUTTON_LEFT) break;
                if (mouse.key >= 0) hold(holds, mouse.key, false);
                if (mouse.button >= 0) hold(holds, mouse.button == 0 ? Button::Left : Button::Right, false);
                mouse = {};
                break;
            default: break;
            }
        }
        if (quit) break;
        if (running && !paused) {
            running = runLiveSlice(*pacer, holds, board);
            speed = pacer->speed();  // the debugger's monitor may set it
            if (!running) {
                if (!pacer->faulted()) break;  // stop time reached
                status = kCpuStopped;
            }
        } else if (running) {
            pacer->idle();
        } else {
            SDL_Delay(20);
        }
        std::string text = pacer->takeUart();
        if (!text.empty()) {
            std::fwrite(text.data(), 1, text.size(), uartOut);
            std::fflush(uartOut);
        }
        if (check && !check()) break;
        auto now = std::chrono::steady_clock::now();
        if (!running || paused || pacer->halted()) {
            // Time held by the user or the debugger is not time behind.
            paceWall = now;
            paceSim = board.now();
            behind = false;
        } else if (now - paceWall >= std::chrono::seconds(1)) {
            const double wall = std::chrono::duration<double>(now - paceWall).count();
            const double sim = static_cast<double>(board.now() - paceSim) / static_cast<double>(kSec);
            behind = running && !paused && speed > 0 && sim < 0.9 * speed * wall;
            paceWall = now;
            paceSim = board.now();
        }
        state = !running          ? RunState::Stopped
                : paused          ? RunState::Paused
                : pacer->halted() ? RunState::Halted
                : behind          ? RunState::Behind
                                  : RunState::Running;
        if (now - lastDraw >= kFrameInterval || expose) {
            lastDraw = now;
            repaint(expose);
            if (expose) present();
            std::string t = title();
            if (t != shownTitle) {
                SDL_SetWindowTitle(window, t.c_str());
                shownTitle = std::move(t);
            }
        }
    }
    if (const char* path = std::getenv(kScreenshotEnv); path && *path) {
        repaint(true);
        if (SDL_SaveBMP(canvas, path) != 0)
            std::fprintf(stderr, "s3cev40-sim: screenshot %s: %s\n", path, SDL_GetError());
    }
    SDL_FreeSurface(canvas);
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return status;
}

#endif  // TAVU_HAVE_SDL

}  // namespace sim::frontend
