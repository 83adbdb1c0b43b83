/*
 * Models four clock and power registers and derives the master clock period from them. Reset and
 * writes to PLLCON or CLKSLOW go through recompute(), which notifies listeners only if the period
 * changed; CLKCON writes notify when a clock gate bit flips.
 */
#include "clkpower.h"

#include "sysregs.h"

namespace sim {

namespace {
enum : std::uint32_t { PLLCON = 0x0, CLKCON = 0x4, CLKSLOW = 0x8, LOCKTIME = 0xC };
}

ClkPower::ClkPower() {
    reset();
}

void ClkPower::reset() {
    pllcon_ = kPllconReset;
    clkcon_ = 0x7FF8;
    clkslow_ = 0x9;
    locktime_ = 0xFFF;
    recompute();
}

// Bit 4 of clkslow bypasses the PLL. Otherwise, with mdiv 92, pdiv 4 and sdiv 1, the result is
// crystal * 100 / 12; the + 2 keeps the divisor nonzero.
std::uint64_t ClkPower::mclkHz(std::uint32_t pllcon, std::uint32_t clkslow) {
    if (clkslow & 0x10) {
        std::uint32_t slowVal = clkslow & 0xF;
        return slowVal ? kCrystalHz / (2 * slowVal) : kCrystalHz;
    }
    std::uint64_t mdiv = (pllcon >> 12) & 0xFF;
    std::uint64_t pdiv = (pllcon >> 4) & 0x3F;
    std::uint64_t sdiv = pllcon & 0x3;
    return (mdiv + 8) * kCrystalHz / ((pdiv + 2) << sdiv);
}

void ClkPower::recompute() {
    Time before = period_;
    std::uint64_t hz = mclkHz(pllcon_, clkslow_);
    // Adding half the divisor rounds the period to the nearest time unit instead of down.
    period_ = (kSec + hz / 2) / hz;
    if (period_ != before)
        listeners_.notify();
}

bool ClkPower::clockOn(unsigned clkconBit) const {
    // The range test comes first because shifting by 32 or more is undefined.
    return clkconBit < 32 && ((clkcon_ >> clkconBit) & 1u);
}

void ClkPower::wake() {
    clkcon_ &= ~kPowerModes;
}

std::uint32_t ClkPower::read(std::uint32_t addr, unsigned size) {
    std::uint32_t v = 0;
    // Dropping the low two bits lets byte and halfword accesses select their containing word.
    switch (addr & 0xFC) {
        case PLLCON: v = pllcon_; break;
        case CLKCON: v = clkcon_; break;
        case CLKSLOW: v = clkslow_; break;
        case LOCKTIME: v = locktime_; break;
        default: break;
    }
    return laneRead(v, addr, size);
}

void ClkPower::write(std::uint32_t addr, std::uint32_t value, unsigned size) {
    switch (addr & 0xFC) {
        case PLLCON:
            pllcon_ = laneWrite(pllcon_, addr, value, size) & 0xFFFFF;
            recompute();
            break;
        case CLKCON: {
            std::uint32_t before = clkcon_;
            clkcon_ = laneWrite(clkcon_, addr, value, size) & 0x7FFD;
            // Bits 0 and 2 are stored without notifying.
            if ((before ^ clkcon_) & 0x7FF8)
                listeners_.notify();
            break;
        }
        case CLKSLOW:
            clkslow_ = laneWrite(clkslow_, addr, value, size) & 0x3F;
            recompute();
            break;
        case LOCKTIME:
            locktime_ = laneWrite(locktime_, addr, value, size) & 0xFFF;
            break;
        default: break;
    }
}

}  // namespace sim
