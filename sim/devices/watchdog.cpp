// The watchdog's registers and its count, worked out from the time since it was last based.
#include "devices/watchdog.h"

#include "devices/state.h"

namespace sim {

Watchdog::Watchdog(Scheduler& scheduler, IrqSink& irq, ClockSource& clock)
    : sched_(scheduler), irq_(irq), clock_(clock), clockChange_(clock_.onChange([this] {
          // Counts already made stand; the rest go at the new rate.
          rebase();
          arm();
      })) {
    reset();
}

void Watchdog::reset() {
    sched_.cancel(event_);
    wtcon_ = 0x8021;
    wtdat_ = 0x8000;
    countAtBase_ = 0x8000;
    base_ = sched_.now();
    tick_ = tick();
    arm();
}

Time Watchdog::tick() const {
    Time prescale = ((wtcon_ >> 8) & 0xFF) + 1;
    Time divider = 16u << ((wtcon_ >> 3) & 3);
    return clock_.mclkPeriod() * prescale * divider;
}

std::uint32_t Watchdog::count() const {
    if (!running() || tick_ == 0) return countAtBase_;
    Time elapsed = (sched_.now() - base_) / tick_;
    return elapsed >= countAtBase_ ? 0 : countAtBase_ - static_cast<std::uint32_t>(elapsed);
}

void Watchdog::rebase() {
    if (running() && tick_ != 0) {
        // Keep the phase of the tick in progress.
        Time elapsed = (sched_.now() - base_) / tick_;
        if (elapsed >= countAtBase_) elapsed = countAtBase_;
        base_ += elapsed * tick_;
        countAtBase_ -= static_cast<std::uint32_t>(elapsed);
    } else {
        base_ = sched_.now();
    }
    tick_ = tick();
}

void Watchdog::arm() {
    sched_.cancel(event_);
    if (running()) sched_.schedule(event_, base_ + Time{countAtBase_} * tick_);
}

void Watchdog::expire(Time due) {
    base_ = due;
    countAtBase_ = wtdat_ ? wtdat_ : 1;  // a zero reload still takes one count
    tick_ = tick();
    arm();
    if (wtcon_ & 0x4u) irq_.request(irq::WDT);
    if ((wtcon_ & 0x1u) && resetHandler_) resetHandler_();
}

bool Watchdog::readVaries(std::uint32_t addr) const {
    return addr - kBase == kWTCNT && running();
}

std::uint32_t Watchdog::read(std::uint32_t addr, unsigned) {
    switch (addr - kBase) {
    case kWTCON: return wtcon_;
    case kWTDAT: return wtdat_;
    case kWTCNT: return count();
    default: return 0;
    }
}

void Watchdog::write(std::uint32_t addr, std::uint32_t value, unsigned) {
    switch (addr - kBase) {
    case kWTCON:
        rebase();
        wtcon_ = value & 0xFF3D;
        tick_ = tick();
        break;
    case kWTDAT: wtdat_ = value & 0xFFFF; return;
    case kWTCNT:
        rebase();
        countAtBase_ = value & 0xFFFF;
        base_ = sched_.now();
        break;
    default: return;
    }
    arm();
}

void Watchdog::fields(StateIo& io) {
    io.u32(wtcon_);
    io.u32(wtdat_);
    io.u32(countAtBase_);
    io.u64(base_);
    io.u64(tick_);
    io.event(event_);
}

void Watchdog::saveState(StateWriter& out) const {
    StateIo io(out);
    const_cast<Watchdog*>(this)->fields(io);
}

bool Watchdog::restoreState(StateReader& in) {
    StateIo io(in);
    fields(io);
    const StateReader::EventRecord e = io.read(event_);
    if (!in.ok() || wtcon_ & ~0xFF3Du || wtdat_ > 0xFFFF || countAtBase_ > 0xFFFF || base_ > sched_.now())
        return in.fail();
    // The tick is always WTCON's at the clock's rate, and a running watchdog
    // always has its expiry queued: anything else is not a state it was in.
    const bool consistent = tick_ == tick() && e.pending == running() &&
                            (!e.pending || e.due == base_ + Time{countAtBase_} * tick_);
    if (!consistent) return in.fail();
    io.requeue(sched_);
    return true;
}

}  // namespace sim
