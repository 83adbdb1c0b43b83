// The RTC's registers, its divider chain, counters, tick and alarm.
#include "devices/rtc.h"

#include <algorithm>
#include "devices/state.h"

namespace sim {

namespace {

constexpr std::uint32_t kCounterMask[] = {0x7F, 0x7F, 0x3F, 0x3F, 0x07, 0x1F, 0xFF};
// RTCALM's enable bit of each counter's alarm.
constexpr std::uint32_t kAlarmEnable[] = {1u << 0, 1u << 1, 1u << 2, 1u << 3, 0, 1u << 4, 1u << 5};
constexpr std::uint32_t kAlarmGlobal = 1u << 6;
constexpr std::uint32_t kRoundReset = 1u << 3;  // RTCRST SRSTEN

unsigned fromBcd(std::uint32_t v) {
    return (v >> 4) * 10 + (v & 0xF);
}

std::uint32_t bcdIncrement(std::uint32_t v) {
    return (v & 0xF) >= 9 ? ((v & 0xF0) + 0x10) : v + 1;
}

}  // namespace

Rtc::Rtc(Scheduler& scheduler, IrqSink& irq, ClockSource& clock)
    : sched_(scheduler), irq_(irq), clock_(clock) {
    // The counters hold whatever the battery kept; this board has none:
    // 00:00:00 on day 1, month 1 of year 00, day of the week 1.
    const std::uint32_t powerOn[kCounters] = {0, 0, 0, 1, 1, 1, 0};
    std::copy(powerOn, powerOn + kCounters, bcd_);
    chainOrigin_ = sched_.now();
    reset();
}

// A system reset clears the control and alarm registers; the time counters
// and the divider chain run on, as in the chip's own power domain.
void Rtc::reset() {
    if (rtccon_ & kClockReset) chainOrigin_ = sched_.now();  // released
    rtccon_ = rtcalm_ = rtcrst_ = ticnt_ = 0;
    const std::uint32_t alarm[kCounters] = {0, 0, 0, 1, 0, 1, 0};
    std::copy(alarm, alarm + kCounters, alarm_);
    nextTick_ = kNever;
    nextSec_ = nextSecond(sched_.now());
    schedule();
}

bool Rtc::registersClocked() const {
    return clock_.clockOn(kClkconRtc);
}

Time Rtc::nextSecond(Time after) const {
    return chainOrigin_ + ((after - chainOrigin_) / kSec + 1) * kSec;
}

Time Rtc::nextTickEdge(Time after) const {
    return chainOrigin_ + ((after - chainOrigin_) / kTickClock + 1) * kTickClock;
}

void Rtc::schedule() {
    Time due = std::min(nextSec_, nextTick_);
    if (due == kNever) sched_.cancel(event_);
    else sched_.schedule(event_, due);
}

void Rtc::fire(Time due) {
    // A second that falls on a tick counts first, so the tick's handler
    // reads the new time.
    if (nextSec_ <= due) {
        advanceSecond();
        nextSec_ += kSec;
        checkAlarm();
    }
    if (nextTick_ <= due) {
        irq_.request(kIrqTick);
        nextTick_ += ((ticnt_ & 0x7F) + 1) * kTickClock;
    }
    schedule();
}

unsigned Rtc::daysInMonth() const {
    switch (fromBcd(bcd_[Mon])) {
    case 4:
    case 6:
    case 9:
    case 11: return 0x30;
    case 2: return fromBcd(bcd_[Year]) % 4 == 0 ? 0x29 : 0x28;
    default: return 0x31;
    }
}

void Rtc::advanceSecond() {
    // Counts counter c on; true when it wrapped from `last` (or beyond) to `first`.
    auto count = [this](Counter c, std::uint32_t last, std::uint32_t first) {
        bool wrap = bcd_[c] >= last;
        bcd_[c] = wrap ? first : bcdIncrement(bcd_[c]) & kCounterMask[c];
        return wrap;
    };
    if (!count(Sec, 0x59, 0x00) || !count(Min, 0x59, 0x00) || !count(Hour, 0x23, 0x00)) return;
    count(Date, 0x07, 0x01);
    if (!count(Day, daysInMonth(), 0x01) || !count(Mon, 0x12, 0x01)) return;
    count(Year, 0x99, 0x00);
}

void Rtc::checkAlarm() {
    if (!(rtcalm_ & kAlarmGlobal)) return;
    for (unsigned c = 0; c < kCounters; ++c)
        if ((rtcalm_ & kAlarmEnable[c]) && alarm_[c] != bcd_[c]) return;
    irq_.request(kIrqAlarm);
}

#define SIM_RTC_BCDS \
    case kBCDSEC:    \
    case kBCDMIN:    \
    case kBCDHOUR:   \
    case kBCDDAY:    \
    case kBCDDATE:   \
    case kBCDMON:    \
    case kBCDYEAR
#define SIM_RTC_ALARMS \
    case kALMSEC:      \
    case kALMMIN:      \
    case kALMHOUR:     \
    case kALMDAY:      \
    case kALMMON:      \
    case kALMYEAR

std::uint32_t Rtc::read(std::uint32_t addr, unsigned) {
    if (!registersClocked()) return 0;
    std::uint32_t off = addr - kBase;
    switch (off) {
    case kRTCCON: return rtccon_;
    case kRTCALM: return rtcalm_;
    case kRTCRST: return rtcrst_;
    case kTICNT:
        return ticnt_;
    SIM_RTC_BCDS:
        return bcd_[counterAt(off)];
    SIM_RTC_ALARMS:
        return alarm_[alarmAt(off)];
    default: return 0;
    }
}

void Rtc::write(std::uint32_t addr, std::uint32_t value, unsigned) {
    if (!registersClocked()) return;
    std::uint32_t off = addr - kBase;
    switch (off) {
    case kRTCCON: writeRtccon(value); break;
    case kRTCALM: rtcalm_ = value & 0x7F; break;
    case kRTCRST: writeRtcrst(value); break;
    case kTICNT:
        writeTicnt(value);
        break;
    SIM_RTC_BCDS:
        if (rtccon_ & kRtcEnable) bcd_[counterAt(off)] = value & kCounterMask[counterAt(off)];
        break;
    SIM_RTC_ALARMS:
        alarm_[alarmAt(off)] = value & kCounterMask[alarmAt(off)];
        break;
    default: break;
    }
}

#undef SIM_RTC_BCDS
#undef SIM_RTC_ALARMS

void Rtc::writeRtccon(std::uint32_t value) {
    Time now = sched_.now();
    bool wasHeld = rtccon_ & kClockReset;
    rtccon_ = value & 0xF;
    bool held = rtccon_ & kClockReset;
    if (held) {
        nextSec_ = nextTick_ = kNever;
    } else if (wasHeld) {
        // The divider chain starts again from its release.
        chainOrigin_ = now;
        nextSec_ = nextSecond(now);
        if (ticnt_ & kTickEnable) nextTick_ = now + ((ticnt_ & 0x7F) + 1) * kTickClock;
    }
    schedule();
}

void Rtc::writeRtcrst(std::uint32_t value) {
    rtcrst_ = value & 0xF;
    if (!(rtcrst_ & kRoundReset)) return;
    // Round the seconds to a minute: up past the boundary (30, 40 or 50 s),
    // down below it, and start the second anew.
    unsigned boundary = (rtcrst_ & 7) >= 3 && (rtcrst_ & 7) <= 5 ? (rtcrst_ & 7) * 10 : 60;
    if (fromBcd(bcd_[Sec]) >= boundary) {
        bcd_[Sec] = 0x59;
        advanceSecond();
    }
    bcd_[Sec] = 0;
    Time now = sched_.now();
    chainOrigin_ = now;
    nextSec_ = rtccon_ & kClockReset ? kNever : nextSecond(now);
    schedule();
}

void Rtc::writeTicnt(std::uint32_t value) {
    ticnt_ = value & 0xFF;
    // The tick counter loads n and requests at the (n + 1)th edge of the
    // 128 Hz clock.
    if ((ticnt_ & kTickEnable) && !(rtccon_ & kClockReset))
        nextTick_ = nextTickEdge(sched_.now()) + (ticnt_ & 0x7F) * kTickClock;
    else nextTick_ = kNever;
    schedule();
}

void Rtc::fields(StateIo& io) {
    io.u32(rtccon_);
    io.u32(rtcalm_);
    io.u32(rtcrst_);
    io.u32(ticnt_);
    for (unsigned c = 0; c < kCounters; ++c) {
        io.u32(bcd_[c]);
        io.u32(alarm_[c]);
    }
    io.u64(chainOrigin_);
    io.u64(nextTick_);
    io.u64(nextSec_);
    io.event(event_);
}

void Rtc::saveState(StateWriter& out) const {
    StateIo io(out);
    const_cast<Rtc*>(this)->fields(io);
}

bool Rtc::restoreState(StateReader& in) {
    StateIo io(in);
    fields(io);
    const StateReader::EventRecord e = io.read(event_);
    for (unsigned c = 0; c < kCounters; ++c)
        if ((bcd_[c] | alarm_[c]) & ~kCounterMask[c]) in.fail();
    if (!in.ok() || rtccon_ & ~0xFu || rtcalm_ & ~0x7Fu || rtcrst_ & ~0xFu || ticnt_ & ~0xFFu)
        return in.fail();
    // A chain held in reset counts no seconds and no ticks; a running one
    // counts seconds, and ticks when they are on. The event is due at the
    // earlier of the two.
    const bool held = rtccon_ & kClockReset;
    const Time due = std::min(nextSec_, nextTick_);
    if (chainOrigin_ > sched_.now() || (nextSec_ == kNever) != held ||
        (nextTick_ != kNever && (held || !(ticnt_ & kTickEnable))) || e.pending != (due != kNever) ||
        (e.pending && e.due != due))
        return in.fail();
    io.requeue(sched_);
    return true;
}

}  // namespace sim
