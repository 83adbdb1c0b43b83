// Robustness of the cycle computer on the virtual board: races between the
// main program and the wheel emulator's handlers on the chip registers they
// share, contact bounce, random use, a long ride, and fast-forward giving
// the very same run as instruction-by-instruction execution. make soak sets
// TAVU_SOAK and the same suites run longer.
//
// Every exception and every unexpected interrupt ending in fatalerror is
// covered by the platform tests (DefaultHandlers).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "board/board.h"
#include "outputs/lcdtext.h"
#include "support/chip.h"
#include "support/guest_asm.h"
#include "support/robust_rig.h"

namespace robust {
namespace {

namespace fs = std::filesystem;
using sim::BoardOptions;
using sim::BootMode;
using sim::StopReason;
using namespace chip;

// Free SDRAM between the image and the stacks, for code of the tests' own.
constexpr std::uint32_t kScratch = 0x0C700000;

std::uint32_t mode(const Board& b) {
    return b.reg(sim::CPSR) & 0x1F;
}

std::uint32_t io(Board& b, std::uint32_t addr) {
    std::uint32_t v = 0;
    EXPECT_TRUE(b.busRead(addr, 4, v));
    return v;
}

// Runs on in small steps until the main program, not a handler, holds the
// core.
void settleInMain(Board& b) {
    for (int i = 0; i < 1000 && mode(b) != kModeSvc; ++i) b.runFor(50 * kUs);
    ASSERT_EQ(mode(b), kModeSvc);
}

// Counts the interrupts the core takes, by source.
class IrqCounter : public sim::Probe {
public:
    void signal(const std::string& name, std::uint32_t, unsigned) override {
        if (name.rfind("irq.", 0) == 0) ++taken[name.substr(4)];
    }
    void uartTx(std::uint8_t) override {}
    std::map<std::string, unsigned> taken;
};

// ---------------------------------------------------------------------------
// Races: the wheel emulator's interrupts raised between the load and the
// store of every main-context read-modify-write of INTMSK, TCON, TCFG0 and
// TCFG1.

struct Injection {
    std::uint32_t before = 0;       // the register when the store was reached
    std::uint32_t stored = 0;       // what the main program is about to store
    std::uint32_t beforeStore = 0;  // the register once the handlers, if any, have run
    std::uint32_t after = 0;        // the register after the store
    unsigned handlers = 0;          // interrupts taken before the store ran
    bool completed = false;         // the store ran
    // The main program's own change applied to whatever the handlers left:
    // the value a lossless update ends with.
    std::uint32_t lossless() const {
        const std::uint32_t set = stored & ~before, cleared = before & ~stored;
        return (beforeStore & ~cleared) | set;
    }
};

// Stopped at the store of `site` in the main program: raises TIMER4 and
// TIMER5 and gives the right push-button an edge, then steps until the store
// has run, handlers included.
Injection inject(Board& b, const RmwSite& site, bool& buttonDown) {
    Injection in;
    in.before = io(b, site.reg);
    in.stored = b.reg(static_cast<int>(site.storeReg));
    IrqCounter counter;
    b.addProbe(&counter);
    b.raise("TIMER4");
    b.raise("TIMER5");
    if (buttonDown) b.buttonUp(Button::Right);
    else b.buttonDown(Button::Right);
    buttonDown = !buttonDown;
    in.beforeStore = in.before;
    // The handlers take a few hundred instructions; a fatal error never
    // comes back.
    for (int steps = 0; steps < 20000 && !in.completed; ++steps) {
        const std::uint32_t pc = b.reg(sim::PC);
        const bool atStore = pc == site.store && mode(b) == kModeSvc;
        if (atStore) in.beforeStore = io(b, site.reg);
        b.step();
        in.completed = atStore && b.reg(sim::PC) == site.store + 4 && mode(b) == kModeSvc;
    }
    in.after = io(b, site.reg);
    b.removeProbe(&counter);
    for (const auto& [source, n] : counter.taken) in.handlers += n;
    return in;
}

// Runs `function` from where the main program stands, as if it had called
// it, with breakpoints live (Board::call ignores them); `onStop` sees every
// breakpoint on the way. Every core register is put back afterwards.
void invoke(Board& b, std::uint32_t function, const std::vector<std::uint32_t>& args,
            const std::function<void()>& onStop) {
    settleInMain(b);
    std::uint32_t saved[17];
    for (int r = 0; r <= 16; ++r) saved[r] = b.reg(r);
    int r = 0;
    for (std::uint32_t a : args) b.setReg(r++, a);
    b.setReg(sim::LR, saved[sim::PC]);
    b.setReg(sim::PC, function);
    b.setBreakpoint(saved[sim::PC]);
    const Time end = b.now() + 2 * kSec;
    for (;;) {
        ASSERT_EQ(b.runUntil(end), StopReason::Breakpoint) << "the function did not return";
        if (b.reg(sim::PC) == saved[sim::PC] && b.reg(sim::SP) == saved[sim::SP] && mode(b) == kModeSvc)
            break;
        onStop();
    }
    b.clearBreakpoint(saved[sim::PC]);
    b.setReg(sim::CPSR, saved[sim::CPSR]);
    for (int i = 0; i < 16; ++i) b.setReg(i, saved[i]);
}

// A handler for timer 0 in SDRAM: clears its request and returns.
// (Board::call would leave the main program behind: it does not come back
// to where the core was.)
std::uint32_t placeTimer0Handler(Board& b) {
    const std::vector<std::uint32_t> code = gasm::assemble(kScratch, R"(
        push {r0, r1}
        mov r0, #0x01E00000
        add r0, r0, #0x24       @ I_ISPC
        mov r1, #0x2000         @ BIT_TIMER0
        str r1, [r0]
        pop {r0, r1}
        subs pc, lr, #4
    )");
    b.writeMemory(kScratch, code.data(), 4 * code.size());
    return kScratch;
}

class RobustRaces : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(bootToMenu(b, error)) << error;
        chooseWheel26(b);
        // The first ride starts the wheel emulator; from then on its
        // interrupts can come at any moment.
        press(b, 2);
        b.runFor(500 * kMs);
        b.addProbe(&served);
    }
    void TearDown() override { b.removeProbe(&served); }

    // Runs to `until`, injecting at every main-context store of a site.
    void runInjecting(Time until) {
        while (b.now() < until) {
            if (b.runUntil(until) != StopReason::Breakpoint) return;
            onStop();
        }
    }

    void onStop() {
        const std::uint32_t pc = b.reg(sim::PC);
        for (std::size_t i = 0; i < sites.size(); ++i) {
            RmwSite s = sites[i];
            if (s.store != pc) continue;
            reached.insert(i);
            const std::optional<std::uint32_t> ea = wordAccessAddress(b, pc);
            if (mode(b) != kModeSvc || !ea || (s.reg && *ea != s.reg) || !shared(*ea)) return;
            s.reg = *ea;
            s.regName = rmwRegisterName(*ea);
            // A few times per place, register and caller, a while apart: an
            // injected revolution makes the ride loop update the stopwatch
            // again at once, and injecting there each time would feed itself.
            Last& last = lastAt[{s.store, s.reg, b.reg(sim::LR)}];
            if (last.count == 3 || (last.count && b.now() - last.at < 20 * kMs)) return;
            ++last.count;
            last.at = b.now();
            const auto caller = b.symbolAt(b.reg(sim::LR));
            const Injection in = inject(b, s, buttonDown);
            registersCovered.insert(s.regName);
            EXPECT_TRUE(in.completed) << "the store at 0x" << std::hex << s.store << " never ran";
            EXPECT_EQ(in.after, in.lossless())
                << s.regName << " in " << s.function << " (called from " << (caller ? caller->name : "?")
                << ") at 0x" << std::hex << s.store << ": before 0x" << in.before << ", stored 0x"
                << in.stored << ", handlers left 0x" << in.beforeStore << ", after 0x" << in.after;
            return;
        }
    }

    static bool shared(std::uint32_t addr) {
        return addr == INTMSK || addr == TCON || addr == TCFG0 || addr == TCFG1;
    }

    void watchSites() {
        for (const RmwSite& s : sites) b.setBreakpoint(s.store);
    }

    Board b{testBoardOptions()};
    std::vector<RmwSite> sites;
    std::set<std::size_t> reached;
    std::set<std::string> registersCovered;  // injected at least once
    struct Last {
        unsigned count = 0;
        Time at = 0;
    };
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, Last> lastAt;
    IrqCounter served;
    bool buttonDown = false;
};

TEST_F(RobustRaces, NoBitIsLostAtAnyMainContextUpdate) {
    sites = findRmwSites(b, {INTMSK, TCON, TCFG0, TCFG1});
    ASSERT_FALSE(sites.empty()) << "no read-modify-write of the shared registers found";
    watchSites();

    // The rest of the first ride: the stopwatch is stopped and restarted at
    // every revolution; then the ride ends (keypad and tick closed).
    runInjecting(b.now() + 3 * kSec);
    b.keyDown(0);
    runInjecting(b.now() + 100 * kMs);
    b.keyUp(0);
    runInjecting(b.now() + 400 * kMs);

    // The timer-0 operations of the board support package, which the
    // application never calls, from the main menu.
    const std::uint32_t isr = placeTimer0Handler(b);
    const struct {
        const char* function;
        std::vector<std::uint32_t> args;
    } calls[] = {
        {"timer0_open_ms", {isr, 5000, 0 /* one-shot */}},
        {"timer0_close", {}},
        {"timer0_open_tick", {isr, 1}},
        {"timer0_close", {}},
    };
    for (const auto& c : calls) {
        const auto s = b.symbol(c.function);
        ASSERT_TRUE(s) << c.function;
        invoke(b, s->addr, c.args, [&] { onStop(); });
    }

    // A second ride opens the keypad and the tick and restarts the
    // emulator while it runs.
    b.keyDown(2);
    runInjecting(b.now() + 60 * kMs);
    b.keyUp(2);
    runInjecting(b.now() + 2 * kSec);

    // Every place that names its register in the code ran; the helpers that
    // take it from their callers are judged when they run.
    std::set<std::string> unreached;
    for (std::size_t i = 0; i < sites.size(); ++i)
        if (sites[i].reg && !reached.count(i)) unreached.insert(sites[i].function);
    EXPECT_EQ(registersCovered, (std::set<std::string>{"INTMSK", "TCON", "TCFG0", "TCFG1"}));
    // timers_init runs once at start-up, before there is an emulator to
    // race with.
    for (const std::string& f : unreached) EXPECT_EQ(f, "timers_init") << f << " never ran";
    for (const char* source : {"TIMER4", "TIMER5", "EINT4567"})
        EXPECT_GT(served.taken[source], 0u) << source << " was never served";
    EXPECT_EQ(b.uartOutput().find("ERROR FATAL"), std::string::npos) << b.uartOutput();
}

// The injection itself, on a small update of INTMSK in SDRAM: without a
// guard the push-button handler's INTMSK bits are lost, with interrupts held
// off around it they are not.
struct FixtureCase {
    const char* name;
    unsigned storeAt;  // word index of the store
    bool loses;
    const char* code;  // assembly source
};

void PrintTo(const FixtureCase& c, std::ostream* os) {
    *os << c.name;
}

class RobustRaceFixture : public RobustRaces, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(RobustRaceFixture, InjectionShowsWhetherTheUpdateIsGuarded) {
    const FixtureCase& c = GetParam();
    b.keyDown(0);  // end the ride: the emulator's buttons rest in Idle
    b.runFor(100 * kMs);
    b.keyUp(0);
    b.runFor(400 * kMs);

    const std::uint32_t at = kScratch + 0x100;
    const std::vector<std::uint32_t> code = gasm::assemble(at, c.code);
    ASSERT_GT(code.size(), c.storeAt);
    b.writeMemory(at, code.data(), 4 * code.size());
    const RmwSite site{"fixture", 0, at + 4 * c.storeAt, INTMSK, 2, "INTMSK"};
    b.setBreakpoint(site.store);
    Injection in;
    bool stopped = false;
    invoke(b, at, {INTMSK, 1u /* BIT_ADC: already masked */}, [&] {
        if (b.reg(sim::PC) != site.store) return;
        in = inject(b, site, buttonDown);
        stopped = true;
    });
    ASSERT_TRUE(stopped);
    if (c.loses) {
        // pbs_down_isr masked the push-buttons and unmasked timer 5 in
        // between; the stale value undid both.
        EXPECT_EQ(in.beforeStore & (BIT_PB | BIT_TIMER5), BIT_PB);
        EXPECT_NE(in.after, in.lossless());
        EXPECT_EQ(in.after & (BIT_PB | BIT_TIMER5), BIT_TIMER5);
    } else {
        EXPECT_EQ(in.handlers, 0u);
        EXPECT_EQ(in.after, in.lossless());
        b.runFor(10 * kMs);  // the handler runs once the guard ends
        EXPECT_EQ(io(b, INTMSK) & (BIT_PB | BIT_TIMER5), BIT_PB);
    }
}

INSTANTIATE_TEST_SUITE_P(Robust, RobustRaceFixture,
                         ::testing::Values(FixtureCase{"Unguarded", 2, true, R"(
                        ldr r2, [r0]
                        orr r2, r2, r1
                        str r2, [r0]
                        bx lr
                    )"},
                                           FixtureCase{"Guarded", 5, false, R"(
                        mrs ip, cpsr
                        orr r3, ip, #0xC0
                        msr cpsr_c, r3
                        ldr r2, [r0]
                        orr r2, r2, r1
                        str r2, [r0]
                        msr cpsr_c, ip
                        bx lr
                    )"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Bounce: every edge of every key and push-button chatters.

struct BounceCase {
    Time bounce;
    std::uint64_t seed;
};

void PrintTo(const BounceCase& c, std::ostream* os) {
    *os << "chatter " << c.bounce / kMs << " ms, seed " << c.seed;
}

class RobustBounce : public ::testing::TestWithParam<BounceCase> {};

// Entries of keypad_getchar while running to `until`: one per key the
// firmware takes.
unsigned keysTaken(Board& b, Time until) {
    const std::uint32_t entry = b.symbol("keypad_getchar").value().addr;
    b.setBreakpoint(entry);
    unsigned n = 0;
    while (b.now() < until && b.runUntil(until) == StopReason::Breakpoint)
        if (b.reg(sim::PC) == entry) ++n;
    b.clearBreakpoint(entry);
    return n;
}

unsigned pressCounting(Board& b, int key) {
    b.keyDown(key);
    unsigned n = keysTaken(b, b.now() + 80 * kMs);
    b.keyUp(key);
    return n + keysTaken(b, b.now() + 300 * kMs);
}

TEST_P(RobustBounce, EachPressIsOneKeyAndEachButtonPressOneStep) {
    const BounceCase& c = GetParam();
    Board b(testBoardOptions({BootMode::Reset, c.bounce, c.seed, true}));
    std::string error;
    ASSERT_TRUE(bootToMenu(b, error)) << error;
    sim::Font font;
    ASSERT_TRUE(sim::readFont(b, font, &error)) << error;

    const unsigned rounds = soak() ? 10 : 1;
    for (unsigned r = 0; r < rounds; ++r) {
        EXPECT_EQ(pressCounting(b, 1), 1u);
        EXPECT_EQ(screenShown(b, font), "settings");
        EXPECT_EQ(pressCounting(b, 3), 1u);  // the weight screen, then the settings again
        EXPECT_EQ(screenShown(b, font), "settings");
        EXPECT_EQ(pressCounting(b, 0xF), 1u);
        EXPECT_EQ(screenShown(b, font), "main menu");
    }

    press(b, 2);
    ASSERT_EQ(screenShown(b, font), "ride");
    std::uint32_t ci = var(b, "ci").value();
    ASSERT_EQ(ci, 10u);
    const unsigned presses = soak() ? 40 : 4;
    for (unsigned i = 0; i < presses; ++i) {
        const Button which = i % 4 == 3 ? Button::Left : Button::Right;
        holdButton(b, which, 250 * kMs);  // shorter than the 1 s before repeating
        b.runFor(300 * kMs);
        ci += which == Button::Right ? 1 : -1;
        EXPECT_EQ(var(b, "ci").value(), ci) << "press " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Robust, RobustBounce,
                         ::testing::Values(BounceCase{1 * kMs, 1}, BounceCase{4 * kMs, 2},
                                           BounceCase{10 * kMs, 3}, BounceCase{10 * kMs, 4}),
                         [](const auto& info) {
                             return std::to_string(info.param.bounce / kMs) + "ms_seed" +
                                    std::to_string(info.param.seed);
                         });

// ---------------------------------------------------------------------------
// Monkey: random keys and push-buttons, with a seeded generator.

TEST(RobustMonkey, RandomUseStaysOnKnownScreensWithoutFatalErrors) {
    std::uint64_t seed = 20261222;
    if (const char* s = std::getenv("TAVU_MONKEY_SEED")) seed = std::strtoull(s, nullptr, 0);
    SCOPED_TRACE("monkey seed " + std::to_string(seed) + " (TAVU_MONKEY_SEED repeats it)");
    Board b(testBoardOptions({BootMode::Reset, 2 * kMs, seed, true}));
    std::string error;
    ASSERT_TRUE(bootToMenu(b, error)) << error;
    sim::Font font;
    ASSERT_TRUE(sim::readFont(b, font, &error)) << error;

    // Figures of what was ridden: the average is never above the maximum,
    // checked as each refresh starts (the tick's interrupt taken), on the
    // values it is about to draw.
    struct RefreshWatch : sim::Probe {
        Board& board;
        unsigned refreshes = 0, wrong = 0;
        std::string first;
        explicit RefreshWatch(Board& b) : board(b) {}
        void signal(const std::string& name, std::uint32_t, unsigned) override {
            if (name != "irq.TICK") return;
            ++refreshes;
            const auto vMed = var(board, "vMed"), vMax = var(board, "vMax");
            if (vMed && vMax && *vMed <= *vMax) return;
            if (wrong++ == 0)
                first = "vMed " + std::to_string(vMed.value_or(0)) + " above vMax " +
                        std::to_string(vMax.value_or(0)) + " at " + std::to_string(board.now() / kMs) + " ms";
        }
        void uartTx(std::uint8_t) override {}
    } refresh(b);
    b.addProbe(&refresh);

    std::mt19937_64 rng(seed);
    auto uniform = [&](std::uint64_t lo, std::uint64_t hi) {
        return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
    };
    const Time duration = (soak() ? 30 * 60 : 3 * 60) * kSec;
    bool held[2] = {false, false};
    std::vector<std::string> log;
    std::set<std::string> seen;
    std::string screen = "main menu";
    unsigned keysPressed = 0;
    while (b.now() < duration) {
        const unsigned roll = static_cast<unsigned>(uniform(0, 99));
        if (roll < 20) {
            const int side = static_cast<int>(uniform(0, 1));
            const Button which = side ? Button::Right : Button::Left;
            if (held[side]) b.buttonUp(which);
            else b.buttonDown(which);
            held[side] = !held[side];
            log.push_back(std::string(held[side] ? "down " : "up ") + (side ? "right" : "left"));
            b.runFor(uniform(0, 1500) * kMs);
            continue;
        }
        int key = static_cast<int>(uniform(0, 15));
        // F on the main menu leaves the program for good; so does an F that
        // ends a ride and is still held when the main menu reads its key.
        if (key == 0xF && (screen.rfind("main menu", 0) == 0 || screen.rfind("ride", 0) == 0))
            key = static_cast<int>(uniform(0, 14));
        const Time hold = uniform(10, 300) * kMs;
        const Time after = uniform(200, roll < 30 ? 5000 : 700) * kMs;
        std::ostringstream what;
        what << "key " << std::hex << key << std::dec << " hold " << hold / kMs << " ms at " << b.now() / kMs
             << " ms";
        log.push_back(what.str());
        press(b, key, hold, after);
        ++keysPressed;
        // And after every move, whatever a later refresh would show.
        const auto vMed = var(b, "vMed"), vMax = var(b, "vMax");
        ASSERT_TRUE(vMed && vMax);
        if (refresh.wrong || *vMed > *vMax) {
            std::string tail;
            for (std::size_t i = log.size() > 12 ? log.size() - 12 : 0; i < log.size(); ++i)
                tail += "\n  " + log[i];
            b.removeProbe(&refresh);
            FAIL() << (refresh.wrong
                           ? refresh.first + " (" + std::to_string(refresh.wrong) + " refreshes in all)"
                           : "vMed " + std::to_string(*vMed) + " above vMax " + std::to_string(*vMax))
                   << ", after:" << tail;
        }
        screen = screenShown(b, font);
        seen.insert(screen);
        if (screen.empty() || b.uartOutput().find("ERROR FATAL") != std::string::npos) {
            std::string tail;
            for (std::size_t i = log.size() > 12 ? log.size() - 12 : 0; i < log.size(); ++i)
                tail += "\n  " + log[i];
            b.removeProbe(&refresh);
            FAIL() << (screen.empty() ? "unknown screen" : "fatal error") << " after:" << tail
                   << "\nUART: " << b.uartOutput().substr(b.uartOutput().rfind('*') + 1);
        }
    }
    b.removeProbe(&refresh);
    const StackUse use = stackUse(b);
    EXPECT_LE(use.irq, kStackSize);
    EXPECT_LE(b.stackPeak(kModeIrq), kStackSize);
    EXPECT_GT(keysPressed, 100u);
    // Random use reaches the rides and the settings, not only the main menu.
    EXPECT_TRUE(seen.count("ride") || seen.count("ride (en)"));
    EXPECT_TRUE(seen.count("settings") || seen.count("settings (en)"));
}

// ---------------------------------------------------------------------------
// A long ride at a constant speed.

TEST(RobustLongRide, DistanceIsRevolutionsTimesCircumferenceAndNothingWraps) {
    Board b{testBoardOptions()};
    std::string error;
    ASSERT_TRUE(bootToMenu(b, error)) << error;
    sim::Font font;
    ASSERT_TRUE(sim::readFont(b, font, &error)) << error;
    chooseWheel26(b);
    IrqCounter revolutions;
    b.addProbe(&revolutions);
    press(b, 2);
    const Time start = b.now();
    const Time ride = (soak() ? 24 * 3600 : 20 * 60) * kSec;
    const Time chunk = (soak() ? 3600 : 300) * kSec;
    std::uint32_t lastTotal = 0, lastDistance = 0;
    while (b.now() - start < ride) {
        b.runFor(chunk);
        settleInMain(b);
        const std::uint32_t revs = revolutions.taken["TIMER4"];
        const std::uint32_t distancia = var(b, "distancia").value();
        const std::uint32_t total = var(b, "tiempoTotal").value();
        const double hours = static_cast<double>(b.now() - start) / (3600.0 * kSec);
        SCOPED_TRACE("after " + std::to_string(hours) + " h");
        EXPECT_EQ(distancia, revs * 207u);
        EXPECT_EQ(var(b, "vMed").value(), var(b, "vAct").value());
        EXPECT_EQ(var(b, "vAct").value(), 10u);  // 207 cm every 0.72 s
        // Both keep growing with the ride. The stopwatch drops what is left
        // of its last count at every revolution, and it does not measure the
        // first one (which starts it) nor the one under way.
        EXPECT_GT(total, lastTotal);
        EXPECT_GT(distancia, lastDistance);
        const std::uint64_t counts = (b.now() - start) / (100 * kUs);
        EXPECT_LE(total, counts);
        EXPECT_GE(total + revs + 2 * 7200, counts);
        lastTotal = total;
        lastDistance = distancia;
        EXPECT_EQ(sim::lcdText(b.frame(), font, 14, 40, 5), "10   ");
        EXPECT_EQ(sim::lcdText(b.frame(), font, 14, 90, 5), "10   ");
    }
    b.removeProbe(&revolutions);
}

// ---------------------------------------------------------------------------
// Fast-forward changes how fast the board runs, never what it does.

// Every signal and UART byte, stamped with the simulated time.
class Recorder : public sim::Probe {
public:
    explicit Recorder(const Board& b) : b_(b) {}
    void signal(const std::string& name, std::uint32_t value, unsigned) override {
        events.push_back(std::to_string(b_.now()) + " " + name + "=" + std::to_string(value));
    }
    void uartTx(std::uint8_t byte) override {
        events.push_back(std::to_string(b_.now()) + " uart " + std::to_string(byte));
    }
    std::vector<std::string> events;

private:
    const Board& b_;
};

struct RunRecord {
    std::vector<std::string> events;
    std::string uart;
    std::vector<std::uint8_t> frame;
    std::map<std::string, std::uint32_t> vars;
    std::vector<std::uint32_t> regs;
    Time end = 0;
    std::uint64_t instructions = 0, skipped = 0;
};

// Sees every block, so the board hears of each one (it lets the core run
// blocks on its own only while nothing looks at them).
struct BlockCounter : sim::CodeObserver {
    std::uint64_t blocks = 0;
    void block(std::uint32_t, std::uint32_t) override { ++blocks; }
};

RunRecord rideWith(bool fastForward, bool everyBlockSeen = false) {
    Board b(testBoardOptions({BootMode::Reset, 3 * kMs, 9, fastForward}));
    Recorder rec(b);
    b.addProbe(&rec);
    BlockCounter counter;
    if (everyBlockSeen) b.addCodeObserver(&counter);
    RunRecord r;
    if (!b.load(TAVU_ELF)) return r;
    b.runFor(1100 * kMs);  // the boot, calibration included: 0.97 s
    chooseWheel26(b);
    b.keyDown(2);
    b.runFor(70 * kMs);
    b.keyUp(2);
    b.runFor(300 * kMs);
    holdButton(b, Button::Right, 1500 * kMs);  // one step, then the repeat
    b.runFor(1200 * kMs);
    press(b, 7);
    b.removeProbe(&rec);
    r.events = rec.events;
    r.uart = b.uartOutput();
    r.frame = b.frame();
    for (const char* v :
         {"distancia", "tiempoTotal", "tiempo", "vAct", "vMax", "vMed", "ci", "di", "running"})
        r.vars[v] = var(b, v).value_or(0xDEADBEEF);
    for (int i = 0; i <= 16; ++i) r.regs.push_back(b.reg(i));
    r.end = b.now();
    r.instructions = b.stats().instructions;
    r.skipped = b.stats().skipped;
    if (everyBlockSeen) b.removeCodeObserver(&counter);
    return r;
}

void expectSameRun(const RunRecord& a, const RunRecord& b) {
    EXPECT_EQ(a.events, b.events);
    EXPECT_EQ(a.uart, b.uart);
    EXPECT_TRUE(a.frame == b.frame);
    EXPECT_EQ(a.vars, b.vars);
    EXPECT_EQ(a.regs, b.regs);
    EXPECT_EQ(a.end, b.end);
    EXPECT_EQ(a.instructions, b.instructions);
}

TEST(RobustFastForward, SameRideWithAndWithout) {
    const RunRecord fast = rideWith(true), slow = rideWith(false);
    ASSERT_FALSE(fast.events.empty());
    expectSameRun(fast, slow);
    EXPECT_GT(fast.skipped, fast.instructions / 2) << "fast-forward skipped little";
    EXPECT_EQ(slow.skipped, 0u);
    EXPECT_GT(fast.vars.at("distancia"), 0u);
}

// The blocks the core runs without telling the board (nothing looks at
// them) are accounted as if it had: with an observer of every block the
// ride is the same to the instruction, with fast-forward and without.
TEST(RobustFastForward, SameRideWhenEveryBlockIsSeen) {
    for (const bool fastForward : {true, false}) {
        SCOPED_TRACE(fastForward ? "fast-forward" : "no fast-forward");
        const RunRecord quiet = rideWith(fastForward), seen = rideWith(fastForward, true);
        ASSERT_FALSE(quiet.events.empty());
        expectSameRun(quiet, seen);
    }
}

// Loops that only count a register, on a bare board: skipped or run, they
// end at the same time with the same registers. The cases cross the values
// where a flag the loop tests changes: zero, a limit, the sign bit. The
// Thumb ones run in Thumb state.
struct CountingCase {
    const char* name;
    std::uint32_t r0;
    bool thumb;
    const char* code;  // assembly source, ending in `b .`
};

void PrintTo(const CountingCase& c, std::ostream* os) {
    *os << c.name;
}

class RobustCountingLoops : public ::testing::TestWithParam<CountingCase> {};

struct LoopEnd {
    Time at = 0;
    std::vector<std::uint32_t> regs;
    std::uint64_t instructions = 0, skipped = 0;
};

LoopEnd runLoop(const CountingCase& c, bool fastForward) {
    constexpr std::uint32_t kCode = 0x0C000000;
    Board b(testBoardOptions({BootMode::Reset, 0, 1, fastForward}));
    const std::vector<std::uint8_t> code =
        gasm::assembleBytes(kCode, std::string(c.thumb ? ".thumb\n" : "") + c.code);
    if (code.empty()) return {};
    b.writeMemory(kCode, code.data(), code.size());
    const std::uint32_t end = kCode + static_cast<std::uint32_t>(code.size()) - (c.thumb ? 2 : 4);
    if (c.thumb) b.setReg(sim::CPSR, b.reg(sim::CPSR) | 0x20);
    b.setReg(sim::R0, c.r0);
    b.setReg(sim::LR, end);
    b.setReg(sim::PC, kCode);
    b.setBreakpoint(end);
    LoopEnd e;
    if (b.runFor(2 * kSec) != StopReason::Breakpoint) return e;
    e.at = b.now();
    for (int i = 0; i <= 16; ++i) e.regs.push_back(b.reg(i));
    e.instructions = b.stats().instructions;
    e.skipped = b.stats().skipped;
    return e;
}

TEST_P(RobustCountingLoops, EndAsIfEveryIterationRan) {
    const LoopEnd fast = runLoop(GetParam(), true), slow = runLoop(GetParam(), false);
    ASSERT_GT(slow.at, 0u) << "the loop did not end";
    EXPECT_EQ(fast.at, slow.at);
    EXPECT_EQ(fast.regs, slow.regs);
    EXPECT_EQ(fast.instructions, slow.instructions);
    EXPECT_GT(fast.skipped, fast.instructions * 9 / 10);
}

INSTANTIATE_TEST_SUITE_P(
    Robust, RobustCountingLoops,
    ::testing::Values(CountingCase{"DownToZeroTestedFirst", 100000, false, R"(
1:      cmp r0, #0
        bxeq lr
        sub r0, r0, #1
        b 1b
        b .
    )"},
                      CountingCase{"DownByTwoOddCount", 99999, false, R"(
1:      subs r0, r0, #1
        bxeq lr
        subs r0, r0, #1
        bne 1b
        b .
    )"},
                      CountingCase{"UpToASignedLimit", 0xFFFE0000, false, R"(
1:      add r0, r0, #3
        cmp r0, #0x10000
        blt 1b
        b .
    )"},  // negative: counts up through zero
                      CountingCase{"DownPastZeroToMinusFive", 200000, false, R"(
1:      sub r0, r0, #1
        cmn r0, #5
        bgt 1b
        b .
    )"},
                      CountingCase{"UnsignedDownBySevenUntilBorrow", 1000003, false, R"(
1:      subs r0, r0, #7
        bhi 1b
        b .
    )"},
                      CountingCase{"UpUntilSignedOverflow", 0x7F000000, false, R"(
1:      adds r0, r0, #0x100
        bvc 1b
        b .
    )"},
                      CountingCase{"ThumbDownToZeroTestedFirst", 100000, true, R"(
1:      cmp r0, #0
        beq 2f
        subs r0, #1
        b 1b
2:      b .
    )"},
                      CountingCase{"ThumbUpToASignedLimit", 0xFFFE0000, true, R"(
1:      adds r0, #3
        cmp r0, #200
        blt 1b
        b .
    )"},
                      CountingCase{"ThumbUnsignedDownBySevenUntilBorrow", 1000003, true, R"(
1:      subs r0, #7
        bhi 1b
        b .
    )"},
                      CountingCase{"ThumbThreeOperandUpUntilSignedOverflow", 0x7FF00000, true, R"(
        @ adds r0, r0, #7 in its three-operand form, which the assembler
        @ would make the two-operand one
1:      .inst.n 0x1DC0
        bvc 1b
        b .
    )"}),
    [](const auto& info) { return std::string(info.param.name); });

// The command line, with and without --no-fast-forward, on one script.
TEST(RobustFastForward, SameScriptOutputFromTheCommandLine) {
    const fs::path dir = fs::temp_directory_path() / ("tavu-ff-" + std::to_string(getpid()));
    fs::create_directories(dir);
    {
        std::ofstream(dir / "ride.tvs") << "wait 1100ms\n"  // the boot
                                           "key 2 hold 60ms\n"
                                           "wait 300ms\n"
                                           "button right hold 1200ms\n"
                                           "wait 900ms\n"
                                           "print ci\n"
                                           "print tiempoTotal\n"
                                           "key 0 hold 60ms\n"
                                           "wait 300ms\n"
                                           "print vMax\n";
    }
    auto run = [&](const std::string& tag, const std::string& extra) {
        const fs::path out = dir / tag;
        fs::create_directories(out);
        const std::string cmd = std::string(TAVU_SIM) + " --ui none " + extra + " --bounce 2ms" +
                                " --script " + (dir / "ride.tvs").string() + " --trace " +
                                (out / "trace.jsonl").string() + " --uart " + (out / "uart.txt").string() +
                                " --fb-dump " + (out / "fb.bin").string() + " " + TAVU_ELF + " > " +
                                (out / "stdout.txt").string() + " 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return out;
    };
    const fs::path fast = run("fast", ""), slow = run("slow", "--no-fast-forward");
    auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    };
    for (const char* f : {"stdout.txt", "trace.jsonl", "uart.txt", "fb.bin"}) {
        const std::string a = read(fast / f), c = read(slow / f);
        EXPECT_FALSE(a.empty()) << f;
        EXPECT_TRUE(a == c) << f << " differs";
    }
    EXPECT_NE(read(fast / "stdout.txt").find("ci = 13"), std::string::npos) << read(fast / "stdout.txt");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace robust
