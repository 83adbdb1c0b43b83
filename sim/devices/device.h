// The contract between the board and its device models.
//
// One clock: simulated time in picoseconds. Every MCLK the firmware can
// program (8 MHz, 64 MHz, the 500 kHz slow clock) is a whole number of
// picoseconds, and 2^64 ps is more than 200 days of simulated time.
//
// A device model is a register file with read and write handlers plus the
// events it schedules. It talks to the rest of the board only through the
// small interfaces below: it raises interrupt requests on an IrqSink, asks
// a ClockSource for its clock, reads RAM through a MemoryPort and reports
// visible signals to a Probe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

using Time = std::uint64_t;  // picoseconds
constexpr Time kNs = 1000ULL;
constexpr Time kUs = 1000ULL * kNs;
constexpr Time kMs = 1000ULL * kUs;
constexpr Time kSec = 1000ULL * kMs;
constexpr Time kNever = ~Time{0};

class Scheduler;
class StateWriter;  // state.h
class StateReader;
class StateIo;

// A scheduled callback, one record per thing a device waits for. An event
// belongs to its device and leaves the queue when it is destroyed, so a
// device going away takes its pending events with it; scheduling an event
// that is already pending moves it.
struct Event {
    Event() = default;
    Event(std::string name_, std::function<void(Time due)> fire_)
        : name(std::move(name_)), fire(std::move(fire_)) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    inline ~Event();

    std::string name;
    // Called with the time the event was due, which may be a little earlier
    // than Scheduler::now() (the CPU runs a basic block past it). Periodic
    // devices schedule their next event from `due`, never from now(), so they
    // do not drift.
    std::function<void(Time due)> fire;
    Time due = 0;
    bool pending = false;
    std::uint64_t seq = 0;       // ties between equal due times fire in scheduling order
    Scheduler* queue = nullptr;  // where it is pending
};

class Scheduler {
public:
    Scheduler() = default;
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;
    // Events that outlive the scheduler are left unqueued.
    ~Scheduler() {
        for (Event* e : queue_) {
            e->pending = false;
            e->queue = nullptr;
        }
    }

    Time now() const { return now_; }
    // Time only moves forward.
    void advanceTo(Time t) {
        if (t > now_) now_ = t;
    }

    void schedule(Event& e, Time due) {
        cancel(e);
        e.due = due;
        e.pending = true;
        e.seq = nextSeq_++;
        e.queue = this;
        queue_.push_back(&e);
    }
    void scheduleIn(Event& e, Time delta) { schedule(e, now_ + delta); }
    void cancel(Event& e) {
        if (!e.pending) return;
        if (e.queue != this) {
            if (e.queue) e.queue->cancel(e);
            return;
        }
        e.pending = false;
        e.queue = nullptr;
        for (auto it = queue_.begin(); it != queue_.end(); ++it)
            if (*it == &e) {
                queue_.erase(it);
                break;
            }
    }
    Time nextDue() const {
        Time best = kNever;
        for (const Event* e : queue_)
            if (e->due < best) best = e->due;
        return best;
    }
    // Fires, earliest first, every event due at or before now(), including
    // those that firing schedules for a time already reached.
    void dispatch() {
        for (;;) {
            Event* first = nullptr;
            for (Event* e : queue_)
                if (e->due <= now_ &&
                    (!first || e->due < first->due || (e->due == first->due && e->seq < first->seq)))
                    first = e;
            if (!first) return;
            cancel(*first);
            if (first->fire) first->fire(first->due);
        }
    }
    void clear() {
        for (Event* e : queue_) {
            e->pending = false;
            e->queue = nullptr;
        }
        queue_.clear();
        now_ = 0;
    }

    // Snapshots. The queue as it stands; the clock put back, earlier or
    // later; an event put back as it was saved (its owner does this: only
    // the owner knows which of its events a record stands for).
    const std::vector<Event*>& queued() const { return queue_; }
    std::uint64_t nextSeq() const { return nextSeq_; }
    void restoreClock(Time now, std::uint64_t nextSeq) {
        now_ = now;
        nextSeq_ = nextSeq;
    }
    void requeue(Event& e, bool pending, Time due, std::uint64_t seq) {
        cancel(e);
        e.due = due;
        e.seq = seq;
        if (!pending) return;
        e.pending = true;
        e.queue = this;
        queue_.push_back(&e);
    }

private:
    Time now_ = 0;
    std::uint64_t nextSeq_ = 0;
    std::vector<Event*> queue_;  // a handful of devices: a linear scan beats a heap
};

inline Event::~Event() {
    if (pending && queue) queue->cancel(*this);
}

// A listener's hold on what it listens to: the listener is dropped when
// the subscription ends, so a device's subscriptions end with it.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> end) : end_(std::move(end)) {}
    Subscription(Subscription&& o) noexcept : end_(std::move(o.end_)) { o.end_ = nullptr; }
    Subscription& operator=(Subscription&& o) noexcept {
        if (this != &o) {
            reset();
            end_ = std::move(o.end_);
            o.end_ = nullptr;
        }
        return *this;
    }
    ~Subscription() { reset(); }
    void reset() {
        if (end_) end_();
        end_ = nullptr;
    }

private:
    std::function<void()> end_;
};

// Listeners to a change, each held by the Subscription subscribe() returns.
class Listeners {
public:
    Listeners() = default;
    Listeners(const Listeners&) = delete;
    Listeners& operator=(const Listeners&) = delete;
    [[nodiscard]] Subscription subscribe(std::function<void()> listener) {
        std::uint64_t id = nextId_++;
        list_.push_back({id, std::move(listener)});
        return Subscription([this, id] {
            for (auto it = list_.begin(); it != list_.end(); ++it)
                if (it->id == id) {
                    list_.erase(it);
                    break;
                }
        });
    }
    void notify() const {
        for (const Entry& e : list_) e.fn();
    }

private:
    struct Entry {
        std::uint64_t id;
        std::function<void()> fn;
    };
    std::uint64_t nextId_ = 0;
    std::vector<Entry> list_;
};

// Interrupt request lines into the interrupt controller, by source bit
// (the bit numbers of INTPND: 0 ADC ... 25 EINT0).
class IrqSink {
public:
    virtual ~IrqSink() = default;
    // A request edge: sets the source's pending bit.
    virtual void request(unsigned bit) = 0;
};

// The chip's clock and power block as the other devices see it.
class ClockSource {
public:
    virtual ~ClockSource() = default;
    // Length of one MCLK cycle now.
    virtual Time mclkPeriod() const = 0;
    // A CLKCON clock-enable bit (3 timers ... 14 IIS). A gated device
    // neither counts nor transfers.
    virtual bool clockOn(unsigned clkconBit) const = 0;
    // Called after MCLK or a gate changes, so that counting devices can
    // re-time their pending events; until the subscription ends.
    [[nodiscard]] virtual Subscription onChange(std::function<void()> listener) = 0;
};

// Reads of SDRAM/ROM by bus masters other than the CPU (the LCD DMA).
class MemoryPort {
public:
    virtual ~MemoryPort() = default;
    // False when any byte of the range is not backed by memory.
    virtual bool readMemory(std::uint32_t addr, void* dst, std::size_t n) const = 0;
};

// What the board shows to the outside world. The board turns these into the
// trace, the VCD and the front ends.
class Probe {
public:
    virtual ~Probe() = default;
    // A named one- or multi-bit board signal changed (the names are
    // declared in signals.h): "led.left" (1 = lit),
    // "led.right", "segs" (8 bits, the byte latched), "pg1" (keypad line),
    // "pb.left" / "pb.right" (pin level, 0 = pressed), "int.<SOURCE>"
    // (pending request of an interrupt source, a level), "timer4.tick"
    // (a pulse: 1 then 0 at each reload or stop of timer 4).
    // The CPU side reports, as pulses of value 1: "irq.<SOURCE>" each time
    // the core takes an IRQ of that source, "exception.undef",
    // "exception.swi", "exception.pabort", "exception.dabort",
    // "exception.fiq" each time it takes that exception.
    // <SOURCE> is the interrupt bit's name without BIT_: TIMER4, TICK, EINT1...
    virtual void signal(const std::string& name, std::uint32_t value, unsigned width) = 0;
    // A byte has left UART0's transmitter (at the end of its stop bit).
    virtual void uartTx(std::uint8_t byte) = 0;
};

// A register as the chip's manual names it, with the accesses the chip
// gives it. Each model lists its own next to its offsets.
struct Reg {
    std::uint32_t offset;  // from the model's base
    const char* name;
    unsigned char access;  // kRegR | kRegW
    bool narrow;           // byte and halfword accesses are the chip's
};
constexpr unsigned char kRegR = 1, kRegW = 2, kRegRW = 3;

struct RegTable {
    std::uint32_t base = 0;
    const Reg* regs = nullptr;
    std::size_t count = 0;
    const Reg* find(std::uint32_t addr) const {
        for (std::size_t i = 0; i < count; ++i)
            if (base + regs[i].offset == addr) return &regs[i];
        return nullptr;
    }
};
template <std::size_t N>
constexpr RegTable regTable(std::uint32_t base, const Reg (&regs)[N]) {
    return {base, regs, N};
}

// What the chip has at a register word of a device's range.
struct RegInfo {
    bool exists = true;  // a register answers there
    bool readable = true;
    bool writable = true;
    bool wordOnly = false;        // a byte or halfword store is not the chip's
    const char* name = nullptr;   // the register's, when known
    const char* block = nullptr;  // the chip's block there, when the board does not model it
};

// A memory-mapped device. Addresses are absolute bus addresses. The chip's
// registers (the SFR window) are words: the bus hands their models whole
// aligned words, a byte or halfword access merged into the word there, so
// those models ignore `size`. The board's devices on the external banks see
// the width of the access (1, 2 or 4 bytes).
class Device {
public:
    virtual ~Device() = default;
    virtual const char* name() const = 0;
    virtual std::uint32_t read(std::uint32_t addr, unsigned size) = 0;
    virtual void write(std::uint32_t addr, std::uint32_t value, unsigned size) = 0;
    // What a byte or halfword write to the word at addr keeps of it: the
    // word as read. A register whose read pops or clears takes no writes;
    // its model answers 0 here so that the merge has no side effect.
    virtual std::uint32_t writeBase(std::uint32_t addr) { return read(addr, 4); }
    // Back to the chip's reset state (registers, pending events).
    virtual void reset() = 0;
    // True when a read of addr can return a different value with no event
    // in between (a running counter such as TCNTO3, the RTC's BCD counters).
    // A polling loop that reads such a register is never fast-forwarded.
    virtual bool readVaries(std::uint32_t addr) const {
        (void)addr;
        return false;
    }
    // The model's registers; none listed for a device that answers
    // everywhere in its range, read and write, at any width.
    virtual RegTable registers() const { return {}; }
    // The blocks of the chip in the device's range that the board does not
    // model, by name.
    virtual std::vector<const char*> blocks() const { return {}; }
    // What the chip has at the word addr, from registers() by default.
    virtual RegInfo regInfo(std::uint32_t addr) const {
        const RegTable table = registers();
        RegInfo info;
        if (!table.count) return info;
        const Reg* r = table.find(addr);
        if (!r) {
            info.exists = false;
            return info;
        }
        info.readable = (r->access & kRegR) != 0;
        info.writable = (r->access & kRegW) != 0;
        info.wordOnly = !r->narrow;
        info.name = r->name;
        return info;
    }

    // Told of a setting the guest made that the model does not honour as
    // the chip would (an IrDA mode, a DMA request, an external clock), with
    // the register's address; the log of what is not modelled listens.
    using Unhonoured = std::function<void(std::uint32_t addr, const std::string& what)>;
    void onUnhonoured(Unhonoured listener) { unhonoured_ = std::move(listener); }

protected:
    void unhonoured(std::uint32_t addr, const std::string& what) const {
        if (unhonoured_) unhonoured_(addr, what);
    }

private:
    Unhonoured unhonoured_;
};

}  // namespace sim
