// Live front ends: the board in a window or in the terminal, in real time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/holds.h"

namespace sim {

class GdbServer;

enum class Ui { None, Sdl, Term, Web };

// Whether this build and this session can show that front end (a display
// for SDL, a terminal on standard input and output for Term; a browser
// anywhere for Web).
bool frontendAvailable(Ui ui);

// Called by every front end after each slice of simulated time, on the
// thread that runs the board; false ends the run (the caller's outputs
// could not be written, which it has said).
using SliceCheck = std::function<bool()>;

// Runs the board under the front end until the user quits (window closed,
// quit key), simulated time reaches `stopAt` or `check` says to stop.
// `speed` paces simulated time at that many times real time (0: as fast as
// possible). UART0 output goes to `uartOut` (standard output when null).
// With a debugger's server, the board runs only while the server lets it;
// halted, the front end keeps drawing and taking input and says "halted".
// Web serves the page on 127.0.0.1, port web::kDefaultPort (runWeb in
// frontend_web.h takes a server of the caller's).
// Returns the exit status: 0, frontend::kCannotStart, frontend::kCpuStopped.
int runFrontend(Board& board, Ui ui, double speed, Time stopAt, std::FILE* uartOut,
                const SliceCheck& check = {}, GdbServer* gdb = nullptr);

}  // namespace sim

// ---------------------------------------------------------------------------
// What the two front ends share, and what the workbench tests look at.

namespace sim::frontend {

// Exit statuses, as the command line's: a front end that cannot start (no
// window, no terminal) is an environment error; a CPU that cannot go on.
constexpr int kCannotStart = 2;
constexpr int kCpuStopped = 3;

// Runs the board in short slices of simulated time, sleeping between them so
// that simulated time keeps to `speed` times real time (0: no sleeping).
// Every run loop paces through it: the window, the terminal, headless.
class Pacer {
public:
    // Runs the board up to `until` (or less: a stop), saying why it
    // stopped; false when the run is over (a script's end or failure).
    using Advance = std::function<bool(Time until, StopReason& why)>;

    // Unpaced runs take slices of `unpacedSlice`: a front end keeps them
    // short to stay responsive; without one they only bound the time
    // between checks.
    Pacer(Board& board, double speed, Time stopAt, GdbServer* gdb = nullptr, Time unpacedSlice = 10 * kMs);
    ~Pacer();
    Pacer(const Pacer&) = delete;
    Pacer& operator=(const Pacer&) = delete;
    // Runs one slice. False once the run is over: stopAt reached, a halt
    // request, or a CPU fault (faulted() then tells), or the debugger
    // killed the target. While the debugger holds the board, a slice
    // serves it for a moment instead and time stands still.
    bool slice();
    // Serves the debugger for a moment without running the board (the
    // front end is paused).
    void idle();
    // What runs the board in a slice, in place of Board::runUntil.
    void setAdvance(Advance advance) { advance_ = std::move(advance); }
    bool faulted() const { return faulted_; }
    bool halted() const { return halted_; }  // by the debugger
    double speed() const { return speed_; }
    // UART0 output that has arrived since the previous call.
    std::string takeUart();

private:
    void rebase();
    void chooseSlice();

    Board& board_;
    double speed_;
    Time stopAt_;
    GdbServer* gdb_;
    bool halted_ = false;
    Time unpacedSlice_;
    Time sliceLength_ = 0;
    Advance advance_;
    Time simBase_;
    std::int64_t wallBaseNs_;
    std::uint64_t uartSeen_ = 0;  // bytes of UART0 output taken, since power-on
    bool faulted_ = false;
};

// Called after every slice of both front ends, on the thread that runs the
// board (a test hook: it may drive inputs or take pictures).
void setSliceObserver(std::function<void(Board&)> observer);
void notifySlice(Board& board);

// One slice of a live front end: the key holds that are due let go, the
// board run, the observer told. False once the run is over (Pacer::slice).
bool runLiveSlice(Pacer& pacer, InputHolds& holds, Board& board);

// The 8-segment latch is active low; bits 0..7 drive segments a b c d e f g dp.
constexpr bool segmentLit(std::uint8_t latch, unsigned segment) {
    return ((latch >> segment) & 1u) == 0;
}

// The LCD as the terminal shows it: the darkest grey level of each sx × sy
// block of pixels, row by row ((320 + sx - 1) / sx blocks a row).
std::vector<std::uint8_t> downscale(const Board& board, unsigned sx, unsigned sy);
// 256-colour palette index that the terminal uses for a grey level.
int termColour(unsigned level);

// The SDL window: the LCD at kLcdX, kLcdY, each pixel kScale × kScale, in
// the grey 255 - 17 × level; the keys and push-buttons to its right.
struct Rect {
    int x, y, w, h;
};
constexpr int kScale = 2;
constexpr int kLcdX = 16, kLcdY = 16;
constexpr std::uint8_t lcdGrey(unsigned level) {
    return static_cast<std::uint8_t>(255 - 17 * level);
}
Rect keyRect(int key);
Rect buttonRect(Button b);
Rect ledRect(Button b);
Rect segmentRect(unsigned segment);  // 0..7: a b c d e f g dp
// Where the SDL front end saves its last picture (a BMP) when it ends: the
// environment variable TAVU_SCREENSHOT, or nothing when it is unset.
constexpr const char* kScreenshotEnv = "TAVU_SCREENSHOT";

bool sdlAvailable();
int runSdl(Board& board, double speed, Time stopAt, std::FILE* uartOut, const SliceCheck& check,
           GdbServer* gdb);
int runTerm(Board& board, double speed, Time stopAt, std::FILE* uartOut, const SliceCheck& check,
            GdbServer* gdb);

}  // namespace sim::frontend
