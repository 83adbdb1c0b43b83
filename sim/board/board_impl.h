// The board's insides, shared by its sources: the machine (every part of
// it as wired, machine.h), its run control (runcontrol.h) and recorder
// (recorder.h), and the state of the run in progress.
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
#include "board/recorder.h"
#include "board/runcontrol.h"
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

}  // namespace board

// CpuClient first: the core's per-block call then needs no this-adjusting thunk.
struct Board::Impl final : CpuClient, Probe, Machine {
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
    bool onDeviceAccess(std::uint32_t addr, bool write) override;
    void onQuiet(const QuietRun& run) override;
    static constexpr std::uint64_t kQuietInstructions = 1 << 20;
    void allowQuiet();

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
    bool interruptDue();
    void exception(std::uint32_t mode, std::uint32_t vector, std::uint32_t lr, bool maskFiq,
                   const std::string* signalName);
    // Time goes on by the core's cycles since the last account (with
    // chipTiming; else by kCyclesPerInstruction an instruction).
    void account(std::uint64_t instructions) { account(instructions, cpu.cycles()); }
    void account(std::uint64_t instructions, std::uint64_t c) {
        const std::uint64_t cycles = opt.chipTiming ? c - cyclesAccounted : instructions * kCyclesPerInstruction;
        sched.advanceTo(sched.now() + cycles * cyclePs);
        cyclesAccounted = c;
        executed += instructions;
    }
    static constexpr unsigned kCyclesPerInstruction = 2;
    std::uint64_t cyclesAccounted = 0;  // the core's count time has gone on by
    static std::uint32_t instructionsIn(std::uint32_t size, bool thumb) {
        return thumb ? size / 2 : size / 4;
    }
    std::optional<std::uint64_t> trap(const CpuStop& stop);
    // A core caught in an exception loop: the same vector taken again from
    // the same pc, each a few instructions after the last, the registers
    // unchanged over kLoopRounds of them, is noted once.
    static constexpr std::uint64_t kLoopSpan = 8;
    static constexpr unsigned kLoopRounds = 256;
    struct LoopWatch {
        std::uint32_t vector = 0xFFFFFFFF, pc = 0;
        std::uint64_t at = 0;
        unsigned rounds = 0;
        std::vector<std::uint32_t> regs;
    } loop;
    void watchLoop(std::uint32_t vector, std::uint32_t pc, std::uint64_t count, const char* name);
    StopReason stepAcross(std::uint32_t instructions);

    std::vector<Probe*> probes;
    std::vector<CodeObserver*> codeObservers;
    std::string uartOut;
    std::uint64_t uartDropped = 0;  // bytes transmitted before uartOut's first
    std::string error;

    // What stops a run besides the board's own events (runcontrol.h).
    RunControl control{cpu, board::kCallReturn};
    FastForward ff{cpu, bus, sched, control.breakpoints()};
    bool unmodelledStop = false;  // a clean run was demanded and a note came

    // The run in progress.
    Time limit = 0;
    Time stopAt = 0;  // the earlier of the next event and the limit
    std::uint64_t executed = 0;
    std::uint64_t skipped = 0;            // by fast-forward
    Time asleep = 0;                      // in IDLE
    std::uint64_t blockInstructions = 0;  // the block now running, not yet counted
    std::uint32_t blockAddr = 0, blockSize = 0;
    bool blockThumb = false;  // the block's state
    std::atomic<bool> haltRequested{false};
    // The core itself, for the block hook's inline reads of its state.
    Arm7& arm = cpu.core();

    // The history and its re-runs (recorder.h, board_reverse.cpp).
    Recorder rec{*this};
};

}  // namespace sim
