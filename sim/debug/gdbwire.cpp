// The debugger's wire: packet framing, hexadecimal, the listening socket
// and a connection read on the board's thread while it is halted and by a
// watcher while it runs, which turns the interrupt byte (Ctrl-C in gdb)
// into Board::requestHalt().
#include "debug/gdbwire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace sim::gdb {

// Takes either case and gives -1 for anything else, which the callers here use both to find the
// end of a number and to reject bad input.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads digits from pos up to the first non-digit and leaves pos there, so a caller can check the
// separator and go on: "m8000,4" from pos 1 gives 0x8000 with pos 5, at the comma. With no digit
// it returns false and out is 0; on a value over 32 bits it returns false with out untouched and
// pos at the digit that overflowed. Leading zeros do not count towards the limit.
bool parseHex(const std::string& text, std::size_t& pos, std::uint32_t& out) {
    std::size_t start = pos;
    // Wider than the result, so that a ninth significant digit shows up as a value over 0xFFFFFFFF
    // instead of being shifted out.
    std::uint64_t v = 0;
    while (pos < text.size() && hexDigit(text[pos]) >= 0) {
        v = (v << 4) | static_cast<unsigned>(hexDigit(text[pos]));
        if (v > 0xFFFFFFFFull) return false;
        ++pos;
    }
    out = static_cast<std::uint32_t>(v);
    return pos > start;
}

std::string hexBytes(const std::uint8_t* p, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 0xF];
    }
    return s;
}

// Lowest byte first whatever the host's byte order: 0x12345678 becomes "78563412".
std::string hexWord(std::uint32_t v) {
    std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                         static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    return hexBytes(b, 4);
}

// Text beyond the nbytes pairs is ignored, so a caller that needs an exact length checks it
// itself. On a bad digit out is already resized and partly filled; its contents count when the
// result is true.
bool unhex(const std::string& text, std::size_t pos, std::size_t nbytes, std::vector<std::uint8_t>& out) {
    if (text.size() < pos + 2 * nbytes) return false;
    out.resize(nbytes);
    for (std::size_t i = 0; i < nbytes; ++i) {
        int hi = hexDigit(text[pos + 2 * i]), lo = hexDigit(text[pos + 2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

// Builds $payload#sum, the sum being taken modulo 256 over the bytes as sent, escapes included:
// "OK" is 0x4F + 0x4B = 0x9A, so "$OK#9a".
std::string frame(const std::string& payload) {
    std::string framed = "$";
    unsigned sum = 0;
    for (char c : payload) {
        // These four have a meaning of their own in the protocol ('*' marks a run length in
        // replies), so they go out as '}' and the byte with bit 0x20 flipped: '}' itself becomes
        // "}]".
        if (c == '$' || c == '#' || c == '}' || c == '*') {
            framed += '}';
            sum += '}';
            c = static_cast<char>(c ^ 0x20);
        }
        framed += c;
        sum += static_cast<unsigned char>(c);
    }
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    return framed + tail;
}

Connection::Connection(int fd, Board& board) : fd_(fd), board_(board) {
    // Replies are small and gdb waits for them; without TCP_NODELAY the kernel may hold one back
    // to join it with later data.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Non-blocking at both ends: the drain in watchLoop() ends when the pipe is empty, and a write
    // to a full pipe returns at once.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    watcher_ = std::thread([this] { watchLoop(); });
}

Connection::~Connection() {
    {
        // Set under the lock, so the watcher cannot test its condition and then fall asleep past
        // the notification. The pipe byte below covers the other case, a watcher sitting in poll.
        // The descriptors are closed after the join, as the watcher uses them until then.
        std::lock_guard<std::mutex> lock(m_);
        quit_ = true;
        running_ = false;
        cv_.notify_all();
    }
    const char stop = 1;
    if (wake_[1] >= 0 && ::write(wake_[1], &stop, 1) < 0) {}  // a full pipe wakes it as well
    watcher_.join();
    for (int w : wake_)
        if (w >= 0) ::close(w);
    ::close(fd_);
}

// One read at most, passed through the framer, whose callbacks lock m_: call it with m_ released,
// or the thread deadlocks. True means the connection still stands, even if nothing came (timeout,
// signal, empty socket); false means the peer closed or the socket failed. The framer has no lock
// of its own and relies on one thread reading at a time, which setRunning() arranges.
bool Connection::readSome(bool wait, int waitMs) {
    if (wait) {
        pollfd p{fd_, POLLIN, 0};
        const int n = ::poll(&p, 1, waitMs);
        if (n == 0 || (n < 0 && errno == EINTR)) return true;
    }
    char buf[16384];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
        framer_.feed(buf, static_cast<std::size_t>(n), *this);
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    std::lock_guard<std::mutex> lock(m_);
    closed_ = true;
    // A running board would otherwise go on with no debugger left to stop it.
    if (running_) board_.requestHalt();
    return false;
}

// Packets already queued are handed out before a closed connection is reported, so false means
// nothing is left: the time ran out or the peer is gone.
bool Connection::next(std::string& packet, int waitMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    // last allows one more look at the queue after the final read, so a packet that arrives with
    // that read is still returned.
    for (bool last = false;;) {
        {
            std::lock_guard<std::mutex> lock(m_);
            if (!packets_.empty()) {
                packet = std::move(packets_.front());
                packets_.pop_front();
                lastPacket_ = Clock::now();
                return true;
            }
            if (closed_ || last) return false;
        }
        // gdb's next packet follows a reply within microseconds: a short
        // spin on the socket saves the scheduler's wake-up on each.
        const auto spinEnd = std::min(deadline, lastPacket_ + std::chrono::microseconds(kSpinUs));
        if (Clock::now() < spinEnd) {
            readSome(false, 0);
            std::this_thread::yield();  // on a busy host, gdb may want this core
            continue;
        }
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Less than a millisecond left rounds down to 0, and a deadline already past is clamped to
        // 0: a negative timeout would make poll wait forever.
        const int left = ms > 0 ? static_cast<int>(ms) : 0;
        readSome(true, left);
        last = left == 0;
    }
}

// Sleeps until the board runs, then reads the socket until a byte on the wake pipe calls it off.
// watching_ tells setRunning() that the socket is in this thread's hands; it is set and cleared
// under m_, but the polling and reading are done with m_ released.
void Connection::watchLoop() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        cv_.wait(lock, [this] { return running_ || quit_; });
        if (quit_) return;
        watching_ = true;
        bool open = !closed_;
        lock.unlock();
        for (;;) {
            pollfd p[2] = {{wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
            // Once the peer has closed, the socket polls as readable without end, so it is left
            // out and the wait is on the pipe alone.
            const int n = ::poll(p, open ? 2 : 1, -1);
            if (n < 0 && errno == EINTR) continue;
            // The pipe is looked at before the socket: when called off, the watcher leaves unread
            // bytes for the board's thread.
            if (n < 0 || p[0].revents) break;
            if (p[1].revents) open = readSome(false, 0);
        }
        char drained[64];
        // Emptied before watching_ is cleared, so no old wake byte ends the next watch early.
        while (::read(wake_[0], drained, sizeof drained) > 0) {}
        lock.lock();
        watching_ = false;
        cv_.notify_all();
    }
}

// The framed text is kept for nak() to send again. writeM_ keeps it whole on the wire, since the
// watcher may be sending an acknowledgement at the same moment.
void Connection::reply(const std::string& payload) {
    std::string framed = frame(payload);
    std::lock_guard<std::mutex> lock(writeM_);
    lastReply_ = framed;
    resends_ = 0;
    sendRaw(framed);
}

// Not stored as the last reply, so a '-' from gdb still brings back the reply before it.
void Connection::notify(const std::string& payload) {
    std::lock_guard<std::mutex> lock(writeM_);
    sendRaw(frame(payload));
}

// Hands the socket over between the threads: true gives it to the watcher, false takes it back and
// returns once the watcher has stopped reading. If the watcher has not yet woken for this run,
// there is nothing to wait for, as it will find running_ false and sleep on.
void Connection::setRunning(bool on) {
    std::unique_lock<std::mutex> lock(m_);
    if (running_ == on) return;
    running_ = on;
    if (on) {
        cv_.notify_all();
        return;
    }
    // The socket back to this thread: the watcher leaves its poll first.
    if (!watching_) return;
    const char stop = 1;
    if (::write(wake_[1], &stop, 1) < 0) {}  // a full pipe wakes it as well
    cv_.wait(lock, [this] { return !watching_; });
}

// Reads and clears in one step, so one interrupt is reported once.
bool Connection::takeInterrupt() {
    std::lock_guard<std::mutex> lock(m_);
    const bool was = interrupted_;
    interrupted_ = false;
    return was;
}

bool Connection::closed() {
    std::lock_guard<std::mutex> lock(m_);
    return closed_;
}

void Connection::sendRaw(const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
        // May take part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer into an
        // error return rather than a SIGPIPE that would end the process.
        ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A debugger that reads nothing for this long has gone: the board
            // is not held up by it (the next read finds the socket closed).
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, kSendWaitMs) > 0) continue;
            ::shutdown(fd_, SHUT_RDWR);
            return;
        }
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        off += static_cast<std::size_t>(n);
    }
}

void Connection::ack(bool good) {
    if (noAck_) return;
    std::lock_guard<std::mutex> lock(writeM_);
    sendRaw(good ? "+" : "-");
}

// Takes a packet if there is room and its sum is right; without acknowledgements the sum is not
// held against it, as no '-' could ask for it again. m_ is released around ack(), which can wait
// on a slow peer. The room found before stays valid after it, because the one reading thread is
// the one that adds to the queue.
void Connection::packet(const std::string& body, bool goodSum) {
    bool room = false;
    {
        std::lock_guard<std::mutex> lock(m_);
        room = packets_.size() < kMaxQueued;
    }
    const bool take = (goodSum || noAck_) && room;
    ack(take);
    if (!take) return;
    std::lock_guard<std::mutex> lock(m_);
    packets_.push_back(body);
}

void Connection::tooLong() {
    // Acknowledged, so that it is not sent again, and answered as an error.
    ack(true);
    std::lock_guard<std::mutex> lock(m_);
    // Queued as a marker packet rather than answered here, so its error reply keeps its place
    // among the replies to earlier packets.
    if (packets_.size() < kMaxQueued) packets_.push_back(std::string(1, kTooLong));
}

void Connection::interrupt() {
    // Kept while the board is halted: the next resume reports it.
    std::lock_guard<std::mutex> lock(m_);
    interrupted_ = true;
    if (running_) board_.requestHalt();
}

void Connection::nak() {
    if (noAck_) return;
    std::lock_guard<std::mutex> lock(writeM_);
    // The count starts again with each reply(), so a peer that keeps refusing one reply cannot
    // have it sent without end.
    if (resends_ >= kMaxResends) return;
    ++resends_;
    sendRaw(lastReply_);
}

// Tries the addresses the host resolves to, IPv4 or IPv6, and keeps the first that binds. Judge
// the outcome by the result, not by error, which holds text even on success.
int listenOn(const std::string& host, int port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        error = "cannot listen on " + host + ":" + service + ": " + ::gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    error = "cannot listen on " + host + ":" + service;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        // SO_REUSEADDR lets a restarted simulator bind the port while connections of the last run
        // linger in TIME_WAIT.
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 1) != 0) {
            // Read before the close, which may change errno. Failures of several addresses add up
            // in one message.
            error += std::string(": ") + std::strerror(errno);
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    return fd;
}

// Returns -1 alike for a timeout, a poll cut short by a signal and a failed accept. The listening
// socket stays open and remains the caller's.
int acceptWithin(int listenFd, int waitMs) {
    pollfd p{listenFd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0 || !(p.revents & POLLIN)) return -1;
    int fd;
    do {
        fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace sim::gdb

namespace sim {

// The state outlives the call, so a packet may be split between reads at any byte. Bodies are
// passed on as received, with escapes still in place.
void RspFramer::feed(const char* bytes, std::size_t n, Sink& sink) {
    using gdb::hexDigit;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = bytes[i];
        switch (state_) {
        case Idle:
            if (c == '$') {
                body_.clear();
                sum_ = 0;
                tooLong_ = false;
                state_ = Body;
            } else if (c == '\x03') {
                sink.interrupt();
            } else if (c == '-') {
                sink.nak();
            }
            break;
        // Until '#', every byte is data: 0x03 here is no interrupt, since an escaped '#' is sent
        // as '}' and 0x03.
        case Body:
            if (c == '#') {
                state_ = Sum1;
            } else if (body_.size() < kMaxPacket) {
                body_ += c;
                sum_ += static_cast<unsigned char>(c);
            } else {
                // The excess is dropped but scanning goes on to the sum, so the tail of a long
                // packet is not mistaken for new packets or interrupts.
                tooLong_ = true;
            }
            break;
        case Sum1:
            given_ = hexDigit(c);
            goodDigits_ = given_ >= 0;
            state_ = Sum2;
            break;
        case Sum2: {
            const int low = hexDigit(c);
            state_ = Idle;
            if (tooLong_) {
                body_.clear();
                sink.tooLong();
                break;
            }
            // For "$g#67" the digits give 6 * 16 + 7 = 103, the code of 'g'. A bad digit counts as
            // -1 and needs its own test: "#6x" would come to 95 and match a body whose sum is
            // 0x5F.
            const bool good = goodDigits_ && low >= 0 && (given_ * 16 + low) == static_cast<int>(sum_ & 0xFF);
            sink.packet(body_, good);
            break;
        }
        }
    }
}

}  // namespace sim
