// The board's hardware: the core, the bus with its memory and every device
// model wired to it, held in one table of parts that wiring, power-on, chip
// reset, snapshots and the register-access log all go through.
//
// A new device is its own files plus one row in Machine's constructor: its
// name, its snapshot section's tag and versions, its registers' window on
// the bus, and how it resets, saves and restores.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/elfimage.h"
#include "board/stacksampler.h"
#include "core/cpu.h"
#include "devices/bus.h"
#include "devices/cachemem.h"
#include "devices/clkpower.h"
#include "devices/intc.h"
#include "devices/keypad.h"
#include "devices/lcd.h"
#include "devices/memtiming.h"
#include "devices/ports.h"
#include "devices/pushbuttons.h"
#include "devices/rtc.h"
#include "devices/segs.h"
#include "devices/state.h"
#include "devices/sysregs.h"
#include "devices/timers.h"
#include "devices/uart.h"
#include "devices/unmodelled.h"
#include "devices/watchdog.h"

namespace sim {

// One row of the machine: a part of the board with a state of its own.
struct Part {
    const char* name;  // as messages name it (a device's name())
    const char* tag;   // its snapshot section: four characters
    // The version of the state it saves, and the oldest saved version its
    // restore still reads (a newer or older section is refused, by name).
    std::uint32_t version = 1, oldest = 1;
    // Its registers on the bus, for the access log and the unmodelled
    // notes; null for a part the core cannot address. A span of 0 makes it
    // what answers the SFR window where no other device does.
    Device* device = nullptr;
    std::uint32_t base = 0, span = 0;
    std::function<void()> reset;
    std::function<void(StateWriter&)> save;
    // False, the reader failed, for a state out of range or inconsistent.
    // A file of the first snapshot format, with every part in one section,
    // is read as version 1 of each: a part added since reads nothing there.
    std::function<bool(StateReader&, std::uint32_t version)> restore;
};

// A row for a part whose state is version 1 of its saveState().
template <typename T>
Part partOf(const char* name, const char* tag, T& part, Device* device = nullptr, std::uint32_t base = 0,
            std::uint32_t span = 0) {
    Part p;
    p.name = name;
    p.tag = tag;
    p.device = device;
    p.base = base;
    p.span = span;
    p.reset = [&part] { part.reset(); };
    p.save = [&part](StateWriter& out) { part.saveState(out); };
    p.restore = [&part](StateReader& in, std::uint32_t) { return part.restoreState(in); };
    return p;
}

class Machine {
public:
    // `client` hears of the core's blocks and accesses; it outlives the
    // machine. The devices' signals go to setProbe()'s.
    Machine(const BoardOptions& options, CpuClient& client);
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Memory as power-on leaves it (SDRAM's fixed garbage, erased flash,
    // the image placed as the boot mode says), then a chip reset and the
    // core at its entry; as a loader leaves it for a loader boot.
    void powerOn();
    // What the chip's reset does: every part and the core back to their
    // reset state. Memory and time are untouched (a watchdog reset).
    void chipReset();
    // What powerOn() puts in ROM and SDRAM, into these (kRomSize and
    // kRamSize bytes): what a snapshot need not keep.
    void powerOnMemory(std::uint8_t* rom, std::uint8_t* ram) const;

    const std::vector<Part>& parts() const { return parts_; }
    // The part of that tag, or null.
    const Part* part(const std::string& tag) const;
    // The devices on the bus, in the table's order.
    std::vector<const Device*> devices() const;

    // Where the devices' signals go from now on (none at first: a device
    // signals as it is made, before whoever listens is).
    void setProbe(Probe* probe) { relay_.to = probe; }

private:
    struct Relay final : Probe {
        void signal(const std::string& name, std::uint32_t value, unsigned width) override {
            if (to) to->signal(name, value, width);
        }
        void uartTx(std::uint8_t byte) override {
            if (to) to->uartTx(byte);
        }
        Probe* to = nullptr;
    };
    Relay relay_;

public:
    BoardOptions opt;
    Scheduler sched;
    Bus bus;
    Intc intc;
    ClkPower clk;
    Watchdog wdt;
    SysRegs sys;
    CacheMemory cache;
    MemTiming timing;  // bank 0 16 bits wide, as the S3CEV40's boot pins have it
    Segs segs;
    Timers timers;
    Rtc rtc;
    Uart uart;
    Ports ports;
    Keypad keypad;
    PushButtons buttons;
    Lcd lcd;
    Cpu cpu;
    StackSampler stack;
    Subscription mclkChange;

    ElfImage image;
    bool haveImage = false;
    UnmodelledLog unmodelled;
    bool outsideCore = false;     // a register access made for a script or a debugger
    bool resetRequested = false;  // by the watchdog, for the run loop to make
    Time cyclePs = 0;             // one MCLK cycle

private:
    void loaderSetup();
    Part cachePart();
    Part timingPart();
    Part cyclesPart();

    std::vector<Part> parts_;
};

namespace board {

// The last two words of ROM hold `b .`: where main returns to in loader
// boots, and where a function run by call() returns to.
constexpr std::uint32_t kIdleAddr = kRomBase + kRomSize - 8;
constexpr std::uint32_t kCallReturn = kRomBase + kRomSize - 4;
constexpr std::uint32_t kBranchToSelf = 0xEAFFFFFE;

struct StackTop {
    std::uint32_t mode, top;
};
constexpr StackTop kStackTops[] = {
    {kModeUnd, 0x0C7FF200}, {kModeAbt, 0x0C7FF300}, {kModeIrq, 0x0C7FF400},
    {kModeFiq, 0x0C7FF500}, {kModeSvc, 0x0C7FF100},
};

// What the reset code writes to BWSCON..MRSRB7.
constexpr std::uint32_t kMemconf[kMemconRegs] = {
    0x01000000, 0x00000400, 0x00007FFC, 0x00000000, 0x00007FFC, 0x00000000, 0x00000000,
    0x00018000, 0x00000000, 0x0086041B, 0x00000016, 0x00000020, 0x00000000,
};

}  // namespace board

}  // namespace sim
