// The board run without a front end: paced or flat out, a script advanced
// in simulated time, the debugger served between slices, Ctrl-C heard; and
// the exit statuses every run of s3cev40-sim ends with.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <string>
#include <thread>

#include "board/board.h"

namespace sim {

class GdbServer;
class Outputs;
struct Script;

constexpr const char* kProgram = "s3cev40-sim";

// Exit statuses.
constexpr int kOk = 0;
constexpr int kExpectFailed = 1;
constexpr int kUsage = 2;  // and environment errors: files, ports, front ends
constexpr int kBoardStopped = 3;

constexpr const char* kStrictStop = "stopped at the first note (--strict)";

// Says `message` on standard error after the program's name; gives `status`.
int failure(const std::string& message, int status);

// Ctrl-C (or SIGTERM) ends a headless run cleanly: a thread waits for the
// signal and halts the board, which is safe from another thread but not
// from a signal handler. Made before the board so that every thread the
// board starts inherits the blocked signals.
class InterruptWatch {
public:
    InterruptWatch() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGUSR1);  // our own wake-up at the end
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
        thread_ = std::thread([this] {
            int sig = 0;
            sigwait(&set_, &sig);
            if (sig == SIGUSR1) return;
            fired_ = true;
            if (Board* b = board_.load()) b->requestHalt();
        });
    }
    ~InterruptWatch() {
        if (!fired_) pthread_kill(thread_.native_handle(), SIGUSR1);
        thread_.join();
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    void watch(Board* board) {
        board_ = board;
        if (fired_ && board) board->requestHalt();
    }
    bool fired() const { return fired_; }

private:
    sigset_t set_{}, old_{};
    std::atomic<Board*> board_{nullptr};
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

// What stopped a CPU that cannot go on, where and when.
std::string cpuStop(const Board& board);

// Runs a script to its end, flat out, before a front end takes over (a
// setup: a wheel size chosen, a ride started), its UART0 output echoed as
// a headless run's. kOk to go on to the front end, `quit` set when the
// script ended the run; else the run's exit status (a failed command,
// --for reached first, the CPU stopped).
int runSetupScript(Board& board, const Script& script, Time stopAt, Outputs& outputs, bool& quit);

// Runs the board without a front end until stopAt, the end of the script,
// quit, a failure, an output that cannot be written or Ctrl-C. Under a
// debugger the board runs only while it lets it, a stop is the debugger's
// to see (a fault included), and the end of the script does not end the run.
int runHeadless(Board& board, const Script* script, Time stopAt, double speed,
                const InterruptWatch& interrupt, Outputs& outputs, GdbServer* gdb);

}  // namespace sim
