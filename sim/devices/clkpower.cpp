// The clock and power registers and the MCLK they give.
#include "devices/clkpower.h"

#include <algorithm>

#include "devices/state.h"

namespace sim {

ClkPower::ClkPower() {
    reset();
}

void ClkPower::reset() {
    pllcon_ = kPllconReset;
    clkcon_ = kGates;
    // Bit 4 is clear, so MCLK comes from the PLL and the SLOW_VAL of 9 has no effect until a
    // program sets slow mode.
    clkslow_ = 0x9;
    locktime_ = 0xFFF;
    recompute();
}

std::uint64_t ClkPower::mclkHz(std::uint32_t pllcon, std::uint32_t clkslow) {
    if (clkslow & 0x10) {
        std::uint32_t slowVal = clkslow & 0xF;
        // SLOW_VAL 8 gives 8 MHz / 16 = 500 kHz; 0 is taken apart because it would divide by zero.
        return slowVal ? kCrystalHz / (2 * slowVal) : kCrystalHz;
    }
    return std::min(pllHz(pllcon), kPllMaxHz);
}

std::uint64_t ClkPower::pllHz(std::uint32_t pllcon) {
    std::uint64_t mdiv = (pllcon >> 12) & 0xFF;
    std::uint64_t pdiv = (pllcon >> 4) & 0x3F;
    std::uint64_t sdiv = pllcon & 0x3;
    // For 0x38080 the fields are 56, 8 and 0: 64 · 8 MHz / 10 = 51.2 MHz. The +2 keeps the divisor
    // above zero.
    return (mdiv + 8) * kCrystalHz / ((pdiv + 2) << sdiv);
}

bool ClkPower::pllWithinLimits(std::uint32_t pllcon) {
    const std::uint64_t hz = pllHz(pllcon);
    // Shifting by SDIV undoes the output divider, giving the frequency the 170 MHz limit applies
    // to.
    return hz >= kPllMinHz && hz <= kPllMaxHz && (hz << (pllcon & 0x3)) < kPllVcoMaxHz;
}

void ClkPower::recompute() {
    Time before = period_;
    std::uint64_t hz = mclkHz(pllcon_, clkslow_);
    // Adding hz / 2 rounds to the nearest picosecond: 19531.25 becomes 19531.
    period_ = (kSec + hz / 2) / hz;
    // Listeners run after period_ is stored, so mclkPeriod() already gives them the new clock.
    if (period_ != before) listeners_.notify();
}

bool ClkPower::clockOn(unsigned clkconBit) const {
    // The range check comes first because shifting a 32-bit value by 32 or more is undefined.
    return clkconBit < 32 && ((clkcon_ >> clkconBit) & 1u);
}

void ClkPower::wake() {
    clkcon_ &= ~kPowerModes;
}

std::uint32_t ClkPower::read(std::uint32_t addr, unsigned) {
    switch (addr - kBase) {
    case kPLLCON: return pllcon_;
    case kCLKCON: return clkcon_;
    case kCLKSLOW: return clkslow_;
    case kLOCKTIME: return locktime_;
    default: return 0;
    }
}

void ClkPower::write(std::uint32_t addr, std::uint32_t value, unsigned) {
    switch (addr - kBase) {
    case kPLLCON:
        pllcon_ = value & 0xFFFFF;
        // Reported before recompute(), so the listener still sees the old period.
        if (beyondLimits_ && !pllWithinLimits(pllcon_)) beyondLimits_(pllcon_);
        recompute();
        break;
    case kCLKCON: {
        std::uint32_t before = clkcon_;
        clkcon_ = value & (kGates | kPowerModes);
        // Only gate changes are announced; entering or leaving a power mode leaves the clocks
        // running.
        if ((before ^ clkcon_) & kGates) listeners_.notify();
        if (value & 1u << clkcon::STOP)
            unhonoured(addr, "CLKCON asks for STOP, taken as IDLE: the clocks run on");
        // Tested on value, since the mask above has already dropped SL_IDLE from clkcon_.
        if (value & 1u << clkcon::SL_IDLE) unhonoured(addr, "CLKCON asks for SL_IDLE, which is not modelled");
        break;
    }
    case kCLKSLOW:
        clkslow_ = value & 0x3F;
        recompute();
        break;
    case kLOCKTIME: locktime_ = value & 0xFFF; break;
    default: break;
    }
}

// The order is the snapshot's layout; period_ is left out because it follows from PLLCON and
// CLKSLOW.
void ClkPower::fields(StateIo& io) {
    io.u32(pllcon_);
    io.u32(clkcon_);
    io.u32(clkslow_);
    io.u32(locktime_);
}

void ClkPower::saveState(StateWriter& out) const {
    StateIo io(out);
    const_cast<ClkPower*>(this)->fields(io);
}

// The clock's listeners are not told: each of them restores its own state,
// worked out at the saved clock.
bool ClkPower::restoreState(StateReader& in) {
    StateIo io(in);
    fields(io);
    // These are the masks write() applies, so a bit outside them cannot come from a running model.
    if (!in.ok() || pllcon_ & ~0xFFFFFu || clkcon_ & ~(kGates | kPowerModes) || clkslow_ & ~0x3Fu ||
        locktime_ & ~0xFFFu)
        return in.fail();
    std::uint64_t hz = mclkHz(pllcon_, clkslow_);
    period_ = (kSec + hz / 2) / hz;
    return true;
}

}  // namespace sim
