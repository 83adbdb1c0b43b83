// The board in an SDL window: the LCD scaled up, the keypad and the
// push-buttons to click (or the keyboard's 0-9, A-F and arrow keys), the two
// LEDs and the 8-segment display; run control on other keys, listed by H.
#include "frontend.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "png.h"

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
// The firmware takes a key only once it has been held past its debounce; a
// click or a tap is held at least this long, as the terminal's typed keys.
constexpr Time kShortestPress = 150 * kMs;
// The speeds faster and slower step through; past the last, flat out.
constexpr double kSpeeds[] = {0.125, 0.25, 0.5, 1, 2, 4, 8, 16, 32};

// 5x7 glyphs for the panel and the help, top row first, bit 4 the left
// column. The zero is slashed and D, B have square left corners, so that
// 0/D/O and 8/B stay apart. Lower case is drawn as upper case.
struct Glyph { char ch; std::array<std::uint8_t, 7> rows; };
constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}},
    {'<', {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}}, {'>', {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}},
    {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}}, {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {'=', {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}}, {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
};
constexpr int kGlyphW = 5, kGlyphH = 7;

struct Rgb { std::uint8_t r, g, b; };
constexpr Rgb kBoard{40, 56, 48}, kBezel{16, 16, 16}, kInk{20, 20, 20};
constexpr Rgb kKeyUp{205, 205, 195}, kKeyDown{120, 120, 112};
constexpr Rgb kRedOn{255, 48, 40}, kRedOff{70, 22, 20}, kDigitBg{12, 12, 12};
constexpr Rgb kHelpBg{24, 24, 24}, kHelpInk{235, 235, 225};

class Painter {
public:
    explicit Painter(SDL_Surface* s) : s_(s) {}
    void fill(Rect r, Rgb c) {
        SDL_Rect sr{r.x, r.y, r.w, r.h};
        SDL_FillRect(s_, &sr, SDL_MapRGB(s_->format, c.r, c.g, c.b));
    }
    static int width(const char* str, int px) {
        return static_cast<int>(std::strlen(str)) * (kGlyphW + 1) * px - px;
    }
    void text(const char* str, int x, int y, int px, Rgb c) {
        for (; *str; ++str, x += (kGlyphW + 1) * px) {
            const char ch = (*str >= 'a' && *str <= 'z') ? static_cast<char>(*str - 'a' + 'A') : *str;
            for (const Glyph& g : kGlyphs)
                if (g.ch == ch)
                    for (int row = 0; row < kGlyphH; ++row)
                        for (int col = 0; col < kGlyphW; ++col)
                            if (g.rows[row] & (0x10 >> col)) fill({x + col * px, y + row * px, px, px}, c);
        }
    }
    void centred(const char* str, Rect r, int px, Rgb c) {
        text(str, r.x + (r.w - width(str, px)) / 2, r.y + (r.h - kGlyphH * px) / 2, px, c);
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
    // A segment with pointed ends, as an LED digit's: each row (or column)
    // of the bar is shorter by its distance from the middle.
    void segment(Rect r, Rgb c) {
        if (r.w >= r.h) {
            for (int i = 0; i < r.h; ++i) {
                const int in = std::abs(2 * i - (r.h - 1)) / 2 + 1;
                fill({r.x + in, r.y + i, r.w - 2 * in, 1}, c);
            }
        } else {
            for (int i = 0; i < r.w; ++i) {
                const int in = std::abs(2 * i - (r.w - 1)) / 2 + 1;
                fill({r.x + i, r.y + in, 1, r.h - 2 * in}, c);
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
    bool help = false;
    bool operator==(const View& o) const {
        return frame == o.frame && ledLeft == o.ledLeft && ledRight == o.ledRight && segs == o.segs &&
               keys == o.keys && buttons == o.buttons && help == o.help;
    }
};

// Unlit segments are not drawn: on the board they are dark, and a faint
// outline of all of them would read as an "8.".
void drawDigit(Painter& p, std::uint8_t latch) {
    p.fill({kPanelX, 16, 100, 138}, kDigitBg);
    for (unsigned s = 0; s < 7; ++s)
        if (segmentLit(latch, s)) p.segment(segmentRect(s), kRedOn);
    if (segmentLit(latch, 7)) p.fill(segmentRect(7), kRedOn);
}

constexpr const char* kQuickSnapshot = "tavu.snap";

constexpr const char* kHelp[] = {
    "KEYBOARD",
    "",
    "0-9 A-F      KEYPAD KEY",
    "LEFT RIGHT   PUSH-BUTTON",
    "SPACE        PAUSE / RESUME",
    "+ -          FASTER / SLOWER",
    "CTRL+R       RESET THE BOARD",
    "S            LCD SCREENSHOT (PNG)",
    "F5 SHIFT+F5  SAVE / LOAD THE BOARD",
    "H            THIS HELP",
    "ESCAPE       QUIT",
    "",
    "A CLICK OR TAP HOLDS A KEY 150 MS",
};

void drawHelp(Painter& p) {
    const int px = 2, line = (kGlyphH + 4) * px;
    const int n = static_cast<int>(sizeof kHelp / sizeof kHelp[0]);
    const Rect box{kLcdX + 40, kLcdY + 40, 320 * kScale - 80, n * line + 40};
    p.fill(box, kHelpBg);
    for (int i = 0; i < n; ++i) p.text(kHelp[i], box.x + 24, box.y + 20 + i * line, px, kHelpInk);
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
    p.text("H: HELP", kPanelX, kWindowH - 16 - kGlyphH * 2, 2, kKeyUp);
    if (v.help) drawHelp(p);
}

bool inside(Rect r, int x, int y) { return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h; }

// A key or button can be held by the mouse and by the keyboard at once; the
// board sees it go up when the last of them lets go, and no sooner than
// kShortestPress after it went down.
class Holds {
public:
    explicit Holds(Board& b) : board_(b) {}
    void key(int k, bool down) { change(inputs_[k], down, [&](bool d) { d ? board_.keyDown(k) : board_.keyUp(k); }); }
    void button(Button b, bool down) {
        change(inputs_[16 + (b == Button::Left ? 0 : 1)], down,
               [&](bool d) { d ? board_.buttonDown(b) : board_.buttonUp(b); });
    }
    // Lets go of what was released early, once it has been held long enough.
    void releaseDue() {
        for (int i = 0; i < 18; ++i) {
            Input& in = inputs_[i];
            if (!in.releasePending || board_.now() < in.downAt + kShortestPress) continue;
            in.releasePending = false;
            in.boardDown = false;
            if (i < 16) board_.keyUp(i);
            else board_.buttonUp(i == 16 ? Button::Left : Button::Right);
        }
    }
    // Everything up at once, before the board is reset.
    void releaseAll() {
        for (int i = 0; i < 18; ++i) {
            if (inputs_[i].boardDown) {
                if (i < 16) board_.keyUp(i);
                else board_.buttonUp(i == 16 ? Button::Left : Button::Right);
            }
            inputs_[i] = {};
        }
    }
    bool buttonHeld(int i) const { return inputs_[16 + i].boardDown; }

private:
    struct Input {
        int holders = 0;
        bool boardDown = false, releasePending = false;
        Time downAt = 0;
    };
    template <typename Apply>
    void change(Input& in, bool down, Apply apply) {
        if (down) {
            if (in.holders++ > 0) return;
            if (in.boardDown) {
                in.releasePending = false;  // pressed again while still held for the last press
                return;
            }
            in.boardDown = true;
            in.downAt = board_.now();
            apply(true);
            return;
        }
        if (in.holders == 0 || --in.holders > 0) return;
        if (board_.now() < in.downAt + kShortestPress) {
            in.releasePending = true;
            return;
        }
        in.boardDown = false;
        apply(false);
    }

    Board& board_;
    std::array<Input, 18> inputs_{};  // the 16 keys, then the left and right buttons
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
        scale = std::max(1, static_cast<int>(ddpi / 96.0f + 0.5f));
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

// What the title says besides the time: why the board is not running at
// the pace asked for, or the pace itself. Nothing halts a board under the
// window yet; Halted is there for a debugger driving it.
enum class RunState { Running, Paused, Behind, Halted, Stopped };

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
    const int scale = defaultScale();
    SDL_Window* window = SDL_CreateWindow("Tavu S3CEV40", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          kWindowW * scale, kWindowH * scale,
                                          SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    if (!renderer) renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    SDL_Texture* texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                                        SDL_TEXTUREACCESS_STREAMING, kWindowW, kWindowH)
                                    : nullptr;
    SDL_Surface* canvas = SDL_CreateRGBSurfaceWithFormat(0, kWindowW, kWindowH, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!window || !renderer || !texture || !canvas) {
        std::fprintf(stderr, "s3cev40-sim: no window: %s\n", SDL_GetError());
        if (canvas) SDL_FreeSurface(canvas);
        if (texture) SDL_DestroyTexture(texture);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
        return 1;
    }
    // The picture keeps its proportions and whole pixels however the
    // window is sized; mouse positions come back in the picture's pixels.
    SDL_SetWindowMinimumSize(window, kWindowW, kWindowH);
    SDL_RenderSetLogicalSize(renderer, kWindowW, kWindowH);
    SDL_RenderSetIntegerScale(renderer, SDL_TRUE);

    std::optional<Pacer> pacer;
    pacer.emplace(board, speed, stopAt);
    Holds holds(board);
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
        v.buttons = {holds.buttonHeld(0), holds.buttonHeld(1)};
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
        pacer.emplace(board, speed, stopAt);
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
        if (sym == SDLK_LEFT) return holds.button(Button::Left, down);
        if (sym == SDLK_RIGHT) return holds.button(Button::Right, down);
        if (int k = keypadKeyOf(sym); k >= 0 && !ctrl) return holds.key(k, down);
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
        const double seconds = static_cast<double>(board.now() / (100 * kMs)) / 10.0;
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
        std::snprintf(t, sizeof t, "Tavu S3CEV40 - %s - t %.1f s", what.c_str(), seconds);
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
                if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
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
        if (running && !paused) {
            holds.releaseDue();
            running = pacer->slice();
            notifySlice(board);
            if (!running) {
                if (!pacer->faulted()) break;  // stop time reached
                status = kCpuStopped;
            }
        } else {
            SDL_Delay(20);
        }
        std::string text = pacer->takeUart();
        if (!text.empty()) {
            std::fwrite(text.data(), 1, text.size(), uartOut);
            std::fflush(uartOut);
        }
        auto now = std::chrono::steady_clock::now();
        if (now - paceWall >= std::chrono::seconds(1)) {
            const double wall = std::chrono::duration<double>(now - paceWall).count();
            const double sim = static_cast<double>(board.now() - paceSim) / static_cast<double>(kSec);
            behind = running && !paused && speed > 0 && sim < 0.9 * speed * wall;
            paceWall = now;
            paceSim = board.now();
        }
        state = !running ? RunState::Stopped : paused ? RunState::Paused : behind ? RunState::Behind : RunState::Running;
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
