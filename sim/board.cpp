// The virtual S3CEV40: the core, the memory map and every device, and the
// loop that runs them on one clock.
//
// The core runs in slices: Unicorn executes basic blocks until the block
// hook sees that the next device event is due, that a register write may
// have changed what the devices or the interrupt controller want, or that
// an interrupt can be taken. Between slices the board fires the due events,
// takes interrupts and exceptions, and sleeps through IDLE.
#include "board.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>

#include "bus.h"
#include "clkpower.h"
#include "cpu.h"
#include "elfimage.h"
#include "intc.h"
#include "irqnames.h"
#include "keypad.h"
#include "lcd.h"
#include "ports.h"
#include "pushbuttons.h"
#include "rtc.h"
#include "segs.h"
#include "sysregs.h"
#include "timers.h"
#include "uart.h"
#include "watchdog.h"

namespace sim {

namespace {

// The last two words of ROM hold `b .`: where main returns to in loader
// boots, and where a function run by call() returns to.
constexpr std::uint32_t kIdleAddr = kRomBase + kRomSize - 8;
constexpr std::uint32_t kCallReturn = kRomBase + kRomSize - 4;
constexpr std::uint32_t kBranchToSelf = 0xEAFFFFFE;
constexpr std::uint32_t kNoAddr = 0xFFFFFFFF;

struct StackTop { std::uint32_t mode, top; };
constexpr StackTop kStackTops[] = {
    {kModeUnd, 0x0C7FF200}, {kModeAbt, 0x0C7FF300}, {kModeIrq, 0x0C7FF400},
    {kModeFiq, 0x0C7FF500}, {kModeSvc, 0x0C7FF100},
};

// What the reset code writes to BWSCON..MRSRB7.
constexpr std::uint32_t kMemconf[kMemconRegs] = {
    0x01000000, 0x00000400, 0x00007FFC, 0x00000000, 0x00007FFC, 0x00000000, 0x00000000,
    0x00018000, 0x00000000, 0x0086041B, 0x00000016, 0x00000020, 0x00000000,
};

// Fast-forward looks for cycles of up to this many blocks...
constexpr unsigned kLoopBlocks = 4;
static_assert((kLoopBlocks & (kLoopBlocks - 1)) == 0, "the history is indexed by mask");
// ...and this many instructions.
constexpr unsigned kLoopInstructions = 32;
// After an exception entry the stack pointer is sampled after every block
// that may lower it, for this many blocks (a handler's deepest call);
// otherwise at every 64th block.
constexpr unsigned kHandlerSampleBlocks = 4096;

}  // namespace

struct Board::Impl final : Probe, CpuClient {
    explicit Impl(const BoardOptions& o);

    // Probe: the fan-out to the board's observers.
    void signal(const std::string& name, std::uint32_t value, unsigned width) override {
        for (Probe* p : probes) p->signal(name, value, width);
    }
    void uartTx(std::uint8_t byte) override {
        uartOut.push_back(static_cast<char>(byte));
        for (Probe* p : probes) p->uartTx(byte);
    }

    // CpuClient
    void onBlock(std::uint32_t addr, std::uint32_t size) override;
    void onWatch(std::uint32_t addr) override;
    void onSwi() override {
        swiPending = true;
        cpu.stop();
    }
    void onUndefined() override {
        undefPending = true;
        cpu.stop();
    }
    void onMemFault(std::uint32_t addr) override { faultAddr = addr; }

    void powerOn();
    void chipReset();
    void loaderSetup();
    StopReason run(Time until);
    bool prepare(Time until, StopReason& why);
    void slice();
    bool takeInterrupt();
    bool interruptDeliverable() const;
    bool interruptDue(std::uint32_t lastAddr, std::uint32_t lastSize);
    void exception(std::uint32_t mode, std::uint32_t vector, std::uint32_t lr, bool maskFiq,
                   const char* signalName);
    void account(std::uint64_t instructions) {
        sched.advanceTo(sched.now() + instructions * cyclePs);
        executed += instructions;
    }
    static std::uint32_t instructionsIn(std::uint32_t addr, std::uint32_t size) {
        bool thumb = (size & 2) || (addr & 2);
        return thumb ? size / 2 : size / 4;
    }
    void synchronousTraps();
    std::optional<std::uint64_t> trap(uc_err err);
    void sampleStack();
    bool lowersSp(std::uint32_t addr, std::uint32_t size) const;
    void fastForward(std::uint32_t addr, std::uint32_t size);
    bool loopEligible(unsigned length);
    bool countingSkip(std::uint32_t regs[17], Time now);
    void rejectLoop();
    void forgetLoops();

    BoardOptions opt;
    Scheduler sched;
    std::vector<Probe*> probes;
    std::string uartOut;
    std::string error;

    Bus bus;
    Intc intc{*this};
    ClkPower clk;
    Watchdog wdt{sched, intc, clk};
    SysRegs sys;
    Segs segs{*this};
    Timers timers{sched, intc, clk, *this};
    Rtc rtc{sched, intc, clk};
    Uart uart{sched, intc, clk, *this};
    Ports ports{intc, *this};
    Keypad keypad;
    PushButtons buttons;
    Lcd lcd{sched, clk, *this, bus};
    Subscription mclkChange;
    Cpu cpu{bus, *this};

    ElfImage image;
    bool haveImage = false;

    // The run in progress.
    Time limit = 0;
    Time stopAt = 0;        // the earlier of the next event and the limit
    Time cyclePs = 0;       // one instruction
    std::uint64_t executed = 0;
    std::uint64_t skipped = 0;  // by fast-forward
    std::uint64_t blockInstructions = 0;  // the block now running, not yet counted
    std::uint32_t blockAddr = 0, blockSize = 0;
    std::atomic<bool> haltRequested{false};
    bool stepping = false;
    unsigned stepBlocks = 0;
    bool breakpointHit = false;
    bool returned = false;
    bool callActive = false;
    bool swiPending = false;
    bool undefPending = false;  // reported through the interrupt hook, PC at it
    bool resetRequested = false;
    bool faulted = false;
    std::uint32_t faultAddr = 0;
    std::uint32_t skipWatch = kNoAddr;
    std::uint32_t resumeFrom = kNoAddr;  // where the last breakpoint stopped
    std::uint32_t stoppedAt = kNoAddr;  // the block the block hook stopped before
    bool cpsrKnown = false;  // cpsr holds the core's CPSR (see interruptDue)
    std::uint32_t cpsr = 0;
    const std::uint8_t* ram = bus.ram().data();
    const std::uint8_t* rom = bus.rom().data();
    std::set<std::uint32_t> breakpoints;

    // Stack high-water marks: the lowest SP seen per mode.
    std::uint32_t lowestSp[32] = {};
    unsigned sampleBudget = 0;
    unsigned blockCount = 0;

    // Fast-forward: the recent blocks and the loop being watched.
    struct Block { std::uint32_t addr = kNoAddr, size = 0; };
    Block history[2 * kLoopBlocks];
    unsigned historyAt = 0;  // index of the most recent block
    struct Loop {
        bool armed = false;
        unsigned length = 0, pos = 0;
        Block blocks[kLoopBlocks];
        bool haveSnapshot = false;
        std::uint32_t regs[17] = {};
        Time headTime = 0;
        std::uint64_t headExecuted = 0;
        unsigned misses = 0;
        std::uint32_t words[kLoopInstructions] = {};  // its instructions, in order
        std::size_t count = 0;
    } loop;
    static constexpr unsigned kRejectSlots = 1024;
    std::uint32_t rejected[kRejectSlots] = {};  // blocks of loops that do not merely poll
};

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

    intc.onCleared([this](std::uint32_t bits) { ports.interruptCleared(bits); });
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
    if (haveImage) {
        std::vector<std::uint8_t> bin = image.binary();
        std::size_t romBytes = std::min<std::size_t>(bin.size(), kIdleAddr - kRomBase);
        std::copy(bin.begin(), bin.begin() + static_cast<std::ptrdiff_t>(romBytes),
                  bus.rom().begin());
        if (opt.boot == BootMode::Loader)
            std::copy(bin.begin(), bin.end(), bus.ram().begin() + (kImageBase - kRamBase));
    }
    std::memcpy(&bus.rom()[kIdleAddr - kRomBase], &kBranchToSelf, 4);
    std::memcpy(&bus.rom()[kCallReturn - kRomBase], &kBranchToSelf, 4);
    cpu.invalidateAll();
    chipReset();
    cpu.resetCore(true);
    uartOut.clear();
    std::fill(std::begin(lowestSp), std::end(lowestSp), 0);
    executed = 0;
    skipped = 0;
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
    swiPending = false;
    undefPending = false;
    sampleBudget = 0;
    forgetLoops();
}

// The state the reset code leaves, for an image started at main.
void Board::Impl::loaderSetup() {
    wdt.write(kWatchdogBase, 0, 4);
    clk.write(kClkPowerBase + 0xC, 0xFFF, 4);     // LOCKTIME
    clk.write(kClkPowerBase + 0x0, 0x38021, 4);   // PLLCON: 64 MHz
    clk.write(kClkPowerBase + 0x8, 0x8, 4);       // CLKSLOW
    clk.write(kClkPowerBase + 0x4, 0x7FF8, 4);    // CLKCON
    for (unsigned i = 0; i < kMemconRegs; ++i) sys.write(kBwscon + 4 * i, kMemconf[i], 4);
    for (const StackTop& s : kStackTops) cpu.setBankedSp(s.mode, s.top);
    cpu.setReg(CPSR, kModeSvc | kCpsrI | kCpsrF);
    cpu.setReg(LR, kIdleAddr);
    cpu.setReg(PC, image.entry() & ~1u);
    if (image.entry() & 1) cpu.setReg(CPSR, kModeSvc | kCpsrI | kCpsrF | kCpsrT);
}

void Board::Impl::forgetLoops() {
    loop = Loop{};
    for (Block& b : history) b = Block{};
    std::fill(std::begin(rejected), std::end(rejected), kNoAddr);
}

bool Board::Impl::interruptDeliverable() const {
    if (!intc.wantsCore()) return false;
    std::uint32_t cpsr = cpu.reg(CPSR);
    return (intc.fiqPending() && !(cpsr & kCpsrF)) ||
           (intc.irqSource() >= 0 && !(cpsr & kCpsrI));
}

void Board::Impl::exception(std::uint32_t mode, std::uint32_t vector, std::uint32_t lr,
                            bool maskFiq, const char* signalName) {
    cpu.enterException(mode, vector, lr, maskFiq);
    sampleBudget = kHandlerSampleBlocks;
    if (signalName) signal(signalName, 1, 1);
}

// An IRQ or FIQ the controller presents and the core accepts. The entry
// costs one instruction's time.
bool Board::Impl::takeInterrupt() {
    if (!intc.wantsCore()) return false;
    std::uint32_t cpsr = cpu.reg(CPSR);
    std::uint32_t next = cpu.reg(PC);
    if (intc.fiqPending() && !(cpsr & kCpsrF)) {
        intc.acknowledge(static_cast<unsigned>(intc.fiqSource()), true);
        exception(kModeFiq, 0x1C, next + 4, true, "exception.fiq");
        account(1);
        return true;
    }
    int source = intc.irqSource();
    if (source < 0 || (cpsr & kCpsrI)) return false;
    intc.acknowledge(static_cast<unsigned>(source), false);
    exception(kModeIrq, intc.vectored() ? kIrqVectors[source] : 0x18, next + 4, false, nullptr);
    signal(std::string("irq.") + kIrqNames[source], 1, 1);
    account(1);
    return true;
}

// Whether a block may have moved the stack pointer down: a push, a store
// with write-back to sp, or any data-processing or load into sp. Only after
// such a block can the stack be deeper than at the last sample.
bool Board::Impl::lowersSp(std::uint32_t addr, std::uint32_t size) const {
    const std::uint8_t* code = bus.memoryAt(addr, size);
    if (!code || (addr & 3) || (size & 3)) return true;  // Thumb, or not plain memory
    for (std::uint32_t i = 0; i < size; i += 4) {
        std::uint32_t insn;
        std::memcpy(&insn, code + i, 4);
        if ((insn & 0x0E3F0000) == 0x082D0000 ||  // stm sp! (push)
            (insn & 0x0E3F0000) == 0x042D0000 ||  // str/ldr [sp, ...]!
            (insn & 0x0C00F000) == 0x0000D000 ||  // data processing into sp
            (insn & 0x0C10F000) == 0x0410D000)    // ldr sp
            return true;
    }
    return false;
}

void Board::Impl::sampleStack() {
    static const int ids[2] = {UC_ARM_REG_SP, UC_ARM_REG_CPSR};
    std::uint32_t sp = 0, cpsr = 0;
    void* ptrs[2] = {&sp, &cpsr};
    uc_reg_read_batch(cpu.engine(), const_cast<int*>(ids), ptrs, 2);
    std::uint32_t mode = cpsr & 0x1F;
    if (mode == kModeSvc || mode == kModeUsr || mode == kModeSys) sampleBudget = 0;
    if (sp < kRamBase || sp >= kRamBase + kRamSize) return;
    std::uint32_t& low = lowestSp[mode & 0x1F];
    if (low == 0 || sp < low) low = sp;
}

// Whether the core takes an interrupt before this block, judged at every
// block while the controller has one for it. The CPSR is read again only
// after a block that ended with an instruction able to write it (Unicorn
// ends a block at every such instruction); in a long handler that runs with
// its own request still pending this saves a register read per block.
bool Board::Impl::interruptDue(std::uint32_t lastAddr, std::uint32_t lastSize) {
    if (!intc.wantsCore()) {
        cpsrKnown = false;
        return false;
    }
    if (cpsrKnown && lastSize) {
        const std::uint32_t at = lastAddr + lastSize - 4;
        std::uint32_t insn = 0;
        if ((lastAddr & 3) || (lastSize & 3)) cpsrKnown = false;  // Thumb
        else if (at - kRamBase < kRamSize) std::memcpy(&insn, ram + (at - kRamBase), 4);
        else if (at - kRomBase < kRomSize) std::memcpy(&insn, rom + (at - kRomBase), 4);
        else cpsrKnown = false;
        if ((insn & 0x0DB0F000) == 0x0120F000 ||  // msr cpsr
            (insn & 0x0C10F000) == 0x0010F000 ||  // data processing with S into pc
            (insn & 0x0E508000) == 0x08508000)    // ldm with pc and ^
            cpsrKnown = false;
    }
    if (!cpsrKnown) {
        cpsr = cpu.reg(CPSR);
        cpsrKnown = true;
    }
    return (!(cpsr & kCpsrF) && intc.fiqPending()) || (!(cpsr & kCpsrI) && intc.irqSource() >= 0);
}

void Board::Impl::onBlock(std::uint32_t addr, std::uint32_t size) {
    account(blockInstructions);
    blockInstructions = 0;
    const std::uint32_t lastAddr = blockAddr, lastSize = blockSize;
    blockAddr = addr;
    blockSize = size;
    if (stepping) {
        // A step that branched out of its block ends where the next begins.
        if (++stepBlocks > 1) {
            stoppedAt = addr;
            cpu.stop();
        }
        return;
    }
    if (bus.touched) {
        // A register read may have scheduled an earlier event.
        bus.touched = false;
        stopAt = std::min(sched.nextDue(), limit);
    }
    if (bus.wrote) {
        // Most register writes only move the next event or change what the
        // interrupt controller wants, which the checks below see; going to
        // sleep and a reset need the board.
        bus.wrote = false;
        if (clk.idle() || resetRequested) {
            stoppedAt = addr;
            cpu.stop();
            return;
        }
    }
    if (callActive && addr == kCallReturn) returned = true;
    if (returned || sched.now() >= stopAt ||
        haltRequested.load(std::memory_order_relaxed) || interruptDue(lastAddr, lastSize)) {
        stoppedAt = addr;
        cpu.stop();
        return;
    }
    if (sampleBudget) {
        --sampleBudget;
        if (lowersSp(lastAddr, lastSize)) sampleStack();
    } else if ((++blockCount & 63) == 0) {
        sampleStack();
    }
    if (opt.fastForward) fastForward(addr, size);
    blockInstructions = instructionsIn(addr, size);
}

void Board::Impl::onWatch(std::uint32_t addr) {
    if (stepping || callActive) return;
    if (addr == skipWatch) {
        skipWatch = kNoAddr;
        return;
    }
    if (!breakpoints.count(addr)) return;
    breakpointHit = true;
    // Only the instructions before this one ran.
    if (addr >= blockAddr && addr - blockAddr < blockSize)
        blockInstructions = instructionsIn(blockAddr, addr - blockAddr);
    cpu.stop();
}

// A polling loop spins, changing nothing, until an event: it is skipped in
// whole iterations to just before the event, as many cycles counted as it
// would have spun, and the last iteration runs for real. The loop is
// watched once its blocks have repeated; a loop whose instructions could
// change anything, or whose registers differ between two visits of its
// head, or that read a register that changes on its own, is left to run.
void Board::Impl::fastForward(std::uint32_t addr, std::uint32_t size) {
    if (rejected[(addr >> 2) & (kRejectSlots - 1)] == addr) return;
    Time now = sched.now();
    if (loop.armed) {
        const Block& expect = loop.blocks[loop.pos];
        if (expect.addr != addr || expect.size != size) {
            loop.armed = false;
        } else if (loop.pos == 0) {
            std::uint32_t regs[17];
            cpu.readCore(regs);
            if (loop.haveSnapshot && !bus.varyingRead &&
                std::memcmp(regs, loop.regs, sizeof regs) == 0) {
                Time period = now - loop.headTime;
                // With nothing ever due, spin a second at a time.
                Time target = stopAt != kNever ? stopAt : now + kSec;
                if (period > 0 && target > now && target - now > period) {
                    std::uint64_t skip = (target - now - 1) / period;
                    sched.advanceTo(now + skip * period);
                    std::uint64_t more = skip * (executed - loop.headExecuted);
                    executed += more;
                    skipped += more;
                }
            } else if (loop.haveSnapshot && countingSkip(regs, now)) {
                // A delay loop: counted on, the instructions and time included.
            } else if (loop.haveSnapshot && ++loop.misses >= 2) {
                // Counting, not polling (or reading a running counter).
                rejectLoop();
                return;
            }
            std::memcpy(loop.regs, regs, sizeof regs);
            loop.haveSnapshot = true;
            loop.headTime = sched.now();
            loop.headExecuted = executed;
            bus.varyingRead = false;
        }
        if (loop.armed) {
            loop.pos = (loop.pos + 1) % loop.length;
            return;
        }
    }

    const std::uint32_t previous = history[historyAt].addr;
    historyAt = (historyAt + 1) & (2 * kLoopBlocks - 1);
    history[historyAt] = {addr, size};
    // Every loop jumps back at least once an iteration, and the cycle can be
    // recognised from any of its blocks: looking only after a jump back
    // spares the straight-line code.
    if (addr > previous && previous != kNoAddr) return;
    auto past = [&](unsigned back) -> const Block& {
        return history[(historyAt - back) & (2 * kLoopBlocks - 1)];
    };
    for (unsigned length = 1; length <= kLoopBlocks; ++length) {
        bool cycle = true;
        for (unsigned i = 0; i < length && cycle; ++i)
            cycle = past(i).addr == past(i + length).addr && past(i).size == past(i + length).size;
        if (!cycle) continue;
        // The blocks in execution order, this one first.
        loop.blocks[0] = {addr, size};
        for (unsigned i = 1; i < length; ++i) loop.blocks[i] = past(length - i);
        loop.length = length;
        if (!loopEligible(length)) {
            rejectLoop();
            return;
        }
        loop.armed = true;
        loop.pos = 1 % length;
        loop.haveSnapshot = false;
        loop.misses = 0;
        cpu.readCore(loop.regs);
        loop.haveSnapshot = true;
        loop.headTime = now;
        loop.headExecuted = executed;
        bus.varyingRead = false;
        return;
    }
}

// The blocks of the loop just watched are not worth watching again until
// the next slice: an event may turn a loop that read a running counter into
// one that polls.
void Board::Impl::rejectLoop() {
    for (unsigned i = 0; i < loop.length; ++i)
        rejected[(loop.blocks[i].addr >> 2) & (kRejectSlots - 1)] = loop.blocks[i].addr;
    loop.armed = false;
    for (Block& b : history) b = Block{};
}

// At the loop's head: when only a counter changed since the last visit and
// the loop is a count to a limit, the iterations before the limit (and
// before the next event) are done at once.
bool Board::Impl::countingSkip(std::uint32_t regs[17], Time now) {
    const CountingLoop c = armCountingLoop(loop.words, loop.count, loop.regs, regs);
    if (c.step == 0) return false;
    const Time period = now - loop.headTime;
    std::uint64_t n = c.iterations;
    if (period == 0 || stopAt <= now) return true;
    n = std::min<std::uint64_t>(n, (stopAt - now - 1) / period);
    if (n == 0) return true;
    regs[c.counter] += static_cast<std::uint32_t>(n * c.step);
    cpu.setReg(static_cast<int>(c.counter), regs[c.counter]);
    sched.advanceTo(now + n * period);
    const std::uint64_t more = n * (executed - loop.headExecuted);
    executed += more;
    skipped += more;
    return true;
}

bool Board::Impl::loopEligible(unsigned length) {
    std::uint32_t* words = loop.words;
    std::size_t& count = loop.count;
    count = 0;
    for (unsigned i = 0; i < length; ++i) {
        const Block& b = loop.blocks[i];
        if ((b.addr & 3) || (b.size & 3)) return false;  // ARM code only
        if (count + b.size / 4 > kLoopInstructions) return false;
        if (!bus.readMemory(b.addr, words + count, b.size)) return false;
        count += b.size / 4;
        auto bp = breakpoints.lower_bound(b.addr);
        if (bp != breakpoints.end() && *bp - b.addr < b.size) return false;
    }
    return armSpinsOnly(words, count);
}

bool Board::Impl::prepare(Time until, StopReason& why) {
    for (;;) {
        if (haltRequested.exchange(false)) {
            why = StopReason::Halt;
            return true;
        }
        sched.dispatch();
        if (resetRequested) chipReset();
        if (clk.idle()) {
            if (intc.anyUnmaskedRequest()) {
                clk.wake();
            } else {
                if (sched.now() >= until) {
                    why = StopReason::Time;
                    return true;
                }
                // The core sleeps: time goes straight to the next event
                // (a second at a time when there is none, to stay haltable).
                Time wake = std::min(sched.nextDue(), until);
                sched.advanceTo(wake != kNever ? wake : sched.now() + kSec);
                continue;
            }
        }
        if (sched.now() >= until) {
            why = StopReason::Time;
            return true;
        }
        return false;
    }
}

// One run of the core, from the current PC until the block hook stops it
// or an exception needs the board.
void Board::Impl::slice() {
    takeInterrupt();
    stopAt = std::min(sched.nextDue(), limit);
    bus.wrote = false;
    bus.touched = false;
    bus.varyingRead = false;
    std::uint32_t pc = cpu.reg(PC);
    // Going on from a breakpoint runs its instruction.
    skipWatch = pc == resumeFrom ? pc : kNoAddr;
    resumeFrom = kNoAddr;
    loop.armed = false;
    std::fill(std::begin(rejected), std::end(rejected), kNoAddr);
    cpsrKnown = false;
    blockInstructions = 0;
    blockAddr = pc;
    blockSize = 0;
    faultAddr = 0;
    stoppedAt = kNoAddr;
    uc_err err = cpu.run();
    // While a code hook exists (a breakpoint), Unicorn leaves PC at the
    // previous block when the block hook stops it; the block hook knows.
    if (err == UC_ERR_OK && stoppedAt != kNoAddr) cpu.setReg(PC, stoppedAt);
    std::optional<std::uint64_t> ran = trap(err);
    if (!ran) {
        breakpointHit = false;
        returned = false;
        faulted = true;
        return;
    }
    account(*ran);
    blockInstructions = 0;
    sampleStack();
}

// Takes the exception with which Unicorn stopped, if any, and says how many
// instructions of the last block ran (the faulting one included); nothing
// when the CPU cannot go on.
std::optional<std::uint64_t> Board::Impl::trap(uc_err err) {
    std::uint32_t at = cpu.reg(PC);
    std::uint64_t ran = blockInstructions;
    switch (err) {
        case UC_ERR_OK:
            break;
        case UC_ERR_INSN_INVALID:
            if (at >= blockAddr && at - blockAddr < blockSize) ran = instructionsIn(blockAddr, at - blockAddr);
            ++ran;
            exception(kModeUnd, 0x04, at + 4, false, "exception.undef");
            break;
        case UC_ERR_FETCH_UNMAPPED:
        case UC_ERR_FETCH_PROT:
            ++ran;
            exception(kModeAbt, 0x0C, at + 4, false, "exception.pabort");
            break;
        case UC_ERR_READ_UNMAPPED:
        case UC_ERR_WRITE_UNMAPPED:
        case UC_ERR_READ_PROT:
        case UC_ERR_WRITE_PROT: {
            std::uint32_t insn = cpu.faultingInstruction(blockAddr, blockSize, faultAddr);
            ran = instructionsIn(blockAddr, insn - blockAddr) + 1;
            exception(kModeAbt, 0x10, insn + 8, false, "exception.dabort");
            break;
        }
        default:
            error = std::string("CPU stopped: ") + uc_strerror(err);
            swiPending = false;
            undefPending = false;
            return std::nullopt;
    }
    synchronousTraps();
    return ran;
}

void Board::Impl::synchronousTraps() {
    if (swiPending) {
        swiPending = false;
        exception(kModeSvc, 0x08, cpu.reg(PC), false, "exception.swi");
    }
    if (undefPending) {
        undefPending = false;
        exception(kModeUnd, 0x04, cpu.reg(PC) + 4, false, "exception.undef");
    }
}

StopReason Board::Impl::run(Time until) {
    limit = until;
    for (;;) {
        StopReason why;
        if (prepare(until, why)) return why;
        slice();
        if (faulted) {
            faulted = false;
            return StopReason::Fault;
        }
        if (breakpointHit) {
            breakpointHit = false;
            resumeFrom = cpu.reg(PC);
            return StopReason::Breakpoint;
        }
        if (returned) {
            returned = false;
            return StopReason::Returned;
        }
    }
}

// ---------------------------------------------------------------------------

Board::Board(const BoardOptions& options) : impl_(std::make_unique<Impl>(options)) {}
// Defaulted here rather than in the header because unique_ptr can delete an Impl only where its
// definition has been seen.
Board::~Board() = default;

bool Board::load(const std::string& elfPath) {
    if (!impl_->image.load(elfPath)) {
        impl_->error = impl_->image.error();
        impl_->haveImage = false;
        return false;
    }
    impl_->error.clear();
    impl_->haveImage = true;
    reset();
    return true;
}

const std::string& Board::error() const { return impl_->error; }

void Board::reset() { impl_->powerOn(); }

Time Board::now() const { return impl_->sched.now(); }

StopReason Board::runFor(Time duration) {
    Time now = impl_->sched.now();
    return impl_->run(duration > kNever - now ? kNever : now + duration);
}

StopReason Board::runUntil(Time when) { return impl_->run(when); }

StopReason Board::step() {
    Impl& m = *impl_;
    if (m.haltRequested.exchange(false)) return StopReason::Halt;
    m.sched.dispatch();
    if (m.resetRequested) m.chipReset();
    if (m.clk.idle()) {
        if (!m.intc.anyUnmaskedRequest()) {
            // Asleep, a step lasts until the next event.
            Time next = m.sched.nextDue();
            if (next != kNever) m.sched.advanceTo(next);
            m.sched.dispatch();
            return StopReason::Step;
        }
        m.clk.wake();
    }
    if (m.takeInterrupt()) return StopReason::Step;
    // A step that leaves its block is stopped at the next block's start.
    m.stepping = true;
    m.stepBlocks = 0;
    m.stoppedAt = kNoAddr;
    m.faultAddr = 0;
    m.blockAddr = m.cpu.reg(PC);
    m.blockSize = 0;
    uc_err err = m.cpu.step();
    m.stepping = false;
    if (err == UC_ERR_OK && m.stoppedAt != kNoAddr) m.cpu.setReg(PC, m.stoppedAt);
    if (!m.trap(err)) return StopReason::Fault;
    m.account(1);
    m.sched.dispatch();
    return StopReason::Step;
}

void Board::requestHalt() { impl_->haltRequested.store(true); }

void Board::setBreakpoint(std::uint32_t addr) {
    addr &= ~1u;
    impl_->breakpoints.insert(addr);
    impl_->cpu.watch(addr);
    impl_->loop.armed = false;
}

void Board::clearBreakpoint(std::uint32_t addr) {
    addr &= ~1u;
    // An address that was not set returns early, so unwatch() is called only for one that
    // setBreakpoint() watched.
    if (!impl_->breakpoints.erase(addr)) return;
    impl_->cpu.unwatch(addr);
}

std::optional<std::uint32_t> Board::call(const std::string& function,
                                         std::initializer_list<std::uint32_t> args, Time limit) {
    std::optional<Symbol> s = symbol(function);
    if (!s) {
        impl_->error = "no function " + function;
        return std::nullopt;
    }
    return callAt(s->addr, args, limit);
}

std::optional<std::uint32_t> Board::callAt(std::uint32_t addr,
                                           std::initializer_list<std::uint32_t> args, Time limit) {
    Impl& m = *impl_;
    std::uint32_t cpsr = m.cpu.reg(CPSR);
    m.cpu.setReg(CPSR, (cpsr & ~(0x1Fu | kCpsrT)) | kModeSvc | ((addr & 1) ? kCpsrT : 0));
    // Below whatever the interrupted code had on its stack, 8-byte aligned.
    m.cpu.setReg(SP, (m.cpu.reg(SP) - 64) & ~7u);
    int r = 0;
    for (std::uint32_t a : args) {
        if (r == 4) break;
        m.cpu.setReg(r++, a);
    }
    m.cpu.setReg(LR, kCallReturn);
    m.cpu.setReg(PC, addr & ~1u);
    m.callActive = true;
    Time now = m.sched.now();
    StopReason why = m.run(limit > kNever - now ? kNever : now + limit);
    m.callActive = false;
    if (why != StopReason::Returned) return std::nullopt;
    return m.cpu.reg(R0);
}

bool Board::readMemory(std::uint32_t addr, void* dst, std::size_t n) const {
    return impl_->bus.readMemory(addr, dst, n);
}

bool Board::writeMemory(std::uint32_t addr, const void* src, std::size_t n) {
    if (!impl_->bus.writeMemory(addr, src, n)) return false;
    impl_->cpu.invalidate(addr, n);
    impl_->forgetLoops();
    return true;
}

std::uint32_t Board::read32(std::uint32_t addr) const {
    std::uint32_t v = 0;
    readMemory(addr, &v, 4);
    return v;
}

std::uint8_t Board::read8(std::uint32_t addr) const {
    std::uint8_t v = 0;
    readMemory(addr, &v, 1);
    return v;
}

void Board::write32(std::uint32_t addr, std::uint32_t value) { writeMemory(addr, &value, 4); }

bool Board::busRead(std::uint32_t addr, unsigned size, std::uint32_t& value) {
    if (size != 1 && size != 2 && size != 4) return false;
    value = 0;
    if (readMemory(addr, &value, size)) return true;
    if (!impl_->bus.deviceAt(addr)) return false;
    value = impl_->bus.read(addr, size);
    return true;
}

bool Board::busWrite(std::uint32_t addr, unsigned size, std::uint32_t value) {
    if (size != 1 && size != 2 && size != 4) return false;
    if (addr - kRomBase < kRomSize) return false;  // the firmware's write would abort
    if (addr - kRamBase < kRamSize) return writeMemory(addr, &value, size);
    if (!impl_->bus.deviceAt(addr)) return false;
    impl_->bus.write(addr, value, size);
    return true;
}

std::uint32_t Board::reg(int r) const { return impl_->cpu.reg(r); }

void Board::setReg(int r, std::uint32_t value) {
    impl_->cpu.setReg(r, value);
    impl_->loop.armed = false;
    if (r == PC) impl_->resumeFrom = kNoAddr;
}

std::optional<Symbol> Board::symbol(const std::string& name) const {
    return impl_->image.find(name);
}

std::optional<Symbol> Board::symbolAt(std::uint32_t addr) const {
    return impl_->image.containing(addr);
}

const std::vector<Symbol>& Board::symbols() const { return impl_->image.symbols(); }

const std::string& Board::uartOutput() const { return impl_->uartOut; }

void Board::uartInput(const std::string& bytes) { impl_->uart.feed(bytes); }

void Board::keyDown(int key) { impl_->keypad.press(key); }
void Board::keyUp(int key) { impl_->keypad.release(key); }
bool Board::keyHeld(int key) const { return impl_->keypad.held(key); }
void Board::buttonDown(Button b) { impl_->buttons.press(b == Button::Right); }
void Board::buttonUp(Button b) { impl_->buttons.release(b == Button::Right); }

bool Board::raise(const std::string& source) {
    int bit = irqBitByName(source);
    if (bit < 0) return false;
    impl_->intc.request(static_cast<unsigned>(bit));
    return true;
}

bool Board::ledLit(Button side) const { return impl_->ports.ledLit(side == Button::Right); }

std::uint8_t Board::segs() const { return impl_->segs.value(); }

std::vector<std::uint8_t> Board::frame() const { return impl_->lcd.frame(); }

unsigned Board::pixel(unsigned x, unsigned y) const {
    if (x >= Lcd::kWidth || y >= Lcd::kHeight) return 0;
    // Fetches the whole frame for one pixel, so a caller that wants many should use frame() once.
    std::vector<std::uint8_t> f = frame();
    // Two pixels share a byte: in row 0, x = 4 and x = 5 both give index 2, the even one in the
    // high nibble and the odd one in the low.
    std::size_t i = (static_cast<std::size_t>(y) * Lcd::kWidth + x) / 2;
    if (i >= f.size()) return 0;
    return (x & 1) ? f[i] & 0xF : f[i] >> 4;
}

void Board::addProbe(Probe* probe) {
    // Null and duplicates are ignored, so a probe is listed once and one removeProbe() takes it
    // out.
    if (probe && std::find(impl_->probes.begin(), impl_->probes.end(), probe) == impl_->probes.end())
        impl_->probes.push_back(probe);
}

void Board::removeProbe(Probe* probe) {
    auto& p = impl_->probes;
    p.erase(std::remove(p.begin(), p.end(), probe), p.end());
}

std::uint32_t Board::stackPeak(int mode) const {
    for (const StackTop& s : kStackTops) {
        if (s.mode != static_cast<std::uint32_t>(mode)) continue;
        std::uint32_t low = impl_->lowestSp[mode & 0x1F];
        return low && low < s.top ? s.top - low : 0;
    }
    return 0;
}

Scheduler& Board::scheduler() { return impl_->sched; }

const BoardOptions& Board::options() const { return impl_->opt; }

Board::Stats Board::stats() const { return {impl_->executed, impl_->skipped}; }

// ---------------------------------------------------------------------------

bool parseDuration(const std::string& text, Time& out) {
    struct Unit { const char* suffix; Time ps; };
    static const Unit units[] = {{"ns", kNs}, {"us", kUs}, {"ms", kMs}, {"s", kSec}};
    std::size_t i = 0;
    Time whole = 0;
    bool digits = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        if (whole > (kNever - 9) / 10) return false;
        whole = whole * 10 + static_cast<Time>(text[i++] - '0');
        digits = true;
    }
    std::string fraction;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') fraction += text[i++];
        if (fraction.empty()) return false;
        digits = true;
    }
    if (!digits) return false;
    std::string suffix = text.substr(i);
    for (const Unit& u : units) {
        if (suffix != u.suffix) continue;
        if (whole > kNever / u.ps) return false;
        Time value = whole * u.ps;
        // The fraction, digit by digit, down to the picosecond.
        Time scale = u.ps;
        for (char c : fraction) {
            scale /= 10;
            if (scale == 0) break;
            Time add = static_cast<Time>(c - '0') * scale;
            if (value > kNever - add) return false;
            value += add;
        }
        out = value;
        return true;
    }
    return false;
}

}  // namespace sim
