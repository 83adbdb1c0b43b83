// Front-end dispatch and the real-time pacing both live front ends share.
#include "frontends/frontend.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "debug/gdbserver.h"
#include "frontends/frontend_web.h"

namespace sim {
namespace frontend {

namespace {

// Read from the steady clock, so a change to the system time can't make the pacing jump. Only
// differences between two readings mean anything.
std::int64_t wallNs() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// Falling further behind than this (a slow host, a debugger pause) is not
// made up in a burst: the pacing starts again from here.
constexpr std::int64_t kMaxLagNs = 200'000'000;

// One observer for the process, built empty on the first call. The reference lets setSliceObserver
// replace it in place.
std::function<void(Board&)>& sliceObserver() {
    static std::function<void(Board&)> observer;
    return observer;
}

}  // namespace

Pacer::Pacer(Board& board, double speed, Time stopAt, GdbServer* gdb, Time unpacedSlice)
    : board_(board), speed_(speed > 0 ? speed : 0), stopAt_(stopAt), gdb_(gdb), unpacedSlice_(unpacedSlice),
      simBase_(board.now()), wallBaseNs_(wallNs()) {
    chooseSlice();
    // Counted from the start of the UART stream, dropped bytes included, so takeUart returns only
    // what arrives after construction.
    uartSeen_ = board.uartDropped() + board.uartOutput().size();
    if (gdb_) {
        // The callback captures this, which is why the destructor clears it. Rebasing matters as
        // well: time already run at the old speed would otherwise be judged at the new one,
        // causing a long sleep or a false lag.
        gdb_->onSpeed = [this](double s) {
            speed_ = s > 0 ? s : 0;
            chooseSlice();
            rebase();
            return true;
        };
        halted_ = gdb_->state() == GdbServer::State::Halted;
    }
}

void Pacer::chooseSlice() {
    // 10 ms slices keep input and drawing responsive; slowed-down runs take
    // smaller ones so that a slice never lasts much longer than 10 ms of
    // real time.
    Time slice = speed_ > 0 ? 10 * kMs : unpacedSlice_;
    // At speed 0.25 the slice is 2.5 ms of simulated time, which lasts 10 ms of real time.
    if (speed_ > 0 && speed_ < 1) slice = static_cast<Time>(static_cast<double>(slice) * speed_);
    // The floor keeps a tiny speed or unpaced slice from giving a zero-length slice that would
    // never advance the board.
    sliceLength_ = std::max<Time>(slice, 100 * kUs);
}

Pacer::~Pacer() {
    if (gdb_) gdb_->onSpeed = nullptr;
}

void Pacer::rebase() {
    simBase_ = board_.now();
    wallBaseNs_ = wallNs();
}

void Pacer::idle() {
    if (gdb_) gdb_->serve(std::chrono::milliseconds(20));
    else std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Runs one slice and returns whether the caller should go on. True doesn't mean that simulated
// time moved: a halted debugger also gives true, so front ends keep drawing and reading input.
bool Pacer::slice() {
    if (faulted_ || board_.now() >= stopAt_) {
        if (gdb_ && !faulted_) gdb_->ended();
        return false;
    }
    if (gdb_) {
        // While halted, waiting up to 15 ms avoids a busy loop; while running, a zero timeout
        // polls without delaying the slice.
        const GdbServer::State st = gdb_->serve(std::chrono::milliseconds(halted_ ? 15 : 0));
        if (st == GdbServer::State::Killed) return false;
        if (st == GdbServer::State::Halted) {
            halted_ = true;
            return true;
        }
        if (halted_) rebase();  // the halt is not time to catch up
        halted_ = false;
    }
    // The check at the top ensures stopAt_ is still ahead, so the difference is positive and the
    // slice ends at stopAt_ at the latest. Taking the minimum before adding also avoids overflow
    // with a very large stopAt_.
    const Time until = board_.now() + std::min(sliceLength_, stopAt_ - board_.now());
    StopReason why = StopReason::Time;
    if (!advance_) why = board_.runUntil(until);
    else if (!advance_(until, why)) return false;
    // With a debugger attached, even a fault takes this path, so faulted_ stays false and the run
    // isn't ended here.
    if (gdb_ && why != StopReason::Time && gdb_->attached()) {
        // The debugger is told, and the run goes on under it.
        gdb_->stopped(why);
        halted_ = gdb_->state() == GdbServer::State::Halted;
        return true;
    }
    if (why == StopReason::Fault) {
        faulted_ = true;
        return false;
    }
    if (why == StopReason::Halt) return false;
    if (speed_ > 0) {
        double simNs = static_cast<double>(board_.now() - simBase_) / static_cast<double>(kNs);
        // At speed 2, 10 ms simulated since the base is due 5 ms of real time after it. Measuring
        // from a fixed base keeps sleep errors from adding up.
        std::int64_t due = wallBaseNs_ + static_cast<std::int64_t>(simNs / speed_);
        std::int64_t now = wallNs();
        if (due > now) {
            std::this_thread::sleep_for(std::chrono::nanoseconds(due - now));
        } else if (now - due > kMaxLagNs) {
            // A smaller lag leaves the base alone, so the next slices skip their sleep until they
            // have caught up.
            simBase_ = board_.now();
            wallBaseNs_ = now;
        }
    }
    return board_.now() < stopAt_;
}

std::string Pacer::takeUart() {
    const std::string& all = board_.uartOutput();
    const std::uint64_t first = board_.uartDropped(), total = first + all.size();
    if (total <= uartSeen_) return {};
    // With 100 bytes dropped, 50 held and 120 seen, the copy starts at index 20 and yields 30
    // bytes. If bytes were dropped before being seen, it starts at the oldest one still held.
    std::string fresh = all.substr(uartSeen_ > first ? static_cast<std::size_t>(uartSeen_ - first) : 0);
    uartSeen_ = total;
    return fresh;
}

void setSliceObserver(std::function<void(Board&)> observer) {
    sliceObserver() = std::move(observer);
}

void notifySlice(Board& board) {
    if (sliceObserver()) sliceObserver()(board);
}

bool runLiveSlice(Pacer& pacer, InputHolds& holds, Board& board) {
    // Due releases go first so that the coming slice already runs with them.
    holds.releaseDue();
    const bool running = pacer.slice();
    notifySlice(board);
    return running;
}

// Each cell takes the highest level among its pixels, so a thin dark line survives scaling where
// an average would fade it. Both sx and sy must be nonzero.
std::vector<std::uint8_t> downscale(const Board& board, unsigned sx, unsigned sy) {
    constexpr unsigned kW = 320, kH = 240;
    // Rounded up so that a partial block at the edge gets a cell: sx = 3 gives 107 columns, the
    // last covering two pixels.
    const unsigned cols = (kW + sx - 1) / sx, rows = (kH + sy - 1) / sy;
    const std::vector<std::uint8_t> frame = board.frame();
    std::vector<std::uint8_t> out(cols * rows, 0);
    for (unsigned y = 0; y < kH; ++y) {
        const std::uint8_t* line = frame.data() + y * (kW / 2);
        std::uint8_t* dst = out.data() + (y / sy) * cols;
        for (unsigned x = 0; x < kW; ++x) {
            // Two pixels share a byte, the left one in the high four bits.
            unsigned level = (x & 1) ? (line[x / 2] & 0xF) : (line[x / 2] >> 4);
            std::uint8_t& cell = dst[x / sx];
            if (level > cell) cell = static_cast<std::uint8_t>(level);
        }
    }
    return out;
}

int termColour(unsigned level) {
    // White and black from the colour cube, the 24-step grey ramp between.
    if (level == 0) return 231;
    if (level >= 15) return 16;
    // Level 1 gives 255, level 8 gives 244 and level 14 gives 233. Multiplying before the integer
    // division keeps the steps spread over the ramp.
    return 255 - static_cast<int>((level - 1) * 22 / 13);
}

}  // namespace frontend

bool frontendAvailable(Ui ui) {
    switch (ui) {
    case Ui::None:
    case Ui::Web: return true;
    case Ui::Term: return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    case Ui::Sdl: {
        const char* x = std::getenv("DISPLAY");
        const char* wl = std::getenv("WAYLAND_DISPLAY");
        // A variable set to an empty string counts as unset.
        if (!(x && *x) && !(wl && *wl)) return false;
        return frontend::sdlAvailable();
    }
    }
    return false;
}

int runFrontend(Board& board, Ui ui, double speed, Time stopAt, std::FILE* uartOut, const SliceCheck& check,
                GdbServer* gdb) {
    if (!uartOut) uartOut = stdout;
    switch (ui) {
    case Ui::Sdl: return frontend::runSdl(board, speed, stopAt, uartOut, check, gdb);
    case Ui::Term: return frontend::runTerm(board, speed, stopAt, uartOut, check, gdb);
    case Ui::Web: {
        web::WebServer server;
        std::string error;
        // Listening comes before the run, so a port that can't be opened is reported without
        // simulating anything.
        if (!server.listen(web::kDefaultHost, web::kDefaultPort, error)) {
            std::fprintf(stderr, "s3cev40-sim: %s\n", error.c_str());
            return frontend::kCannotStart;
        }
        return frontend::runWeb(board, server, speed, stopAt, uartOut, check, gdb);
    }
    case Ui::None: break;
    }
    frontend::Pacer pacer(board, speed, stopAt, gdb);
    bool more = true;
    while (more) {
        more = pacer.slice();
        // Taken even when the slice ended the run, so the last output is still written.
        std::string text = pacer.takeUart();
        if (!text.empty()) {
            std::fwrite(text.data(), 1, text.size(), uartOut);
            std::fflush(uartOut);
        }
        frontend::notifySlice(board);
        // A check that returns false ends the run with result 0, unless the CPU has faulted.
        if (check && !check()) break;
    }
    if (pacer.faulted()) {
        std::fprintf(stderr, "s3cev40-sim: the CPU stopped at pc 0x%08x\n", board.reg(PC));
        return frontend::kCpuStopped;
    }
    return 0;
}

}  // namespace sim
