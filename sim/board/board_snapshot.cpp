// The whole board saved to a snapshot and restored from one: the board's
// options and clock, the core's registers, a section for each part of the
// machine (machine.h) with its own version, the UART output so far, and
// the pages of ROM and SDRAM that are not as power-on left them.
//
// A load is all or nothing: the file is checked whole, then restored on a
// trial board, and only then on this one.
// Breakpoints, probes and the options stay the user's: a snapshot does not
// carry them. After a save, the board goes on exactly as one loaded from it
// would: what it had learnt of polling loops is dropped in both.
#include <algorithm>
#include <cstdio>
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
// Memory is kept by the page, only where it is not as power-on left it.
constexpr std::size_t kPage = 4096;
constexpr std::uint32_t kRomPages = kRomSize / kPage, kRamPages = kRamSize / kPage;
// Version 1 held the memory whole; version 2 its pages not as power-on left them.
constexpr std::uint32_t kMemoryVersion = 2;

// The sections of a file as this board writes it, and as version 1 of the
// format had them (every part's state in one "devs" section, in the
// table's order).
std::vector<std::string> sectionsOf(const Machine& m) {
    std::vector<std::string> tags = {"opts", "time", "core"};
    for (const Part& p : m.parts()) tags.push_back(p.tag);
    for (const char* t : {"uart", "rom ", "ram "}) tags.push_back(t);
    return tags;
}
const std::vector<std::string> kSections1 = {"opts", "time", "core", "devs", "uart", "rom ", "ram "};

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

// ---- The board's own sections: each one's fields listed once, its checks apart.

struct Options {
    std::uint8_t loader = 0;
    Time bounce = 0;
};
void fields(StateIo& io, Options& o) {
    io.u8(o.loader);
    io.u64(o.bounce);
}

// The clock and the queue, and where the run stands.
struct Clock {
    Time now = 0;
    std::uint64_t nextSeq = 0;
    std::vector<QueuedEvent> events;
    std::uint64_t executed = 0, skipped = 0;
    Time asleep = 0;
    bool resetRequested = false;
    std::uint32_t resumeFrom = 0;
};
void fields(StateIo& io, Clock& c) {
    io.u64(c.now);
    io.u64(c.nextSeq);
    const std::uint32_t n = io.count(c.events.size(), kMaxEvents);
    if (!io.saving()) c.events.resize(n);
    for (QueuedEvent& e : c.events) {
        io.blob(e.name, kMaxEventName);
        io.u64(e.due);
        io.u64(e.seq);
    }
    io.u64(c.executed);
    io.u64(c.skipped);
    io.u64(c.asleep);
    io.flag(c.resetRequested);
    io.u32(c.resumeFrom);
}
// Each event came from the queue after a run: due no more than a block
// behind the clock, scheduled before it, in an order of its own.
std::string clockProblem(const Clock& c) {
    for (std::size_t i = 0; i < c.events.size(); ++i) {
        const QueuedEvent& e = c.events[i];
        if (e.due < c.now && c.now - e.due > kMs) return "the event '" + e.name + "' is long overdue";
        if (e.seq >= c.nextSeq || (i > 0 && e.seq <= c.events[i - 1].seq))
            return "the events are out of order";
    }
    return {};
}

void fields(StateIo& io, Cpu::Registers& r) {
    io.u32s(r.low);
    io.u32s(r.usr);
    io.u32s(r.fiq);
    for (auto& b : r.banked) io.u32s(b);
    io.u32s(r.spsr);
    io.u32(r.pc);
    io.u32(r.cpsr);
}
// What an ARM7TDMI cannot hold: a CPSR naming no mode or setting a bit
// ARMv4T does not have (among them ARMv5's Q and J), a PC off its state's
// instruction size.
std::string coreProblem(const Cpu::Registers& r) {
    constexpr std::uint32_t kReserved = 0x0FFFFF00;
    char why[96];
    if (!Cpu::validMode(r.cpsr)) {
        std::snprintf(why, sizeof why, "CPSR 0x%08x names no mode", r.cpsr);
    } else if (r.cpsr & kReserved) {
        std::snprintf(why, sizeof why, "CPSR 0x%08x sets bits 0x%08x that an ARMv4T core does not have",
                      r.cpsr, r.cpsr & kReserved);
    } else if ((r.cpsr & kCpsrT) ? (r.pc & 1) != 0 : (r.pc & 3) != 0) {
        std::snprintf(why, sizeof why, "PC 0x%08x is not %s-aligned in %s state", r.pc,
                      (r.cpsr & kCpsrT) ? "halfword" : "word", (r.cpsr & kCpsrT) ? "Thumb" : "ARM");
    } else {
        return {};
    }
    return why;
}

template <typename T>
std::vector<std::uint8_t> saved(const T& value) {
    StateWriter out;
    StateIo io(out);
    fields(io, const_cast<T&>(value));
    return std::move(out.data());
}

// ---- Memory: the pages not as power-on left them, each after its index.

std::vector<std::uint8_t> savedPages(const std::uint8_t* now, const std::uint8_t* base, std::uint32_t pages) {
    StateWriter out;
    out.u32(0);
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < pages; ++i) {
        if (std::memcmp(now + i * kPage, base + i * kPage, kPage) == 0) continue;
        out.u32(i);
        out.bytes(now + i * kPage, kPage);
        ++kept;
    }
    std::memcpy(out.data().data(), &kept, 4);
    return std::move(out.data());
}

// Whether a memory section holds `pages` pages of memory as its version
// has them: whole (1), or pages in ascending order after a count (2).
bool memoryFits(const Snapshot::Section& sec, std::uint32_t pages) {
    if (sec.version == 1) return sec.bytes.size() == std::size_t{pages} * kPage;
    if (sec.version != kMemoryVersion || sec.bytes.size() < 4) return false;
    std::uint32_t kept = 0;
    std::memcpy(&kept, sec.bytes.data(), 4);
    if (kept > pages || sec.bytes.size() != 4 + std::size_t{kept} * (4 + kPage)) return false;
    for (std::uint32_t i = 0; i < kept; ++i) {
        std::uint32_t page = 0, last = 0;
        std::memcpy(&page, sec.bytes.data() + 4 + std::size_t{i} * (4 + kPage), 4);
        if (i > 0) std::memcpy(&last, sec.bytes.data() + 4 + std::size_t{i - 1} * (4 + kPage), 4);
        if (page >= pages || (i > 0 && page <= last)) return false;
    }
    return true;
}

// Onto memory that holds what power-on left.
void restorePages(const Snapshot::Section& sec, std::uint8_t* mem) {
    if (sec.version == 1) {
        std::memcpy(mem, sec.bytes.data(), sec.bytes.size());
        return;
    }
    StateReader in(sec.bytes);
    const std::uint32_t kept = in.u32();
    for (std::uint32_t i = 0; i < kept; ++i) {
        const std::uint32_t page = in.u32();
        in.bytes(mem + std::size_t{page} * kPage, kPage);
    }
}

// ---- The parts.

// Every pending event must be saved by its owner: the restored board
// would lack it, and a load could not take it away.
bool ownersSaveEvents(const Board::Impl& m, const std::vector<const Event*>& saved, std::string& why) {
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

// Each part's state, in the table's order; false with why for one that
// cannot be saved, or an event no part saves.
bool saveParts(const Board::Impl& m, std::vector<Snapshot::Section>& out, std::string& why) {
    std::vector<const Event*> events;
    for (const Part& p : m.parts()) {
        StateWriter w;
        p.save(w);
        if (!w.problem().empty()) {
            why = w.problem();
            return false;
        }
        events.insert(events.end(), w.events().begin(), w.events().end());
        out.push_back({p.tag, std::move(w.data()), p.version});
    }
    return ownersSaveEvents(m, events, why);
}

// The section of each part, of a version it reads; false with why.
bool partsReadable(const Board::Impl& m, const Snapshot& s, std::string& why) {
    if (s.format == 1) return true;
    for (const Part& p : m.parts()) {
        const Snapshot::Section* sec = s.find(p.tag);
        if (!sec) continue;  // refused before, by name
        if (sec->version < p.oldest || sec->version > p.version) {
            why = std::string("the state of ") + p.name + " is of version " + std::to_string(sec->version) +
                  "; this board reads versions " + std::to_string(p.oldest) + " to " +
                  std::to_string(p.version);
            return false;
        }
    }
    return true;
}

// The name of the first part that refused its state, or null.
const char* restoreParts(Board::Impl& m, const Snapshot& s) {
    if (s.format == 1) {
        StateReader devs(s.find("devs")->bytes);
        for (const Part& p : m.parts())
            if (!p.restore(devs, 1)) return p.name;
        return devs.done() ? nullptr : "the end of the devices";
    }
    for (const Part& p : m.parts()) {
        const Snapshot::Section* sec = s.find(p.tag);
        if (!sec) return p.name;
        StateReader in(sec->bytes);
        if (!p.restore(in, sec->version) || !in.done()) return p.name;
    }
    return nullptr;
}

}  // namespace

namespace board {

bool captureState(Board::Impl& m, Snapshot& out, std::string& why, bool memory) {
    Snapshot s;
    s.image = identity(m);
    std::vector<Snapshot::Section> parts;
    if (!saveParts(m, parts, why)) return false;
    const Cpu::Registers regs = m.cpu.saveRegisters();
    const std::string core = coreProblem(regs);
    if (!core.empty()) {
        why = "the core holds what it could not be restored to: " + core;
        return false;
    }
    Clock clock;
    clock.now = m.sched.now();
    clock.nextSeq = m.sched.nextSeq();
    clock.events = queuedEvents(m.sched);
    clock.executed = m.executed;
    clock.skipped = m.skipped;
    clock.asleep = m.asleep;
    clock.resetRequested = m.resetRequested;
    clock.resumeFrom = m.control.resumeFrom();
    s.sections.push_back(
        {"opts",
         saved(Options{m.opt.boot == BootMode::Loader ? std::uint8_t{1} : std::uint8_t{0}, m.opt.bounce})});
    s.sections.push_back({"time", saved(clock)});
    s.sections.push_back({"core", saved(regs)});
    for (Snapshot::Section& p : parts) s.sections.push_back(std::move(p));
    if (memory) {
        const std::size_t kept = std::min(m.uartOut.size(), kMaxUartOutput);
        s.sections.push_back({"uart", std::vector<std::uint8_t>(m.uartOut.end() - kept, m.uartOut.end())});
        std::vector<std::uint8_t> rom(kRomSize), ram(kRamSize);
        m.powerOnMemory(rom.data(), ram.data());
        s.sections.push_back({"rom ", savedPages(m.bus.rom().data(), rom.data(), kRomPages), kMemoryVersion});
        s.sections.push_back({"ram ", savedPages(m.bus.ram().data(), ram.data(), kRamPages), kMemoryVersion});
    }
    out = std::move(s);
    return true;
}

bool restoreState(Board::Impl& m, const Snapshot& s, std::string& why, std::size_t uartKept) {
    const bool memory = uartKept == kMemoryInSnapshot;
    if (memory && (!memoryFits(*s.find("rom "), kRomPages) || !memoryFits(*s.find("ram "), kRamPages) ||
                   s.find("uart")->bytes.size() > kMaxUartOutput)) {
        why = "damaged: the memory is not this board's";
        return false;
    }
    Clock clock;
    StateReader time(s.find("time")->bytes);
    StateIo timeIo(time);
    fields(timeIo, clock);
    Cpu::Registers regs;
    StateReader core(s.find("core")->bytes);
    StateIo coreIo(core);
    fields(coreIo, regs);
    if (!time.done() || !core.done()) {
        why = "damaged: the core or the clock cannot be restored";
        return false;
    }
    std::string problem = coreProblem(regs);
    if (!problem.empty()) {
        why = "damaged: the core or the clock cannot be restored: " + problem;
        return false;
    }
    problem = clockProblem(clock);
    if (!problem.empty()) {
        why = "damaged: " + problem;
        return false;
    }
    if (!partsReadable(m, s, why)) return false;

    m.sched.restoreClock(clock.now, clock.nextSeq);
    // Without memory in the snapshot, the caller put it back and dropped
    // the code it changed.
    if (memory) {
        m.powerOnMemory(m.bus.rom().data(), m.bus.ram().data());
        restorePages(*s.find("rom "), m.bus.rom().data());
        restorePages(*s.find("ram "), m.bus.ram().data());
        m.cpu.invalidateAll();
    }
    m.ff.forget();
    m.cpu.restoreRegisters(regs);
    if (const char* part = restoreParts(m, s)) {
        why = std::string("damaged: the state of ") + part + " cannot be restored";
        return false;
    }
    if (!(queuedEvents(m.sched) == clock.events)) {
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
    m.executed = clock.executed;
    m.skipped = clock.skipped;
    m.asleep = clock.asleep;
    m.resetRequested = clock.resetRequested;
    m.control.resumeFrom(clock.resumeFrom);
    m.cyclePs = m.clk.mclkPeriod();
    m.cyclesAccounted = m.cpu.cycles();
    m.control.forgetStop();
    m.blockInstructions = 0;
    return true;
}

}  // namespace board

namespace {

bool optionsMatch(const Board::Impl& m, const Snapshot& s, std::string& why) {
    StateReader in(s.find("opts")->bytes);
    StateIo io(in);
    Options o;
    fields(io, o);
    const bool loader = o.loader == 1;
    const Time bounce = o.bounce;
    if (!in.done() || o.loader > 1) {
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
        for (const std::string& tag : s.format == 1 ? kSections1 : sectionsOf(m))
            if (!s.find(tag)) {
                const Part* part = m.part(tag);
                why = "damaged: it has no section '" + tag + "'" +
                      (part ? std::string(" (") + part->name + ")" : "");
                return false;
            }
        if (s.image != identity(m)) {
            why = "it was saved from another image";
            return false;
        }
        if (!optionsMatch(m, s, why)) return false;
        std::vector<Snapshot::Section> parts;
        if (!saveParts(m, parts, why)) return false;
        // Tried whole on a board of the same options first, so that a state
        // its devices refuse never reaches this one, nor its observers.
        if (!board::restoreState(*std::make_unique<Board::Impl>(m.opt), s, why, kMemoryInSnapshot))
            return false;
        if (!board::restoreState(m, s, why, kMemoryInSnapshot)) {
            partly = true;
            return false;
        }
    } catch (const std::bad_alloc&) {
        why = "not enough memory to read it";
        return false;
    }
    m.rec.broken();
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
        if (!readSnapshotFile(path, identity(m), sectionsOf(m), s, why, kSections1)) {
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
