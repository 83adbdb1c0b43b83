// GDB remote serial protocol over TCP on 127.0.0.1.
//
// A reader thread takes packets off the socket and turns the interrupt byte
// (Ctrl-C in gdb) into Board::requestHalt(); everything else, the board
// included, is driven from the thread that called runGdbStub(). The target
// description offers gdb the ARM core registers r0-r15 and cpsr only.
#include "gdbstub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace sim {

namespace {

constexpr int kCpsrRegnum = 25;  // gdb's number for cpsr on ARM
constexpr std::size_t kMaxMemoryReply = 0x1000;  // bytes per m reply, well inside PacketSize
// The longest stretch of simulated time resume() runs before it looks again at the stop time and
// at whether the debugger is still connected.
constexpr Time kRunSlice = 100 * kMs;

// A register without a regnum takes the number after the one before it, so sp, lr and pc come out
// as 13, 14 and 15. cpsr would become 16 that way, so it states 25, which has to agree with
// kCpsrRegnum.
constexpr const char* kTargetXml =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
    "<target version=\"1.0\">\n"
    "<architecture>arm</architecture>\n"
    "<feature name=\"org.gnu.gdb.arm.core\">\n"
    "<reg name=\"r0\" bitsize=\"32\" regnum=\"0\"/>\n"
    "<reg name=\"r1\" bitsize=\"32\"/>\n<reg name=\"r2\" bitsize=\"32\"/>\n"
    "<reg name=\"r3\" bitsize=\"32\"/>\n<reg name=\"r4\" bitsize=\"32\"/>\n"
    "<reg name=\"r5\" bitsize=\"32\"/>\n<reg name=\"r6\" bitsize=\"32\"/>\n"
    "<reg name=\"r7\" bitsize=\"32\"/>\n<reg name=\"r8\" bitsize=\"32\"/>\n"
    "<reg name=\"r9\" bitsize=\"32\"/>\n<reg name=\"r10\" bitsize=\"32\"/>\n"
    "<reg name=\"r11\" bitsize=\"32\"/>\n<reg name=\"r12\" bitsize=\"32\"/>\n"
    "<reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "<reg name=\"lr\" bitsize=\"32\"/>\n"
    "<reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
    "<reg name=\"cpsr\" bitsize=\"32\" regnum=\"25\"/>\n"
    "</feature>\n"
    "</target>\n";

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parses hexadecimal digits from text[pos] on; false when there are none.
bool parseHex(const std::string& text, std::size_t& pos, std::uint32_t& out) {
    // The accumulator is 64 bits wide so that a value too big for 32 bits is seen before it is cut
    // down. Leading zeros do no harm. On success pos is left at the first character that is not a
    // digit, where callers look for their separator; on overflow out is not touched.
    std::size_t start = pos;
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

// Lowest byte first, so 0x12345678 becomes "78563412".
std::string hexWord(std::uint32_t v) {  // target order: little-endian
    std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                         static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    return hexBytes(b, 4);
}

// Needs 2 * nbytes digits from pos on and ignores text after them. On false the contents of out
// mean nothing, since it may be resized and partly filled by then.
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

// Inverse of hexWord() once the digits are bytes. Callers must have checked that off + 4 bytes
// exist. The top byte is widened to unsigned before its shift because a value of 0x80 or more
// would not fit a signed int.
std::uint32_t wordAt(const std::vector<std::uint8_t>& b, std::size_t off) {
    return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | static_cast<std::uint32_t>(b[off + 3]) << 24;
}

// Stands in the queue for a packet dropped as too long; no command starts with it.
constexpr char kTooLong = '\x01';

// What the stub needs of its connection.
class Link {
public:
    virtual ~Link() = default;
    virtual void reply(const std::string& payload) = 0;
    virtual void setNoAck() = 0;
    virtual void setRunning(bool on) = 0;
    // Must still give the answer for the last run after setRunning(false), because resume() asks
    // only then.
    virtual bool interrupted() = 0;
    virtual bool closed() = 0;
};

// The checksum covers the bytes as sent, so an escaped character adds both '}' and its changed
// form. '*' is escaped because gdb would read it as a run-length mark. "OK" sums to 0x4f + 0x4b =
// 0x9a and goes out as "$OK#9a".
std::string frame(const std::string& payload) {
    std::string framed = "$";
    unsigned sum = 0;
    for (char c : payload) {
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

// The socket, its reader thread and the packets queued between them.
class Connection : public Link, private RspFramer::Sink {
public:
    Connection(int fd, Board& board) : fd_(fd), board_(board) {
        // Started in the body, not in the initializer list, because the mutexes, the queue and the
        // flags are declared after reader_ and must exist before the thread touches them.
        reader_ = std::thread([this] { readLoop(); });
    }
    // The shutdown makes a blocked recv() return, which lets the reader finish and the join
    // complete. The descriptor is closed only afterwards, so the reader never works on a number
    // the system may have given to something else.
    ~Connection() override {
        ::shutdown(fd_, SHUT_RDWR);
        reader_.join();
        ::close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Blocks for the next packet; false once the debugger has gone.
    bool next(std::string& packet) {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return !packets_.empty() || closed_; });
        // Packets that arrived before the connection closed are still handed out; false comes only
        // once the queue is empty.
        if (packets_.empty()) return false;
        packet = std::move(packets_.front());
        packets_.pop_front();
        return true;
    }
    void reply(const std::string& payload) override {
        std::string framed = frame(payload);
        // Held over both the bookkeeping and the send, so that an ack or a resend from the reader
        // thread cannot land in the middle of this reply. Each new reply gets a fresh allowance of
        // resends.
        std::lock_guard<std::mutex> lock(writeM_);
        lastReply_ = framed;
        resends_ = 0;
        sendRaw(framed);
    }
    void setNoAck() override { noAck_ = true; }
    // While the target runs, the interrupt byte halts it.
    void setRunning(bool on) override {
        std::lock_guard<std::mutex> lock(m_);
        running_ = on;
        // Cleared at the start of a run and not at its end, so that resume() can still learn
        // afterwards why the board halted.
        if (on) interrupted_ = false;
    }
    bool interrupted() override {
        std::lock_guard<std::mutex> lock(m_);
        return interrupted_;
    }
    bool closed() override {
        std::lock_guard<std::mutex> lock(m_);
        return closed_;
    }

private:
    // gdb waits for each reply, so more queued than this is not gdb.
    static constexpr std::size_t kMaxQueued = 64;
    // A reply is sent again on a '-' only so often: a run of them must not
    // turn a small request into a flood.
    static constexpr int kMaxResends = 3;

    // Called with writeM_ held. send() may take only part of the data, hence the loop.
    // MSG_NOSIGNAL keeps a vanished peer from killing the process with SIGPIPE. An error just ends
    // the attempt without a report; closed() depends on the reader's recv() alone.
    void sendRaw(const std::string& s) {
        std::size_t off = 0;
        while (off < s.size()) {
            ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                return;
            }
            off += static_cast<std::size_t>(n);
        }
    }
    void ack(bool good) {
        if (noAck_) return;
        std::lock_guard<std::mutex> lock(writeM_);
        sendRaw(good ? "+" : "-");
    }
    // Runs on the reader thread. A packet with a wrong checksum, or one that finds the queue full,
    // is refused with '-', which asks gdb to send it again. In no-ack mode the checksum is not
    // considered and no answer is sent here. m_ is released before ack() takes writeM_.
    void packet(const std::string& body, bool goodSum) override {
        bool queued = false;
        if (goodSum || noAck_) {
            std::lock_guard<std::mutex> lock(m_);
            if (packets_.size() < kMaxQueued) {
                packets_.push_back(body);
                cv_.notify_one();
                queued = true;
            }
        }
        ack(queued);
    }
    void tooLong() override {
        // Acknowledged, so that it is not sent again, and answered as an error.
        {
            std::lock_guard<std::mutex> lock(m_);
            if (packets_.size() < kMaxQueued) {
                packets_.push_back(std::string(1, kTooLong));
                cv_.notify_one();
            }
        }
        ack(true);
    }
    // The byte counts only during a run started by resume(); at other times it is dropped. The
    // flag is set before the halt is requested, and under the same lock, so a run that ends
    // through this halt finds interrupted() true.
    void interrupt() override {
        std::lock_guard<std::mutex> lock(m_);
        if (running_) {
            interrupted_ = true;
            board_.requestHalt();
        }
    }
    // Sends the last framed reply once more. With a limit of 3, the fourth '-' in a row for one
    // reply is ignored until reply() resets the count.
    void nak() override {
        if (noAck_) return;
        std::lock_guard<std::mutex> lock(writeM_);
        if (resends_ >= kMaxResends) return;
        ++resends_;
        sendRaw(lastReply_);
    }
    void readLoop() {
        RspFramer framer;
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            framer.feed(buf, static_cast<std::size_t>(n), *this);
        }
        // End of stream and a receive error end up here alike. A running board is halted so that
        // resume() returns promptly, and the notify wakes a next() that is waiting for a packet
        // that will not come.
        std::lock_guard<std::mutex> lock(m_);
        closed_ = true;
        if (running_) board_.requestHalt();
        cv_.notify_one();
    }

    int fd_;
    Board& board_;
    std::thread reader_;
    // Guards packets_, closed_, running_ and interrupted_. No method holds it together with
    // writeM_, so a send that blocks does not hold up the queue or the flags.
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::string> packets_;
    bool closed_ = false;
    bool running_ = false;
    bool interrupted_ = false;
    // Atomic because the stub's thread sets it while the reader tests it without a lock.
    std::atomic<bool> noAck_{false};
    // Guards lastReply_, resends_ and the writing side of the socket, which both threads use.
    std::mutex writeM_;
    std::string lastReply_;
    int resends_ = 0;
};

// Answers one packet per call to handle(), through a Link, so that the same code serves a socket
// and a plain list of packets. It has no locking of its own and expects all calls from one thread.
// Once done() is true the caller should pass nothing more.
class Stub {
public:
    Stub(Board& board, Link& conn, Time stopAt) : board_(board), conn_(conn), stopAt_(stopAt) {}
    // Takes out what the debugger left behind, so the board does not keep stopping at addresses
    // nobody watches. Both board_ and its users must therefore outlive the Stub.
    ~Stub() {
        for (std::uint32_t a : breakpoints_) board_.clearBreakpoint(a);
    }

    bool done() const { return done_; }

    void handle(const std::string& p) {
        // An empty reply is the protocol's way of saying "not supported"; gdb then falls back to
        // another packet or does without.
        if (p.empty()) return conn_.reply("");
        switch (p[0]) {
        case kTooLong: return conn_.reply("E01");
        case '?': return conn_.reply(lastStop_);
        case 'g': return readRegisters();
        case 'G': return writeRegisters(p);
        case 'p': return readRegister(p);
        case 'P': return writeRegister(p);
        case 'm': return readMem(p);
        case 'M': return writeMem(p, false);
        case 'X': return writeMem(p, true);
        case 'c':
        case 'C': return resume(false, p);
        case 's':
        case 'S': return resume(true, p);
        case 'Z':
        case 'z': return breakpoint(p);
        case 'H':
        case 'T': return conn_.reply("OK");
        case 'D':
            conn_.reply("OK");
            done_ = true;
            return;
        // A kill gets no reply, unlike a detach.
        case 'k':
            done_ = true;
            return;
        case 'q':
        case 'Q': return query(p);
        case 'v': return vPacket(p);
        default: return conn_.reply("");
        }
    }

private:

    void query(const std::string& p) {
        // The PacketSize below is written out by hand in hexadecimal; this stops the build if the
        // framer's limit moves away from it.
        static_assert(RspFramer::kMaxPacket == 0x4000);
        if (p.rfind("qSupported", 0) == 0)
            return conn_.reply("PacketSize=4000;qXfer:features:read+;QStartNoAckMode+;vContSupported+");
        if (p == "QStartNoAckMode") {
            conn_.setNoAck();
            return conn_.reply("OK");
        }
        // Says that gdb attached to something already there, so on quitting it detaches and does
        // not kill.
        if (p == "qAttached" || p.rfind("qAttached:", 0) == 0) return conn_.reply("1");
        if (p == "qC") return conn_.reply("QC1");
        // There is one thread, number 1; the "l" for the follow-up query ends the list.
        if (p == "qfThreadInfo") return conn_.reply("m1");
        if (p == "qsThreadInfo") return conn_.reply("l");
        if (p.rfind("qSymbol", 0) == 0) return conn_.reply("OK");
        const std::string xfer = "qXfer:features:read:";
        if (p.rfind(xfer, 0) == 0) {
            std::size_t colon = p.find(':', xfer.size());
            std::string annex = p.substr(xfer.size(), colon == std::string::npos ? 0 : colon - xfer.size());
            std::uint32_t off = 0, len = 0;
            // Without a colon this wraps round to 0, which does no harm because the test below
            // rejects that case before pos is used.
            std::size_t pos = colon + 1;
            if (annex != "target.xml" || colon == std::string::npos || !parseHex(p, pos, off) ||
                pos >= p.size() || p[pos++] != ',' || !parseHex(p, pos, len))
                return conn_.reply("E00");
            std::string xml = kTargetXml;
            if (off >= xml.size()) return conn_.reply("l");
            // gdb fetches the text piece by piece. "m" says more follows and "l" marks the last
            // piece. With offset 0 and length 0x100 it gets "m" and the first 256 characters, then
            // asks again from offset 0x100.
            std::string part = xml.substr(off, len);
            return conn_.reply((off + part.size() >= xml.size() ? "l" : "m") + part);
        }
        conn_.reply("");
    }

    void vPacket(const std::string& p) {
        if (p == "vCont?") return conn_.reply("vCont;c;C;s;S");
        if (p.rfind("vCont;", 0) == 0 && p.size() > 6) {
            // Only the first action counts, and its signal or thread suffix is ignored, as there
            // is one thread. resume() gets a bare letter, so it finds no address and leaves the pc
            // alone.
            char action = p[6];
            if (action == 'c' || action == 'C') return resume(false, "c");
            if (action == 's' || action == 'S') return resume(true, "s");
            return conn_.reply("E01");
        }
        if (p.rfind("vKill", 0) == 0) {
            conn_.reply("OK");
            done_ = true;
            return;
        }
        conn_.reply("");  // vMustReplyEmpty and everything unknown
    }

    // Expects 0 to 15 or kCpsrRegnum; the caller has checked.
    std::uint32_t regValue(int n) const { return n == kCpsrRegnum ? board_.reg(CPSR) : board_.reg(n); }

    void readRegisters() {
        std::string s;
        for (int r = 0; r < 16; ++r) s += hexWord(board_.reg(r));
        s += hexWord(board_.reg(CPSR));
        conn_.reply(s);
    }

    void writeRegisters(const std::string& p) {
        std::vector<std::uint8_t> b;
        std::size_t n = (p.size() - 1) / 2;
        // Two digits make a byte, and r0-r15 need 16 * 4 = 64 of them. Nothing is written unless
        // all the digits are valid. cpsr is optional: it sits at byte 64 in the short form, or at
        // 164 in the old one, behind eight 12-byte registers and one 4-byte register (64 + 96 +
        // 4).
        if (n < 64 || !unhex(p, 1, n, b)) return conn_.reply("E01");
        for (int r = 0; r < 16; ++r) board_.setReg(r, wordAt(b, 4 * r));
        // r0-r15 then cpsr, or gdb's old layout with the FPA registers between.
        if (n >= 168) board_.setReg(CPSR, wordAt(b, 164));
        else if (n >= 68) board_.setReg(CPSR, wordAt(b, 64));
        conn_.reply("OK");
    }

    void readRegister(const std::string& p) {
        std::size_t pos = 1;
        std::uint32_t n = 0;
        if (!parseHex(p, pos, n)) return conn_.reply("E01");
        if (n < 16 || n == kCpsrRegnum) return conn_.reply(hexWord(regValue(static_cast<int>(n))));
        if (n < 24) return conn_.reply(std::string(24, '0'));  // f0-f7: no FPA on this core
        if (n == 24) return conn_.reply("00000000");
        conn_.reply("E01");
    }

    void writeRegister(const std::string& p) {
        std::size_t pos = 1;
        std::uint32_t n = 0;
        std::vector<std::uint8_t> b;
        if (!parseHex(p, pos, n) || pos >= p.size() || p[pos] != '=') return conn_.reply("E01");
        // Writes to the registers that readRegister() reports as zero are accepted and dropped.
        if (n >= 16 && n <= 24) return conn_.reply("OK");
        if ((n >= 16 && n != kCpsrRegnum) || !unhex(p, pos + 1, 4, b)) return conn_.reply("E01");
        board_.setReg(n == kCpsrRegnum ? CPSR : static_cast<int>(n), wordAt(b, 0));
        conn_.reply("OK");
    }

    // "addr,len" from pos on.
    static bool parseRange(const std::string& p, std::size_t& pos, std::uint32_t& addr, std::uint32_t& len) {
        return parseHex(p, pos, addr) && pos < p.size() && p[pos++] == ',' && parseHex(p, pos, len);
    }

    // Memory first; a device register (only what a bus access of natural
    // size and alignment can reach) when there is no memory there.
    bool peek(std::uint32_t addr, std::uint8_t* dst, std::size_t n) {
        if (board_.readMemory(addr, dst, n)) return true;
        for (std::size_t i = 0; i < n;) {
            std::uint32_t a = addr + static_cast<std::uint32_t>(i);
            // The widest access that is both aligned and within what is left. Seven bytes from
            // 0x1002 go as 2 at 0x1002, 4 at 0x1004 and 1 at 0x1008.
            unsigned size = (a % 4 == 0 && n - i >= 4) ? 4 : (a % 2 == 0 && n - i >= 2) ? 2 : 1;
            // Memory is tried again for each piece, so a range that starts in memory and runs on
            // into device registers can still be read.
            if (!board_.readMemory(a, dst + i, size)) {
                std::uint32_t v = 0;
                if (!board_.busRead(a, size, v)) return false;
                for (unsigned k = 0; k < size; ++k) dst[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
            }
            i += size;
        }
        return true;
    }

    // The counterpart of peek(), with the same order and the same split into pieces. If a later
    // piece fails, the earlier ones stay written although the caller reports an error.
    bool poke(std::uint32_t addr, const std::uint8_t* src, std::size_t n) {
        if (board_.writeMemory(addr, src, n)) return true;
        for (std::size_t i = 0; i < n;) {
            std::uint32_t a = addr + static_cast<std::uint32_t>(i);
            unsigned size = (a % 4 == 0 && n - i >= 4) ? 4 : (a % 2 == 0 && n - i >= 2) ? 2 : 1;
            std::uint32_t v = 0;
            for (unsigned k = 0; k < size; ++k) v |= static_cast<std::uint32_t>(src[i + k]) << (8 * k);
            if (!board_.writeMemory(a, src + i, size) && !board_.busWrite(a, size, v)) return false;
            i += size;
        }
        return true;
    }

    void readMem(const std::string& p) {
        std::size_t pos = 1;
        std::uint32_t addr = 0, len = 0;
        if (!parseRange(p, pos, addr, len)) return conn_.reply("E01");
        if (len == 0) return conn_.reply("");
        // A longer request is answered short, which the protocol allows; gdb asks for the rest.
        // 4096 bytes make 8192 digits, half of the 16384 the packet size permits.
        std::vector<std::uint8_t> b(std::min<std::size_t>(len, kMaxMemoryReply));
        if (!peek(addr, b.data(), b.size())) return conn_.reply("E14");
        conn_.reply(hexBytes(b.data(), b.size()));
    }

    void writeMem(const std::string& p, bool binary) {
        std::size_t pos = 1;
        std::uint32_t addr = 0, len = 0;
        if (!parseRange(p, pos, addr, len) || pos >= p.size() || p[pos] != ':') return conn_.reply("E01");
        ++pos;
        std::vector<std::uint8_t> b;
        if (binary) {
            // The framer leaves escapes in the body, so they are undone here: "}]" stands for one
            // '}' (0x5d ^ 0x20 = 0x7d). len is compared with the count after this step.
            for (std::size_t i = pos; i < p.size(); ++i) {
                std::uint8_t c = static_cast<std::uint8_t>(p[i]);
                if (c == '}' && i + 1 < p.size()) c = static_cast<std::uint8_t>(p[++i] ^ 0x20);
                b.push_back(c);
            }
            if (b.size() != len) return conn_.reply("E01");
        } else if (!unhex(p, pos, len, b)) {
            return conn_.reply("E01");
        }
        // gdb sends an X packet of length zero to find out whether X is supported; it gets its OK
        // without the board being touched.
        if (len > 0 && !poke(addr, b.data(), b.size())) return conn_.reply("E14");
        conn_.reply("OK");
    }

    void breakpoint(const std::string& p) {
        // Software and hardware breakpoints alike; no watchpoints.
        if (p.size() < 2 || (p[1] != '0' && p[1] != '1')) return conn_.reply("");
        std::size_t pos = 2;
        std::uint32_t addr = 0;
        // Whatever follows the address, such as the breakpoint kind, is not looked at.
        if (pos >= p.size() || p[pos++] != ',' || !parseHex(p, pos, addr)) return conn_.reply("E01");
        if (p[0] == 'Z') {
            board_.setBreakpoint(addr);
            breakpoints_.insert(addr);
        } else {
            board_.clearBreakpoint(addr);
            breakpoints_.erase(addr);
        }
        conn_.reply("OK");
    }

    // Replies only when the target has stopped, so the call lasts as long as the run. A step does
    // not go through setRunning(), so an interrupt byte that arrives meanwhile is dropped.
    void resume(bool step, const std::string& p) {
        // "c addr" / "s addr" resume at addr; "C sig" / "S sig" ignore the signal.
        std::size_t pos = 1;
        std::uint32_t addr = 0;
        if ((p[0] == 'c' || p[0] == 's') && parseHex(p, pos, addr)) board_.setReg(PC, addr);
        StopReason why;
        if (step) {
            why = board_.step();
        } else {
            conn_.setRunning(true);
            why = StopReason::Time;
            // A halt, a breakpoint or a fault ends the loop through why. The last slice is cut to
            // the time left: with 250 ms to go, the requests are 100, 100 and 50 ms. If the time
            // is already over, nothing runs and why stays Time.
            while (why == StopReason::Time && board_.now() < stopAt_ && !conn_.closed())
                why = board_.runFor(std::min(kRunSlice, stopAt_ - board_.now()));
            conn_.setRunning(false);
        }
        // Tested first, because the reader also halts the board when the connection goes, and
        // there is nobody left to tell.
        if (conn_.closed()) {
            done_ = true;
            return;
        }
        if (why == StopReason::Time && board_.now() >= stopAt_) {
            conn_.reply("W00");  // the run's simulated time is over
            done_ = true;
            return;
        }
        // The numbers are signals in hexadecimal: 02 is SIGINT, 05 SIGTRAP and 0b SIGSEGV. A halt
        // that did not come from gdb's interrupt byte is shown as a trap. The answer is kept for a
        // later '?'.
        switch (why) {
        case StopReason::Halt: lastStop_ = conn_.interrupted() ? "S02" : "S05"; break;
        case StopReason::Fault: lastStop_ = "S0b"; break;
        default: lastStop_ = "S05"; break;
        }
        conn_.reply(lastStop_);
    }

    Board& board_;
    Link& conn_;
    // A point on the board's clock, as now() gives it, not a duration.
    Time stopAt_;
    std::set<std::uint32_t> breakpoints_;
    std::string lastStop_ = "S05";
    bool done_ = false;
};

}  // namespace

// Serves a single debugger and returns 0 when it detaches, kills, disconnects or the simulated
// time runs out; 1 means that the connection could not be set up. The call blocks throughout,
// first in accept.
int runGdbStub(Board& board, int port, Time stopAt) {
    int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lfd < 0) {
        std::perror("s3cev40-sim: gdb socket");
        return 1;
    }
    int one = 1;
    ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from another machine
    if (::bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(lfd, 1) != 0) {
        std::fprintf(stderr, "s3cev40-sim: cannot listen on 127.0.0.1:%d: %s\n", port, std::strerror(errno));
        ::close(lfd);
        return 1;
    }
    // Asks for the address actually bound, so that with port 0 the message names the port the
    // system picked.
    socklen_t salen = sizeof sa;
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&sa), &salen);
    std::fprintf(stderr, "s3cev40-sim: waiting for gdb on 127.0.0.1:%d\n", ntohs(sa.sin_port));
    int fd;
    do {
        fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    ::close(lfd);
    if (fd < 0) {
        std::perror("s3cev40-sim: gdb accept");
        return 1;
    }
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Declared before the Stub, which refers to it, and so destroyed after it: the breakpoints go
    // first, then the reader is joined. The reader may call the board until then.
    Connection conn(fd, board);
    Stub stub(board, conn, stopAt);
    std::string p;
    while (!stub.done() && conn.next(p)) stub.handle(p);
    return 0;
}

// Works byte by byte and keeps its state between calls, so a packet may be split over several
// reads or share one with others. Between packets, anything but '$', the interrupt byte and '-' is
// skipped, gdb's '+' included. Inside a body, 0x03 and '-' are ordinary data.
void RspFramer::feed(const char* bytes, std::size_t n, Sink& sink) {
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
        case Body:
            if (c == '#') {
                state_ = Sum1;
            } else if (body_.size() < kMaxPacket) {
                body_ += c;
                sum_ += static_cast<unsigned char>(c);
            } else {
                // The rest is swallowed up to the '#', so the framer stays in step with the
                // stream.
                tooLong_ = true;
            }
            break;
        case Sum1:
            given_ = hexDigit(c);
            // A bad first digit is only noted, so that the second is still consumed as part of
            // this packet and not taken for something between packets.
            goodDigits_ = given_ >= 0;
            state_ = Sum2;
            break;
        case Sum2: {
            const int low = hexDigit(c);
            state_ = Idle;
            // Decided before the checksum, which cannot match once bytes have been left out of
            // sum_.
            if (tooLong_) {
                body_.clear();
                sink.tooLong();
                break;
            }
            // For "$g#67" the sum is 0x67 and the digits give 6 * 16 + 7 = 103, the same number.
            // body_ is reused for the next packet, so a sink that keeps the text must copy it.
            const bool good = goodDigits_ && low >= 0 && (given_ * 16 + low) == static_cast<int>(sum_ & 0xFF);
            sink.packet(body_, good);
            break;
        }
        }
    }
}

namespace {

// Collects the replies; nothing runs in the background.
class RecordingLink : public Link {
public:
    std::vector<std::string> replies;
    void reply(const std::string& payload) override { replies.push_back(payload); }
    void setNoAck() override {}
    void setRunning(bool) override {}
    bool interrupted() override { return false; }
    bool closed() override { return false; }
};

}  // namespace

// Takes packet bodies without '$' and checksum. It stops early once the stub is done, and a kill
// adds no reply, so the result can be shorter than the input. The inner block ends the Stub, and
// with it its breakpoints, before the replies are returned.
std::vector<std::string> answerGdbPackets(Board& board, const std::vector<std::string>& packets, Time stopAt) {
    RecordingLink link;
    {
        Stub stub(board, link, stopAt);
        for (const std::string& p : packets) {
            if (stub.done()) break;
            stub.handle(p);
        }
    }
    // A member of a local object is not moved automatically on return, so without std::move the
    // list would be copied.
    return std::move(link.replies);
}

}  // namespace sim
