// The board in a terminal: the LCD as text read back with the image's own
// font (or in grey half blocks where the terminal is large enough), keys
// from the keyboard in raw mode, the LEDs and the 8-segment display on a
// status line.
//
// A terminal reports key presses but no releases, so a key typed is held for
// 150 ms of simulated time; auto-repeat keeps extending that, so holding a
// key (a push-button especially) holds it on the board too.
#include "frontend.h"
#include "lcdtext.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <optional>

namespace sim::frontend {

namespace {

constexpr Time kTypedHold = 150 * kMs;
constexpr auto kRedrawInterval = std::chrono::milliseconds(50);  // at most 20 pictures a second
constexpr int kStatusRows = 4;  // three rows of the 8-segment digit, one of help
// The text view: the LCD's 40 x 15 cells of 8 x 16 pixels in a frame.
constexpr unsigned kTextCols = kLcdWidth / kCellWidth, kTextRows = kLcdHeight / kCellHeight;
constexpr unsigned kBoxCols = kTextCols + 2, kBoxRows = kTextRows + 2;
// Lines of UART output kept to print on the normal screen at the end.
constexpr std::size_t kTranscriptLines = 5000;

volatile std::sig_atomic_t gQuit = 0;
volatile std::sig_atomic_t gResized = 0;

void onQuitSignal(int) { gQuit = 1; }
void onResize(int) { gResized = 1; }

void writeAll(const std::string& s) {
    const char* p = s.data();
    std::size_t left = s.size();
    while (left > 0) {
        ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Raw mode, the alternate screen and a hidden cursor for as long as it lives;
// the terminal gets its old settings back however the run ends.
class TerminalSession {
public:
    TerminalSession() {
        ok_ = tcgetattr(STDIN_FILENO, &saved_) == 0;
        if (!ok_) return;
        termios raw = saved_;
        cfmakeraw(&raw);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        struct sigaction sa {};
        sa.sa_handler = onQuitSignal;
        sigemptyset(&sa.sa_mask);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, &oldQuit_[idx(s)]);
        sa.sa_handler = onResize;
        sigaction(SIGWINCH, &sa, &oldWinch_);
        writeAll("\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[2J");
    }
    ~TerminalSession() {
        if (!ok_) return;
        writeAll("\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l");
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &oldQuit_[idx(s)], nullptr);
        sigaction(SIGWINCH, &oldWinch_, nullptr);
    }
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;
    bool ok() const { return ok_; }

private:
    static int idx(int s) { return s == SIGINT ? 0 : s == SIGTERM ? 1 : 2; }
    bool ok_ = false;
    termios saved_{};
    struct sigaction oldQuit_[3] {};
    struct sigaction oldWinch_ {};
};

enum class View { Text, Graphic };

struct Layout {
    unsigned cols = 80, rows = 24;  // of the terminal
    View view = View::Text;
    // The graphic view: LCD pixels per character column / per half row.
    unsigned sx = 2, sy = 2;
    unsigned picCols = 160, picRows = 60;
    unsigned statusTop = 0;  // first row under the picture
    unsigned paneTop = 0, paneRows = 0;  // UART output
    unsigned helpRow = 0;
};

// The graphic view only where it shows the LCD crisp (two pixels a
// character each way); text otherwise.
bool graphicFits(unsigned cols, unsigned rows) { return cols >= 160 && rows >= 60 + kStatusRows; }

Layout layoutFor(unsigned cols, unsigned rows, View view) {
    Layout l;
    l.cols = cols;
    l.rows = rows;
    l.view = view;
    if (view == View::Text) {
        // Frame, status line, UART rows, key help.
        l.statusTop = kBoxRows;
        l.paneTop = kBoxRows + 1;
        l.helpRow = rows > 0 ? rows - 1 : 0;
        l.paneRows = l.helpRow > l.paneTop ? l.helpRow - l.paneTop : 0;
        return l;
    }
    l.sx = 2;
    while (l.sx < 320 && (320 + l.sx - 1) / l.sx > cols) ++l.sx;
    unsigned avail = rows > kStatusRows + 1 ? rows - kStatusRows : 1;
    l.sy = 2;
    while (l.sy < 240 && (240 + 2 * l.sy - 1) / (2 * l.sy) > avail) ++l.sy;
    l.picCols = (320 + l.sx - 1) / l.sx;
    l.picRows = (240 + 2 * l.sy - 1) / (2 * l.sy);
    l.statusTop = l.picRows;
    l.helpRow = l.picRows + kStatusRows - 1;
    l.paneTop = l.picRows + kStatusRows;
    l.paneRows = rows > l.paneTop ? rows - l.paneTop : 0;
    return l;
}

void terminalSize(unsigned& cols, unsigned& rows) {
    winsize ws{};
    cols = 80;
    rows = 24;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        cols = ws.ws_col;
        rows = ws.ws_row;
    }
}

std::string moveTo(unsigned row, unsigned col) {  // 0-based
    return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
}

// Upper half block: foreground paints the top pixel row, background the bottom.
std::string drawPicture(const std::vector<std::uint8_t>& cells, const Layout& l) {
    std::string out;
    out.reserve(l.picRows * l.picCols * 4);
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

// The LCD as 40 x 15 characters: text found with the image's font where it
// is, the rest of the ink in quadrant blocks (2 x 2 to a cell).
class TextPicture {
public:
    explicit TextPicture(const Board& board) : board_(board) {}

    std::vector<std::string> cells(const std::vector<std::uint8_t>& frame) {
        std::vector<std::uint8_t> ink;
        std::vector<FoundGlyph> glyphs;
        // Read each time: an image started from reset copies its font to
        // SDRAM only once it runs.
        if (readFont(board_, font_)) {
            glyphs = findGlyphs(frame, font_, &ink);
        } else {
            ink.assign(kLcdWidth * kLcdHeight, 0);
            for (unsigned i = 0; i < ink.size() && i / 2 < frame.size(); ++i)
                ink[i] = ((i & 1) ? (frame[i / 2] & 0xF) : (frame[i / 2] >> 4)) != 0;
        }
        std::vector<std::string> out(kTextCols * kTextRows);
        static constexpr const char* kQuadrant[16] = {
            " ", "\u2598", "\u259D", "\u2580", "\u2596", "\u258C", "\u259E", "\u259B",
            "\u2597", "\u259A", "\u2590", "\u259C", "\u2584", "\u2599", "\u259F", "\u2588"};
        for (unsigned r = 0; r < kTextRows; ++r)
            for (unsigned c = 0; c < kTextCols; ++c) {
                unsigned bits = 0;
                for (unsigned q = 0; q < 4; ++q) {
                    const unsigned x0 = c * kCellWidth + (q & 1) * 4, y0 = r * kCellHeight + (q >> 1) * 8;
                    unsigned n = 0;
                    for (unsigned y = y0; y < y0 + 8; ++y)
                        for (unsigned x = x0; x < x0 + 4; ++x) n += ink[y * kLcdWidth + x];
                    if (n >= 4) bits |= 1u << q;  // a one-pixel line across the quadrant counts
                }
                out[r * kTextCols + c] = kQuadrant[bits];
            }
        placeText(glyphs, out);
        return out;
    }

private:
    // Runs of glyphs a cell apart on a row go to the cell nearest their
    // first one, pushed down a row where an earlier run holds the cells:
    // the firmware spaces its lines 15 pixels apart, closer than a cell.
    // Doubled text (in bold) takes one character a glyph, on the row of
    // its middle.
    static void placeText(const std::vector<FoundGlyph>& glyphs, std::vector<std::string>& out) {
        std::vector<bool> taken(kTextCols * kTextRows, false);
        struct Placed { unsigned row, c0, c1; };
        std::vector<Placed> placed;
        for (std::size_t i = 0; i < glyphs.size();) {
            const FoundGlyph& head = glyphs[i];
            const unsigned step = head.doubled ? 2 * kCellWidth : kCellWidth;
            std::size_t j = i + 1;
            while (j < glyphs.size() && glyphs[j].y == head.y && glyphs[j].doubled == head.doubled &&
                   glyphs[j].x == glyphs[j - 1].x + step)
                ++j;
            const unsigned c0 = (head.x + kCellWidth / 2) / kCellWidth;
            const unsigned c1 = std::min<unsigned>(c0 + static_cast<unsigned>(j - i), kTextCols);
            unsigned row = (head.y + (head.doubled ? kCellHeight : kCellHeight / 2)) / kCellHeight;
            for (const Placed& p : placed)
                if (p.c0 < c1 && c0 < p.c1 && p.row >= row) row = p.row + 1;
            for (;; ++row) {
                bool clash = false;
                for (unsigned c = c0; c < c1 && row < kTextRows; ++c) clash = clash || taken[row * kTextCols + c];
                if (!clash || row >= kTextRows) break;
            }
            if (row < kTextRows) {
                for (unsigned c = c0; c < c1; ++c) {
                    const int code = glyphs[i + (c - c0)].code;
                    taken[row * kTextCols + c] = true;
                    const bool printable = (code >= 0x20 && code < 0x7f) || code >= 0xa0;
                    std::string ch = printable ? codesToUtf8(std::string(1, static_cast<char>(code))) : "?";
                    out[row * kTextCols + c] = head.doubled ? "\x1b[1m" + ch + "\x1b[22m" : ch;
                }
                placed.push_back({row, c0, c1});
            }
            i = j;
        }
    }

    const Board& board_;
    Font font_;
};

std::string drawTextPicture(const std::vector<std::string>& cells, const Layout& l) {
    std::string out;
    const unsigned width = std::min(l.cols, kBoxCols);
    auto line = [&](const char* left, const char* fill, const char* right) {
        std::string s = left;
        for (unsigned c = 1; c + 1 < width; ++c) s += fill;
        if (width > 1) s += right;
        return s;
    };
    out += moveTo(0, 0) + "\x1b[0m" + line("\u250C", "\u2500", "\u2510");
    for (unsigned r = 0; r < kTextRows && r + 1 < l.rows; ++r) {
        out += moveTo(r + 1, 0) + "\x1b[0m\u2502\x1b[38;5;16;48;5;231m";
        for (unsigned c = 0; c < kTextCols && c + 1 < l.cols; ++c) out += cells[r * kTextCols + c];
        out += "\x1b[0m";
        if (l.cols >= kBoxCols) out += "\u2502";
    }
    if (kBoxRows - 1 < l.rows) out += moveTo(kBoxRows - 1, 0) + line("\u2514", "\u2500", "\u2518");
    return out;
}

// The character an 8-segment pattern reads as, '?' for none.
char segmentChar(std::uint8_t latch) {
    static constexpr struct { std::uint8_t lit; char ch; } kDigits[] = {
        {0x3F, '0'}, {0x06, '1'}, {0x5B, '2'}, {0x4F, '3'}, {0x66, '4'}, {0x6D, '5'}, {0x7D, '6'},
        {0x07, '7'}, {0x7F, '8'}, {0x6F, '9'}, {0x77, 'A'}, {0x7C, 'b'}, {0x39, 'C'}, {0x5E, 'd'},
        {0x79, 'E'}, {0x71, 'F'}, {0x40, '-'}, {0x00, ' '}, {0x27, '7'}, {0x67, '9'}, {0x76, 'H'},
        {0x38, 'L'}, {0x73, 'P'}, {0x3E, 'U'}, {0x08, '_'}};
    const std::uint8_t lit = static_cast<std::uint8_t>(~latch & 0x7F);
    for (const auto& d : kDigits)
        if (d.lit == lit) return d.ch;
    return '?';
}

// Three text rows of a classic seven-segment digit plus the point.
std::array<std::string, 3> segmentArt(std::uint8_t latch) {
    auto on = [latch](unsigned s, const char* lit) { return segmentLit(latch, s) ? std::string(lit) : std::string(" "); };
    return {" " + on(0, "_") + " ",
            on(5, "|") + on(6, "_") + on(1, "|"),
            on(4, "|") + on(3, "_") + on(2, "|") + on(7, ".")};
}

// The digit large, beside the text view where the terminal is wide enough:
// seven rows of heavy bars, the lit segments red, the unlit ones not drawn.
constexpr unsigned kBigDigitCol = kBoxCols + 4, kBigDigitCols = 8;
std::string bigDigit(std::uint8_t latch) {
    auto seg = [latch](unsigned s, const char* lit, unsigned width) {
        if (!segmentLit(latch, s)) return std::string(width, ' ');
        std::string out = "\x1b[1;31m";
        for (unsigned i = 0; i < width; ++i) out += lit;
        return out + "\x1b[0m";
    };
    const std::string across[3] = {" " + seg(0, "\u2501", 4) + " ", " " + seg(6, "\u2501", 4) + " ",
                                   " " + seg(3, "\u2501", 4) + " " + seg(7, "\u25CF", 1)};
    const std::string upper = seg(5, "\u2503", 1) + "    " + seg(1, "\u2503", 1);
    const std::string lower = seg(4, "\u2503", 1) + "    " + seg(2, "\u2503", 1);
    const std::string rows[7] = {across[0], upper, upper, across[1], lower, lower, across[2]};
    std::string out;
    for (unsigned r = 0; r < 7; ++r) out += moveTo(2 + r, kBigDigitCol) + "\x1b[0m\x1b[K" + rows[r];
    return out;
}

// Everything the status line says, whichever view.
struct Status {
    double speed = 1;
    bool paused = false;
    std::string note;
};

std::string timeText(const Board& board, const Status& st) {
    char time[64];
    double t = static_cast<double>(board.now()) / static_cast<double>(kSec);
    if (st.speed > 0)
        std::snprintf(time, sizeof time, "t %.2f s  x%g", t, st.speed);
    else
        std::snprintf(time, sizeof time, "t %.2f s  flat out", t);
    std::string s = time;
    if (st.paused) s += "  paused";
    return s;
}

std::string ledText(const Board& board, Button b) {
    return board.ledLit(b) ? std::string("\x1b[1;31m\u25cf\x1b[0m") : std::string("\u25cb");
}

const char* helpText(View v) {
    return v == View::Text ? " 0-9 a-f keypad  , . or \u2190 \u2192 buttons  v graphic view  space pause  q quit"
                           : " 0-9 a-f keypad  , . or \u2190 \u2192 buttons  v text view  space pause  q quit";
}

std::string drawStatus(Board& board, const Layout& l, const Status& st) {
    std::string out;
    if (l.view == View::Text) {
        const std::uint8_t segs = board.segs();
        std::string digit(1, segmentChar(segs));
        if (segmentLit(segs, 7)) digit += '.';
        out += moveTo(l.statusTop, 0) + "\x1b[0m\x1b[2K LED L " + ledText(board, Button::Left) + " R " +
               ledText(board, Button::Right) + "  digit [\x1b[1;31m" + digit + "\x1b[0m]  " + timeText(board, st);
        if (!st.note.empty()) out += "  " + st.note;
        out += moveTo(l.helpRow, 0) + "\x1b[0m\x1b[2K" + helpText(l.view);
        if (l.cols >= kBigDigitCol + kBigDigitCols && l.rows > 12) {
            out += bigDigit(segs);
            out += moveTo(11, kBigDigitCol) + "\x1b[0m\x1b[KL " + ledText(board, Button::Left) + "   R " +
                   ledText(board, Button::Right);
        }
        return out;
    }
    std::array<std::string, 3> art = segmentArt(board.segs());
    char info[32];
    std::snprintf(info, sizeof info, "segs 0x%02X", board.segs());
    unsigned top = l.statusTop;
    out += moveTo(top, 0) + "\x1b[0m\x1b[2K " + art[0] + "    LED L " + ledText(board, Button::Left) + "  R " +
           ledText(board, Button::Right) + "    " + timeText(board, st);
    out += moveTo(top + 1, 0) + "\x1b[2K " + art[1] + "    " + info + "    " + st.note;
    out += moveTo(top + 2, 0) + "\x1b[2K " + art[2];
    out += moveTo(l.helpRow, 0) + "\x1b[2K" + helpText(l.view);
    return out;
}

// The last lines of UART0 output, in the rows under the status area; all
// of it (up to kTranscriptLines) is printed on the normal screen at the end.
class UartPane {
public:
    void add(const std::string& text) {
        for (char ch : text) {
            if (ch == '\n') {
                lines_.push_back(std::move(current_));
                current_.clear();
                if (lines_.size() > kTranscriptLines) {
                    lines_.pop_front();
                    dropped_ = true;
                }
            } else if (ch == '\r') {
                current_.clear();
            } else if (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f) {
                current_ += ch;
            }
        }
        dirty_ = true;
    }
    bool dirty() const { return dirty_; }
    std::string draw(const Layout& l) {
        dirty_ = false;
        const unsigned n = l.paneRows;
        if (n == 0) return {};
        std::vector<const std::string*> shown;
        shown.push_back(&current_);
        for (auto it = lines_.rbegin(); it != lines_.rend() && shown.size() < n; ++it) shown.push_back(&*it);
        std::string out = "\x1b[0m";
        for (unsigned i = 0; i < n; ++i) {
            out += moveTo(l.paneTop + i, 0) + "\x1b[2K";
            std::size_t k = n - 1 - i;
            if (k < shown.size()) out += shown[k]->substr(0, l.cols);
        }
        return out;
    }
    std::string transcript() const {
        std::string out = dropped_ ? "(earlier UART output not kept)\n" : "";
        for (const std::string& line : lines_) out += line + "\n";
        if (!current_.empty()) out += current_ + "\n";
        return out;
    }

private:
    std::deque<std::string> lines_;
    std::string current_;
    bool dirty_ = false;
    bool dropped_ = false;
};

// Inputs held on behalf of typed keys, each until its release time.
struct TypedInputs {
    std::array<Time, 16> keyUntil{};
    std::array<Time, 2> buttonUntil{};
    std::array<bool, 16> key{};
    std::array<bool, 2> button{};

    void pressKey(Board& board, int k) {
        if (!key[k]) board.keyDown(k);
        key[k] = true;
        keyUntil[k] = board.now() + kTypedHold;
    }
    void pressButton(Board& board, Button b) {
        int i = b == Button::Left ? 0 : 1;
        if (!button[i]) board.buttonDown(b);
        button[i] = true;
        buttonUntil[i] = board.now() + kTypedHold;
    }
    void releaseDue(Board& board) {
        for (int k = 0; k < 16; ++k)
            if (key[k] && board.now() >= keyUntil[k]) {
                board.keyUp(k);
                key[k] = false;
            }
        for (int i = 0; i < 2; ++i)
            if (button[i] && board.now() >= buttonUntil[i]) {
                board.buttonUp(i == 0 ? Button::Left : Button::Right);
                button[i] = false;
            }
    }
};


enum class Action { None, Quit, ToggleView, TogglePause };

// Reads what has been typed: keypad keys and buttons go to the board, the
// rest comes back as what the user asked for.
Action readKeys(Board& board, TypedInputs& typed, std::string& pending) {
    char buf[64];
    for (;;) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
    }
    Action action = Action::None;
    std::size_t i = 0;
    while (i < pending.size() && action == Action::None) {
        char c = pending[i];
        if (c == '\x1b') {
            if (i + 1 >= pending.size()) break;  // the rest of the sequence is still on its way
            if (pending[i + 1] != '[' && pending[i + 1] != 'O') {
                ++i;
                continue;
            }
            if (i + 2 >= pending.size()) break;
            char code = pending[i + 2];
            if (code == 'D') typed.pressButton(board, Button::Left);
            if (code == 'C') typed.pressButton(board, Button::Right);
            // Skip the parameters of any other sequence up to its final byte.
            std::size_t j = i + 2;
            while (j < pending.size() && (pending[j] < 0x40 || pending[j] > 0x7e)) ++j;
            if (j >= pending.size()) break;
            i = j + 1;
            continue;
        }
        ++i;
        if (c == 'q' || c == 'Q' || c == '\x03') action = Action::Quit;
        else if (c == 'v' || c == 'V') action = Action::ToggleView;
        else if (c == ' ') action = Action::TogglePause;
        else if (c >= '0' && c <= '9') typed.pressKey(board, c - '0');
        else if (c >= 'a' && c <= 'f') typed.pressKey(board, c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') typed.pressKey(board, c - 'A' + 10);
        else if (c == ',' || c == '<') typed.pressButton(board, Button::Left);
        else if (c == '.' || c == '>') typed.pressButton(board, Button::Right);
    }
    pending.erase(0, i);
    return action;
}

// UART output bound for the terminal we draw on goes into the pane instead
// of scribbling over the picture.
bool sameTerminal(std::FILE* f) {
    int fd = fileno(f);
    if (fd == STDOUT_FILENO) return true;
    if (!isatty(fd) || !isatty(STDOUT_FILENO)) return false;
    std::string a = ttyname(fd) ? ttyname(fd) : "";
    const char* b = ttyname(STDOUT_FILENO);
    return !a.empty() && b && a == b;
}

}  // namespace

int runTerm(Board& board, double speed, Time stopAt, std::FILE* uartOut, const SliceCheck& check) {
    const bool uartInPane = sameTerminal(uartOut);
    UartPane pane;
    int status = 0;
    {
        TerminalSession session;
        if (!session.ok()) {
            std::fprintf(stderr, "s3cev40-sim: standard input is not a terminal\n");
            return kCannotStart;
        }
        gQuit = 0;
        gResized = 0;
        unsigned cols = 80, rows = 24;
        terminalSize(cols, rows);
        // The view follows the terminal's size until the user picks one.
        bool viewChosen = false;
        View view = graphicFits(cols, rows) ? View::Graphic : View::Text;
        Layout layout = layoutFor(cols, rows, view);
        std::optional<Pacer> pacer;
        pacer.emplace(board, speed, stopAt);
        TypedInputs typed;
        TextPicture textPicture(board);
        Status st;
        st.speed = speed;
        std::string pendingInput;
        std::vector<std::uint8_t> shownFrame;
        std::string shownStatus;
        auto lastDraw = std::chrono::steady_clock::now() - kRedrawInterval;
        bool running = true, full = true;

        while (!gQuit) {
            const Action action = readKeys(board, typed, pendingInput);
            if (action == Action::Quit) break;
            if (action == Action::ToggleView) {
                viewChosen = true;
                view = view == View::Text ? View::Graphic : View::Text;
                layout = layoutFor(cols, rows, view);
                full = true;
            }
            if (action == Action::TogglePause && running) {
                st.paused = !st.paused;
                // Real time does not count against the pacing while paused.
                if (!st.paused) pacer.emplace(board, speed, stopAt);
            }
            if (running && !st.paused) {
                typed.releaseDue(board);
                running = pacer->slice();
                notifySlice(board);
                if (!running) {
                    if (pacer->faulted()) {
                        status = kCpuStopped;
                        char msg[96];
                        std::snprintf(msg, sizeof msg, "CPU stopped at pc 0x%08x: q quits", board.reg(PC));
                        st.note = msg;
                    } else {
                        break;  // stop time reached
                    }
                }
            } else {
                poll(nullptr, 0, 20);
            }
            std::string text = pacer->takeUart();
            if (!text.empty()) {
                if (uartInPane) {
                    pane.add(text);
                } else {
                    std::fwrite(text.data(), 1, text.size(), uartOut);
                    std::fflush(uartOut);
                }
            }
            if (check && !check()) break;
            auto now = std::chrono::steady_clock::now();
            if (now - lastDraw < kRedrawInterval && !full) continue;
            lastDraw = now;
            if (gResized) {
                gResized = 0;
                terminalSize(cols, rows);
                if (!viewChosen) view = graphicFits(cols, rows) ? View::Graphic : View::Text;
                layout = layoutFor(cols, rows, view);
                full = true;
            }
            std::string out;
            if (full) out += "\x1b[0m\x1b[2J";
            std::vector<std::uint8_t> frame = board.frame();
            if (full || frame != shownFrame) {
                if (view == View::Text) out += drawTextPicture(textPicture.cells(frame), layout);
                else out += drawPicture(downscale(board, layout.sx, layout.sy), layout);
                shownFrame = std::move(frame);
            }
            std::string line = drawStatus(board, layout, st);
            if (full || line != shownStatus) {
                out += line;
                shownStatus = std::move(line);
            }
            if (full || pane.dirty()) out += pane.draw(layout);
            full = false;
            if (!out.empty()) writeAll(out);
        }
    }
    // Back on the normal screen, the UART output stays there to read.
    if (uartInPane) {
        const std::string text = pane.transcript();
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    return status;
}

}  // namespace sim::frontend
