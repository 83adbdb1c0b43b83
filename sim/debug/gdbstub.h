// The debugger's command layer: each packet of the remote protocol
// answered on the board, its reply out on a link.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "board/board.h"
#include "debug/gdbwire.h"
#include "debug/monitor.h"

namespace sim::gdb {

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
    std::string stopReply() const;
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
    std::string lastStop_ = "T05";  // the stop reply without its registers
};

}  // namespace sim::gdb

namespace sim {

// Answers each packet as the stub would on a connection, in ack-less mode,
// running the board for continue and step packets (no run past stopAt);
// the replies, one per packet that has one. For tests and fuzzing of the
// command layer.
std::vector<std::string> answerGdbPackets(Board& board, const std::vector<std::string>& packets, Time stopAt);

}  // namespace sim
