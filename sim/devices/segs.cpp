// The 8-segment latch and its signal.
#include "devices/segs.h"

#include "devices/bus.h"
#include "devices/state.h"

namespace sim {

static_assert(Segs::kBase == kSegsBase, "the latch's page is in the memory map");

void Segs::reset() {
    value_ = 0xFF;
    probe_.signal("segs", value_, 8);
}

void Segs::write(std::uint32_t addr, std::uint32_t value, unsigned size) {
    // A wider store puts the byte of its lowest address on the data lines.
    (void)addr;
    (void)size;
    std::uint8_t byte = static_cast<std::uint8_t>(value);
    if (byte == value_) return;
    value_ = byte;
    probe_.signal("segs", value_, 8);
}


void Segs::saveState(StateWriter& out) const { out.u8(value_); }

bool Segs::restoreState(StateReader& in) {
    std::uint8_t v = in.u8();
    if (!in.ok()) return false;
    if (v != value_) {
        value_ = v;
        probe_.signal("segs", value_, 8);
    }
    return true;
}

}  // namespace sim
