// Stand-ins for the rest of the board, for testing one device model alone
// on a Scheduler.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "devices/device.h"

namespace sim::test {

// Runs the events due up to t in order, time following each one.
inline void runUntil(Scheduler& s, Time t) {
    // The due time is read again on each round, so an event that a handler schedules at or before
    // t still runs in this call.
    while (s.nextDue() <= t) {
        s.advanceTo(s.nextDue());
        s.dispatch();
    }
    // Leaves the clock at t even when nothing was due, so that consecutive runs add up.
    s.advanceTo(t);
}

// Logs interrupt requests with their simulated time and raises nothing; it refers to the
// Scheduler, which must outlive it.
struct FakeIrq : IrqSink {
    struct Request {
        unsigned bit;
        Time at;
    };
    explicit FakeIrq(Scheduler& s) : sched(s) {}
    void request(unsigned bit) override {
        requests.push_back({bit, sched.now()});
        // Runs after the entry is stored, so the callback finds its own request in the log.
        if (onRequest) onRequest(bit);
    }
    std::vector<Time> times(unsigned bit) const {
        std::vector<Time> t;
        for (const Request& r : requests)
            if (r.bit == bit) t.push_back(r.at);
        return t;
    }
    std::size_t count(unsigned bit) const { return times(bit).size(); }
    // The set of bits requested so far: requests for 3, 3 and 5 give 0x28. The shift needs bits
    // below 32.
    std::uint32_t bits() const {
        std::uint32_t b = 0;
        for (const Request& r : requests) b |= 1u << r.bit;
        return b;
    }
    Scheduler& sched;
    std::vector<Request> requests;
    std::function<void(unsigned)> onRequest;
};

struct FakeClock : ClockSource {
    Time mclkPeriod() const override { return period; }
    bool clockOn(unsigned bit) const override { return (clkcon >> bit) & 1; }
    Subscription onChange(std::function<void()> l) override { return listeners.subscribe(std::move(l)); }
    // The value is stored before the listeners run, so a model that asks clockOn() in its callback
    // gets the new state.
    void setClkcon(std::uint32_t v) {
        clkcon = v;
        changed();
    }
    void setMclk(Time p) {
        period = p;
        changed();
    }
    // Changes one bit and leaves the others: gate(3, false) turns 0x7FF8 into 0x7FF0.
    void gate(unsigned bit, bool on) { setClkcon(on ? clkcon | 1u << bit : clkcon & ~(1u << bit)); }
    void changed() { listeners.notify(); }
    // In picoseconds: 1 / 64 MHz is 15.625 ns.
    Time period = 15625;            // 64 MHz
    std::uint32_t clkcon = 0x7FF8;  // every peripheral on, as after start-up
    Listeners listeners;
};

struct FakeProbe : Probe {
    struct Signal {
        std::string name;
        std::uint32_t value;
        Time at;
    };
    struct Byte {
        std::uint8_t value;
        Time at;
    };
    explicit FakeProbe(Scheduler& s) : sched(s) {}
    void signal(const std::string& name, std::uint32_t value, unsigned) override {
        signals.push_back({name, value, sched.now()});
    }
    void uartTx(std::uint8_t b) override { bytes.push_back({b, sched.now()}); }
    std::vector<Signal> named(const std::string& name) const {
        std::vector<Signal> out;
        for (const Signal& s : signals)
            if (s.name == name) out.push_back(s);
        return out;
    }
    std::string text() const {
        std::string t;
        for (const Byte& b : bytes) t += static_cast<char>(b.value);
        return t;
    }
    Scheduler& sched;
    std::vector<Signal> signals;
    std::vector<Byte> bytes;
};

// One block of RAM; everything else reads as unmapped.
struct FakeMemory : MemoryPort {
    FakeMemory(std::uint32_t base, std::size_t size) : base(base), bytes(size, 0) {}
    bool readMemory(std::uint32_t addr, void* dst, std::size_t n) const override {
        // The test against base comes first, as the subtraction would wrap otherwise. A read
        // copies all or nothing: of 16 bytes, 4 at offset 12 succeed and 4 at offset 13 fail.
        if (addr < base || addr - base + n > bytes.size()) return false;
        std::memcpy(dst, bytes.data() + (addr - base), n);
        return true;
    }
    std::uint32_t base;
    std::vector<std::uint8_t> bytes;
};

// Word access to one device's registers by offset, as the firmware makes it.
struct Regs {
    Device& device;
    std::uint32_t base;
    std::uint32_t rd(std::uint32_t off) const { return device.read(base + off, 4); }
    void wr(std::uint32_t off, std::uint32_t v) const { device.write(base + off, v, 4); }
};

// The usual surroundings of a model under test.
struct DevBench {
    // Must stay the first member: irq and probe take a reference to it as they are built.
    Scheduler sched;
    FakeIrq irq{sched};
    FakeClock clock;
    FakeProbe probe{sched};
    void runFor(Time d) { runUntil(sched, sched.now() + d); }
};

}  // namespace sim::test
