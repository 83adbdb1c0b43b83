// The watchdog timer at 0x01D30000: WTCON, WTDAT, WTCNT.
//
// While enabled (WTCON bit 5) WTCNT counts down at
// MCLK/(prescaler+1)/(16·2^clock-select). When it reaches 0 the watchdog
// requests BIT_WDT if WTCON bit 2 is set and resets the chip if bit 0 is
// set, then reloads from WTDAT. Disabled, the count holds. What a reset
// does to the board is the board's business (onReset).
#pragma once

#include <cstdint>
#include <functional>

#include "devices/chipbits.h"
#include "devices/device.h"

namespace sim {

class Watchdog : public Device {
public:
    static constexpr std::uint32_t kBase = 0x01D30000;
    // Register offsets.
    static constexpr std::uint32_t kWTCON = 0x0, kWTDAT = 0x4, kWTCNT = 0x8;
    static constexpr Reg kRegs[] = {
        {kWTCON, "WTCON", kRegRW, false},
        {kWTDAT, "WTDAT", kRegRW, false},
        {kWTCNT, "WTCNT", kRegRW, false},
    };

    Watchdog(Scheduler& scheduler, IrqSink& irq, ClockSource& clock);

    const char* name() const override { return "watchdog"; }
    RegTable registers() const override { return regTable(kBase, kRegs); }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    void reset() override;
    bool readVaries(std::uint32_t addr) const override;

    // What a time-out with reset enabled does to the board.
    void onReset(std::function<void()> handler) { resetHandler_ = std::move(handler); }

    std::uint32_t count() const;
    // Length of one count at the current clock and WTCON.
    Time tick() const;

private:
    bool running() const { return (wtcon_ & 0x20u) != 0; }
    void rebase();
    void arm();
    void expire(Time due);

    Scheduler& sched_;
    IrqSink& irq_;
    ClockSource& clock_;
    std::function<void()> resetHandler_;
    Event event_{"watchdog", [this](Time due) { expire(due); }};
    Subscription clockChange_;
    std::uint32_t wtcon_ = 0, wtdat_ = 0;
    std::uint32_t countAtBase_ = 0;  // WTCNT at base_
    Time base_ = 0;
    Time tick_ = 0;  // tick length in force since base_
public:
    // Snapshots (state.h): the model's whole state, its events included,
    // and back. False, with the reader failed, for a value out of range.
    void saveState(StateWriter& out) const;
    bool restoreState(StateReader& in);

private:
    // Its fields in a snapshot, in their order, for both ways (StateIo).
    void fields(StateIo& io);
};

// The board's names for the base and the interrupt source.
constexpr std::uint32_t kWatchdogBase = Watchdog::kBase;
constexpr unsigned kWdtBit = irq::WDT;

}  // namespace sim
