// What the robustness suites and the bench share: driving the cycle
// computer through its menus and rides, measuring stack use by painting,
// telling which screen is shown, timing a handler, and finding the
// main-context read-modify-writes of the chip registers that the wheel
// emulator's handlers also change.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "support/test_board.h"
#include "outputs/lcdtext.h"
#include "outputs/profile.h"

namespace robust {

using sim::Board;
using sim::Button;
using sim::kMs;
using sim::kSec;
using sim::kUs;
using sim::Time;

// Processor modes as CPSR holds them.
constexpr std::uint32_t kModeIrq = 0x12, kModeSvc = 0x13;

// make soak sets TAVU_SOAK; the suites then run longer, not differently.
inline bool soak() {
    const char* v = std::getenv("TAVU_SOAK");
    return v && *v && std::string(v) != "0";
}

// Runs until the firmware enters `function` (before its first instruction),
// within `limit`. False when it did not happen.
bool runToEntry(Board& b, const std::string& function, Time limit);

// From power-on to the main menu waiting for its first key; `loaded`, when
// given, sees the board once the image is in, before it runs.
bool bootToMenu(Board& b, std::string& error, const std::function<void(Board&)>& loaded = {});

// A key held for `hold`, then `after` for the firmware to take it (the
// keypad waits 100 ms after a release).
void press(Board& b, int key, Time hold = 60 * kMs, Time after = 250 * kMs);
// Keys given as hexadecimal digits, blanks skipped.
void keys(Board& b, const std::string& sequence);
void holdButton(Board& b, Button which, Time hold);

// From the main menu: settings, wheel size, 26 inches, confirm, back.
void chooseWheel26(Board& b);
// From the main menu: the 26-inch wheel chosen, then key 2 starts a ride,
// on the ride screen when it returns.
void startRide26(Board& b);

// A variable of the image, 1, 2 or 4 bytes, by name.
std::optional<std::uint32_t> var(const Board& b, const std::string& name);

// Stack use measured the exact way: every word of the stacks' areas holds a
// pattern before the run, and the lowest word no longer holding it marks the
// deepest push. The painted IRQ area runs 256 bytes below the IRQ stack's
// own 256, so an overflow into the abort stack still shows.
struct StackUse {
    std::uint32_t irq = 0;  // bytes below IRQSTACK
    std::uint32_t svc = 0;  // bytes below SVCSTACK
};
constexpr std::uint32_t kIrqStackTop = 0x0C7FF400;
constexpr std::uint32_t kSvcStackTop = 0x0C7FF100;
constexpr std::uint32_t kStackSize = 256;
// Paints after load() or reset(), before anything runs.
void paintStacks(Board& b);
StackUse stackUse(const Board& b);

// The screens the firmware draws and keeps (the weight and confirmation
// screens are replaced at once), each told by a text at its position.
struct Screen {
    const char* name;
    unsigned x, y;
    const char* text;
};
const std::vector<Screen>& knownScreens();
// The name of the known screen the LCD shows, or "" when none matches.
std::string screenShown(const Board& b, const sim::Font& font);

// The instructions and simulated time of every run of an interrupt handler,
// from its entry to its return instruction (included), observed with
// breakpoints: the run is exact, only slower while it is being timed.
class HandlerTimer {
public:
    // False when the image has no such function or no return in it.
    bool attach(Board& b, const std::string& handler);
    // Runs the board to `until`, noting each run of the handler.
    sim::StopReason runUntil(Time until);
    void detach();

    struct Run {
        std::uint64_t instructions;
        Time duration;
    };
    std::vector<Run> runs;

private:
    Board* b_ = nullptr;
    std::uint32_t entry_ = 0;
    std::vector<std::uint32_t> exits_;
    bool inside_ = false;
    std::uint64_t startInstructions_ = 0;
    Time startTime_ = 0;
};

// The bench's standard scenario, from the main menu: the 26-inch wheel,
// then a ride of `ride` with the right push-button held for its first 5 s,
// ended by a key. With `timing`, isr_rtc is measured over the ride both by
// breakpoints and by the profile (figures as they stood at the ride's end).
struct RideTiming {
    HandlerTimer timer;
    std::optional<sim::Profile::Function> profiled;
};
bool standardRide(Board& b, Time ride, RideTiming* timing);

// The ARM instructions of a function that return from an exception:
// subs/movs pc, lr and ldm with pc and the S bit.
std::vector<std::uint32_t> exceptionReturns(const Board& b, const sim::Symbol& function);

// A read-modify-write of a chip register found in the image: a word load
// from the register and, a few instructions later in the same function, a
// word store to it. Found by following the constants the compiler puts in
// base registers; confirmed when it runs (the store's address is checked
// then).
// A helper that updates whichever register its caller passes (a function
// the compiler did not inline) gives a site whose register is known only
// when it runs: `reg` is 0 there.
struct RmwSite {
    std::string function;
    std::uint32_t load = 0, store = 0;  // instruction addresses
    std::uint32_t reg = 0;              // the register's address, 0 when given at run time
    unsigned storeReg = 0;              // the register holding the value stored
    const char* regName = "";
};
std::vector<RmwSite> findRmwSites(const Board& b, const std::vector<std::uint32_t>& registers);
// "INTMSK", "TCON", "TCFG0", "TCFG1" or "?".
const char* rmwRegisterName(std::uint32_t addr);

// Where a word load or store instruction at `pc` accesses, given the core
// registers now; nullopt for any other instruction.
std::optional<std::uint32_t> wordAccessAddress(const Board& b, std::uint32_t pc);

}  // namespace robust
