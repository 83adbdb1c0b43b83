// Value-change dump of the board's signals over simulated time.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "board/board.h"

namespace sim {

// Subscribes to the board's probes and writes every signal change to a VCD
// file (GTKWave's vcd2fst accepts it). Closed and completed on destruction.
class VcdWriter : public Probe {
public:
    VcdWriter(Board& board, const std::string& path);
    ~VcdWriter() override;
    bool ok() const { return file_ != nullptr; }
    // Hands what was written so far to the system, so that a kill leaves it
    // in the file: 0, or the errno of a write that failed, now or earlier.
    // Changes held back for a pulse's second edge stay held.
    int flush();
    // Completes the dump to the present and closes it, as flush() says; the
    // destructor does it when nobody did.
    int close();
    void signal(const std::string& name, std::uint32_t value, unsigned width) override;
    void uartTx(std::uint8_t) override {}

private:
    struct Var {
        std::string id;
        unsigned width;
        std::uint32_t value;  // the latest value, written or still deferred
        Time stamp = kNever;  // of its latest change, in dump units
    };
    struct Deferred {
        Time stamp;
        const Var* var;
        std::uint32_t value;
    };
    void write(Time stamp, const Var& var, std::uint32_t value);
    void flushUpTo(Time stamp);
    Board& board_;
    std::FILE* file_ = nullptr;
    int error_ = 0;
    std::map<std::string, Var> vars_;
    // A signal that changes twice within one time unit (a pulse) shows its
    // second edge one unit later, so that viewers draw it.
    std::vector<Deferred> deferred_;
    Time lastTime_ = kNever;
    Time offset_ = 0;  // dump time less board time, grown by each load back in time
};

}  // namespace sim
