// The PWM timers' registers and the count each works out from time.
#include "devices/timers.h"

#include <string>

#include "devices/signals.h"
#include "devices/state.h"

namespace sim {

namespace {

constexpr std::uint32_t kTconMask = 0x07FFFF1F;  // bits 5-7 and 27-31 do not exist
constexpr std::uint32_t kTcfg0Mask = 0xFFFFFFFF;
constexpr std::uint32_t kTcfg1Mask = 0x0FFFFFFF;
constexpr unsigned kExternalClock = 5;  // MUX value of TCLK/EXTCLK

// Bits of timer n's TCON field (timer 0's dead-zone bit included).
constexpr std::uint32_t fieldMask(unsigned n) {
    return n == 0 ? 0x1F : n == 5 ? 0x7 : 0xF;
}

// a * b / c without overflow (a < c).
Time scale(Time a, Time b, Time c) {
    return static_cast<Time>(static_cast<unsigned __int128>(a) * b / c);
}

}  // namespace

Timers::Timers(Scheduler& scheduler, IrqSink& irq, ClockSource& clock, Probe& probe)
    : sched_(scheduler), irq_(irq), clock_(clock), probe_(probe),
      clockChange_(clock_.onChange([this] { retimeAll(); })) {}

Event Timers::zeroEvent(unsigned n) {
    return Event("timer" + std::to_string(n), [this, n](Time due) {
        catchUp(n, due);
        apply(n, due);
    });
}

void Timers::reset() {
    for (Event& e : zero_) sched_.cancel(e);
    units_.fill(Unit{});
    tcfg0_ = tcfg1_ = tcon_ = 0;
}

std::uint32_t Timers::field(unsigned n) const {
    return (tcon_ >> tconShift(n)) & fieldMask(n);
}

Time Timers::tickPeriod(unsigned n) const {
    unsigned mux = (tcfg1_ >> (4 * n)) & 0xF;
    if (mux >= kExternalClock) return 0;
    unsigned prescaler = (tcfg0_ >> (8 * (n / 2))) & 0xFF;
    return clock_.mclkPeriod() * (prescaler + 1) * (2u << mux);
}

bool Timers::clocked(unsigned n) const {
    return clock_.clockOn(kClkconTimers) && tickPeriod(n) != 0;
}

Time Timers::zeroTime(const Unit& u) const {
    if (u.atZero) return u.since + (Time{u.countBuffer} + 1) * u.tick;
    return u.since + Time{u.count ? u.count : 1} * u.tick;
}

// A dormant timer's zeros before t: each was a request that changed
// nothing, and after the first they come a period apart.
void Timers::skipHeldZeros(Unit& u, Time t) {
    const Time zero = zeroTime(u);
    if (zero >= t) return;
    const Time period = (Time{u.countBuffer} + 1) * u.tick;
    u.since = zero + (t - zero - 1) / period * period;
    u.count = 0;
    u.atZero = true;
    u.compare = u.compareBuffer;
}

// Brings timer n to time t: every zero it reached up to t is taken, then its
// count and reference move to the last tick boundary.
void Timers::catchUp(unsigned n, Time t) {
    Unit& u = units_[n];
    if (u.counting && u.dormant) skipHeldZeros(u, t);
    while (u.counting && zeroTime(u) <= t) reachZero(n, zeroTime(u));
    if (!u.counting || t < u.since) return;
    Time ticks = (t - u.since) / u.tick;
    if (ticks == 0) return;
    if (u.atZero) {
        // The reload tick, then the buffer counted down.
        u.atZero = false;
        u.count = u.countBuffer - static_cast<std::uint32_t>(ticks - 1);
    } else {
        u.count -= static_cast<std::uint32_t>(ticks);
    }
    u.since += ticks * u.tick;
}

void Timers::reachZero(unsigned n, Time at) {
    Unit& u = units_[n];
    irq_.request(irqBit(n));
    if (n == 4) {
        probe_.signal(sig::kTimer4Tick, 1, 1);
        probe_.signal(sig::kTimer4Tick, 0, 1);
    }
    u.since = at;
    u.count = 0;
    if (field(n) & autoReloadBit(n)) {
        u.atZero = true;
        u.compare = u.compareBuffer;
    } else {
        u.atZero = false;
        u.expired = true;
        u.counting = false;
        u.partial = 0;
    }
}

// Makes timer n count, or not, as TCON, TCFG and the clock now say, keeping
// its progress into the current tick across a pause or a change of rate.
void Timers::apply(unsigned n, Time t) {
    Unit& u = units_[n];
    std::uint32_t f = field(n);
    if (u.atZero && !(f & autoReloadBit(n))) {
        // Auto-reload turned off at 0: the run ends there.
        u.atZero = false;
        u.expired = true;
    }
    bool want = (f & kStart) && !(f & kManualUpdate) && !u.expired && clocked(n);
    Time tick = want ? tickPeriod(n) : 0;
    if (u.counting && (!want || tick != u.tick)) {
        u.partial = t - u.since;
        u.partialOf = u.tick;
        u.counting = false;
    }
    if (want && !u.counting) {
        Time into = u.partial ? scale(u.partial, tick, u.partialOf) : 0;
        u.since = t - (into < t ? into : t);
        u.tick = tick;
        u.counting = true;
        u.partial = 0;
    }
    u.dormant = u.counting && (f & autoReloadBit(n)) && pending_ && pending_(irqBit(n));
    if (u.counting && !u.dormant) {
        Time due = zeroTime(u);
        if (!zero_[n].pending || zero_[n].due != due) sched_.schedule(zero_[n], due);
    } else sched_.cancel(zero_[n]);
}

void Timers::retimeAll() {
    Time t = sched_.now();
    for (unsigned n = 0; n < kCount; ++n) {
        catchUp(n, t);
        apply(n, t);
    }
}

void Timers::requestsCleared(std::uint32_t bits) {
    const Time t = sched_.now();
    for (unsigned n = 0; n < kCount; ++n) {
        if (!(bits >> irqBit(n) & 1) || !units_[n].dormant) continue;
        catchUp(n, t);
        apply(n, t);
    }
}

void Timers::writeTcon(std::uint32_t value, Time t) {
    std::uint32_t old = tcon_;
    for (unsigned n = 0; n < kCount; ++n) catchUp(n, t);
    tcon_ = value & kTconMask;
    for (unsigned n = 0; n < kCount; ++n) {
        std::uint32_t before = (old >> tconShift(n)) & fieldMask(n);
        std::uint32_t now = field(n);
        Unit& u = units_[n];
        if (now & kManualUpdate) {
            // Held loaded for as long as the bit stays 1.
            u.count = u.countBuffer;
            u.compare = u.compareBuffer;
            u.expired = false;
            u.atZero = false;
            u.partial = 0;
            u.counting = false;
        } else if ((now & kStart) && !(before & kStart)) {
            u.expired = false;  // a one-shot run at 0 starts again from 0
            u.partial = 0;
            u.counting = false;
        } else if (!(now & kStart) && (before & kStart)) {
            u.counting = false;  // stopped: the count stays, the tick phase goes
            u.partial = 0;
        }
        apply(n, t);
    }
}

void Timers::writeTcfg(std::uint32_t& reg, std::uint32_t value, Time t) {
    for (unsigned n = 0; n < kCount; ++n) catchUp(n, t);
    reg = value;
    for (unsigned n = 0; n < kCount; ++n) apply(n, t);
}

std::uint32_t Timers::read(std::uint32_t addr, unsigned) {
    std::uint32_t off = addr - kBase;
    switch (off) {
    case kTCFG0: return tcfg0_;
    case kTCFG1: return tcfg1_;
    case kTCON: return tcon_;
    case tcntb(0):
    case tcntb(1):
    case tcntb(2):
    case tcntb(3):
    case tcntb(4):
    case tcntb(5): return units_[unitAt(off)].countBuffer;
    case tcmpb(0):
    case tcmpb(1):
    case tcmpb(2):
    case tcmpb(3):
    case tcmpb(4): return units_[unitAt(off)].compareBuffer;
    case tcnto(0):
    case tcnto(1):
    case tcnto(2):
    case tcnto(3):
    case tcnto(4):
    case tcnto(5): {
        unsigned n = unitAt(off);
        catchUp(n, sched_.now());
        apply(n, sched_.now());
        return units_[n].count;
    }
    default: return 0;
    }
}

void Timers::write(std::uint32_t addr, std::uint32_t value, unsigned) {
    std::uint32_t off = addr - kBase;
    Time t = sched_.now();
    switch (off) {
    case kTCFG0: writeTcfg(tcfg0_, value & kTcfg0Mask, t); break;
    case kTCFG1:
        writeTcfg(tcfg1_, value & kTcfg1Mask, t);
        for (unsigned n = 0; n < kCount; ++n)
            if ((tcfg1_ >> (4 * n) & 0xF) >= kExternalClock)
                unhonoured(addr, "TCFG1 puts timer " + std::to_string(n) +
                                     " on the external clock, which is not modelled: it stands still");
        if (tcfg1_ >> 24 & 0xF)
            unhonoured(addr, "TCFG1 selects a timer's DMA request, which is not modelled");
        break;
    case kTCON: writeTcon(value, t); break;
    case tcntb(0):
    case tcntb(1):
    case tcntb(2):
    case tcntb(3):
    case tcntb(4):
    case tcntb(5): {
        // A counter at 0 in auto-reload takes the new value at its next tick.
        unsigned n = unitAt(off);
        catchUp(n, t);
        units_[n].countBuffer = value & 0xFFFF;
        apply(n, t);
        break;
    }
    case tcmpb(0):
    case tcmpb(1):
    case tcmpb(2):
    case tcmpb(3):
    case tcmpb(4): units_[unitAt(off)].compareBuffer = value & 0xFFFF; break;
    default: break;  // TCNTOn are read-only
    }
}

bool Timers::readVaries(std::uint32_t addr) const {
    std::uint32_t off = addr - kBase;
    switch (off) {
    case tcnto(0):
    case tcnto(1):
    case tcnto(2):
    case tcnto(3):
    case tcnto(4):
    case tcnto(5): return units_[unitAt(off)].counting;
    default: return false;
    }
}

void Timers::fields(StateIo& io) {
    io.u32(tcfg0_);
    io.u32(tcfg1_);
    io.u32(tcon_);
    for (Unit& u : units_) {
        for (std::uint32_t* v : {&u.countBuffer, &u.compareBuffer, &u.compare, &u.count}) io.u32(*v);
        for (bool* f : {&u.expired, &u.atZero, &u.counting, &u.dormant}) io.flag(*f);
        for (Time* t : {&u.since, &u.tick, &u.partial, &u.partialOf}) io.u64(*t);
    }
    for (Event& e : zero_) io.event(e);
}

void Timers::saveState(StateWriter& out) const {
    StateIo io(out);
    const_cast<Timers*>(this)->fields(io);
}

// A counting timer needs a tick, and a kept partial tick its length: the
// count is worked out by dividing by them. Its zero may be overdue by a
// block, not by a second: catching up takes a loop per zero (a dormant
// one's zeros are skipped at once, and may be long past).
bool Timers::restoreState(StateReader& in) {
    StateIo io(in);
    fields(io);
    const Time now = sched_.now();
    for (const Unit& u : units_) {
        if ((u.countBuffer | u.compareBuffer | u.compare | u.count) > 0xFFFF || (u.partial && !u.partialOf) ||
            (u.dormant && !u.counting))
            in.fail();
        if (u.counting && (u.tick == 0 || u.since > now || u.tick > kNever / 0x20000 ||
                           (!u.dormant && zeroTime(u) + kSec < now)))
            in.fail();
    }
    if (!in.ok() || tcfg1_ & ~kTcfg1Mask || tcon_ & ~kTconMask) return in.fail();
    // A counting timer ticks at its prescaler's and divider's rate and has
    // its zero queued, unless it is dormant: auto-reloading, its request
    // still pending. One that is not counting has none.
    for (unsigned n = 0; n < kCount; ++n) {
        const Unit& u = units_[n];
        const StateReader::EventRecord zero = io.read(zero_[n]);
        const bool queued = u.counting && !u.dormant;
        const bool dormantAsSaid =
            !u.dormant || ((field(n) & autoReloadBit(n)) && pending_ && pending_(irqBit(n)));
        if (zero.pending != queued || !dormantAsSaid ||
            (u.counting && (u.tick != tickPeriod(n) || (queued && zero.due != zeroTime(u)))))
            return in.fail();
    }
    io.requeue(sched_);
    return true;
}

}  // namespace sim
