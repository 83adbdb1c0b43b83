// Drawing the terminal front end: escape sequences for the LCD in either
// view, the status line, the digit and the UART pane.
#include "frontends/frontend_term_view.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cstdio>

#include "frontends/frontend.h"

namespace sim::frontend::termview {

// A character is one pixel wide and two high, so 320 x 240 pixels take 320 columns and 120 rows,
// plus the two status rows: 122 rows in all.
bool graphicFits(unsigned cols, unsigned rows, bool ascii) {
    return !ascii && cols >= kLcdWidth && rows >= kLcdHeight / 2 + kStatusRows;
}

bool utf8Locale() {
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return false;  // a locale not installed: the C one, ASCII
    // Copied into a string before freelocale, since the text nl_langinfo_l returns may not outlive
    // the locale object.
    const std::string set = nl_langinfo_l(CODESET, loc);
    freelocale(loc);
    return set == "UTF-8";
}

Layout layoutFor(unsigned cols, unsigned rows, View view, bool ascii) {
    Layout l;
    l.cols = cols;
    l.rows = rows;
    // ASCII forces the text view even when the caller asks for the picture, so the half blocks are
    // not drawn on such a terminal.
    l.view = view == View::Graphic && !ascii ? View::Graphic : View::Text;
    l.ascii = ascii;
    // The picture, the status line, UART rows, the key help last.
    l.statusTop = l.view == View::Text ? kBoxRows : l.picRows;
    l.paneTop = l.statusTop + 1;
    l.helpRow = rows > 0 ? rows - 1 : 0;
    // The comparison keeps the unsigned subtraction from wrapping on a short terminal; the pane
    // then has no rows. With 24 rows in the text view, the status line is on row 17, the pane on
    // 18 to 22 and the help on 23.
    l.paneRows = l.helpRow > l.paneTop ? l.helpRow - l.paneTop : 0;
    return l;
}

std::string moveTo(unsigned row, unsigned col) {  // 0-based
    // Terminals count rows and columns from 1, hence the added ones: moveTo(0, 0) gives row 1,
    // column 1.
    return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
}

// Upper half block: foreground paints the top pixel row, background the bottom.
std::string drawPicture(const std::vector<std::uint8_t>& cells, const Layout& l) {
    std::string out;
    out.reserve(l.picRows * l.picCols * 4);
    // -1 stands for no colour sent yet, so the first cell sets its own. Later cells send a colour
    // only when it changes; moving the cursor to the next row does not reset it.
    int fg = -1, bg = -1;
    for (unsigned r = 0; r < l.picRows && r < l.rows; ++r) {
        out += moveTo(r, 0);
        for (unsigned c = 0; c < l.picCols && c < l.cols; ++c) {
            unsigned top = cells[(2 * r) * l.picCols + c];
            std::size_t below = (2 * r + 1) * l.picCols + c;
            unsigned bottom = below < cells.size() ? cells[below] : 0;
            int wantBg = termColour(bottom);
            if (wantBg != bg) {
                out += "\x1b[48;5;" + std::to_string(wantBg) + "m";
                bg = wantBg;
            }
            // With both pixels the same, a space shows just the background, so the foreground is
            // neither needed nor changed, and fg still matches what the terminal holds.
            if (top == bottom) {
                out += ' ';
                continue;
            }
            int wantFg = termColour(top);
            if (wantFg != fg) {
                out += "\x1b[38;5;" + std::to_string(wantFg) + "m";
                fg = wantFg;
            }
            out += "\u2580";
        }
    }
    out += "\x1b[0m";
    return out;
}

namespace {

// Runs of glyphs a cell apart on a row go to the cell nearest their
// first one, pushed down a row where an earlier run holds the cells:
// the firmware spaces its lines 15 pixels apart, closer than a cell.
// Doubled text (in bold) takes one character a glyph, on the row of
// its middle.
void placeText(const std::vector<FoundGlyph>& glyphs, bool ascii, std::vector<std::string>& out) {
    std::vector<bool> taken(kTextCols * kTextRows, false);
    struct Placed {
        unsigned row, c0, c1;
    };
    std::vector<Placed> placed;
    for (std::size_t i = 0; i < glyphs.size();) {
        const FoundGlyph& head = glyphs[i];
        const unsigned step = head.doubled ? 2 * kCellWidth : kCellWidth;
        std::size_t j = i + 1;
        // A run goes on only while the next glyph in the list has the same y and size and sits
        // exactly one step to the right: x = 8, 16, 24 is one run, while 8, 16, 32 splits before
        // 32.
        while (j < glyphs.size() && glyphs[j].y == head.y && glyphs[j].doubled == head.doubled &&
               glyphs[j].x == glyphs[j - 1].x + step)
            ++j;
        const unsigned c0 = (head.x + kCellWidth / 2) / kCellWidth;
        const unsigned c1 = std::min<unsigned>(c0 + static_cast<unsigned>(j - i), kTextCols);
        // Rounds to the nearest row; for doubled text, the row holding its middle. Lines at y =
        // 120 and 135 both come to row 8, (120 + 8) / 16 and (135 + 8) / 16, so the second has to
        // move down.
        unsigned row = (head.y + (head.doubled ? kCellHeight : kCellHeight / 2)) / kCellHeight;
        // A run sharing columns with one already placed on this row or lower goes beneath it,
        // which keeps lines in order when several in turn are pushed down.
        for (const Placed& p : placed)
            if (p.c0 < c1 && c0 < p.c1 && p.row >= row) row = p.row + 1;
        for (;; ++row) {
            bool clash = false;
            for (unsigned c = c0; c < c1 && row < kTextRows; ++c) clash = clash || taken[row * kTextCols + c];
            // Running off the bottom also ends the search; the run is then left out, and its ink
            // is not drawn as text.
            if (!clash || row >= kTextRows) break;
        }
        if (row < kTextRows) {
            for (unsigned c = c0; c < c1; ++c) {
                const int code = glyphs[i + (c - c0)].code;
                taken[row * kTextCols + c] = true;
                const bool printable = (code >= 0x20 && code < 0x7f) || (code >= 0xa0 && !ascii);
                std::string ch = printable ? codesToUtf8(std::string(1, static_cast<char>(code))) : "?";
                // Bold is switched on and off within the cell, because each cell is a string of
                // its own. Code 22 ends bold only, leaving the colours drawTextPicture set for the
                // whole row.
                out[row * kTextCols + c] = head.doubled ? "\x1b[1m" + ch + "\x1b[22m" : ch;
            }
            placed.push_back({row, c0, c1});
        }
        i = j;
    }
}

}  // namespace

std::vector<std::string> TextPicture::cells(const std::vector<std::uint8_t>& frame) {
    std::vector<std::uint8_t> ink;
    std::vector<FoundGlyph> glyphs;
    // Read each time: an image started from reset copies its font to
    // SDRAM only once it runs.
    if (readFont(board_, font_)) {
        glyphs = findGlyphs(frame, font_, &ink);
    } else {
        // Without a font there are no glyphs, and every non-zero pixel counts as ink. A frame byte
        // holds two pixels, the left one in the high four bits; pixels beyond a short frame stay
        // blank.
        ink.assign(kLcdWidth * kLcdHeight, 0);
        for (unsigned i = 0; i < ink.size() && i / 2 < frame.size(); ++i)
            ink[i] = ((i & 1) ? (frame[i / 2] & 0xF) : (frame[i / 2] >> 4)) != 0;
    }
    std::vector<std::string> out(kTextCols * kTextRows);
    // Indexed by the quadrants that have ink: bit 0 top left, bit 1 top right, bit 2 bottom left,
    // bit 3 bottom right. Bits 0 and 1 make 3, the upper half block; bits 0 and 2 make 5, the left
    // half. The ASCII table keeps the same order.
    static constexpr const char* kQuadrant[16] = {" ",      "\u2598", "\u259D", "\u2580", "\u2596", "\u258C",
                                                  "\u259E", "\u259B", "\u2597", "\u259A", "\u2590", "\u259C",
                                                  "\u2584", "\u2599", "\u259F", "\u2588"};
    // The same ink in ASCII: rules as dashes and bars, corners as dots.
    static constexpr char kQuadrantAscii[17] = " ''-.|/#.\\|#_###";
    for (unsigned r = 0; r < kTextRows; ++r)
        for (unsigned c = 0; c < kTextCols; ++c) {
            unsigned bits = 0;
            for (unsigned q = 0; q < 4; ++q) {
                // The low bit of q picks the left or right 4 pixels, the high bit the upper or
                // lower 8. For row 1, column 2, q = 3 the quadrant starts at x = 20, y = 24.
                const unsigned x0 = c * kCellWidth + (q & 1) * 4, y0 = r * kCellHeight + (q >> 1) * 8;
                unsigned n = 0;
                for (unsigned y = y0; y < y0 + 8; ++y)
                    for (unsigned x = x0; x < x0 + 4; ++x) n += ink[y * kLcdWidth + x];
                if (n >= 4) bits |= 1u << q;  // a one-pixel line across the quadrant counts
            }
            out[r * kTextCols + c] = ascii_ ? std::string(1, kQuadrantAscii[bits]) : kQuadrant[bits];
        }
    // Text comes last, so that its characters replace the block characters in the cells they take.
    placeText(glyphs, ascii_, out);
    return out;
}

std::string drawTextPicture(const std::vector<std::string>& cells, const Layout& l) {
    std::string out;
    // The frame shrinks with a narrow terminal: at 30 columns a border is two corners and 28
    // fills, at 42 or more it is two corners and 40.
    const unsigned width = std::min(l.cols, kBoxCols);
    auto line = [&](const char* left, const char* fill, const char* right) {
        std::string s = left;
        for (unsigned c = 1; c + 1 < width; ++c) s += fill;
        if (width > 1) s += right;
        return s;
    };
    const char* side = l.ascii ? "|" : "\u2502";
    out += moveTo(0, 0) + "\x1b[0m" + (l.ascii ? line("+", "-", "+") : line("\u250C", "\u2500", "\u2510"));
    for (unsigned r = 0; r < kTextRows && r + 1 < l.rows; ++r) {
        out += moveTo(r + 1, 0) + "\x1b[0m" + side + "\x1b[38;5;16;48;5;231m";
        // One column is already taken by the left side, so the cells stop at the terminal's edge.
        // The right side is drawn only where the whole frame fits.
        for (unsigned c = 0; c < kTextCols && c + 1 < l.cols; ++c) out += cells[r * kTextCols + c];
        out += "\x1b[0m";
        if (l.cols >= kBoxCols) out += side;
    }
    if (kBoxRows - 1 < l.rows)
        out += moveTo(kBoxRows - 1, 0) + (l.ascii ? line("+", "-", "+") : line("\u2514", "\u2500", "\u2518"));
    return out;
}

// The character an 8-segment pattern reads as, '?' for none.
char segmentChar(std::uint8_t latch) {
    static constexpr struct {
        std::uint8_t lit;
        char ch;
    } kDigits[] = {{0x3F, '0'}, {0x06, '1'}, {0x5B, '2'}, {0x4F, '3'}, {0x66, '4'}, {0x6D, '5'}, {0x7D, '6'},
                   {0x07, '7'}, {0x7F, '8'}, {0x6F, '9'}, {0x77, 'A'}, {0x7C, 'b'}, {0x39, 'C'}, {0x5E, 'd'},
                   {0x79, 'E'}, {0x71, 'F'}, {0x40, '-'}, {0x00, ' '}, {0x27, '7'}, {0x67, '9'}, {0x76, 'H'},
                   {0x38, 'L'}, {0x73, 'P'}, {0x3E, 'U'}, {0x08, '_'}};
    // A segment is lit where its latch bit is 0, and bit 7, the point, is masked off. Latch 0xC0
    // inverts to 0x3F and reads '0'; 0xFF has nothing lit and reads as a space.
    const std::uint8_t lit = static_cast<std::uint8_t>(~latch & 0x7F);
    for (const auto& d : kDigits)
        if (d.lit == lit) return d.ch;
    return '?';
}

namespace {

// The digit large, beside the text view where the terminal is wide enough:
// seven rows of heavy bars, the lit segments red, the unlit ones not drawn.
constexpr unsigned kBigDigitCol = kBoxCols + 4, kBigDigitCols = 8;
std::string bigDigit(std::uint8_t latch, bool ascii) {
    auto seg = [latch](unsigned s, const char* lit, unsigned width) {
        // An unlit segment still returns its width in spaces, so the parts to its right keep their
        // columns.
        if (!segmentLit(latch, s)) return std::string(width, ' ');
        std::string out = "\x1b[1;31m";
        for (unsigned i = 0; i < width; ++i) out += lit;
        return out + "\x1b[0m";
    };
    const char* across = ascii ? "=" : "\u2501";
    const char* upright = ascii ? "|" : "\u2503";
    const std::string rows3[3] = {" " + seg(0, across, 4) + " ", " " + seg(6, across, 4) + " ",
                                  " " + seg(3, across, 4) + " " + seg(7, ascii ? "o" : "\u25CF", 1)};
    const std::string upper = seg(5, upright, 1) + "    " + seg(1, upright, 1);
    const std::string lower = seg(4, upright, 1) + "    " + seg(2, upright, 1);
    const std::string rows[7] = {rows3[0], upper, upper, rows3[1], lower, lower, rows3[2]};
    std::string out;
    // Each row is cleared from the digit's column to the right edge first; the text picture to the
    // left is untouched.
    for (unsigned r = 0; r < 7; ++r) out += moveTo(2 + r, kBigDigitCol) + "\x1b[0m\x1b[K" + rows[r];
    return out;
}

std::string timeText(const Board& board, const Status& st) {
    char time[64];
    double t = static_cast<double>(board.now()) / static_cast<double>(kSec);
    // A speed of zero or less is shown as running flat out.
    if (st.speed > 0) std::snprintf(time, sizeof time, "t %.2f s  x%g", t, st.speed);
    else std::snprintf(time, sizeof time, "t %.2f s  flat out", t);
    std::string s = time;
    if (st.paused) s += "  paused";
    else if (st.halted) s += "  halted";
    return s;
}

std::string ledText(const Board& board, Button b, bool ascii) {
    if (ascii) return board.ledLit(b) ? std::string("\x1b[1;31m*\x1b[0m") : std::string("o");
    return board.ledLit(b) ? std::string("\x1b[1;31m\u25cf\x1b[0m") : std::string("\u25cb");
}

std::string helpText(View v, bool console, bool ascii) {
    const std::string arrows = ascii ? "< >" : "\u2190 \u2192";
    if (console)
        return " typing to UART0 (Enter sends a line feed)  " + arrows + " buttons  Tab keypad  Ctrl-C quit";
    // The v key is labelled with the view it switches to, not the one on screen.
    return " 0-9 a-f keypad  , . " + arrows + " buttons  v " + (v == View::Text ? "graphic" : "text") +
           " view  space pause  Tab UART0  q quit";
}

}  // namespace

std::string drawStatus(Board& board, const Layout& l, const Status& st) {
    const std::uint8_t segs = board.segs();
    std::string digit(1, segmentChar(segs));
    // The point is added here because segmentChar ignores bit 7.
    if (segmentLit(segs, 7)) digit += '.';
    // The line is erased before it is written, so a shorter text leaves nothing of the last one
    // behind.
    std::string out = moveTo(l.statusTop, 0) + "\x1b[0m\x1b[2K LED L " +
                      ledText(board, Button::Left, l.ascii) + " R " + ledText(board, Button::Right, l.ascii) +
                      "  digit [\x1b[1;31m" + digit + "\x1b[0m]  " + timeText(board, st);
    if (!st.note.empty()) out += "  " + st.note;
    out += moveTo(l.helpRow, 0) + "\x1b[0m\x1b[2K" + helpText(l.view, st.console, l.ascii);
    // The large digit needs 54 columns. It fills rows 2 to 8 with the LEDs on row 11, and with at
    // least 13 rows the help line stays below them.
    if (l.view == View::Text && l.cols >= kBigDigitCol + kBigDigitCols && l.rows > 12) {
        out += bigDigit(segs, l.ascii);
        out += moveTo(11, kBigDigitCol) + "\x1b[0m\x1b[KL " + ledText(board, Button::Left, l.ascii) +
               "   R " + ledText(board, Button::Right, l.ascii);
    }
    return out;
}

void UartPane::add(const std::string& text) {
    for (char ch : text) {
        if (ch == '\n') {
            lines_.push_back(std::move(current_));
            // A moved-from string has no guaranteed contents, so it is cleared before the next
            // line starts.
            current_.clear();
            if (lines_.size() > kTranscriptLines) {
                lines_.pop_front();
                dropped_ = true;
            }
        } else if (ch == '\r') {
            // The unsigned cast lets bytes from 0x80 up through where char is signed. Other
            // control bytes, escape included, are dropped, so UART output cannot move the cursor
            // or change colours in the picture.
            current_.clear();
        } else if (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f) {
            current_ += ch;
        }
    }
    dirty_ = true;
}

std::string UartPane::draw(const Layout& l) {
    dirty_ = false;
    const unsigned n = l.paneRows;
    if (n == 0) return {};
    std::vector<const std::string*> shown;
    // Newest first: the unfinished line is entry 0, then the finished lines backwards until the
    // pane is full.
    shown.push_back(&current_);
    for (auto it = lines_.rbegin(); it != lines_.rend() && shown.size() < n; ++it) shown.push_back(&*it);
    std::string out = "\x1b[0m";
    for (unsigned i = 0; i < n; ++i) {
        out += moveTo(l.paneTop + i, 0) + "\x1b[2K";
        // Turns the order round, so the newest line is at the bottom. With five rows, row 0 shows
        // entry 4 and row 4 entry 0; rows with no entry are just cleared.
        std::size_t k = n - 1 - i;
        if (k >= shown.size()) continue;
        std::string line = shown[k]->substr(0, l.cols);
        if (l.ascii)
            for (char& ch : line)
                if (static_cast<unsigned char>(ch) >= 0x80) ch = '?';
        out += line;
    }
    return out;
}

std::string UartPane::transcript() const {
    std::string out = dropped_ ? "(earlier UART output not kept)\n" : "";
    for (const std::string& line : lines_) out += line + "\n";
    // An unfinished last line is printed too, with a line feed added so that whatever follows
    // starts on a new line.
    if (!current_.empty()) out += current_ + "\n";
    return out;
}

}  // namespace sim::frontend::termview
