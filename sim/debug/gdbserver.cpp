// The debugger's server: attaching, detaching and the halted or running
// board between the run loop's slices; the stand-alone stub on top of it.
#include "debug/gdbserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "board/history.h"
#include "debug/gdbstub.h"
#include "debug/gdbwire.h"

namespace sim {

// Lends one board to one debugger at a time, between the slices of whatever loop runs it. The
// state decides who moves next: serve() handles packets only while Halted and answers Running once
// a resume or a detach lets the board go, and stopped() brings it back to Halted when a slice ends
// early. Connection and stub are made together when a socket is accepted and go together in
// drop(), which counts the detach. runGdbStub() is such a loop, built from the same public calls.
struct GdbServer::Impl {
    explicit Impl(Board& b) : board(b), monitor(b) {}
    ~Impl() {
        drop();
        if (listenFd >= 0) ::close(listenFd);
    }
    // The stub goes first because it holds a reference to the connection. Its destructor also
    // takes its breakpoints and watchpoints off the board before the board runs on. Without a
    // connection nothing happens, so one debugger is counted once.
    void drop() {
        if (!conn) return;
        stub.reset();
        conn.reset();
        ++detaches;
        if (state != State::Killed) state = State::Running;  // the board runs on
    }

    Board& board;
    Monitor monitor;
    int listenFd = -1;
    std::string host;
    int port = 0;
    bool waitFirst = false;  // halted before the first instruction until one attaches
    std::unique_ptr<gdb::Connection> conn;
    std::unique_ptr<gdb::Stub> stub;
    State state = State::Running;
    int detaches = 0;
    std::size_t historyBytes = History::kDefaultBytes;
};

GdbServer::GdbServer(Board& board) : impl_(std::make_unique<Impl>(board)) {
    // onSpeed is looked up at each call, so it may be set long after construction; while it is
    // empty the monitor gets false.
    impl_->monitor.onSpeed = [this](double speed) { return onSpeed && onSpeed(speed); };
}

GdbServer::~GdbServer() = default;

bool GdbServer::listen(const std::string& host, int port, bool startHalted, std::string& error) {
    Impl& m = *impl_;
    // Closing the old socket first lets a second call listen on the same port without colliding
    // with itself.
    if (m.listenFd >= 0) ::close(m.listenFd);
    m.listenFd = gdb::listenOn(host, port, error);
    if (m.listenFd < 0) return false;
    m.host = host;
    // The port is read back from the socket because a requested 0 has been replaced by the
    // system's choice. IPv4 and IPv6 keep it in different structures, both in network byte order.
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    ::getsockname(m.listenFd, reinterpret_cast<sockaddr*>(&sa), &len);
    m.port = sa.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port)
                                      : ntohs(reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
    m.waitFirst = startHalted;
    m.state = startHalted ? State::Halted : State::Running;
    return true;
}

int GdbServer::port() const {
    return impl_->port;
}

std::string GdbServer::address() const {
    const std::string& h = impl_->host;
    // A colon inside the host marks an IPv6 literal: ::1 with port 1234 becomes [::1]:1234.
    return (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" + std::to_string(impl_->port);
}

bool parseGdbAddress(const std::string& given, std::string& host, int& port, std::string& error) {
    // QEMU's spellings too: tcp::PORT (the default host) and tcp:HOST:PORT.
    const bool qemu = given.rfind("tcp:", 0) == 0;
    const std::string text = qemu ? given.substr(4) : given;
    std::string digits = text;
    // The last colon splits host from port, so [::1]:1234 gives [::1], whose brackets are then
    // stripped. For tcp::1234 the text is :1234, the name is empty and the host keeps its value.
    if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        const std::string named = text.substr(0, colon);
        digits = text.substr(colon + 1);
        if (!named.empty()) {
            host = named;
            if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
        } else if (!qemu) {
            error = "no host before the port in --gdb '" + given + "'";
            return false;
        }
    } else if (qemu && text.find_first_not_of("0123456789") == std::string::npos && !text.empty()) {
        error = "--gdb '" + given + "': QEMU's form is tcp::PORT or tcp:HOST:PORT";
        return false;
    }
    unsigned long value = 0;
    // Five digits at most keep std::stoul from overflowing and throwing; 99999 gets through here
    // and fails the range test below.
    const bool number =
        !digits.empty() && digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string::npos;
    if (number) value = std::stoul(digits);
    if (!number || value == 0 || value > 65535) {
        error = "bad port '" + digits + "' (1-65535)";
        return false;
    }
    port = static_cast<int>(value);
    return true;
}

bool gdbLoopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

GdbServer::State GdbServer::serve(std::chrono::milliseconds wait) {
    Impl& m = *impl_;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + wait;
    const auto left = [&] {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Clamped at zero, so a deadline already past turns into a plain poll and not a negative
        // timeout.
        return ms > 0 ? static_cast<int>(ms) : 0;
    };
    if (m.state == State::Killed || m.listenFd < 0) return m.state;
    if (!m.conn) {
        // Only a board waiting for its first debugger may block here; otherwise the poll returns
        // at once and does not hold up the run loop.
        const int fd = gdb::acceptWithin(m.listenFd, m.waitFirst ? left() : 0);
        if (fd < 0) return m.state;
        // Attached: the board halts where it is.
        m.conn = std::make_unique<gdb::Connection>(fd, m.board);
        m.stub = std::make_unique<gdb::Stub>(m.board, *m.conn, m.monitor, m.historyBytes);
        m.state = State::Halted;
        m.waitFirst = false;
    }
    for (;;) {
        // Tested before the state, so a debugger that vanishes while the board runs is dropped
        // too.
        if (m.conn->closed()) {
            m.drop();
            return m.state;
        }
        if (m.state != State::Halted) return m.state;
        std::string packet;
        if (!m.conn->next(packet, left())) {
            // next() also fails when the connection ends; going round again reaches the drop
            // above.
            if (m.conn->closed()) continue;
            return m.state;
        }
        switch (m.stub->handle(packet)) {
        case gdb::Stub::After::Stay: break;
        case gdb::Stub::After::Run: m.state = State::Running; return m.state;
        case gdb::Stub::After::Detach: m.drop(); return m.state;
        case gdb::Stub::After::Kill:
            // Set before drop(), which would otherwise put the state back to Running.
            m.state = State::Killed;
            m.drop();
            return m.state;
        }
    }
}

GdbServer::State GdbServer::state() const {
    return impl_->state;
}

void GdbServer::stopped(StopReason why) {
    Impl& m = *impl_;
    // Time is the ordinary end of a slice, so callers may pass every result here without sorting
    // it first.
    if (!m.stub || m.state != State::Running || why == StopReason::Time) return;
    m.stub->stopped(why);
    m.state = State::Halted;
}

void GdbServer::ended() {
    Impl& m = *impl_;
    if (m.stub && m.state == State::Running) m.stub->ended();
    m.state = State::Killed;
}

bool GdbServer::attached() const {
    return impl_->conn != nullptr;
}

int GdbServer::detaches() const {
    return impl_->detaches;
}

bool GdbServer::setHistory(std::size_t bytes, std::string& error) {
    if (bytes && !historyFits(bytes, error)) return false;
    impl_->historyBytes = bytes;
    return true;
}

bool GdbServer::monitor(const std::string& line, std::string& out) {
    return impl_->monitor.run(line, out);
}

int runGdbStub(Board& board, int port, Time stopAt) {
    GdbServer server(board);
    std::string error;
    if (!server.listen("127.0.0.1", port, true, error)) {
        std::fprintf(stderr, "s3cev40-sim: %s\n", error.c_str());
        return 2;
    }
    std::fprintf(stderr, "s3cev40-sim: waiting for gdb on 127.0.0.1:%d\n", server.port());
    for (;;) {
        const GdbServer::State st = server.serve(std::chrono::milliseconds(50));
        if (st == GdbServer::State::Killed || server.detaches() > 0) break;
        if (st == GdbServer::State::Halted) continue;
        if (board.now() >= stopAt) {
            server.ended();
            break;
        }
        // Slices of at most 100 ms of simulated time, cut at stopAt, bring the loop back to
        // serve() often enough to notice an interrupt or a lost connection.
        const StopReason why = board.runUntil(std::min(stopAt, board.now() + 100 * kMs));
        if (why == StopReason::Fault && !server.attached()) break;
        server.stopped(why);
    }
    return 0;
}

}  // namespace sim
