// The 8-segment display's latch at 0x02140000: a byte register on bank 1.
// Every write in its page latches the low byte (the bank decodes no more
// address lines); a read returns the byte latched. Power-on value 0xFF.
#pragma once

#include <cstdint>

#include "devices/device.h"

namespace sim {

class Segs : public Device {
public:
    static constexpr std::uint32_t kBase = 0x02140000;

    explicit Segs(Probe& probe) : probe_(probe) {}

    const char* name() const override { return "segs"; }
    std::uint32_t read(std::uint32_t, unsigned) override { return value_; }
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    void reset() override;

    std::uint8_t value() const { return value_; }

private:
    Probe& probe_;
    std::uint8_t value_ = 0xFF;

public:
    // Snapshots (state.h): the model's whole state, its events included,
    // and back. False, with the reader failed, for a value out of range.
    void saveState(StateWriter& out) const;
    bool restoreState(StateReader& in);

private:
    // Its fields in a snapshot, in their order, for both ways (StateIo).
    void fields(StateIo& io);
};

}  // namespace sim
