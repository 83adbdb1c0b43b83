// The 8-segment latch and its signal.
#include "devices/segs.h"

#include "devices/bus.h"
#include "devices/signals.h"
#include "devices/state.h"

namespace sim {

static_assert(Segs::kBase == kSegsBase, "the latch's page is in the memory map");

void Segs::reset() {
    value_ = 0xFF;
    probe_.signal(sig::kSegs, value_, 8);
}

void Segs::write(std::uint32_t addr, std::uint32_t value, unsigned size) {
    // A wider store puts the byte of its lowest address on the data lines.
    (void)addr;
    (void)size;
    std::uint8_t byte = static_cast<std::uint8_t>(value);
    if (byte == value_) return;
    value_ = byte;
    probe_.signal(sig::kSegs, value_, 8);
}

void Segs::fields(StateIo& io) {
    io.u8(value_);
}

void Segs::saveState(StateWriter& out) const {
    StateIo io(out);
    const_cast<Segs*>(this)->fields(io);
}

bool Segs::restoreState(StateReader& in) {
    const std::uint8_t shown = value_;
    StateIo io(in);
    fields(io);
    if (!in.ok()) {
        value_ = shown;
        return false;
    }
    if (value_ != shown) probe_.signal(sig::kSegs, value_, 8);
    return true;
}

}  // namespace sim
