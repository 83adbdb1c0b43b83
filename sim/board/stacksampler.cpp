// Sampling SP per mode and keeping the lowest value seen.
#include "board/stacksampler.h"

#include <algorithm>
#include <cstring>

#include "core/armcode.h"
#include "devices/state.h"

namespace sim {

void StackSampler::clear() {
    std::fill(std::begin(lowest_), std::end(lowest_), 0);
}

// Only after a block with a push, a store with write-back to sp, or any
// data processing or load into sp can the stack be deeper than at the last
// sample.
bool StackSampler::mayLowerSp(std::uint32_t addr, std::uint32_t size) const {
    const std::uint8_t* code = bus_.memoryAt(addr, size);
    if (!code) return true;  // not plain memory
    for (std::uint32_t i = 0; i < size; i += 4) {
        std::uint32_t insn;
        std::memcpy(&insn, code + i, 4);
        if (armMayLowerSp(insn)) return true;
    }
    return false;
}

void StackSampler::sample() {
    std::uint32_t sp = 0, cpsr = 0;
    cpu_.readSpCpsr(sp, cpsr);
    std::uint32_t mode = cpsr & 0x1F;
    if (mode == kModeSvc || mode == kModeUsr || mode == kModeSys) budget_ = 0;
    if (sp < kRamBase || sp >= kRamBase + kRamSize) return;
    std::uint32_t& low = lowest_[mode];
    if (low == 0 || sp < low) low = sp;
}

void StackSampler::fields(StateIo& io) {
    io.u32s(lowest_);
    io.u32(budget_);
    io.u32(blocks_);
}

void StackSampler::saveState(StateWriter& out) const {
    StateIo io(out);
    const_cast<StackSampler*>(this)->fields(io);
}

bool StackSampler::restoreState(StateReader& in) {
    StateIo io(in);
    fields(io);
    if (!in.ok() || budget_ > kHandlerBlocks) return in.fail();
    return true;
}

}  // namespace sim
