// Stack high-water marks: the lowest SP seen in each mode, sampled at
// basic-block boundaries, at every block that may lower it while an
// exception handler runs and at every 64th block otherwise.
#pragma once

#include <cstdint>

#include "devices/bus.h"
#include "core/cpu.h"

namespace sim {

class StackSampler {
public:
    StackSampler(const Cpu& cpu, const Bus& bus) : cpu_(cpu), bus_(bus) {}

    // Power-on: no mark yet.
    void clear();
    // Chip reset: no handler running.
    void reset() { budget_ = 0; }
    // An exception was entered: its handler's whole call chain is watched.
    void enteredException() { budget_ = kHandlerBlocks; }
    // Between blocks: [lastAddr, lastAddr + lastSize) has just run, in Thumb
    // state or not. (Inline: the block hook calls it at every block.)
    void afterBlock(std::uint32_t lastAddr, std::uint32_t lastSize, bool thumb) {
        if (budget_) {
            --budget_;
            if (thumb || mayLowerSp(lastAddr, lastSize)) sample();
        } else if ((++blocks_ & 63) == 0) {
            sample();
        }
    }
    // Blocks that may run before the next one afterBlock samples at.
    unsigned unsampledBlocks() const { return budget_ ? 0 : 63 - (blocks_ & 63); }
    // That many blocks ran, none sampled (unsampledBlocks() at most).
    void skipBlocks(std::uint64_t n) { blocks_ += static_cast<unsigned>(n); }
    // SP now, as when a run stops.
    void sample();
    // The lowest SP seen in a mode (0x10..0x1F) since clear(); 0 for none.
    std::uint32_t lowest(std::uint32_t mode) const { return lowest_[mode & 0x1F]; }

private:
    // Blocks watched after an exception entry (a handler's deepest call).
    static constexpr unsigned kHandlerBlocks = 4096;
    bool mayLowerSp(std::uint32_t addr, std::uint32_t size) const;

    const Cpu& cpu_;
    const Bus& bus_;
    std::uint32_t lowest_[32] = {};
    unsigned budget_ = 0;  // blocks still watched closely
    unsigned blocks_ = 0;

public:
    // Snapshots (state.h): the marks and where the sampling stands.
    void saveState(StateWriter& out) const;
    bool restoreState(StateReader& in);

private:
    // Its fields in a snapshot, in their order, for both ways (StateIo).
    void fields(StateIo& io);
};

}  // namespace sim
