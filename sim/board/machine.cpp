// The machine's table of parts and what goes through it: wiring, power-on,
// chip reset, and the state a loader leaves.
#include "board/machine.h"

#include "core/arm7tdmi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim {

using namespace board;

Machine::Machine(const BoardOptions& o, CpuClient& client)
    : opt(o), intc(relay_), wdt(sched, intc, clk), cache(sys), timing(sys, cache, 2), segs(relay_), timers(sched, intc, clk, relay_),
      rtc(sched, intc, clk), uart(sched, intc, clk, relay_), ports(intc, relay_),
      keypad(sched, ports, o.bounce, o.seed), buttons(sched, ports, o.bounce, o.seed ^ 0x5DEECE66DULL),
      lcd(sched, clk, relay_, bus), cpu(bus, client), stack(cpu, bus) {
    // In the chip's reset order, which is also the order of a snapshot's
    // sections: a part restored may look at those before it (a timer's
    // request pending in the interrupt controller).
    parts_ = {
        partOf("clkpower", "clk ", clk, &clk, ClkPower::kBase, 0x10000),
        partOf("intc", "intc", intc, &intc, Intc::kBase, 0x80000),
        partOf("watchdog", "wdt ", wdt, &wdt, Watchdog::kBase, 0x10000),
        partOf("sysregs", "sys ", sys, &sys),
        cachePart(),
        timingPart(),
        partOf("segs", "segs", segs, &segs, Segs::kBase, kDevicePage),
        partOf("timers", "tmrs", timers, &timers, Timers::kBase, 0x10000),
        partOf("rtc", "rtc ", rtc, &rtc, Rtc::kBase, 0x10000),
        partOf("uart0", "urt0", uart, &uart, Uart::kBase, 0x4000),
        partOf("ports", "port", ports, &ports, Ports::kBase, 0x10000),
        partOf("keypad", "keys", keypad, &keypad, Keypad::kBase, kDevicePage),
        partOf("push-buttons", "btns", buttons),
        partOf("lcd", "lcd ", lcd, &lcd, Lcd::kBase, 0x80000),
        partOf("stack marks", "stak", stack),
        cyclesPart(),
    };
    // A refresh would cost an SDRAM access at most Trc + a row's opening
    // once a refresh period (under 1 % of the time at the start-up code's
    // settings) at a point no skip of a polling loop can know: left out,
    // so that a skipped loop lasts exactly what it would have run.
    timing.countRefresh(false);
    cpu.setTiming(&timing);
    for (const Part& p : parts_) {
        if (!p.device) continue;
        if (p.span) bus.attach(*p.device, p.base, p.span);
        else bus.setSfrFallback(*p.device);
        p.device->onUnhonoured([this](std::uint32_t addr, const std::string& what) {
            unmodelled.note(UnmodelledLog::Kind::Setting, addr, bus.accessPc(), what);
        });
    }
    bus.setAbortUnanswered(o.abortUnanswered);
    bus.setPcOf([this](std::uint32_t addr, bool store) {
        return outsideCore ? cpu.reg(PC) : cpu.accessPc(addr, store);
    });
    bus.logUnmodelled(&unmodelled);
    unmodelled.echoTo(opt.unmodelledLog);
    clk.onBeyondLimits([this](std::uint32_t pllcon) {
        char what[96];
        std::snprintf(what, sizeof what, "PLLCON 0x%05x asks for %llu Hz; MCLK runs at %llu Hz", pllcon,
                      static_cast<unsigned long long>(ClkPower::pllHz(pllcon)),
                      static_cast<unsigned long long>(ClkPower::mclkHz(pllcon, 0)));
        unmodelled.note(UnmodelledLog::Kind::Setting, ClkPower::kBase + ClkPower::kPLLCON, bus.accessPc(),
                        what);
    });

    intc.onCleared([this](std::uint32_t bits) {
        ports.interruptCleared(bits);
        timers.requestsCleared(bits);
    });
    timers.requestPendingBy([this](unsigned bit) { return (intc.pending() >> bit & 1) != 0; });
    wdt.onReset([this] { resetRequested = true; });
    mclkChange = clk.onChange([this] { cyclePs = clk.mclkPeriod(); });
    cyclePs = clk.mclkPeriod();
}

// The cache's SRAM, tags and LRU. Version 1 is that of a format-1 file,
// from before the board had them: they are as power-on leaves them.
Part Machine::cachePart() {
    Part p = partOf("cache", "cach", cache, &cache, CacheMemory::kBase, CacheMemory::kWindow);
    p.version = p.oldest = 2;
    p.restore = [this](StateReader& in, std::uint32_t version) {
        if (version >= 2) return cache.restoreState(in);
        cache.clear();
        return true;
    };
    return p;
}

// The write buffer's and the rows' state; version 1, from before the board
// timed memory, has none: the buffer empty.
Part Machine::timingPart() {
    Part p = partOf("memory timing", "mtim", timing);
    p.version = 2;
    p.restore = [this](StateReader& in, std::uint32_t version) {
        if (version >= 2) return timing.restoreState(in);
        timing.reset();
        return true;
    };
    return p;
}

// The core's cycle count. Not reset by the chip's reset: time goes on.
// Version 1 has none: the count goes on from where it is.
Part Machine::cyclesPart() {
    Part p;
    p.name = "core cycles";
    p.tag = "cycl";
    p.version = 2;
    p.reset = [] {};
    p.save = [this](StateWriter& out) { cpu.core().saveTiming(out); };
    p.restore = [this](StateReader& in, std::uint32_t version) {
        return version < 2 || cpu.core().restoreTiming(in);
    };
    return p;
}

const Part* Machine::part(const std::string& tag) const {
    for (const Part& p : parts_)
        if (tag == p.tag) return &p;
    return nullptr;
}

std::vector<const Device*> Machine::devices() const {
    std::vector<const Device*> d;
    for (const Part& p : parts_)
        if (p.device) d.push_back(p.device);
    return d;
}

void Machine::powerOnMemory(std::uint8_t* rom, std::uint8_t* ram) const {
    // Real SDRAM powers up holding garbage; a fixed garbage keeps runs
    // repeatable. 64 KB of it, made once and repeated: every board of a run
    // powers on, most of them more than once.
    static const std::vector<std::uint8_t> garbage = [] {
        std::vector<std::uint8_t> g(64 * 1024);
        std::uint32_t x = 0x2545F491;
        for (std::size_t i = 0; i < g.size(); i += 4) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            std::memcpy(&g[i], &x, 4);
        }
        return g;
    }();
    static_assert(kRamSize % (64 * 1024) == 0);
    for (std::size_t i = 0; i < kRamSize; i += garbage.size())
        std::memcpy(ram + i, garbage.data(), garbage.size());
    std::fill(rom, rom + kRomSize, 0xFF);  // erased flash
    // Where a segment lies wholly in ROM or SDRAM (an empty one places nothing).
    const auto place = [&](const Segment& s) {
        const std::size_t n = s.bytes.size();
        if (n == 0) return;
        if (s.addr - kRomBase < kRomSize && n <= kRomSize - (s.addr - kRomBase))
            std::memcpy(rom + (s.addr - kRomBase), s.bytes.data(), n);
        else if (s.addr - kRamBase < kRamSize && n <= kRamSize - (s.addr - kRamBase))
            std::memcpy(ram + (s.addr - kRamBase), s.bytes.data(), n);
    };
    if (haveImage && image.inRom()) {
        for (const Segment& s : image.segments()) place(s);
    } else if (haveImage) {
        // Linked for SDRAM: the flash holds it from 0, for the reset code
        // to copy (and, booted by a loader, for the vectors).
        std::vector<std::uint8_t> bin = image.binary();
        std::size_t romBytes = std::min<std::size_t>(bin.size(), kIdleAddr - kRomBase);
        std::copy(bin.begin(), bin.begin() + static_cast<std::ptrdiff_t>(romBytes), rom);
        if (opt.boot == BootMode::Loader)
            for (const Segment& s : image.segments()) place(s);
    }
    std::memcpy(rom + (kIdleAddr - kRomBase), &kBranchToSelf, 4);
    std::memcpy(rom + (kCallReturn - kRomBase), &kBranchToSelf, 4);
}

void Machine::powerOn() {
    sched.clear();
    powerOnMemory(bus.rom().data(), bus.ram().data());
    cache.clear();
    cpu.invalidateAll();
    chipReset();
    cpu.resetCore(true);
    cpu.setCycles(0);
    stack.clear();
    if (opt.boot == BootMode::Loader && haveImage) loaderSetup();
}

void Machine::chipReset() {
    for (const Part& p : parts_) p.reset();
    cpu.resetCore(false);
    resetRequested = false;
}

// The state the reset code leaves, for an image started at main.
void Machine::loaderSetup() {
    wdt.write(Watchdog::kBase + Watchdog::kWTCON, 0, 4);
    clk.write(ClkPower::kBase + ClkPower::kLOCKTIME, 0xFFF, 4);
    clk.write(ClkPower::kBase + ClkPower::kPLLCON, 0x38021, 4);  // 64 MHz
    clk.write(ClkPower::kBase + ClkPower::kCLKSLOW, 0x8, 4);
    clk.write(ClkPower::kBase + ClkPower::kCLKCON, 0x7FF8, 4);
    for (unsigned i = 0; i < kMemconRegs; ++i) sys.write(kBwscon + 4 * i, kMemconf[i], 4);
    for (const StackTop& s : kStackTops) cpu.setBankedSp(s.mode, s.top);
    cpu.setReg(CPSR, kModeSvc | kCpsrI | kCpsrF | ((image.entry() & 1) ? kCpsrT : 0));
    cpu.setReg(LR, kIdleAddr);
    cpu.setReg(PC, image.entry());
}

}  // namespace sim
