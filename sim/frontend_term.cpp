// The board in a terminal: the LCD in grey half blocks, keys from the
// keyboard in raw mode, the LEDs and the 8-segment display on a status area.
//
// A terminal reports key presses but no releases, so a key typed is held for
// 150 ms of simulated time; auto-repeat keeps extending that, so holding a
// key (a push-button especially) holds it on the board too.
#include "frontend.h"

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

namespace sim::frontend {

namespace {

constexpr Time kTypedHold = 150 * kMs;
constexpr auto kRedrawInterval = std::chrono::milliseconds(50);  // at most 20 pictures a second
constexpr int kStatusRows = 4;  // three rows of the 8-segment digit, one of help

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
        writeAll("\x1b[?1049h\x1b[?25l\x1b[2J");
    }
    ~TerminalSession() {
        if (!ok_) return;
        writeAll("\x1b[0m\x1b[?25h\x1b[?1049l");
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

struct Layout {
    unsigned cols = 80, rows = 24;  // of the terminal
    unsigned sx = 2, sy = 2;        // LCD pixels per character column / per half row
    unsigned picCols = 160, picRows = 60;
};

Layout layoutFor(unsigned cols, unsigned rows) {
    Layout l;
    l.cols = cols;
    l.rows = rows;
    l.sx = 2;
    while (l.sx < 320 && (320 + l.sx - 1) / l.sx > cols) ++l.sx;
    unsigned avail = rows > kStatusRows + 1 ? rows - kStatusRows : 1;
    l.sy = 2;
    while (l.sy < 240 && (240 + 2 * l.sy - 1) / (2 * l.sy) > avail) ++l.sy;
    l.picCols = (320 + l.sx - 1) / l.sx;
    l.picRows = (240 + 2 * l.sy - 1) / (2 * l.sy);
    return l;
}

Layout currentLayout() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0)
        return layoutFor(ws.ws_col, ws.ws_row);
    return layoutFor(80, 24);
}

std::string moveTo(unsigned row, unsigned col) {  // 0-based
    return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
}

// Upper half block: foreground paints the top pixel row, background the bottom.
std::string drawPicture(const std::vector<std::uint8_t>& cells, const Layout& l) {
    std::string out;
    out.reserve(l.picRows * l.picCols * 4);
    int fg = -1, bg = -1;
    for (unsigned r = 0; r < l.picRows; ++r) {
        out += moveTo(r, 0);
        for (unsigned c = 0; c < l.picCols; ++c) {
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

// Three text rows of a classic seven-segment digit plus the point.
std::array<std::string, 3> segmentArt(std::uint8_t latch) {
    auto on = [latch](unsigned s, const char* lit) { return segmentLit(latch, s) ? std::string(lit) : std::string(" "); };
    return {" " + on(0, "_") + " ",
            on(5, "|") + on(6, "_") + on(1, "|"),
            on(4, "|") + on(3, "_") + on(2, "|") + on(7, ".")};
}

std::string drawStatus(Board& board, const Layout& l, double speed, const std::string& note) {
    std::array<std::string, 3> art = segmentArt(board.segs());
    auto led = [&](Button b) {
        return board.ledLit(b) ? std::string("\x1b[1;31m\u25cf\x1b[0m") : std::string("\u25cb");
    };
    char info[128];
    std::snprintf(info, sizeof info, "segs 0x%02X", board.segs());
    char time[64];
    double t = static_cast<double>(board.now()) / static_cast<double>(kSec);
    if (speed > 0)
        std::snprintf(time, sizeof time, "t %.2f s  x%g", t, speed);
    else
        std::snprintf(time, sizeof time, "t %.2f s  flat out", t);
    unsigned top = l.picRows;
    std::string out;
    out += moveTo(top, 0) + "\x1b[0m\x1b[2K " + art[0] + "    LED L " + led(Button::Left) + "  R " +
           led(Button::Right) + "    " + time;
    out += moveTo(top + 1, 0) + "\x1b[2K " + art[1] + "    " + info + "    " + note;
    out += moveTo(top + 2, 0) + "\x1b[2K " + art[2];
    out += moveTo(top + 3, 0) +
           "\x1b[2K keys 0-9 a-f: keypad   , < or left: left button   . > or right: right button   q: quit";
    return out;
}

// The last lines of UART0 output, in the rows under the status area.
class UartPane {
public:
    void add(const std::string& text) {
        for (char ch : text) {
            if (ch == '\n') {
                lines_.push_back(std::move(current_));
                current_.clear();
                if (lines_.size() > 200) lines_.pop_front();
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
        unsigned first = l.picRows + kStatusRows;
        if (first >= l.rows) return {};
        unsigned n = l.rows - first;
        std::vector<const std::string*> shown;
        shown.push_back(&current_);
        for (auto it = lines_.rbegin(); it != lines_.rend() && shown.size() < n; ++it) shown.push_back(&*it);
        std::string out = "\x1b[0m";
        for (unsigned i = 0; i < n; ++i) {
            out += moveTo(first + i, 0) + "\x1b[2K";
            std::size_t k = n - 1 - i;
            if (k < shown.size()) out += shown[k]->substr(0, l.cols);
        }
        return out;
    }

private:
    std::deque<std::string> lines_;
    std::string current_;
    bool dirty_ = false;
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

// Reads what has been typed; false when the user asked to quit.
bool readKeys(Board& board, TypedInputs& typed, std::string& pending) {
    char buf[64];
    for (;;) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
    }
    std::size_t i = 0;
    while (i < pending.size()) {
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
        if (c == 'q' || c == 'Q' || c == '\x03') return false;
        if (c >= '0' && c <= '9') typed.pressKey(board, c - '0');
        else if (c >= 'a' && c <= 'f') typed.pressKey(board, c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') typed.pressKey(board, c - 'A' + 10);
        else if (c == ',' || c == '<') typed.pressButton(board, Button::Left);
        else if (c == '.' || c == '>') typed.pressButton(board, Button::Right);
    }
    pending.erase(0, i);
    return true;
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

int runTerm(Board& board, double speed, Time stopAt, std::FILE* uartOut) {
    const bool uartInPane = sameTerminal(uartOut);
    TerminalSession session;
    if (!session.ok()) {
        std::fprintf(stderr, "s3cev40-sim: standard input is not a terminal\n");
        return 1;
    }
    gQuit = 0;
    gResized = 0;
    Layout layout = currentLayout();
    Pacer pacer(board, speed, stopAt);
    TypedInputs typed;
    UartPane pane;
    std::string pendingInput, note;
    std::vector<std::uint8_t> shownFrame;
    std::string shownStatus;
    auto lastDraw = std::chrono::steady_clock::now() - kRedrawInterval;
    bool running = true, full = true;
    int status = 0;

    while (!gQuit) {
        if (!readKeys(board, typed, pendingInput)) break;
        if (running) {
            typed.releaseDue(board);
            running = pacer.slice();
            notifySlice(board);
            if (!running) {
                if (pacer.faulted()) {
                    status = kCpuStopped;
                    char msg[96];
                    std::snprintf(msg, sizeof msg, "CPU stopped at pc 0x%08x: q quits", board.reg(PC));
                    note = msg;
                } else {
                    break;  // stop time reached
                }
            }
        } else {
            poll(nullptr, 0, 20);
        }
        std::string text = pacer.takeUart();
        if (!text.empty()) {
            if (uartInPane) {
                pane.add(text);
            } else {
                std::fwrite(text.data(), 1, text.size(), uartOut);
                std::fflush(uartOut);
            }
        }
        auto now = std::chrono::steady_clock::now();
        if (now - lastDraw < kRedrawInterval) continue;
        lastDraw = now;
        if (gResized) {
            gResized = 0;
            layout = currentLayout();
            full = true;
        }
        std::string out;
        if (full) out += "\x1b[0m\x1b[2J";
        std::vector<std::uint8_t> cells = downscale(board, layout.sx, layout.sy);
        if (full || cells != shownFrame) {
            out += drawPicture(cells, layout);
            shownFrame = std::move(cells);
        }
        std::string st = drawStatus(board, layout, speed, note);
        if (full || st != shownStatus) {
            out += st;
            shownStatus = std::move(st);
        }
        if (full || pane.dirty()) out += pane.draw(layout);
        full = false;
        if (!out.empty()) writeAll(out);
    }
    return status;
}

}  // namespace sim::frontend
