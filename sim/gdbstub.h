// GDB remote serial protocol stub, on 127.0.0.1 only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "board.h"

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

// Answers each packet as the stub would on a connection, in ack-less mode
// and without a run past stopAt; the replies, one per packet that has one.
// For tests and fuzzing of the command layer.
std::vector<std::string> answerGdbPackets(Board& board, const std::vector<std::string>& packets, Time stopAt);

// Listens on 127.0.0.1:port, halts the board before its first instruction
// until a debugger attaches, then serves it until it detaches or kills the
// target (or simulated time reaches stopAt). Simulated time stands still
// while the target is halted. Returns the exit status.
int runGdbStub(Board& board, int port, Time stopAt);

}  // namespace sim
