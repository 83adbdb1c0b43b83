// The board's insides, shared by its sources: the machine (every part of
// it as wired, machine.h) and the state of the run in progress.
#pragma once

#include <atomic>
#include <memory>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/history.h"
#include "board/machine.h"
#include "core/fastforward.h"

namespace sim {
namespace board {

constexpr std::uint32_t kNoAddr = 0xFFFFFFFF;

// A snapshot of the board without memory or UART output (memory: false),
// or with them; restored (see board_snapshot.cpp) from one whose format has
// been checked. Restored without memory, the caller has put memory back and
// dropped the code it changed, and the UART output is cut to uartKept bytes
// sent since power-on.
constexpr std::size_t kMemoryInSnapshot = ~std::size_t{0};
bool captureState(Board::Impl& m, Snapshot& out, std::string& why, bool memory);
bool restoreState(Board::Impl& m, const Snapshot& s, std::string& why, std::size_t uartKept);

constexpr std::uint64_t kNoCount = ~std::uint64_t{0};

}  // namespace board

struct Board::Impl final : Probe, CpuClient, Machine {
    explicit Impl(const BoardOptions& o);

    // Probe: the fan-out to the board's observers.
    void signal(const std::string& name, std::uint32_t value, unsigned width) override {
        for (Probe* p : probes) p->signal(name, value, width);
    }
    void uartTx(std::uint8_t byte) override {
        uartOut.push_back(static_cast<char>(byte));
        // Trimmed in one go once it holds twice what is kept: amortised, and
        // a front end taking its share every slice never loses a byte.
        if (uartOut.size() >= 2 * kUartKept) {
            const std::size_t drop = uartOut.size() - kUartKept;
            uartOut.erase(0, drop);
            uartDropped += drop;
        }
        for (Probe* p : probes) p->uartTx(byte);
    }

    // CpuClient
    bool onBlock(std::uint32_t addr, std::uint32_t size) override;
    bool onWatch(std::uint32_t addr) override;
    bool onAccess(std::uint32_t addr, unsigned size, bool write) override;

    // The machine's, and the run's state with it.
    void powerOn();
    void chipReset();
    StopReason run(Time until);
    StopReason step();
    enum class Readiness { Halted, Asleep, Ready };
    Readiness ready();
    bool prepare(Time until, StopReason& why);
    bool slice();
    bool takeInterrupt();
    bool interruptDue(std::uint32_t lastAddr, std::uint32_t lastSize, bool lastThumb);
    void exception(std::uint32_t mode, std::uint32_t vector, std::uint32_t lr, bool maskFiq,
                   const std::string* signalName);
    void account(std::uint64_t instructions) {
        sched.advanceTo(sched.now() + instructions * cyclePs);
        executed += instructions;
    }
    static std::uint32_t instructionsIn(std::uint32_t size, bool thumb) {
        return thumb ? size / 2 : size / 4;
    }
    std::optional<std::uint64_t> trap(const CpuStop& stop);
    bool outOfRange(std::uint32_t addr, std::uint32_t size);
    StopReason stepAcross(std::uint32_t instructions);

    std::vector<Probe*> probes;
    std::vector<CodeObserver*> codeObservers;
    std::string uartOut;
    std::uint64_t uartDropped = 0;  // bytes transmitted before uartOut's first
    std::string error;

    std::set<std::uint32_t> breakpoints;
    FastForward ff{cpu, bus, sched, breakpoints};
    bool unmodelledStop = false;  // a clean run was demanded and a note came

    // The run in progress.
    Time limit = 0;
    Time stopAt = 0;        // the earlier of the next event and the limit
    std::uint64_t executed = 0;
    std::uint64_t skipped = 0;  // by fast-forward
    Time asleep = 0;            // in IDLE
    std::uint64_t blockInstructions = 0;  // the block now running, not yet counted
    std::uint32_t blockAddr = 0, blockSize = 0;
    bool blockThumb = false;  // the block's state
    std::atomic<bool> haltRequested{false};
    bool breakpointHit = false;
    bool returned = false;
    bool callActive = false;
    std::uint32_t skipWatch = board::kNoAddr;
    std::uint32_t resumeFrom = board::kNoAddr;  // where the last breakpoint stopped
    bool cpsrKnown = false;  // cpsr holds the core's CPSR (see interruptDue)
    std::uint32_t cpsr = 0;

    // Watchpoints and the hit that stopped the last run.
    struct Watchpoint {
        std::uint32_t addr, len;
        WatchKind kind;
        int handle;
    };
    std::vector<Watchpoint> watchpoints;
    Board::WatchHit hit{0, WatchKind::Write};
    bool watchHit = false;

    // Range stepping: [rangeBegin, rangeEnd) while rangeEnd > rangeBegin.
    std::uint32_t rangeBegin = 0, rangeEnd = 0;
    bool rangeLeft = false;   // the block hook stopped outside the range
    bool rangeCross = false;  // ... before a block that runs out of it
    std::uint32_t rangeCrossSize = 0;
    std::uint32_t irqReturn = board::kNoAddr;  // an interrupt's return into the range
    std::uint32_t irqMode = 0;

    // Reverse execution (board_reverse.cpp).
    std::unique_ptr<History> history;
    bool replaying = false;   // re-running the past: nothing is logged, nothing stops but the target
    bool recordHits = false;  // ... noting the breakpoints and watchpoints met
    struct Hit {
        std::uint64_t count;
        bool watch;
        Board::WatchHit access;
    };
    std::vector<Hit> hits;
    std::uint64_t countTarget = board::kNoCount;  // run() stops with this many instructions accounted
    std::uint32_t countPc = board::kNoAddr;       // ... at this address inside a block
    bool countReached = false;                    // the block hook stopped for it
    bool romWritten = true;  // by the host since the last snapshot (the core cannot write it)
    // The block hook ends the slice here, for the history to look whether a
    // snapshot is due (kNoCount: no history, or a re-run).
    std::uint64_t snapshotAt = board::kNoCount;
    void log(History::Entry::Kind kind, std::uint32_t a = 0, std::uint32_t b = 0, std::string bytes = {}) {
        if (history && !replaying) logEntry(kind, a, b, std::move(bytes));
    }
    void logEntry(History::Entry::Kind kind, std::uint32_t a, std::uint32_t b, std::string bytes);
    // The board changed in a way the log cannot replay: the history starts again here.
    void historyBroken();
    void snapshotIfDue();
    bool runTo(std::uint64_t count, Time until, bool exactTime);
    bool replay(const History::Point& p, std::uint64_t target, Time until, std::uint64_t& entry);
    void apply(const History::Entry& e);
    bool countStop(std::uint32_t addr, std::uint32_t size);
    void noteBreakpoint();
};

}  // namespace sim
