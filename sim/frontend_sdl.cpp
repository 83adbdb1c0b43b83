// The board in an SDL window: the LCD scaled up, the keypad and the
// push-buttons to click (or the keyboard's 0-9, A-F and arrow keys), the two
// LEDs and the 8-segment display.
#include "frontend.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>

#ifdef TAVU_HAVE_SDL
#include <SDL.h>
#endif

namespace sim::frontend {

namespace {

constexpr int kPanelX = kLcdX + 320 * kScale + 28;
constexpr int kKeySize = 54, kKeyGap = 6, kKeypadY = 170;

}  // namespace

Rect keyRect(int key) {
    int row = key / 4, col = key % 4;
    return {kPanelX + col * (kKeySize + kKeyGap), kKeypadY + row * (kKeySize + kKeyGap), kKeySize, kKeySize};
}

Rect buttonRect(Button b) {
    return {b == Button::Left ? kPanelX + 116 : kPanelX + 180, 96, 56, 44};
}

Rect ledRect(Button b) {
    return {b == Button::Left ? kPanelX + 126 : kPanelX + 190, 26, 36, 36};
}

Rect segmentRect(unsigned segment) {
    constexpr int ox = kPanelX + 14, oy = 26, t = 10, len = 44;
    constexpr Rect seg[8] = {
        {ox + t, oy, len, t},                                // a
        {ox + t + len, oy + t, t, len},                      // b
        {ox + t + len, oy + 2 * t + len, t, len},            // c
        {ox + t, oy + 2 * t + 2 * len, len, t},              // d
        {ox, oy + 2 * t + len, t, len},                      // e
        {ox, oy + t, t, len},                                // f
        {ox + t, oy + t + len, len, t},                      // g
        {ox + 2 * t + len + 6, oy + 2 * t + 2 * len, t, t},  // dp
    };
    return seg[segment & 7];
}

#ifndef TAVU_HAVE_SDL

bool sdlAvailable() { return false; }

int runSdl(Board&, double, Time, std::FILE*) {
    std::fprintf(stderr, "s3cev40-sim: built without SDL2\n");
    return 1;
}

#else

namespace {

constexpr int kWindowW = kPanelX + 4 * kKeySize + 3 * kKeyGap + 16;
constexpr int kWindowH = kLcdY + 240 * kScale + 16;
constexpr auto kFrameInterval = std::chrono::milliseconds(16);

// 3×5 glyphs for the labels, top row first, bit 2 the left column.
struct Glyph { char ch; std::array<std::uint8_t, 5> rows; };
constexpr Glyph kGlyphs[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 7, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 1, 1}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {'A', {2, 5, 7, 5, 5}}, {'B', {6, 5, 6, 5, 6}},
    {'C', {3, 4, 4, 4, 3}}, {'D', {6, 5, 5, 5, 6}}, {'E', {7, 4, 7, 4, 7}}, {'F', {7, 4, 7, 4, 4}},
    {'<', {1, 2, 4, 2, 1}}, {'>', {4, 2, 1, 2, 4}}, {'L', {4, 4, 4, 4, 7}}, {'R', {6, 5, 6, 5, 5}},
};

struct Rgb { std::uint8_t r, g, b; };
constexpr Rgb kBoard{40, 56, 48}, kBezel{16, 16, 16}, kInk{20, 20, 20};
constexpr Rgb kKeyUp{205, 205, 195}, kKeyDown{120, 120, 112};
constexpr Rgb kRedOn{255, 48, 40}, kRedOff{70, 22, 20}, kDigitBg{12, 12, 12};

class Painter {
public:
    explicit Painter(SDL_Surface* s) : s_(s) {}
    void fill(Rect r, Rgb c) {
        SDL_Rect sr{r.x, r.y, r.w, r.h};
        SDL_FillRect(s_, &sr, SDL_MapRGB(s_->format, c.r, c.g, c.b));
    }
    void text(const char* str, int x, int y, int px, Rgb c) {
        for (; *str; ++str, x += 4 * px)
            for (const Glyph& g : kGlyphs)
                if (g.ch == *str)
                    for (int row = 0; row < 5; ++row)
                        for (int col = 0; col < 3; ++col)
                            if (g.rows[row] & (4 >> col)) fill({x + col * px, y + row * px, px, px}, c);
    }
    void centred(const char* str, Rect r, int px, Rgb c) {
        int n = static_cast<int>(std::strlen(str));
        int w = n * 4 * px - px, h = 5 * px;
        text(str, r.x + (r.w - w) / 2, r.y + (r.h - h) / 2, px, c);
    }
    // Runs of equal pixels in a row become one rectangle: text screens are
    // mostly white, so a redraw is a few thousand fills.
    void lcd(const std::vector<std::uint8_t>& frame) {
        std::array<Uint32, 16> grey;
        for (unsigned l = 0; l < 16; ++l) grey[l] = SDL_MapRGB(s_->format, lcdGrey(l), lcdGrey(l), lcdGrey(l));
        for (int y = 0; y < 240; ++y) {
            const std::uint8_t* line = frame.data() + y * 160;
            int x = 0;
            while (x < 320) {
                unsigned level = (x & 1) ? (line[x / 2] & 0xF) : (line[x / 2] >> 4);
                int end = x + 1;
                while (end < 320 && ((end & 1) ? (line[end / 2] & 0xF) : (line[end / 2] >> 4)) == level) ++end;
                SDL_Rect r{kLcdX + x * kScale, kLcdY + y * kScale, (end - x) * kScale, kScale};
                SDL_FillRect(s_, &r, grey[level]);
                x = end;
            }
        }
    }

private:
    SDL_Surface* s_;
};

// Everything the window shows; redrawn only when it changes.
struct View {
    std::vector<std::uint8_t> frame;
    bool ledLeft = false, ledRight = false;
    std::uint8_t segs = 0xFF;
    std::array<bool, 16> keys{};
    std::array<bool, 2> buttons{};
    bool operator==(const View& o) const {
        return frame == o.frame && ledLeft == o.ledLeft && ledRight == o.ledRight && segs == o.segs &&
               keys == o.keys && buttons == o.buttons;
    }
};

void drawDigit(Painter& p, std::uint8_t latch) {
    p.fill({kPanelX, 16, 100, 138}, kDigitBg);
    for (unsigned s = 0; s < 8; ++s) p.fill(segmentRect(s), segmentLit(latch, s) ? kRedOn : kRedOff);
}

void draw(SDL_Surface* surface, const View& v) {
    Painter p(surface);
    p.fill({0, 0, kWindowW, kWindowH}, kBoard);
    p.fill({kLcdX - 8, kLcdY - 8, 320 * kScale + 16, 240 * kScale + 16}, kBezel);
    p.lcd(v.frame);
    drawDigit(p, v.segs);
    const Rect ledL = ledRect(Button::Left), ledR = ledRect(Button::Right);
    p.fill(ledL, v.ledLeft ? kRedOn : kRedOff);
    p.fill(ledR, v.ledRight ? kRedOn : kRedOff);
    p.centred("L", {ledL.x, ledL.y + 40, ledL.w, 16}, 2, kKeyUp);
    p.centred("R", {ledR.x, ledR.y + 40, ledR.w, 16}, 2, kKeyUp);
    for (int i = 0; i < 2; ++i) {
        Rect r = buttonRect(i == 0 ? Button::Left : Button::Right);
        p.fill(r, v.buttons[i] ? kKeyDown : kKeyUp);
        p.centred(i == 0 ? "<" : ">", r, 4, kInk);
    }
    static constexpr const char* kLabels[16] = {"0", "1", "2", "3", "4", "5", "6", "7",
                                                "8", "9", "A", "B", "C", "D", "E", "F"};
    for (int k = 0; k < 16; ++k) {
        Rect r = keyRect(k);
        p.fill(r, v.keys[k] ? kKeyDown : kKeyUp);
        p.centred(kLabels[k], r, 4, kInk);
    }
}

bool inside(Rect r, int x, int y) { return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h; }

// A key or button can be held by the mouse and by the keyboard at once; the
// board sees it go up when the last of them lets go.
class Holds {
public:
    explicit Holds(Board& b) : board_(b) {}
    void key(int k, bool down) {
        if (down ? keys_[k]++ == 0 : (keys_[k] > 0 && --keys_[k] == 0)) {
            if (down) board_.keyDown(k);
            else board_.keyUp(k);
        }
    }
    void button(Button b, bool down) {
        int& n = buttons_[b == Button::Left ? 0 : 1];
        if (down ? n++ == 0 : (n > 0 && --n == 0)) {
            if (down) board_.buttonDown(b);
            else board_.buttonUp(b);
        }
    }
    bool buttonHeld(int i) const { return buttons_[i] > 0; }

private:
    Board& board_;
    std::array<int, 16> keys_{};
    std::array<int, 2> buttons_{};
};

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

}  // namespace

namespace {

// SDL falls back to its off-screen driver when the display cannot be
// reached; that is no window for a person, unless they asked for it.
bool initVideo() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    const char* driver = SDL_GetCurrentVideoDriver();
    if ((asked && *asked) || (driver && (!std::strcmp(driver, "x11") || !std::strcmp(driver, "wayland"))))
        return true;
    SDL_SetError("cannot reach the display");
    SDL_Quit();
    return false;
}

}  // namespace

bool sdlAvailable() {
    if (!initVideo()) return false;
    SDL_Quit();
    return true;
}

int runSdl(Board& board, double speed, Time stopAt, std::FILE* uartOut) {
    if (!initVideo()) {
        std::fprintf(stderr, "s3cev40-sim: no window: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("Tavu S3CEV40", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          kWindowW, kWindowH, 0);
    if (!window) {
        std::fprintf(stderr, "s3cev40-sim: no window: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    Pacer pacer(board, speed, stopAt);
    Holds holds(board);
    MouseHold mouse;
    View shown;
    bool drawn = false, running = true, quit = false;
    int status = 0;
    auto lastDraw = std::chrono::steady_clock::now() - kFrameInterval;
    double shownSeconds = -1;

    auto current = [&]() {
        View v;
        v.frame = board.frame();
        v.ledLeft = board.ledLit(Button::Left);
        v.ledRight = board.ledLit(Button::Right);
        v.segs = board.segs();
        for (int k = 0; k < 16; ++k) v.keys[k] = board.keyHeld(k);
        v.buttons = {holds.buttonHeld(0), holds.buttonHeld(1)};
        return v;
    };
    auto repaint = [&](bool force) {
        View v = current();
        if (!force && drawn && v == shown) return;
        SDL_Surface* surface = SDL_GetWindowSurface(window);
        if (!surface) return;
        draw(surface, v);
        SDL_UpdateWindowSurface(window);
        shown = std::move(v);
        drawn = true;
    };

    while (!quit) {
        SDL_Event e;
        bool expose = false;
        while (SDL_PollEvent(&e)) {
            switch (e.type) {
            case SDL_QUIT: quit = true; break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) quit = true;
                if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                    expose = true;
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                if (e.key.repeat) break;
                bool down = e.type == SDL_KEYDOWN;
                SDL_Keycode sym = e.key.keysym.sym;
                if (sym == SDLK_ESCAPE && down) quit = true;
                else if (sym == SDLK_LEFT) holds.button(Button::Left, down);
                else if (sym == SDLK_RIGHT) holds.button(Button::Right, down);
                else if (int k = keypadKeyOf(sym); k >= 0) holds.key(k, down);
                break;
            }
            case SDL_MOUSEBUTTONDOWN:
                if (e.button.button != SDL_BUTTON_LEFT || mouse.key >= 0 || mouse.button >= 0) break;
                for (int k = 0; k < 16; ++k)
                    if (inside(keyRect(k), e.button.x, e.button.y)) mouse.key = k;
                for (int i = 0; i < 2; ++i)
                    if (inside(buttonRect(i == 0 ? Button::Left : Button::Right), e.button.x, e.button.y))
                        mouse.button = i;
                if (mouse.key >= 0) holds.key(mouse.key, true);
                if (mouse.button >= 0) holds.button(mouse.button == 0 ? Button::Left : Button::Right, true);
                break;
            case SDL_MOUSEBUTTONUP:
                if (e.button.button != SDL_BUTTON_LEFT) break;
                if (mouse.key >= 0) holds.key(mouse.key, false);
                if (mouse.button >= 0) holds.button(mouse.button == 0 ? Button::Left : Button::Right, false);
                mouse = {};
                break;
            default: break;
            }
        }
        if (quit) break;
        if (running) {
            running = pacer.slice();
            notifySlice(board);
            if (!running) {
                if (!pacer.faulted()) break;  // stop time reached
                status = kCpuStopped;
                char title[96];
                std::snprintf(title, sizeof title, "Tavu S3CEV40 - CPU stopped at pc 0x%08x", board.reg(PC));
                SDL_SetWindowTitle(window, title);
            }
        } else {
            SDL_Delay(20);
        }
        std::string text = pacer.takeUart();
        if (!text.empty()) {
            std::fwrite(text.data(), 1, text.size(), uartOut);
            std::fflush(uartOut);
        }
        auto now = std::chrono::steady_clock::now();
        if (now - lastDraw >= kFrameInterval || expose) {
            lastDraw = now;
            repaint(expose);
            double seconds = static_cast<double>(board.now() / (100 * kMs)) / 10.0;
            if (running && seconds != shownSeconds) {
                shownSeconds = seconds;
                char title[64];
                std::snprintf(title, sizeof title, "Tavu S3CEV40 - t %.1f s", seconds);
                SDL_SetWindowTitle(window, title);
            }
        }
    }
    if (const char* path = std::getenv(kScreenshotEnv); path && *path) {
        repaint(true);
        if (SDL_SaveBMP(SDL_GetWindowSurface(window), path) != 0)
            std::fprintf(stderr, "s3cev40-sim: screenshot %s: %s\n", path, SDL_GetError());
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
    return status;
}

#endif  // TAVU_HAVE_SDL

}  // namespace sim::frontend
