// The whole board saved to a snapshot and restored from one: the core's
// registers, ROM and SDRAM, every device model, the pending events, the
// host input still to arrive and the UART output so far.
//
// A load is all or nothing: the file is checked whole, then restored on a
// trial board, and only then on this one.
// Breakpoints, probes and the options stay the user's: a snapshot does not
// carry them. After a save, the board goes on exactly as one loaded from it
// would: what it had learnt of polling loops is dropped in both.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <tuple>

#include "board/board_impl.h"
#include "board/snapshot.h"
#include "devices/state.h"

namespace sim {

using namespace board;

namespace {

// The UART output a snapshot keeps: the latest, up to this much.
constexpr std::size_t kMaxUartOutput = 16u << 20;
// Events a board can have pending: a handful per device.
constexpr std::uint32_t kMaxEvents = 256;
constexpr std::size_t kMaxEventName = 64;

const std::vector<std::string> kSections = {"opts", "time", "core", "devs", "uart", "rom ", "ram "};

struct QueuedEvent {
    std::string name;
    Time due;
    std::uint64_t seq;
    bool operator==(const QueuedEvent& o) const {
        return std::tie(name, due, seq) == std::tie(o.name, o.due, o.seq);
    }
};

std::vector<QueuedEvent> queuedEvents(const Scheduler& sched) {
    std::vector<QueuedEvent> q;
    for (const Event* e : sched.queued()) q.push_back({e->name, e->due, e->seq});
    std::sort(q.begin(), q.end(), [](const QueuedEvent& a, const QueuedEvent& b) { return a.seq < b.seq; });
    return q;
}

std::uint64_t identity(const Board::Impl& m) {
    return m.haveImage ? imageIdentity(m.image.binary(), m.image.entry()) : 0;
}

void saveDevices(Board::Impl& m, StateWriter& out) {
    m.clk.saveState(out);
    m.intc.saveState(out);
    m.wdt.saveState(out);
    m.sys.saveState(out);
    m.segs.saveState(out);
    m.timers.saveState(out);
    m.rtc.saveState(out);
    m.uart.saveState(out);
    m.ports.saveState(out);
    m.keypad.saveState(out);
    m.buttons.saveState(out);
    m.lcd.saveState(out);
    m.stack.saveState(out);
}

// The name of the first part that refused its state, or null.
const char* restoreDevices(Board::Impl& m, StateReader& in) {
    if (!m.clk.restoreState(in)) return m.clk.name();
    if (!m.intc.restoreState(in)) return m.intc.name();
    if (!m.wdt.restoreState(in)) return m.wdt.name();
    if (!m.sys.restoreState(in)) return m.sys.name();
    if (!m.segs.restoreState(in)) return m.segs.name();
    if (!m.timers.restoreState(in)) return m.timers.name();
    if (!m.rtc.restoreState(in)) return m.rtc.name();
    if (!m.uart.restoreState(in)) return m.uart.name();
    if (!m.ports.restoreState(in)) return m.ports.name();
    if (!m.keypad.restoreState(in)) return m.keypad.name();
    if (!m.buttons.restoreState(in)) return "push-buttons";
    if (!m.lcd.restoreState(in)) return m.lcd.name();
    if (!m.stack.restoreState(in)) return "stack marks";
    if (!in.done()) return "the end of the devices";
    return nullptr;
}

void putRegisters(StateWriter& out, const Cpu::Registers& r) {
    for (std::uint32_t v : r.low) out.u32(v);
    for (std::uint32_t v : r.usr) out.u32(v);
    for (std::uint32_t v : r.fiq) out.u32(v);
    for (const auto& b : r.banked) {
        out.u32(b[0]);
        out.u32(b[1]);
    }
    for (std::uint32_t v : r.spsr) out.u32(v);
    out.u32(r.pc);
    out.u32(r.cpsr);
}

bool getRegisters(StateReader& in, Cpu::Registers& r) {
    for (std::uint32_t& v : r.low) v = in.u32();
    for (std::uint32_t& v : r.usr) v = in.u32();
    for (std::uint32_t& v : r.fiq) v = in.u32();
    for (auto& b : r.banked) {
        b[0] = in.u32();
        b[1] = in.u32();
    }
    for (std::uint32_t& v : r.spsr) v = in.u32();
    r.pc = in.u32();
    r.cpsr = in.u32();
    return in.done() && Cpu::validMode(r.cpsr);
}

Snapshot::Section section(const char* tag, std::vector<std::uint8_t> bytes) {
    return Snapshot::Section{tag, std::move(bytes)};
}

// Every pending event must be saved by its owner: the restored board
// would lack it, and a load could not take it away.
bool ownersSaveEvents(const Board::Impl& m, const StateWriter& devs, std::string& why) {
    const auto& saved = devs.events();
    for (const Event* e : m.sched.queued()) {
        if (std::find(saved.begin(), saved.end(), e) == saved.end()) {
            why = "the pending event '" + e->name + "' belongs to nothing a snapshot holds";
            return false;
        }
        if (e->name.size() > kMaxEventName) {
            why = "the pending event '" + e->name + "' has a name too long to keep";
            return false;
        }
    }
    if (saved.size() > kMaxEvents) {
        why = std::to_string(saved.size()) + " events are pending, more than a snapshot keeps";
        return false;
    }
    return true;
}

}  // namespace

namespace board {

bool captureState(Board::Impl& m, Snapshot& out, std::string& why, bool memory) {
    StateWriter devs;
    saveDevices(m, devs);
    if (!devs.problem().empty()) {
        why = devs.problem();
        return false;
    }
    if (!ownersSaveEvents(m, devs, why)) return false;
    Snapshot s;
    s.image = identity(m);

    StateWriter opts;
    opts.u8(m.opt.boot == BootMode::Loader ? 1 : 0);
    opts.u64(m.opt.bounce);

    StateWriter time;
    time.u64(m.sched.now());
    time.u64(m.sched.nextSeq());
    const std::vector<QueuedEvent> queued = queuedEvents(m.sched);
    time.u32(static_cast<std::uint32_t>(queued.size()));
    for (const QueuedEvent& e : queued) {
        time.blob(e.name);
        time.u64(e.due);
        time.u64(e.seq);
    }
    time.u64(m.executed);
    time.u64(m.skipped);
    time.u64(m.asleep);
    time.flag(m.resetRequested);
    time.u32(m.resumeFrom);

    StateWriter core;
    putRegisters(core, m.cpu.saveRegisters());

    s.sections.push_back(section("opts", std::move(opts.data())));
    s.sections.push_back(section("time", std::move(time.data())));
    s.sections.push_back(section("core", std::move(core.data())));
    s.sections.push_back(section("devs", std::move(devs.data())));
    if (memory) {
        const std::size_t kept = std::min(m.uartOut.size(), kMaxUartOutput);
        s.sections.push_back(section("uart", std::vector<std::uint8_t>(m.uartOut.end() - kept, m.uartOut.end())));
        s.sections.push_back(section("rom ", m.bus.rom()));
        s.sections.push_back(section("ram ", m.bus.ram()));
    }
    out = std::move(s);
    return true;
}

bool restoreState(Board::Impl& m, const Snapshot& s, std::string& why, std::size_t uartKept) {
    const bool memory = uartKept == kMemoryInSnapshot;
    if (memory) {
        const auto& rom = s.find("rom ")->bytes;
        const auto& ram = s.find("ram ")->bytes;
        if (rom.size() != kRomSize || ram.size() != kRamSize || s.find("uart")->bytes.size() > kMaxUartOutput) {
            why = "damaged: the memory is not this board's";
            return false;
        }
    }
    StateReader time(s.find("time")->bytes);
    const Time now = time.u64();
    const std::uint64_t nextSeq = time.u64();
    const std::uint32_t count = time.u32();
    std::vector<QueuedEvent> events;
    for (std::uint32_t i = 0; i < count && i < kMaxEvents && time.ok(); ++i) {
        QueuedEvent e;
        e.name = time.blob(kMaxEventName);
        e.due = time.u64();
        e.seq = time.u64();
        events.push_back(std::move(e));
    }
    const std::uint64_t executed = time.u64(), skipped = time.u64();
    const Time asleep = time.u64();
    const bool resetRequested = time.flag();
    const std::uint32_t resumeFrom = time.u32();
    Cpu::Registers regs;
    StateReader core(s.find("core")->bytes);
    if (count > kMaxEvents || !time.done() || !getRegisters(core, regs)) {
        why = "damaged: the core or the clock cannot be restored";
        return false;
    }
    // Each event came from the queue after a run: due no more than a block
    // behind the clock, scheduled before it, in an order of its own.
    for (std::size_t i = 0; i < events.size(); ++i) {
        const QueuedEvent& e = events[i];
        if (e.due < now && now - e.due > kMs) {
            why = "damaged: the event '" + e.name + "' is long overdue";
            return false;
        }
        if (e.seq >= nextSeq || (i > 0 && e.seq <= events[i - 1].seq)) {
            why = "damaged: the events are out of order";
            return false;
        }
    }

    m.sched.restoreClock(now, nextSeq);
    // Without memory in the snapshot, the caller put it back and dropped
    // the code it changed.
    if (memory) {
        std::memcpy(m.bus.rom().data(), s.find("rom ")->bytes.data(), kRomSize);
        std::memcpy(m.bus.ram().data(), s.find("ram ")->bytes.data(), kRamSize);
        m.cpu.invalidateAll();
    }
    m.ff.forget();
    m.cpu.restoreRegisters(regs);
    StateReader devs(s.find("devs")->bytes);
    if (const char* part = restoreDevices(m, devs)) {
        why = std::string("damaged: the state of ") + part + " cannot be restored";
        return false;
    }
    if (!(queuedEvents(m.sched) == events)) {
        why = "damaged: the pending events are not those their devices hold";
        return false;
    }
    // A UART input source is the host's, not the snapshot's: one set on
    // this board is asked again from here. (A history's snapshot is the
    // same run: its caller puts the source back as it was.)
    if (memory) m.uart.feed({});
    if (memory) {
        const auto& uart = s.find("uart")->bytes;
        m.uartOut.assign(uart.begin(), uart.end());
    } else {
        // uartKept counts every byte sent: those still kept, and no more.
        if (uartKept >= m.uartDropped) {
            m.uartOut.resize(std::min<std::size_t>(uartKept - m.uartDropped, m.uartOut.size()));
        } else {
            m.uartOut.clear();
            m.uartDropped = uartKept;
        }
    }
    m.executed = executed;
    m.skipped = skipped;
    m.asleep = asleep;
    m.resetRequested = resetRequested;
    m.resumeFrom = resumeFrom;
    m.cyclePs = kCyclesPerInstruction * m.clk.mclkPeriod();
    m.cpsrKnown = false;
    m.breakpointHit = false;
    m.returned = false;
    m.blockInstructions = 0;
    return true;
}

}  // namespace board

namespace {

bool optionsMatch(const Board::Impl& m, const Snapshot& s, std::string& why) {
    StateReader in(s.find("opts")->bytes);
    const bool loader = in.flag();
    const Time bounce = in.u64();
    if (!in.done()) {
        why = "damaged: the board options cannot be read";
        return false;
    }
    if (loader != (m.opt.boot == BootMode::Loader)) {
        why = std::string("saved from a board booted ") + (loader ? "by the loader" : "from reset") +
              "; this one boots " + (m.opt.boot == BootMode::Loader ? "by the loader" : "from reset");
        return false;
    }
    if (bounce != m.opt.bounce) {
        why = "saved from a board with a contact bounce of " + std::to_string(bounce / kUs) +
              " us; this one has " + std::to_string(m.opt.bounce / kUs) + " us";
        return false;
    }
    return true;
}

}  // namespace

bool Board::saveState(Snapshot& out) {
    Impl& m = *impl_;
    std::string why;
    try {
        if (!captureState(m, out, why, true)) {
            m.error = "cannot save a snapshot: " + why;
            return false;
        }
        m.ff.forget();
    } catch (const std::bad_alloc&) {
        m.error = "cannot save a snapshot: not enough memory";
        return false;
    }
    return true;
}

bool Board::saveState(const std::string& path) {
    Impl& m = *impl_;
    Snapshot s;
    if (!saveState(s)) return false;
    std::string why;
    try {
        if (!writeSnapshotFile(path, s, why)) {
            m.error = why;
            return false;
        }
    } catch (const std::bad_alloc&) {
        m.error = "cannot save snapshot '" + path + "': not enough memory";
        return false;
    }
    return true;
}

namespace {

// A snapshot read whole, restored all or nothing: false with `why`, and
// `partly` when this board took part of it.
bool restoreChecked(Board::Impl& m, const Snapshot& s, std::string& why, bool& partly) {
    partly = false;
    try {
        for (const std::string& tag : kSections)
            if (!s.find(tag)) {
                why = "damaged: it has no '" + tag + "' section";
                return false;
            }
        if (s.image != identity(m)) {
            why = "it was saved from another image";
            return false;
        }
        if (!optionsMatch(m, s, why)) return false;
        StateWriter devs;
        saveDevices(m, devs);
        if (!ownersSaveEvents(m, devs, why)) return false;
        // Tried whole on a board of the same options first, so that a state
        // its devices refuse never reaches this one, nor its observers.
        if (!board::restoreState(*std::make_unique<Board::Impl>(m.opt), s, why, kMemoryInSnapshot)) return false;
        if (!board::restoreState(m, s, why, kMemoryInSnapshot)) {
            partly = true;
            return false;
        }
    } catch (const std::bad_alloc&) {
        why = "not enough memory to read it";
        return false;
    }
    m.historyBroken();
    return true;
}

}  // namespace

bool Board::restoreState(const Snapshot& s) {
    std::string why;
    bool partly = false;
    if (restoreChecked(*impl_, s, why, partly)) return true;
    impl_->error = std::string("the snapshot ") + (partly ? "was restored in part: " : "is refused: ") + why;
    return false;
}

bool Board::loadState(const std::string& path) {
    Impl& m = *impl_;
    std::string why;
    bool partly = false;
    try {
        Snapshot s;
        if (!readSnapshotFile(path, identity(m), kSections, s, why)) {
            m.error = why;
            return false;
        }
        if (restoreChecked(m, s, why, partly)) return true;
    } catch (const std::bad_alloc&) {
        why = "not enough memory to read it";
    }
    m.error = "snapshot '" + path + "' " + (partly ? "was loaded in part: " : "is refused: ") + why;
    return false;
}

}  // namespace sim
