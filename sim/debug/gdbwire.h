// The stub's insides: hexadecimal helpers, the link the command layer
// answers on, the TCP connection with its reader thread, and the command
// layer's face.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "debug/gdbstub.h"
#include "board/history.h"
#include "debug/monitor.h"

namespace sim::gdb {

int hexDigit(char c);
// Hexadecimal digits from text[pos] on, at most 32 bits; false when there are none.
bool parseHex(const std::string& text, std::size_t& pos, std::uint32_t& out);
std::string hexBytes(const std::uint8_t* p, std::size_t n);
std::string hexWord(std::uint32_t v);  // target order: little-endian
bool unhex(const std::string& text, std::size_t pos, std::size_t nbytes, std::vector<std::uint8_t>& out);
std::string frame(const std::string& payload);

// Stands in the queue for a packet dropped as too long; no command starts with it.
constexpr char kTooLong = '\x01';

// What the command layer needs of its connection.
class Link {
public:
    virtual ~Link() = default;
    virtual void reply(const std::string& payload) = 0;
    // A packet sent before the reply (console output of monitor commands).
    virtual void notify(const std::string& payload) { reply(payload); }
    virtual void setNoAck() = 0;
    // While running, the interrupt byte also halts the board.
    virtual void setRunning(bool on) = 0;
    // An interrupt byte came since the last call (kept while the board was halted).
    virtual bool takeInterrupt() = 0;
    virtual bool closed() = 0;
};

// The socket, its reader thread and the packets queued between them.
class Connection : public Link, private RspFramer::Sink {
public:
    Connection(int fd, Board& board);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The next packet, waiting up to `waitMs` for one; false when none came
    // (closed() then says whether the debugger has gone).
    bool next(std::string& packet, int waitMs);
    void reply(const std::string& payload) override;
    void notify(const std::string& payload) override;
    void setNoAck() override { noAck_ = true; }
    void setRunning(bool on) override;
    bool takeInterrupt() override;
    bool closed() override;

private:
    // gdb waits for each reply, so more queued than this is not gdb.
    static constexpr std::size_t kMaxQueued = 64;
    // A reply is sent again on a '-' only so often: a run of them must not
    // turn a small request into a flood.
    static constexpr int kMaxResends = 3;

    void sendRaw(const std::string& s);
    void ack(bool good);
    void packet(const std::string& body, bool goodSum) override;
    void tooLong() override;
    void interrupt() override;
    void nak() override;
    void readLoop();

    int fd_;
    Board& board_;
    std::thread reader_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::string> packets_;
    bool closed_ = false;
    bool running_ = false;
    bool interrupted_ = false;
    std::atomic<bool> noAck_{false};
    std::mutex writeM_;
    std::string lastReply_;
    int resends_ = 0;
};

// A listening TCP socket on host:port; -1, with `error`, when it cannot be.
int listenOn(const std::string& host, int port, std::string& error);
// A connection waiting on the listening socket, within `waitMs`; -1 when none.
int acceptWithin(int listenFd, int waitMs);

// The command layer: one packet in, its reply out on the link. Resumes
// that run the board (continue, range step) are left to the caller, who
// runs it and says how it stopped; a single step is made at once.
// Commands are looked up in one table of prefixes (kCommands in
// gdbstub.cpp): a new packet is a new row and a member function.
class Stub {
public:
    // The board records a history of historyBytes for reverse execution
    // while the stub lives (none when it cannot have one).
    Stub(Board& board, Link& link, Monitor& monitor, std::size_t historyBytes);
    ~Stub();  // the breakpoints and watchpoints it set are cleared, the history dropped
    Stub(const Stub&) = delete;
    Stub& operator=(const Stub&) = delete;

    enum class After { Stay, Run, Detach, Kill };
    After handle(const std::string& packet);
    // The run that handle() asked for stopped early, for `why`.
    void stopped(StopReason why);
    // The run's simulated time is over: the target exited.
    void ended();

    struct Command {
        const char* prefix;
        After (Stub::*handler)(const std::string&);
    };

private:
    static const Command kCommands[];
    After query(const std::string& p);
    After features(const std::string& p);
    After monitorCommand(const std::string& p);
    After vCont(const std::string& p);
    After readRegisters(const std::string& p);
    After writeRegisters(const std::string& p);
    After readRegister(const std::string& p);
    After writeRegister(const std::string& p);
    After readMem(const std::string& p);
    After writeMem(const std::string& p);
    After breakpoint(const std::string& p);
    After resume(const std::string& p);
    After step(const std::string& p);
    After status(const std::string& p);
    After ok(const std::string& p);
    After detach(const std::string& p);
    After kill(const std::string& p);
    After tooLong(const std::string& p);
    After reverse(const std::string& p);

    After stepOnce();
    After rangeStep(std::uint32_t begin, std::uint32_t end);
    void report(StopReason why);
    bool peek(std::uint32_t addr, std::uint8_t* dst, std::size_t n);
    bool poke(std::uint32_t addr, const std::uint8_t* src, std::size_t n);

    struct Watch {
        std::uint32_t addr, len;
        WatchKind kind;
        bool operator<(const Watch& o) const {
            return addr != o.addr ? addr < o.addr : len != o.len ? len < o.len : kind < o.kind;
        }
    };

    Board& board_;
    Link& link_;
    Monitor& monitor_;
    std::set<std::uint32_t> breakpoints_;
    std::set<Watch> watches_;
    std::string lastStop_ = "S05";
};

}  // namespace sim::gdb
