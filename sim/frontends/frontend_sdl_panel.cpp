// Painting the window: the panel's geometry, the 5x7 lettering and a
// picture of the board drawn from what it shows.
#include "frontends/frontend_sdl_panel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace sim::frontend {

using namespace sdlpanel;

// Keys fill the grid row by row, four to a row: key 6 gives row 1, column 2. The window's click
// test and draw() both take their rectangles from here, so a moved key stays clickable where it is
// painted. The key is expected in 0..15; nothing checks it, and 16 would give a fifth row.
Rect keyRect(int key) {
    int row = key / 4, col = key % 4;
    return {kPanelX + col * (kKeySize + kKeyGap), kKeypadY + row * (kKeySize + kKeyGap), kKeySize, kKeySize};
}

// Any value but Button::Left yields the right button. The left one ends at offset 116 + 56 = 172,
// which leaves 8 pixels before the right one at 180.
Rect buttonRect(Button b) {
    return {b == Button::Left ? kPanelX + 116 : kPanelX + 180, 96, 56, 44};
}

// Each LED sits centred over its button: the 36-pixel square starts (56 - 36) / 2 = 10 pixels
// further right than the 56-pixel button, so offsets here follow those in buttonRect().
Rect ledRect(Button b) {
    return {b == Button::Left ? kPanelX + 126 : kPanelX + 190, 26, 36, 36};
}

Rect segmentRect(unsigned segment) {
    // With bars t thick and len long, the digit is 2 * t + len = 64 wide and 3 * t + 2 * len = 118
    // high. The corners between bars belong to no segment, so neighbours do not overlap.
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
    // The mask keeps the index inside the table; 8 wraps round to segment a.
    return seg[segment & 7];
}

}  // namespace sim::frontend

#ifdef TAVU_HAVE_SDL

namespace sim::frontend::sdlpanel {

namespace {

// 5x7 glyphs for the panel and the help, top row first, bit 4 the left
// column. The zero is slashed and D, B have square left corners, so that
// 0/D/O and 8/B stay apart. Lower case is drawn as upper case.
struct Glyph {
    char ch;
    std::array<std::uint8_t, 7> rows;
};
// Painter::text() searches this table by character, so the order is free, but a character should
// have one entry: the search goes on after a match and would paint a second one over the first.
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

struct Rgb {
    std::uint8_t r, g, b;
};
// Plain colours, converted to the surface's pixel format at each fill. kKeyUp also serves as the
// ink for lettering placed directly on the board's background.
constexpr Rgb kBoard{40, 56, 48}, kBezel{16, 16, 16}, kInk{20, 20, 20};
constexpr Rgb kKeyUp{205, 205, 195}, kKeyDown{120, 120, 112};
constexpr Rgb kRedOn{255, 48, 40}, kRedOff{70, 22, 20}, kDigitBg{12, 12, 12};
constexpr Rgb kHelpBg{24, 24, 24}, kHelpInk{235, 235, 225};

// Draws on a surface it borrows: the caller keeps ownership and must keep the surface alive as
// long as the painter.
class Painter {
public:
    explicit Painter(SDL_Surface* s) : s_(s) {}
    void fill(Rect r, Rgb c) {
        SDL_Rect sr{r.x, r.y, r.w, r.h};
        SDL_FillRect(s_, &sr, SDL_MapRGB(s_->format, c.r, c.g, c.b));
    }
    // Each character takes 6 columns, 5 of glyph and 1 of gap, and the last gap is taken off: one
    // letter at px 2 is 12 - 2 = 10 pixels wide. An empty string gives -px.
    static int width(const char* str, int px) {
        return static_cast<int>(std::strlen(str)) * (kGlyphW + 1) * px - px;
    }
    // A character with no glyph, such as a space, paints nothing but still advances one cell,
    // which is what keeps the columns of the help text aligned.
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
        // The 16 grey levels are mapped once per frame, so each run below needs just a table
        // lookup.
        std::array<Uint32, 16> grey;
        for (unsigned l = 0; l < 16; ++l)
            grey[l] = SDL_MapRGB(s_->format, lcdGrey(l), lcdGrey(l), lcdGrey(l));
        for (int y = 0; y < 240; ++y) {
            // Two pixels share a byte, the left one in the high four bits, so a row is 160 bytes
            // and the frame must hold 160 * 240 = 38400.
            const std::uint8_t* line = frame.data() + y * 160;
            int x = 0;
            while (x < 320) {
                unsigned level = (x & 1) ? (line[x / 2] & 0xF) : (line[x / 2] >> 4);
                int end = x + 1;
                // The bound is tested before the pixel is read, so a run stops at the row's end.
                // Bytes 0x00 0x0F at the start of a row give a run of three pixels at level 0,
                // then one starting at x = 3 with level 15.
                while (end < 320 && ((end & 1) ? (line[end / 2] & 0xF) : (line[end / 2] >> 4)) == level)
                    ++end;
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
                // For a bar 10 thick, the inset is 5 on the outer rows (9 / 2 + 1) and 1 on the
                // two middle ones (1 / 2 + 1). The added 1 keeps even the longest row a pixel
                // short of each end.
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

// Unlit segments are not drawn: on the board they are dark, and a faint
// outline of all of them would read as an "8.".
void drawDigit(Painter& p, std::uint8_t latch) {
    p.fill({kPanelX, 16, 100, 138}, kDigitBg);
    // A clear bit lights its segment: latch 0xF9 has bits 1 and 2 clear, so b and c light up and
    // show a 1. The point, bit 7, is a plain square without tapered ends.
    for (unsigned s = 0; s < 7; ++s)
        if (segmentLit(latch, s)) p.segment(segmentRect(s), kRedOn);
    if (segmentLit(latch, 7)) p.fill(segmentRect(7), kRedOn);
}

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
    // The box grows with the number of lines: 13 lines of 22 pixels plus 40 make 326. Up to 18
    // lines stay within the LCD's height, and up to 44 characters a line within the box.
    const Rect box{kLcdX + 40, kLcdY + 40, 320 * kScale - 80, n * line + 40};
    p.fill(box, kHelpBg);
    for (int i = 0; i < n; ++i) p.text(kHelp[i], box.x + 24, box.y + 20 + i * line, px, kHelpInk);
}

}  // namespace

// Repaints the whole canvas from the view, back to front, so nothing of the previous picture
// remains. The window's loop skips the redraw when the view is unchanged, so anything new that is
// drawn here must also be part of View and its comparison.
void draw(SDL_Surface* surface, const View& v) {
    Painter p(surface);
    p.fill({0, 0, kWindowW, kWindowH}, kBoard);
    p.fill({kLcdX - 8, kLcdY - 8, 320 * kScale + 16, 240 * kScale + 16}, kBezel);
    p.lcd(v.frame);
    drawDigit(p, v.segs);
    const Rect ledL = ledRect(Button::Left), ledR = ledRect(Button::Right);
    p.fill(ledL, v.ledLeft ? kRedOn : kRedOff);
    p.fill(ledR, v.ledRight ? kRedOn : kRedOff);
    // The letter's box starts 4 pixels below the 36-pixel LED and ends at y = 82, clear of the
    // button at 96.
    p.centred("L", {ledL.x, ledL.y + 40, ledL.w, 16}, 2, kKeyUp);
    p.centred("R", {ledR.x, ledR.y + 40, ledR.w, 16}, 2, kKeyUp);
    for (int i = 0; i < 2; ++i) {
        Rect r = buttonRect(i == 0 ? Button::Left : Button::Right);
        p.fill(r, v.buttons[i] ? kKeyDown : kKeyUp);
        p.centred(i == 0 ? "<" : ">", r, 4, kInk);
    }
    // Indexed by key number, the same numbering that keyRect() and v.keys use.
    static constexpr const char* kLabels[16] = {"0", "1", "2", "3", "4", "5", "6", "7",
                                                "8", "9", "A", "B", "C", "D", "E", "F"};
    for (int k = 0; k < 16; ++k) {
        Rect r = keyRect(k);
        p.fill(r, v.keys[k] ? kKeyDown : kKeyUp);
        p.centred(kLabels[k], r, 4, kInk);
    }
    p.text("H: HELP", kPanelX, kWindowH - 16 - kGlyphH * 2, 2, kKeyUp);
    // Drawn last because the help box covers part of the LCD.
    if (v.help) drawHelp(p);
}

}  // namespace sim::frontend::sdlpanel

#endif
