// GDB remote serial protocol server: one the run loops serve between
// their slices, so that a debugger sits beside any front end or script.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "board/board.h"

namespace sim {

// A debugger's server. The run loop calls serve() between its slices and
// runs the board only while it answers Running; a run that stops early (a
// breakpoint, a watchpoint, the end of a range step, a halt request) is
// told with stopped(). While the debugger holds the board, the loop does
// not run it: simulated time stands still.
//
// The interrupt byte (Ctrl-C in gdb) halts a running board at once; one
// that comes while the board is halted is kept, and the next resume stops
// at once with SIGINT. A debugger may attach at any time (the board halts
// where it is) and detach (the board runs on; another may attach).
class GdbServer {
public:
    explicit GdbServer(Board& board);
    ~GdbServer();
    GdbServer(const GdbServer&) = delete;
    GdbServer& operator=(const GdbServer&) = delete;

    // Listens on host:port (port 0: one the system picks). False, with
    // `error`, when it cannot (a port in use, a host that is no address).
    // startHalted: the board waits, before its first instruction, for a
    // debugger to attach and let it go.
    bool listen(const std::string& host, int port, bool startHalted, std::string& error);
    int port() const;
    std::string address() const;  // host:port as listened on ([host]:port for IPv6)

    enum class State {
        Halted,   // the debugger holds the board (or it waits for one)
        Running,  // the board may run a slice
        Killed,   // the debugger killed the target: the run is over
    };
    // Takes a debugger that connects and answers what it sent; while the
    // board is halted, waits up to `wait` for the debugger first.
    State serve(std::chrono::milliseconds wait);
    State state() const;
    // The run loop's slice ended early for `why` (anything but Time).
    void stopped(StopReason why);
    // The run has reached its end of simulated time: the debugger is told
    // the target exited.
    void ended();
    bool attached() const;
    // How many debuggers have detached (or gone) so far.
    int detaches() const;

    // monitor speed N; false when the run loop has no pacing.
    std::function<bool(double)> onSpeed;
    // The history a debugger gets for reverse execution (0: none); takes
    // effect at the next attach. False, with `error`, for one this machine
    // cannot hold.
    bool setHistory(std::size_t bytes, std::string& error);
    // What a monitor command answers (for tests: a command run as gdb would).
    bool monitor(const std::string& line, std::string& out);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// "PORT" or "HOST:PORT" ("[::1]:PORT" too), or QEMU's "tcp::PORT" and
// "tcp:HOST:PORT"; the host stays as it was when none is given. False, with
// `error`, for an empty host or a port outside 1-65535.
bool parseGdbAddress(const std::string& text, std::string& host, int& port, std::string& error);
// Whether the host only ever reaches this machine.
bool gdbLoopback(const std::string& host);

// Listens on 127.0.0.1:port, halts the board before its first instruction
// until a debugger attaches, then serves it until it detaches or kills the
// target (or simulated time reaches stopAt), with no front end. Returns the
// exit status: 0, or 2 when it cannot listen.
int runGdbStub(Board& board, int port, Time stopAt);

}  // namespace sim
