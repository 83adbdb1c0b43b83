// The real-time clock of the S3C44B0X (0x01D70040 ... 0x01D7008C).
//
// One divider chain, as on the chip's 32.768 kHz crystal: it runs from
// power-on (or from the release of RTCCON's CLKRST) and gives both the
// 1 Hz count of the BCD counters and the 128 Hz tick clock. Writing the BCD
// counters does not reset the chain, so after a write the seconds still
// advance on the chain's whole seconds; a tick period of 128/128 s is in
// phase with them, and where a tick and a second fall together the counters
// advance first.
//
// The counters carry as the chip's do: seconds, minutes, hours, day of the
// month together with the day of the week (1-7), month (days per month,
// February of 29 days when the year is a multiple of 4), year (00-99).
// A counter at or past its last value wraps at the next carry.
//
// The BCD counters accept writes only while RTCCON bit 0 (RTCEN) is set;
// reads work regardless. The counting and the tick keep running with the
// RTC's CLKCON bit (11) off, as the chip's timer does: the bit only clocks
// the register interface, so its registers then ignore writes and read 0.
// The alarm requests BIT_RTC when every field RTCALM enables matches.
// A system reset (reset()) clears the control and alarm registers only: the
// time counters and the divider chain keep running through it.
#pragma once

#include <cstdint>

#include "devices/chipbits.h"
#include "devices/device.h"

namespace sim {

class Rtc : public Device {
public:
    static constexpr std::uint32_t kBase = 0x01D70000;
    static constexpr std::uint32_t kSize = 0x90;
    // Register offsets.
    static constexpr std::uint32_t kRTCCON = 0x40;
    static constexpr std::uint32_t kRTCALM = 0x50;
    static constexpr std::uint32_t kALMSEC = 0x54;
    static constexpr std::uint32_t kALMMIN = 0x58;
    static constexpr std::uint32_t kALMHOUR = 0x5C;
    static constexpr std::uint32_t kALMDAY = 0x60;
    static constexpr std::uint32_t kALMMON = 0x64;
    static constexpr std::uint32_t kALMYEAR = 0x68;
    static constexpr std::uint32_t kRTCRST = 0x6C;
    static constexpr std::uint32_t kBCDSEC = 0x70;
    static constexpr std::uint32_t kBCDMIN = 0x74;
    static constexpr std::uint32_t kBCDHOUR = 0x78;
    static constexpr std::uint32_t kBCDDAY = 0x7C;   // day of the month
    static constexpr std::uint32_t kBCDDATE = 0x80;  // day of the week
    static constexpr std::uint32_t kBCDMON = 0x84;
    static constexpr std::uint32_t kBCDYEAR = 0x88;
    static constexpr std::uint32_t kTICNT = 0x8C;
    // The RTC's registers are byte registers.
    static constexpr Reg kRegs[] = {
        {kRTCCON, "RTCCON", kRegRW, true},   {kRTCALM, "RTCALM", kRegRW, true},
        {kALMSEC, "ALMSEC", kRegRW, true},   {kALMMIN, "ALMMIN", kRegRW, true},
        {kALMHOUR, "ALMHOUR", kRegRW, true}, {kALMDAY, "ALMDAY", kRegRW, true},
        {kALMMON, "ALMMON", kRegRW, true},   {kALMYEAR, "ALMYEAR", kRegRW, true},
        {kRTCRST, "RTCRST", kRegRW, true},   {kBCDSEC, "BCDSEC", kRegRW, true},
        {kBCDMIN, "BCDMIN", kRegRW, true},   {kBCDHOUR, "BCDHOUR", kRegRW, true},
        {kBCDDAY, "BCDDAY", kRegRW, true},   {kBCDDATE, "BCDDATE", kRegRW, true},
        {kBCDMON, "BCDMON", kRegRW, true},   {kBCDYEAR, "BCDYEAR", kRegRW, true},
        {kTICNT, "TICNT", kRegRW, true},
    };

    static constexpr unsigned kIrqAlarm = irq::RTC;
    static constexpr unsigned kIrqTick = irq::TICK;
    static constexpr unsigned kClkconRtc = clkcon::RTC;
    static constexpr std::uint32_t kRtcEnable = 1u << 0;   // RTCCON
    static constexpr std::uint32_t kClockReset = 1u << 3;  // RTCCON
    static constexpr std::uint32_t kTickEnable = 1u << 7;  // TICNT
    static constexpr Time kTickClock = kSec / 128;         // 7.8125 ms

    Rtc(Scheduler& scheduler, IrqSink& irq, ClockSource& clock);

    const char* name() const override { return "rtc"; }
    RegTable registers() const override { return regTable(kBase, kRegs); }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    void reset() override;

private:
    enum Counter { Sec, Min, Hour, Day, Date, Mon, Year, kCounters };
    // The counter of the BCD or alarm register at this offset (the alarm
    // has no day of the week).
    static Counter counterAt(std::uint32_t off) { return static_cast<Counter>((off - kBCDSEC) / 4); }
    static Counter alarmAt(std::uint32_t off) {
        unsigned c = (off - kALMSEC) / 4;
        return static_cast<Counter>(c < Date ? c : c + 1);
    }

    bool registersClocked() const;
    Time nextSecond(Time after) const;
    Time nextTickEdge(Time after) const;
    void schedule();
    void fire(Time due);
    void advanceSecond();
    void checkAlarm();
    void writeRtccon(std::uint32_t value);
    void writeRtcrst(std::uint32_t value);
    void writeTicnt(std::uint32_t value);
    unsigned daysInMonth() const;

    Scheduler& sched_;
    IrqSink& irq_;
    ClockSource& clock_;
    Event event_{"rtc", [this](Time due) { fire(due); }};
    std::uint32_t rtccon_ = 0, rtcalm_ = 0, rtcrst_ = 0, ticnt_ = 0;
    std::uint32_t bcd_[kCounters] = {};
    std::uint32_t alarm_[kCounters] = {};  // Date unused: the alarm has no day of the week
    Time chainOrigin_ = 0;                 // a whole second of the divider chain
    Time nextTick_ = kNever;               // due time of the next tick request
    Time nextSec_ = kNever;                // due time of the next 1 Hz count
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
