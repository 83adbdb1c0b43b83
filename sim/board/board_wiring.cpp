// Wiring and power-on: the devices on the bus and their lines, power-on
// and chip reset, and the state a loader leaves.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "board/board_impl.h"

namespace sim {

using namespace board;

Board::Impl::Impl(const BoardOptions& o)
    : opt(o),
      keypad(sched, ports, o.bounce, o.seed),
      buttons(sched, ports, o.bounce, o.seed ^ 0x5DEECE66DULL) {
    bus.attach(uart, Uart::kBase, 0x4000);
    bus.attach(ports, Ports::kBase, 0x10000);
    bus.attach(wdt, Watchdog::kBase, 0x10000);
    bus.attach(timers, Timers::kBase, 0x10000);
    bus.attach(rtc, Rtc::kBase, 0x10000);
    bus.attach(clk, ClkPower::kBase, 0x10000);
    bus.attach(intc, Intc::kBase, 0x80000);
    bus.attach(lcd, Lcd::kBase, 0x80000);
    bus.attach(segs, Segs::kBase, kDevicePage);
    bus.attach(keypad, Keypad::kBase, kDevicePage);
    bus.setSfrFallback(sys);
    bus.setPcOf([this](std::uint32_t addr, bool store) {
        return outsideCore ? cpu.reg(PC) : cpu.accessPc(addr, store);
    });
    bus.logUnmodelled(&unmodelled);
    unmodelled.echoTo(opt.unmodelledLog);
    unmodelled.onNote([this] {
        if (!opt.stopOnUnmodelled) return;
        unmodelledStop = true;
        haltRequested = true;
    });
    for (Device* d : std::initializer_list<Device*>{&uart, &ports, &wdt, &timers, &rtc, &clk, &intc, &lcd, &sys})
        d->onUnhonoured([this](std::uint32_t addr, const std::string& what) {
            unmodelled.note(UnmodelledLog::Kind::Setting, addr, bus.accessPc(), what);
        });
    clk.onBeyondLimits([this](std::uint32_t pllcon) {
        char what[96];
        std::snprintf(what, sizeof what, "PLLCON 0x%05x asks for %llu Hz; MCLK runs at %llu Hz", pllcon,
                      static_cast<unsigned long long>(ClkPower::pllHz(pllcon)),
                      static_cast<unsigned long long>(ClkPower::mclkHz(pllcon, 0)));
        unmodelled.note(UnmodelledLog::Kind::Setting, ClkPower::kBase + ClkPower::kPLLCON, bus.accessPc(), what);
    });

    intc.onCleared([this](std::uint32_t bits) {
        ports.interruptCleared(bits);
        timers.requestsCleared(bits);
    });
    timers.requestPendingBy([this](unsigned bit) { return (intc.pending() >> bit & 1) != 0; });
    wdt.onReset([this] { resetRequested = true; });
    mclkChange = clk.onChange([this] { cyclePs = kCyclesPerInstruction * clk.mclkPeriod(); });
    cyclePs = kCyclesPerInstruction * clk.mclkPeriod();
    powerOn();
}

void Board::Impl::powerOn() {
    sched.clear();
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
        std::memcpy(&bus.ram()[i], garbage.data(), garbage.size());
    std::fill(bus.rom().begin(), bus.rom().end(), 0xFF);  // erased flash
    if (haveImage && image.inRom()) {
        for (const Segment& s : image.segments()) bus.writeMemory(s.addr, s.bytes.data(), s.bytes.size());
    } else if (haveImage) {
        // Linked for SDRAM: the flash holds it from 0, for the reset code
        // to copy (and, booted by a loader, for the vectors).
        std::vector<std::uint8_t> bin = image.binary();
        std::size_t romBytes = std::min<std::size_t>(bin.size(), kIdleAddr - kRomBase);
        std::copy(bin.begin(), bin.begin() + static_cast<std::ptrdiff_t>(romBytes),
                  bus.rom().begin());
        if (opt.boot == BootMode::Loader)
            for (const Segment& s : image.segments()) bus.writeMemory(s.addr, s.bytes.data(), s.bytes.size());
    }
    std::memcpy(&bus.rom()[kIdleAddr - kRomBase], &kBranchToSelf, 4);
    std::memcpy(&bus.rom()[kCallReturn - kRomBase], &kBranchToSelf, 4);
    cpu.invalidateAll();
    chipReset();
    cpu.resetCore(true);
    uartOut.clear();
    uartDropped = 0;
    stack.clear();
    executed = 0;
    skipped = 0;
    asleep = 0;
    if (opt.boot == BootMode::Loader && haveImage) loaderSetup();
}

// What the chip's reset does: every device and the core back to their
// reset state. Memory and time are untouched (a watchdog reset).
void Board::Impl::chipReset() {
    clk.reset();
    intc.reset();
    wdt.reset();
    sys.reset();
    segs.reset();
    timers.reset();
    rtc.reset();
    uart.reset();
    ports.reset();
    keypad.reset();
    buttons.reset();
    lcd.reset();
    cpu.resetCore(false);
    resetRequested = false;
    resumeFrom = kNoAddr;
    stack.reset();
    ff.forget();
}

// The state the reset code leaves, for an image started at main.
void Board::Impl::loaderSetup() {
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
