// The board in a terminal: raw mode and the alternate screen, keys from
// the keyboard, and the loop that runs the board and redraws what changed
// (what is drawn, the LCD as text or half blocks and the status line, is
// in frontend_term_view).
//
// A terminal reports key presses but no releases, so a key typed is held for
// kShortestHold of simulated time; auto-repeat keeps extending that, so
// holding a key (a push-button especially) holds it on the board too.
#include "frontends/frontend.h"
#include "frontends/frontend_term_view.h"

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
#include <optional>

#include "board/holds.h"

namespace sim::frontend {

namespace {

using namespace termview;

constexpr auto kRedrawInterval = std::chrono::milliseconds(50);  // at most 20 pictures a second

volatile std::sig_atomic_t gQuit = 0;
volatile std::sig_atomic_t gResized = 0;

void onQuitSignal(int) {
    gQuit = 1;
}
void onResize(int) {
    gResized = 1;
}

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
    struct sigaction oldQuit_[3]{};
    struct sigaction oldWinch_ {};
};

void terminalSize(unsigned& cols, unsigned& rows) {
    winsize ws{};
    cols = 80;
    rows = 24;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        cols = ws.ws_col;
        rows = ws.ws_row;
    }
}

enum class Action { None, Quit, ToggleView, TogglePause, ToggleConsole };

// Reads what has been typed: keypad keys and buttons go to the board, the
// rest comes back as what the user asked for. On the console every other
// byte goes to UART0 as typed, Enter as the line feed the firmware's lines
// end with.
Action readKeys(Board& board, InputHolds& typed, std::string& pending, bool console) {
    char buf[64];
    for (;;) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
    }
    Action action = Action::None;
    std::string toUart;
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
            if (code == 'D') typed.tap(Button::Left);
            if (code == 'C') typed.tap(Button::Right);
            // Skip the parameters of any other sequence up to its final byte.
            std::size_t j = i + 2;
            while (j < pending.size() && (pending[j] < 0x40 || pending[j] > 0x7e)) ++j;
            if (j >= pending.size()) break;
            i = j + 1;
            continue;
        }
        ++i;
        if (c == '\t') action = Action::ToggleConsole;
        else if (c == '\x03' || (!console && (c == 'q' || c == 'Q'))) action = Action::Quit;
        else if (console) toUart += c == '\r' ? '\n' : c;
        else if (c == 'v' || c == 'V') action = Action::ToggleView;
        else if (c == ' ') action = Action::TogglePause;
        else if (c >= '0' && c <= '9') typed.tap(c - '0');
        else if (c >= 'a' && c <= 'f') typed.tap(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') typed.tap(c - 'A' + 10);
        else if (c == ',' || c == '<') typed.tap(Button::Left);
        else if (c == '.' || c == '>') typed.tap(Button::Right);
    }
    pending.erase(0, i);
    if (!toUart.empty()) board.uartInput(toUart);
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

int runTerm(Board& board, double speed, Time stopAt, std::FILE* uartOut, const SliceCheck& check,
            GdbServer* gdb) {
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
        // Box-drawing and block characters only where the terminal takes
        // UTF-8; the view follows the terminal's size until the user picks
        // one, and the picture only where it fits at full resolution.
        const bool ascii = !utf8Locale();
        bool viewChosen = false;
        View view = graphicFits(cols, rows, ascii) ? View::Graphic : View::Text;
        Layout layout = layoutFor(cols, rows, view, ascii);
        std::optional<Pacer> pacer;
        pacer.emplace(board, speed, stopAt, gdb);
        InputHolds typed(board);
        TextPicture textPicture(board, ascii);
        Status st;
        st.speed = speed;
        std::string pendingInput;
        std::vector<std::uint8_t> shownFrame;
        std::string shownStatus;
        auto lastDraw = std::chrono::steady_clock::now() - kRedrawInterval;
        bool running = true, full = true;

        while (!gQuit) {
            const Action action = readKeys(board, typed, pendingInput, st.console);
            if (action == Action::Quit) break;
            if (action == Action::ToggleConsole) st.console = !st.console;
            if (action == Action::ToggleView) {
                if (view == View::Text && !graphicFits(cols, rows, ascii)) {
                    st.note = ascii ? "the picture needs a UTF-8 terminal"
                                    : "the picture needs " + std::to_string(kLcdWidth) + "x" +
                                          std::to_string(kLcdHeight / 2 + kStatusRows) + " characters";
                } else {
                    viewChosen = true;
                    view = view == View::Text ? View::Graphic : View::Text;
                    st.note.clear();
                }
                layout = layoutFor(cols, rows, view, ascii);
                full = true;
            }
            if (action == Action::TogglePause && running) {
                st.paused = !st.paused;
                // Real time does not count against the pacing while paused.
                if (!st.paused) pacer.emplace(board, pacer->speed(), stopAt, gdb);
            }
            if (running && !st.paused) {
                running = runLiveSlice(*pacer, typed, board);
                st.speed = pacer->speed();
                st.halted = pacer->halted();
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
            } else if (running) {
                pacer->idle();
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
                const bool fits = graphicFits(cols, rows, ascii);
                if (!viewChosen) view = fits ? View::Graphic : View::Text;
                else if (!fits) view = View::Text;
                layout = layoutFor(cols, rows, view, ascii);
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
