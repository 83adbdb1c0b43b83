// Fast-forward: polling loops and counting delay loops found among the
// blocks the core runs and skipped, time and instructions counted, to just
// before the next device event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>

#include "devices/bus.h"
#include "core/cpu.h"
#include "devices/device.h"

namespace sim {

class FastForward {
public:
    // Never skips over a breakpoint of `breakpoints`.
    FastForward(Cpu& cpu, const Bus& bus, Scheduler& sched, const std::set<std::uint32_t>& breakpoints);

    // Every loop seen is forgotten: code changed, or the chip was reset.
    void forget();
    // A new run slice: loops rejected in the last one may poll now.
    void newSlice();
    // The registers or the breakpoints changed under the loop watched.
    void disarm() { loop_.armed = false; }
    // At most this many instructions skipped at the next blocks (a run to
    // an instruction count must not pass it).
    void capSkip(std::uint64_t instructions) { cap_ = instructions; }

    // A block is about to run, in Thumb state or not (varyingRead: the
    // block before it read a register that changes without an event). May move time on, up to
    // before stopAt, and set the counter of a delay loop; returns the
    // instructions skipped, to be added to `executed`.
    std::uint64_t onBlock(std::uint32_t addr, std::uint32_t size, bool thumb, bool varyingRead, Time stopAt,
                          std::uint64_t executed) {
        varying_ |= varyingRead;
        if (rejected_[(addr >> 2) & (kRejectSlots - 1)] == addr) return 0;
        return look(addr, size, thumb, stopAt, executed);
    }

    // The blocks onBlock does nothing at, each in its slot of
    // table[(addr >> 2) & mask] (the core runs them without asking).
    const std::uint32_t* ignoredBlocks() const { return rejected_; }
    static constexpr std::uint32_t kIgnoredMask = 1023;

private:
    // Loops of up to this many blocks...
    static constexpr unsigned kLoopBlocks = 4;
    static_assert((kLoopBlocks & (kLoopBlocks - 1)) == 0, "the history is indexed by mask");
    // ...and this many instructions (Thumb: halfwords).
    static constexpr unsigned kLoopInstructions = 32;
    static constexpr unsigned kRejectSlots = 1024;
    static constexpr std::uint32_t kNoAddr = 0xFFFFFFFF;

    std::uint64_t look(std::uint32_t addr, std::uint32_t size, bool thumb, Time stopAt,
                       std::uint64_t executed);
    void follow(std::uint32_t addr, std::uint32_t size, bool thumb);
    bool eligible(unsigned length);
    bool countingSkip(std::uint32_t regs[17], Time now);
    void reject();

    Cpu& cpu_;
    const Bus& bus_;
    Scheduler& sched_;
    const std::set<std::uint32_t>& breakpoints_;

    // The block being looked at.
    Time stopAt_ = 0;
    std::uint64_t executed_ = 0;
    std::uint64_t skipped_ = 0;
    std::uint64_t cap_ = ~std::uint64_t{0};
    bool varying_ = false;  // a varying read since the loop's head was last seen

    // The recent blocks and the loop being watched.
    struct Block {
        std::uint32_t addr = kNoAddr, size = 0;
        bool thumb = false;
        bool operator==(const Block& o) const { return addr == o.addr && size == o.size && thumb == o.thumb; }
    };
    Block history_[2 * kLoopBlocks];
    unsigned historyAt_ = 0;  // index of the most recent block
    struct Loop {
        bool armed = false;
        unsigned length = 0, pos = 0;
        Block blocks[kLoopBlocks];
        bool haveSnapshot = false;
        std::uint32_t regs[17] = {};
        Time headTime = 0;
        std::uint64_t headExecuted = 0;
        unsigned misses = 0;
        bool thumb = false;
        std::uint32_t words[kLoopInstructions] = {};   // its instructions, in order
        std::uint16_t halves[kLoopInstructions] = {};  // in Thumb state
        std::size_t count = 0;
    } loop_;
    std::uint32_t rejected_[kRejectSlots] = {};
    static_assert(kIgnoredMask == kRejectSlots - 1,
                  "the core reads the table by this mask");  // blocks of loops that do not merely poll
};

}  // namespace sim
