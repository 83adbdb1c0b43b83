// The six PWM timers of the S3C44B0X (TCFG0 ... TCNTO5 at 0x01D50000).
//
// A running timer is not ticked: its count is worked out from the time it
// started and its tick period, and only the moments it reaches 0 are
// scheduled. A count of N takes N ticks to reach 0 (a count of 0 reaches it
// at the next tick); at 0 the timer requests its interrupt. In auto-reload
// the counter stays at 0 for one tick and takes TCNTBn at the next, so an
// auto-reload period is TCNTBn + 1 ticks; a one-shot timer stops at 0.
// An auto-reload value of 0 requests at every tick.
//
// While a timer's request is still pending in the controller, the zeros it
// reaches change nothing: they are not scheduled but counted on when the
// request is cleared or the count is read, so a fast timer nobody serves
// costs no event per tick. The next request after a clear comes at the
// first zero at or after it, as it would tick by tick; the timer4.tick
// pulses of the zeros in between are not reported.
//
// While TCON's manual-update bit of a timer is 1 the counter is held at its
// buffer values and does not count; it counts while the start bit is 1, the
// manual-update bit is 0, the timers' clock (CLKCON bit 3) is on and its
// divider is an internal one (MUX 0-4; 5 and above, the external clock,
// leave it stopped). A gated or slowed clock keeps the counter's progress
// within its current tick. The compare buffers are stored but drive
// nothing: no TOUT pins, no dead zone, no DMA request.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "devices/chipbits.h"
#include "devices/device.h"

namespace sim {

class Timers : public Device {
public:
    static constexpr std::uint32_t kBase = 0x01D50000;
    static constexpr std::uint32_t kSize = 0x50;
    // Register offsets.
    static constexpr std::uint32_t kTCFG0 = 0x00;
    static constexpr std::uint32_t kTCFG1 = 0x04;
    static constexpr std::uint32_t kTCON = 0x08;
    // TCNTBn, TCMPBn and TCNTOn of timer n (timer 5 has no compare buffer).
    static constexpr std::uint32_t tcntb(unsigned n) { return n < 5 ? 0x0C + 12 * n : 0x48; }
    static constexpr std::uint32_t tcmpb(unsigned n) { return 0x10 + 12 * n; }
    static constexpr std::uint32_t tcnto(unsigned n) { return n < 5 ? 0x14 + 12 * n : 0x4C; }
    static constexpr Reg kRegs[] = {
        {0x00, "TCFG0", kRegRW, false},  {0x04, "TCFG1", kRegRW, false},  {0x08, "TCON", kRegRW, false},
        {0x0C, "TCNTB0", kRegRW, false}, {0x10, "TCMPB0", kRegRW, false}, {0x14, "TCNTO0", kRegR, false},
        {0x18, "TCNTB1", kRegRW, false}, {0x1C, "TCMPB1", kRegRW, false}, {0x20, "TCNTO1", kRegR, false},
        {0x24, "TCNTB2", kRegRW, false}, {0x28, "TCMPB2", kRegRW, false}, {0x2C, "TCNTO2", kRegR, false},
        {0x30, "TCNTB3", kRegRW, false}, {0x34, "TCMPB3", kRegRW, false}, {0x38, "TCNTO3", kRegR, false},
        {0x3C, "TCNTB4", kRegRW, false}, {0x40, "TCMPB4", kRegRW, false}, {0x44, "TCNTO4", kRegR, false},
        {0x48, "TCNTB5", kRegRW, false}, {0x4C, "TCNTO5", kRegR, false},
    };

    static constexpr unsigned kCount = 6;
    static constexpr unsigned irqBit(unsigned n) { return irq::timer(n); }
    static constexpr unsigned kClkconTimers = clkcon::PWMTIMER;

    // TCON bits of timer n, relative to its field's first bit.
    static constexpr unsigned kStart = 1u << 0;
    static constexpr unsigned kManualUpdate = 1u << 1;
    static constexpr unsigned kInverter = 1u << 2;  // timer 5 has none
    static constexpr std::uint32_t tconShift(unsigned n) { return n == 0 ? 0 : 4 + 4 * n; }
    static constexpr unsigned autoReloadBit(unsigned n) { return n == 5 ? 1u << 2 : 1u << 3; }

    Timers(Scheduler& scheduler, IrqSink& irq, ClockSource& clock, Probe& probe);

    const char* name() const override { return "timers"; }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    void reset() override;
    bool readVaries(std::uint32_t addr) const override;
    RegTable registers() const override { return regTable(kBase, kRegs); }

    // Whether timer n is advancing now (started, loaded, clocked).
    bool counting(unsigned n) const { return units_[n].counting; }
    // Length of one tick of timer n with the present TCFG0/TCFG1 and MCLK
    // (0 when its divider selects the external clock).
    Time tickPeriod(unsigned n) const;

    // How the timers learn whether their interrupt requests are still
    // pending (a source bit's INTPND); without it every zero is scheduled.
    void requestPendingBy(std::function<bool(unsigned bit)> pending) { pending_ = std::move(pending); }
    // The controller cleared these source bits' pending requests.
    void requestsCleared(std::uint32_t bits);

private:
    struct Unit {
        std::uint32_t countBuffer = 0;
        std::uint32_t compareBuffer = 0;
        std::uint32_t compare = 0;
        std::uint32_t count = 0;  // the counter's value at `since`
        bool expired = false;     // a one-shot run has reached 0
        bool atZero = false;      // auto-reload: at 0, takes the buffer at the next tick
        bool counting = false;
        bool dormant = false;  // its request pending: the zeros are not scheduled
        Time since = 0;        // a tick boundary
        Time tick = 0;         // tick period while counting
        // Progress into the current tick kept while the clock is gated:
        // `partial` picoseconds of a tick `partialOf` long.
        Time partial = 0;
        Time partialOf = 0;
    };

    // The timer whose TCNTB, TCMPB or TCNTO is at this offset.
    static unsigned unitAt(std::uint32_t off) { return off < tcntb(5) ? (off - tcntb(0)) / 12 : 5; }
    std::uint32_t field(unsigned n) const;
    bool clocked(unsigned n) const;
    Time zeroTime(const Unit& u) const;
    void skipHeldZeros(Unit& u, Time t);
    void catchUp(unsigned n, Time t);
    void reachZero(unsigned n, Time at);
    void apply(unsigned n, Time t);
    void writeTcon(std::uint32_t value, Time t);
    void writeTcfg(std::uint32_t& reg, std::uint32_t value, Time t);
    void retimeAll();

    Scheduler& sched_;
    IrqSink& irq_;
    ClockSource& clock_;
    Probe& probe_;
    std::uint32_t tcfg0_ = 0, tcfg1_ = 0, tcon_ = 0;
    std::array<Unit, kCount> units_;
    Event zeroEvent(unsigned n);
    // The next time each timer reaches 0.
    std::array<Event, kCount> zero_{
        {zeroEvent(0), zeroEvent(1), zeroEvent(2), zeroEvent(3), zeroEvent(4), zeroEvent(5)}};
    std::function<bool(unsigned)> pending_;
    Subscription clockChange_;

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
