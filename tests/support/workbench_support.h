// Helpers of the workbench system tests: child processes with time limits,
// a private X server, a tiny GDB remote client and a VCD reader.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"

namespace wb {

using std::chrono::milliseconds;

// Whether an executable of that name is on PATH.
bool haveTool(const std::string& name);

// Starts argv[0] (looked up on PATH) with stdout and stderr going to
// outPath (or /dev/null); -1 when it cannot start.
pid_t spawn(const std::vector<std::string>& argv, const std::string& outPath = "");
// Waits up to `timeout` for the child; kills it when it is still running.
// Its exit status, or -1 when it had to be killed or died of a signal.
int reap(pid_t pid, milliseconds timeout);
// Runs a command to its end within `timeout`; its output in *output.
int run(const std::vector<std::string>& argv, milliseconds timeout, std::string* output = nullptr);

std::string readFile(const std::string& path);
// A fresh path under the temporary directory (nothing created there).
std::string tempPath(const std::string& stem);

// A port on 127.0.0.1 that was free a moment ago.
int freePort();

// An Xvfb server on a display it picked itself.
class Xvfb {
public:
    Xvfb() = default;
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    // screen: "WIDTHxHEIGHTxDEPTH".
    bool start(const std::string& screen = "1024x768x24");
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// A private tmux server with one session, killed with the object.
class Tmux {
public:
    Tmux();
    ~Tmux();
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;
    // Starts `command` under sh in a cols x rows terminal.
    bool start(unsigned cols, unsigned rows, const std::string& command);
    void keys(const std::string& keys);
    // The pane's text, without colours.
    std::string screen();
    // Polls the screen until `pred` holds; false when it did not within `timeout`.
    template <typename Pred>
    bool waitFor(Pred pred, milliseconds timeout = milliseconds(20000)) {
        for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
            if (pred(screen())) return true;
            sleepMs(100);
        }
        return pred(screen());
    }

private:
    static void sleepMs(int ms);
    int tmux(std::vector<std::string> args, std::string* out = nullptr);
    std::string socket_;
};

// A GDB remote protocol client, acknowledging as gdb does.
class RspClient {
public:
    ~RspClient();
    bool connect(int port, milliseconds timeout);
    void send(const std::string& payload);
    void sendInterrupt();                    // the 0x03 byte gdb sends on Ctrl-C
    void sendRaw(const std::string& bytes);  // as they stand, unframed
    // The next packet's payload; nothing when none came in time.
    std::optional<std::string> receive(milliseconds timeout);
    // send() then receive().
    std::optional<std::string> ask(const std::string& payload, milliseconds timeout = milliseconds(5000));
    // After QStartNoAckMode: no more acknowledgements.
    void stopAcks() { acks_ = false; }

private:
    int fd_ = -1;
    std::string buffer_;
    bool acks_ = true;
};

// A value-change dump as read back: every change of every variable, the
// initial values included, with times in picoseconds.
struct VcdChange {
    sim::Time time;
    std::string value;
};
struct VcdDump {
    // By dotted name below the top scope ("led.left", "int.TIMER4").
    std::map<std::string, std::vector<VcdChange>> vars;
    bool ok = false;
    std::string error;
};
VcdDump parseVcd(const std::string& text);
// Times at which the variable took a new value (repeats of the same value
// not counted), after `from`.
std::vector<sim::Time> edges(const VcdDump& dump, const std::string& name, sim::Time from = 0,
                             const char* value = nullptr);

// A key pressed on the board and released `hold` later, then `after` of
// simulated time for the firmware to act on it.
void pressKey(sim::Board& board, int key, sim::Time hold = 150 * sim::kMs, sim::Time after = 400 * sim::kMs);

}  // namespace wb
