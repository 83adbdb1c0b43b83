// The debugger's wire: the protocol's framing, hexadecimal helpers, the
// link the command layer answers on, and the TCP connection and sockets.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"

namespace sim {

// The protocol's framing ($body#xx, acks, the interrupt byte), apart from
// the socket. Bodies are bounded by the packet size offered to gdb.
class RspFramer {
public:
    static constexpr std::size_t kMaxPacket = 0x4000;  // PacketSize=4000

    struct Sink {
        virtual ~Sink() = default;
        virtual void packet(const std::string& body, bool goodSum) = 0;
        virtual void tooLong() = 0;    // a body past kMaxPacket, dropped
        virtual void interrupt() = 0;  // the byte 0x03 between packets
        virtual void nak() = 0;        // '-': the last reply came garbled
    };

    void feed(const char* bytes, std::size_t n, Sink& sink);

private:
    enum { Idle, Body, Sum1, Sum2 } state_ = Idle;
    std::string body_;
    unsigned sum_ = 0;
    int given_ = 0;
    bool goodDigits_ = true;
    bool tooLong_ = false;
};

}  // namespace sim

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

// The socket. While the board is halted, the board's own thread reads it
// in next() and answers each packet at once; while the board runs, a
// watcher thread reads it instead, so that the interrupt byte halts the
// board however long the run goes on. The socket has one reader at a
// time: setRunning() hands it over, and back.
class Connection : public Link, private RspFramer::Sink {
public:
    Connection(int fd, Board& board);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The next packet, reading the socket for up to `waitMs`; false when
    // none came (closed() then says whether the debugger has gone). Only
    // while halted.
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
    static constexpr int kSpinUs = 300;
    static constexpr int kSendWaitMs = 5000;

    void sendRaw(const std::string& s);
    void ack(bool good);
    void packet(const std::string& body, bool goodSum) override;
    void tooLong() override;
    void interrupt() override;
    void nak() override;
    // What the socket holds now, through the framer; false once it is closed.
    bool readSome(bool wait, int waitMs);
    void watchLoop();

    int fd_;
    int wake_[2] = {-1, -1};  // setRunning(false) and the destructor stop the watcher's poll
    Board& board_;
    RspFramer framer_;
    std::thread watcher_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::string> packets_;
    bool closed_ = false;
    bool running_ = false;
    bool watching_ = false;  // the watcher reads the socket
    bool quit_ = false;
    bool interrupted_ = false;
    std::atomic<bool> noAck_{false};
    std::mutex writeM_;
    std::string lastReply_;
    int resends_ = 0;
    std::chrono::steady_clock::time_point lastPacket_;
};

// A listening TCP socket on host:port; -1, with `error`, when it cannot be.
int listenOn(const std::string& host, int port, std::string& error);
// A connection waiting on the listening socket, within `waitMs`; -1 when none.
int acceptWithin(int listenFd, int waitMs);

}  // namespace sim::gdb
