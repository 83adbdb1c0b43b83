// Clock and power management at 0x01D80000: PLLCON, CLKCON, CLKSLOW,
// LOCKTIME.
//
// MCLK = Fpllo = (MDIV+8)·Fin / ((PDIV+2)·2^SDIV) with Fin the 8 MHz
// crystal; in slow mode (CLKSLOW bit 4) MCLK = Fin/(2·SLOW_VAL), or Fin
// when SLOW_VAL is 0. The PLLCON reset value 0x38080 gives 51.2 MHz, whose
// period is rounded to a whole picosecond (19531 ps); every clock the
// firmware programs (64 MHz, 8 MHz, 500 kHz) is exact. The PLL lock time
// is stored but not simulated: a new PLLCON takes effect at once.
//
// The chip's PLL works for an output of 20 to 66 MHz with Fpllo·2^SDIV
// below 170 MHz. A PLLCON beyond those limits is reported (once per value)
// and MCLK is held at 66 MHz at most, the fastest the core runs; an output
// below 20 MHz is used as it is.
//
// CLKCON bit 2 (IDLE) and bit 0 (STOP) both stop the core until the next
// unmasked interrupt request; the bit reads back clear once the core has
// woken. Peripheral clocks keep running in either (STOP is not told apart
// from IDLE: nothing here uses it).
#pragma once

#include <cstdint>
#include <functional>

#include "devices/chipbits.h"
#include "devices/device.h"

namespace sim {

constexpr std::uint32_t kCrystalHz = 8000000;
constexpr std::uint32_t kPllconReset = 0x38080;
constexpr std::uint64_t kPllMinHz = 20000000, kPllMaxHz = 66000000, kPllVcoMaxHz = 170000000;

class ClkPower : public Device, public ClockSource {
public:
    static constexpr std::uint32_t kBase = 0x01D80000;
    // Register offsets.
    static constexpr std::uint32_t kPLLCON = 0x0, kCLKCON = 0x4, kCLKSLOW = 0x8, kLOCKTIME = 0xC;
    static constexpr Reg kRegs[] = {
        {kPLLCON, "PLLCON", kRegRW, false},
        {kCLKCON, "CLKCON", kRegRW, false},
        {kCLKSLOW, "CLKSLOW", kRegRW, false},
        {kLOCKTIME, "LOCKTIME", kRegRW, false},
    };

    ClkPower();

    const char* name() const override { return "clkpower"; }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    void reset() override;
    RegTable registers() const override { return regTable(kBase, kRegs); }

    Time mclkPeriod() const override { return period_; }
    bool clockOn(unsigned clkconBit) const override;
    Subscription onChange(std::function<void()> listener) override {
        return listeners_.subscribe(std::move(listener));
    }

    // MCLK in Hz for a PLLCON/CLKSLOW pair (the PLL's output held within
    // the chip's limits).
    static std::uint64_t mclkHz(std::uint32_t pllcon, std::uint32_t clkslow);
    // The PLL's output as PLLCON programs it, and whether it is within the
    // chip's limits.
    static std::uint64_t pllHz(std::uint32_t pllcon);
    static bool pllWithinLimits(std::uint32_t pllcon);
    // Told each PLLCON value written that is beyond the chip's limits.
    void onBeyondLimits(std::function<void(std::uint32_t pllcon)> listener) {
        beyondLimits_ = std::move(listener);
    }

    // The core is stopped in IDLE (or STOP) mode.
    bool idle() const { return (clkcon_ & kPowerModes) != 0; }
    void wake();

private:
    // The modes that stop the core until an interrupt request.
    static constexpr std::uint32_t kPowerModes = 1u << clkcon::IDLE | 1u << clkcon::STOP;
    static constexpr std::uint32_t kGates = 0x7FF8;  // bits 3 (timers) .. 14 (IIS)
    void recompute();

    std::uint32_t pllcon_ = 0, clkcon_ = 0, clkslow_ = 0, locktime_ = 0;
    Time period_ = 0;
    Listeners listeners_;
    std::function<void(std::uint32_t)> beyondLimits_;

public:
    // Snapshots (state.h): the model's whole state, its events included,
    // and back. False, with the reader failed, for a value out of range.
    void saveState(StateWriter& out) const;
    bool restoreState(StateReader& in);

private:
    // Its fields in a snapshot, in their order, for both ways (StateIo).
    void fields(StateIo& io);
};

// The board's name for the block's base.
constexpr std::uint32_t kClkPowerBase = ClkPower::kBase;

}  // namespace sim
