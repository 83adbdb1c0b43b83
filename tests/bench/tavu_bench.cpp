// make bench: how fast the virtual board runs the cycle computer, and what
// the image costs in bytes, time and stack. One table; between runs of the
// same build only the wall-clock columns change.
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/debugger_bench.h"
#include "bench/memtiming_bench.h"
#include "bench/web_bench.h"
#include "board/board.h"
#include "outputs/coverage.h"
#include "outputs/profile.h"
#include "support/robust_rig.h"
#include "support/snapshot_format1.h"

namespace {

using namespace robust;

// Runs the firmware image on fresh virtual boards and prints one long table of speed, debugger,
// image size, interrupt handler, stack and snapshot figures. Timed scenarios go through best() and
// measure(), which boot a board to the menu, run a callback on it and collect an Outcome; the
// other sections drive boards of their own. main() prints section by section and gathers failures
// in ok, so that one failed row does not hide those after it, though it returns at once when the
// standard scenario's own board cannot be loaded or timed. Wall-clock figures are the best of
// several runs where noise matters, while simulated figures need only one.
constexpr std::uint32_t kBudget = 21900;  // half of the reference image's 43804 bytes

struct Outcome {
    Time simulated = 0;
    double wall = 0;  // seconds
    // instructions includes the skipped ones; subtracting skipped gives what the core really ran.
    std::uint64_t instructions = 0, skipped = 0;
    StackUse stacks;
    bool ok = false;
    std::string error;
};

using Scenario = std::function<bool(Board&, std::string&)>;

// Wall-clock time a scenario spent on something other than the board (a
// debugger's conversation while attaching), left out of its figure.
double untimed = 0;

// What follows the code the core runs during a run: nothing, or what
// --coverage or --profile attach.
enum class Observe { Nothing, Coverage, Profile };

// The table is loaded on the first call and shared by all later runs. A failed load is printed
// once, and the table is still returned, so callers get a non-null pointer either way.
std::shared_ptr<const sim::LineTable> imageLines() {
    static const std::shared_ptr<const sim::LineTable> lines = [] {
        auto t = std::make_shared<sim::LineTable>();
        if (!t->load(TAVU_ELF)) std::printf("no line table: %s\n", t->error().c_str());
        return t;
    }();
    return lines;
}

// One run on a fresh board, timed from loading the image to the end.
Outcome measure(const Scenario& scenario, Observe observe) {
    Outcome o;
    const auto lines = imageLines();  // read once, as a run of the command line would
    const auto start = std::chrono::steady_clock::now();
    // Reset for each run, since debuggedRide() adds to it and a leftover from the previous run
    // would be subtracted again.
    untimed = 0;
    Board b;
    // Declared after the board, and so destroyed before it: the profile is built on the board, and
    // the board is given the address of the coverage object.
    std::optional<sim::Coverage> coverage;
    std::optional<sim::Profile> profile;
    // The callback attaches the observer to the board being booted. The && keeps the scenario from
    // running on a board that never reached the menu, and o.error then holds the boot's reason.
    o.ok = bootToMenu(b, o.error,
                      [&](Board& board) {
                          if (observe == Observe::Coverage) board.addCodeObserver(&coverage.emplace(lines));
                          if (observe == Observe::Profile) profile.emplace(board);
                      }) &&
           scenario(b, o.error);
    // What the command line writes at the end counts too.
    if (coverage) {
        // Taken off the board before the report is made, so the board no longer refers to the
        // observer when it goes away.
        b.removeCodeObserver(&*coverage);
        // The report is built inside the timed span and must not be empty, which also shows that
        // the observer was really fed.
        o.ok = o.ok && !coverage->lcov().empty();
    }
    if (profile) o.ok = o.ok && !profile->table().empty() && !profile->folded().empty();
    // With 0.50 s on the clock and 0.10 s spent attaching a debugger, the figure is 0.40 s.
    o.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() - untimed;
    o.simulated = b.now();
    o.instructions = b.stats().instructions;
    o.skipped = b.stats().skipped;
    o.stacks = stackUse(b);
    return o;
}

// The best of a few runs: the wall clock only ever adds noise.
Outcome best(const Scenario& scenario, int runs, Observe observe = Observe::Nothing) {
    Outcome o = measure(scenario, observe);
    for (int i = 1; i < runs && o.ok; ++i) {
        Outcome again = measure(scenario, observe);
        // Only the wall time is taken from later runs; the simulated time, counts and stacks stay
        // those of the first, as they do not vary between runs of one build.
        if (again.wall < o.wall) o.wall = again.wall;
    }
    return o;
}

// The standard ride (robust::standardRide) with a debugger attached once
// the wheel is chosen, the board running under it.
bool debuggedRide(Board& b, Time ride, const std::vector<std::string>& gdbSetup, std::string& error,
                  std::size_t historyBytes = sim::History::kDefaultBytes) {
    // Done before attaching, so the menu work runs without a debugger.
    chooseWheel26(b);
    bench::AttachedDebugger gdb;
    if (!gdb.attach(b, gdbSetup, error, historyBytes)) return false;
    untimed += gdb.attachSeconds();
    // Read after attach(), which lets the board go; the ride's length is counted from here and so
    // includes the key and button presses that open it.
    const Time start = b.now();
    b.keyDown(2);
    gdb.runUntil(b, b.now() + 60 * kMs);
    b.keyUp(2);
    gdb.runUntil(b, b.now() + 300 * kMs);
    b.buttonDown(Button::Right);
    gdb.runUntil(b, b.now() + 5 * kSec);
    b.buttonUp(Button::Right);
    // An absolute end: the 5.36 s already spent on the presses are part of the ride, not added to
    // it. The closing key press then adds another 310 ms.
    gdb.runUntil(b, start + ride);
    b.keyDown(0);  // as press() does
    gdb.runUntil(b, b.now() + 60 * kMs);
    b.keyUp(0);
    gdb.runUntil(b, b.now() + 250 * kMs);
    return true;
}

struct Section {
    std::string name;
    std::uint64_t size;
};

std::vector<Section> sections(const std::string& path, std::string& error) {
    std::vector<Section> out;
    // libelf requires this call before any other; without it elf_begin() fails.
    elf_version(EV_CURRENT);
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        error = "cannot open " + path;
        return out;
    }
    Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
    std::size_t names = 0;
    if (elf && elf_getshdrstrndx(elf, &names) == 0) {
        for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
            GElf_Shdr sh;
            // Keeps only the sections that take up memory on the target, so debug information and
            // symbol tables are left out while .bss, which has no bytes in the file, still counts.
            if (!gelf_getshdr(scn, &sh) || !(sh.sh_flags & SHF_ALLOC)) continue;
            // The name is copied into a std::string here, because the pointer from elf_strptr() is
            // dead after elf_end().
            out.push_back({elf_strptr(elf, names, sh.sh_name), sh.sh_size});
        }
    } else {
        // Reached when libelf gives no handle or no section name table. A valid ELF without
        // allocated sections returns an empty list and leaves error untouched.
        error = "not an ELF file: " + path;
    }
    if (elf) elf_end(elf);
    close(fd);
    return out;
}

template <typename T>
T median(std::vector<T> v) {
    // The vector is taken by value, so sorting does not disturb the caller's order. With an even
    // count the upper middle is returned: 1, 2, 3, 4 gives v[2], which is 3. An empty vector gives
    // zero.
    std::sort(v.begin(), v.end());
    return v.empty() ? T{} : v[v.size() / 2];
}

void rule() {
    std::printf("%s\n", std::string(78, '-').c_str());
}

// Cycles per instruction of a run: its simulated time in MCLK cycles over
// the instructions the core ran.
double cyclesPerInstruction(const Board& b) {
    // The whole of b.now() goes into the cycles while skipped instructions are left out of the
    // count, so the quotient describes the core only for guests that leave nothing to skip.
    const std::uint64_t ran = b.stats().instructions - b.stats().skipped;
    return ran ? static_cast<double>(b.now()) / static_cast<double>(b.mclkPeriod()) / static_cast<double>(ran)
               : 0.0;
}

// One compute-bound guest (bench/guests.S, its image bench_guest<name>.elf)
// for `run`, the best wall time of `runs`.
struct GuestRun {
    // Starts far above any real run so that the first min() replaces it.
    double wall = 1e9, cpi = 0;
    std::uint64_t instructions = 0;
    std::string error;
};
GuestRun runGuest(const std::string& name, Time run, int runs) {
    GuestRun r;
    // The name may carry a variant: "4" and "_sram_cache" make an image name ending in
    // 4_sram_cache.elf.
    const std::string path = std::string(TAVU_BENCH_GUESTS) + name + ".elf";
    for (int i = 0; i < runs && r.error.empty(); ++i) {
        sim::BoardOptions options;
        options.boot = sim::BootMode::Loader;  // the guests run where they are linked, in SDRAM
        Board b(options);
        if (!b.load(path)) {
            r.error = b.error();
            break;
        }
        // Started after the load, so reading the ELF file is not part of the guest's speed.
        const auto start = std::chrono::steady_clock::now();
        // The guests are meant to loop until their time is up. Any other stop reason is an error,
        // and setting r.error also ends the repeats.
        if (b.runFor(run) != sim::StopReason::Time) r.error = "stopped before its time";
        r.wall =
            std::min(r.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // Overwritten by each repeat: these come from simulated execution and do not depend on the
        // host's speed, unlike the wall time.
        r.instructions = b.stats().instructions - b.stats().skipped;
        r.cpi = cyclesPerInstruction(b);
    }
    return r;
}

// Compute-bound guests (bench/guests.S): nothing for fast-forward to skip,
// so the core's own speed; and the cycles the chip spends on each
// instruction of them, by where the code runs and the cache.
bool computeBound() {
    bool ok = true;
    std::printf("%-34s %12s %9s %10s %7s\n", "compute-bound guest", "simulated", "wall", "MIPS", "CPI");
    struct Guest {
        const char* image;
        const char* name;
        Time run;
    };
    const Guest guests[] = {
        {"1", "  ARM, table in its own pages", 2 * kSec},
        {"2", "  ARM, 64 KiB table in code page", 2 * kSec},
        {"3", "  ARM, 2 KiB table in code page", 2 * kSec},
        {"4", "  Thumb", 2 * kSec},
        {"5", "  load/store mix", 2 * kSec},
        {"6", "  the loop with a load, no store", 2 * kSec},
        {"7", "  a loop rewriting its own code", 50 * kMs},
    };
    for (const Guest& g : guests) {
        const GuestRun r = runGuest(g.image, g.run, 3);
        if (!r.error.empty()) {
            std::printf("%-34s failed: %s\n", g.name, r.error.c_str());
            ok = false;
            continue;
        }
        // MIPS divides by host time: 100 million instructions in 0.5 s of wall time print as 200,
        // however much simulated time they stand for.
        std::printf("%-34s %10.3f s %7.3f s %10.0f %7.2f\n", g.name, static_cast<double>(g.run) / kSec,
                    r.wall, static_cast<double>(r.instructions) / r.wall / 1e6, r.cpi);
    }
    std::printf(
        "  goal: twice the CPU library's figures (51, 31, 28, 88, 63, 259 MIPS as measured\n"
        "  before the switch), the rewriting loop at real time (32 MIPS) or more; CPI: MCLK\n"
        "  cycles per instruction, the code and table in SDRAM, the cache off\n");
    rule();

    // Guest 1's loop (ARM) and guest 4's (Thumb), each run from SDRAM and
    // from the internal SRAM, with the cache off and on.
    std::printf("%-34s %12s %12s %12s %12s\n", "cycles per instruction", "SDRAM", "SDRAM+cache", "SRAM",
                "SRAM+cache");
    for (const char* isa : {"1", "4"}) {
        std::printf("%-34s", *isa == '1' ? "  ARM: mla, and, str, b" : "  Thumb: 6 ALU and a str, b");
        for (const char* variant : {"", "_cache", "_sram", "_sram_cache"}) {
            // One short run is enough, as the cycles per instruction come from simulated time and
            // carry no host noise.
            const GuestRun r = runGuest(std::string(isa) + variant, 200 * kMs, 1);
            if (!r.error.empty()) {
                std::printf(" failed: %s", r.error.c_str());
                ok = false;
                // The columns are told apart by position alone, so the row ends at the first
                // failure instead of shifting later figures to the left.
                break;
            }
            std::printf(" %12.2f", r.cpi);
        }
        std::printf("\n");
    }
    std::printf(
        "  the table of stores in SDRAM throughout; +cache: SYSCFG's whole cache for code in\n"
        "  SDRAM, its half (the other half the SRAM) for code in SRAM\n");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // `tavu_bench guests`: the compute-bound guests alone.
    if (argc > 1 && std::string(argv[1]) == "guests") return computeBound() ? 0 : 1;
    // `tavu_bench memtiming`: the memory timing model alone.
    if (argc > 1 && std::string(argv[1]) == "memtiming") return bench::memTimingRows() ? 0 : 1;
    std::printf("Tavu bench: %s\n", TAVU_ELF);
    rule();

    // Speed.
    struct Row {
        const char* name;
        Outcome o;
    };
    std::vector<Row> rows;
    // The callback does nothing, so what remains is the load and the boot that measure() does for
    // each scenario.
    rows.push_back({"boot to the main menu", best([](Board&, std::string&) { return true; }, 5)});
    const Scenario standard = [](Board& b, std::string&) { return standardRide(b, 120 * kSec, nullptr); };
    rows.push_back({"standard: 26\" wheel, 120 s ride", best(standard, 5)});
    rows.push_back({"  the same with --coverage", best(standard, 5, Observe::Coverage)});
    rows.push_back({"  the same with --profile", best(standard, 5, Observe::Profile)});
    rows.push_back(
        {"  the same, debugger attached idle",
         best([](Board& b, std::string& error) { return debuggedRide(b, 120 * kSec, {}, error); }, 5)});
    rows.push_back(
        {"  the same, attached, no history",
         best([](Board& b, std::string& error) { return debuggedRide(b, 120 * kSec, {}, error, 0); }, 5)});
    rows.push_back(
        {"  the same, one watchpoint unhit", best(
                                                 [](Board& b, std::string& error) {
                                                     // The year of the settings: the ride never reads or writes it.
                                                     const auto ano = b.symbol("ano");
                                                     if (!ano) {
                                                         error = "no variable ano in the image";
                                                         return false;
                                                     }
                                                     char z[32];
                                                     // A four-byte write watchpoint with the address in
                                                     // bare hex: a variable at 0x0C001234 gives
                                                     // "Z2,c001234,4". attach() sends it as a setup
                                                     // packet and needs an OK for it.
                                                     std::snprintf(z, sizeof z, "Z2,%x,4", ano->addr);
                                                     return debuggedRide(b, 120 * kSec, {z}, error);
                                                 },
                                                 5)});
    // Only two runs, since each simulates thirty times the length of the standard ride.
    rows.push_back({"one-hour ride",
                    best([](Board& b, std::string&) { return standardRide(b, 3600 * kSec, nullptr); }, 2)});
    std::printf("%-34s %12s %9s %10s %9s %9s %5s\n", "scenario (headless)", "simulated", "wall", "sim/wall",
                "Minstr", "skipped", "SVC");
    bool ok = true;
    for (const Row& r : rows) {
        if (!r.o.ok) {
            std::printf("%-34s failed: %s\n", r.name, r.o.error.c_str());
            ok = false;
            continue;
        }
        // Simulated over host seconds: 120 s ridden in 0.2 s prints as 600x.
        const double sim = static_cast<double>(r.o.simulated) / kSec;
        std::printf("%-34s %10.3f s %7.3f s %9.0fx %9.1f %8.1f%% %5u\n", r.name, sim, r.o.wall,
                    sim / r.o.wall, static_cast<double>(r.o.instructions) / 1e6,
                    r.o.instructions
                        ? 100.0 * static_cast<double>(r.o.skipped) / static_cast<double>(r.o.instructions)
                        : 0.0,
                    r.o.stacks.svc);
    }
    std::printf(
        "  goal: the standard scenario at 500x real time or more, 100x with --coverage or\n"
        "  --profile; SVC = stack bytes used\n");
    rule();

    // Called before ok is looked at. The other way round, an earlier failure would short-circuit
    // the && and leave the whole section out.
    ok = computeBound() && ok;
    rule();

    // The debugger's single steps, from the main menu's wait for a key.
    std::printf("%-34s %12s\n", "single steps over loopback", "steps/s");
    for (const bool regs : {false, true}) {
        Board b;
        std::string error;
        double rate = 0;
        // rate stays 0 when the boot fails, so a boot error and a stepping error both take the
        // failure branch, with the text in error.
        if (bootToMenu(b, error)) rate = bench::stepsPerSecond(b, 20000, regs, error);
        if (rate > 0)
            std::printf("%-34s %12.0f\n", regs ? "  step, then read the registers" : "  step", rate);
        else {
            std::printf("%-34s failed: %s\n", regs ? "  step, then read the registers" : "  step",
                        error.c_str());
            ok = false;
        }
    }
    // gdb's own stepi: a compute loop in SDRAM without symbols, and the
    // firmware's main with them; then main again with gdb told it may
    // cache ROM and SDRAM (as the README suggests).
    const std::vector<std::string> cached = {"set mem inaccessible-by-default off", "mem 0 0x200000 ro cache",
                                             "mem 0x0c000000 0x0c800000 rw cache"};
    for (const int row : {0, 1, 2}) {
        const bool firmware = row > 0;
        const char* name = row == 0   ? "  gdb stepi on a compute loop"
                           : row == 1 ? "  gdb stepi in the firmware's main"
                                      : "  the same, memory cached in gdb";
        sim::BoardOptions o;
        // The loop is written straight into SDRAM and the PC set by hand, so the board is set up
        // for code placed in memory by a loader.
        o.boot = sim::BootMode::Loader;
        Board b(o);
        std::string error;
        if (firmware) {
            if (!b.load(TAVU_ELF)) error = b.error();
        } else {
            // loop: add r0, r0, #1; add r1, r1, r0; b loop
            const std::uint32_t loop[] = {0xE2800001, 0xE0811000, 0xEAFFFFFC};
            // The branch closes the loop on itself: it sits at offset 8, the ARM PC reads 8 ahead
            // as 16, and its offset field of -4 words leads back to 0. The steps can therefore go
            // on for any count without leaving the three words.
            b.writeMemory(0x0C000000, loop, sizeof loop);
            b.setReg(sim::PC, 0x0C000000);
        }
        // gdb is not started when the load failed, which keeps the load's message in error.
        const double rate = error.empty()
                                ? bench::gdbStepiPerSecond(b, firmware ? TAVU_ELF : "", 2000, error,
                                                           row == 2 ? cached : std::vector<std::string>{})
                                : 0;
        // A failure here is printed but does not clear ok, so a host without gdb-multiarch can
        // still finish the bench with success.
        if (rate > 0) std::printf("%-34s %12.0f\n", name, rate);
        else std::printf("%-34s failed: %s\n", name, error.c_str());
    }
    std::printf(
        "  goal: 10,000 steps a second or more; gdb's stepi at 1,700 a second on the loop and\n"
        "  4,400 in main or more (three times a reader thread's hand-off)\n");
    rule();

    // The web front end, a tab open on the idle main menu at x1.
    {
        bench::WebIdle w;
        std::string error;
        if (bench::webIdle(w, error)) {
            std::printf("%-34s %8s %8s\n", "--ui web at x1, idle menu, 1 tab", "sim", "page");
            std::printf("%-34s %7.1f%% %7.1f%%   of a core, over %.0f s\n", "  CPU", w.simulator, w.page,
                        w.seconds);
        } else {
            std::printf("%-34s failed: %s\n", "--ui web at x1, idle menu", error.c_str());
            ok = false;
        }
        std::printf("  goal: a few per cent of a core each\n");
    }
    rule();

    // Reverse execution on a ride, and how far back its history reaches.
    for (const Time ride : {10 * kSec, 600 * kSec}) {
        Board b;
        std::string error;
        // Made anew for each ride, because reverseOnARide() adds its step times to the fields it
        // is given.
        bench::ReverseFigures f;
        // The comma operator chooses the wheel and drops its result before the ride. It stands
        // behind the || so that neither is tried on a board that did not reach the menu.
        if (!bootToMenu(b, error) || !(chooseWheel26(b), bench::reverseOnARide(b, ride, f, error))) {
            std::printf("reverse execution: failed: %s\n", error.c_str());
            ok = false;
            continue;
        }
        const double rode = static_cast<double>(f.rode) / kSec;
        std::printf("reverse execution, %.0f s ride under the debugger\n", rode);
        std::printf("%-34s %9.1f ms mean, %.1f ms worst\n", "  reverse-stepi", f.stepMs, f.stepMaxMs);
        std::printf("%-34s %9.1f ms for %.1f simulated s\n", "  reverse-continue to the start", f.continueMs,
                    f.continuedSeconds);
        const double mb = static_cast<double>(f.history.bytes) / (1 << 20);
        const double back = f.historySeconds;
        // The limit is shown in whole MiB by the shift. The rate scales the bytes held to a
        // minute: 10 MiB reaching 300 s back is 2 MiB a minute. The check on back avoids dividing
        // by zero when the history covers no time.
        std::printf("%-34s %9zu snapshots, %.1f MiB of %zu, %.0f s back, %.2f MiB a simulated minute\n",
                    "  history", f.history.snapshots, mb, f.history.limit >> 20, back,
                    back > 0 ? mb * 60 / back : 0.0);
    }
    std::printf("  goal: reverse-stepi within 100 ms, reverse-continue over 10 simulated s within 2 s\n");
    rule();

    // The image.
    std::string error;
    const std::vector<Section> secs = sections(TAVU_ELF, error);
    if (secs.empty()) {
        std::printf("image: %s\n", error.c_str());
        ok = false;
    }
    std::uint64_t counted = 0;
    std::printf("%-34s %12s\n", "image section", "bytes");
    for (const Section& s : secs) {
        std::printf("%-34s %12llu\n", s.name.c_str(), static_cast<unsigned long long>(s.size));
        // Every allocated section is printed, but only these four count towards the budget; a
        // frame buffer in a section of its own stays out.
        if (s.name == ".text" || s.name == ".rodata" || s.name == ".data" || s.name == ".bss")
            counted += s.size;
    }
    // The smaller value is always taken from the larger, since the operands are unsigned and would
    // wrap: 21000 counted bytes print as under by 900, and 22000 as OVER by 100.
    std::printf("%-34s %12llu   budget %u: %s by %lld\n", "code + data (no frame buffer)",
                static_cast<unsigned long long>(counted), kBudget, counted <= kBudget ? "under" : "OVER",
                static_cast<long long>(counted <= kBudget ? kBudget - counted : counted - kBudget));
    rule();

    // Start-up, the tick handler and the stacks, on the standard scenario.
    Board b;
    std::string bootError;
    if (!b.load(TAVU_ELF)) {
        std::printf("cannot load the image: %s\n", b.error().c_str());
        return 1;
    }
    // After the load and before the first instruction, while no stack holds live data that
    // painting would destroy.
    paintStacks(b);
    const bool booted = runToEntry(b, "keypad_getchar", 5 * kSec);
    // Read before the ride moves the clock on; it is the simulated time from reset to the first
    // wait for a key.
    const Time menuAt = b.now();
    RideTiming timing;
    const bool rode = booted && standardRide(b, 120 * kSec, &timing);
    const HandlerTimer& timer = timing.timer;
    // Returns instead of noting a failure, because the code below dereferences timing.profiled and
    // the medians need at least one run.
    if (!booted || !rode || timer.runs.empty() || !timing.profiled) {
        std::printf("the standard scenario did not run to its end with isr_rtc timed\n");
        return 1;
    }
    std::printf("%-34s %10.3f ms simulated\n", "reset to the main menu drawn",
                static_cast<double>(menuAt) / kMs);
    // What the start-up's calibration of the software delays measured.
    {
        const auto loopS = b.symbol("loop_s"), loopMs = b.symbol("loop_ms");
        // Both values are read from the board's memory after the ride, so they are what the
        // firmware itself computed at start-up. An image without these symbols gets a line of text
        // and no failure.
        if (loopS && loopMs)
            std::printf("%-34s %12u a second, %u a millisecond\n", "delay loop calibrated",
                        b.read32(loopS->addr), b.read32(loopMs->addr));
        else std::printf("delay loop calibrated: no loop_s or loop_ms in the image\n");
    }
    // Mean, worst and the total from the profile; the median from the
    // breakpoints, which see each run apart. Both measure the same runs.
    const sim::Profile::Function& isr = *timing.profiled;
    std::vector<std::uint64_t> instructions;
    std::vector<Time> durations;
    std::uint64_t timedInstructions = 0;
    Time timedDuration = 0;
    for (const HandlerTimer::Run& r : timer.runs) {
        instructions.push_back(r.instructions);
        durations.push_back(r.duration);
        // Summed only for the comparison with the profile further down.
        timedInstructions += r.instructions;
        timedDuration += r.duration;
    }
    // At least 1, so that a profile without calls cannot make the means divide by zero.
    const double calls = static_cast<double>(isr.calls ? isr.calls : 1);
    std::printf("%-34s %12s %12s %12s   (%llu refreshes of the standard ride)\n", "isr_rtc per refresh",
                "mean", "worst", "median", static_cast<unsigned long long>(isr.calls));
    std::printf("%-34s %12.0f %12llu %12llu\n", "  instructions",
                static_cast<double>(isr.instructions) / calls,
                static_cast<unsigned long long>(isr.worstInstructions),
                static_cast<unsigned long long>(median(instructions)));
    // The length of one MCLK cycle in the board's time unit; dividing a duration by it gives
    // cycles.
    const double mclk = static_cast<double>(b.mclkPeriod());
    std::printf("%-34s %12.0f %12.0f %12.0f\n", "  MCLK cycles", static_cast<double>(isr.time) / mclk / calls,
                static_cast<double>(isr.worstTime) / mclk, static_cast<double>(median(durations)) / mclk);
    std::printf("%-34s %12.1f %12.1f %12.1f\n", "  microseconds", static_cast<double>(isr.time) / kUs / calls,
                static_cast<double>(isr.worstTime) / kUs, static_cast<double>(median(durations)) / kUs);
    std::printf("%-34s %12.1f ms, %llu instructions, %.1f%% of them in isr_rtc itself\n", "  all refreshes",
                static_cast<double>(isr.time) / kMs, static_cast<unsigned long long>(isr.instructions),
                isr.instructions ? 100.0 * static_cast<double>(isr.selfInstructions) /
                                       static_cast<double>(isr.instructions)
                                 : 0.0);
    // Exact equality is wanted here, not a tolerance: both count the same deterministic simulated
    // run, so any difference means that one of them missed or miscounted a refresh.
    if (isr.calls != timer.runs.size() || isr.instructions != timedInstructions ||
        isr.time != timedDuration) {
        std::printf("  the profile and the breakpoints disagree: %zu runs, %llu instructions, %.1f us\n",
                    timer.runs.size(), static_cast<unsigned long long>(timedInstructions),
                    static_cast<double>(timedDuration) / kUs);
        ok = false;
    }
    const StackUse use = stackUse(b);
    // Two independent figures for the same peak are set side by side: the one stackUse() finds and
    // the one the board sampled while running. They are printed for comparison and not checked
    // against each other.
    std::printf("%-34s %12u of %u  (sampled by the board: %u)\n", "IRQ stack peak, bytes", use.irq,
                kStackSize, b.stackPeak(kModeIrq));
    std::printf("%-34s %12u          (sampled by the board: %u)\n", "SVC stack peak, bytes", use.svc,
                b.stackPeak(kModeSvc));
    rule();

    // Snapshots of the board at the end of the standard ride.
    const std::string snap = (std::filesystem::temp_directory_path() / "tavu-bench.snap").string();
    // Keeps the fastest of five calls in ms. A failing call ends it at once, and ms then holds no
    // usable figure, so callers print it only after a true result.
    auto timed = [](const std::function<bool()>& f, double& ms) {
        ms = 1e9;
        for (int i = 0; i < 5; ++i) {
            const auto start = std::chrono::steady_clock::now();
            if (!f()) return false;
            ms = std::min(
                ms,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        return true;
    };
    const auto fileBytes = [](const std::string& path) {
        // The result is in KiB despite the name. A file that cannot be opened or measured gives 0.
        std::FILE* f = std::fopen(path.c_str(), "rb");
        long bytes = 0;
        if (f && std::fseek(f, 0, SEEK_END) == 0) bytes = std::ftell(f);
        if (f) std::fclose(f);
        return static_cast<double>(bytes) / 1024;
    };
    double saveMs = 0, loadMs = 0, oldLoadMs = 0;
    const bool saved = timed([&b, &snap] { return b.saveState(snap); }, saveMs);
    // Loads back the file just saved from this board, so the board stands at the same moment
    // afterwards and the old-format file below is made from that same state.
    const bool loaded = saved && timed([&b, &snap] { return b.loadState(snap); }, loadMs);
    // The same moment as the first format kept it (memory whole): the
    // board's snapshots before they were kept by part and page.
    const std::string old = snap + ".format1";
    std::string why;
    // An empty result means failure, with the reason in why; the load below is then not tried.
    const std::vector<std::uint8_t> oldFile = snaprig::formatOneFile(b, why);
    if (std::FILE* f = std::fopen(old.c_str(), "wb")) {
        if (std::fwrite(oldFile.data(), 1, oldFile.size(), f) != oldFile.size()) why = "cannot write " + old;
        std::fclose(f);
    }
    const bool oldLoaded =
        loaded && !oldFile.empty() && timed([&b, &old] { return b.loadState(old); }, oldLoadMs);
    if (!loaded || !oldLoaded) {
        // why covers the making and writing of the old-format file; when it is empty, the failure
        // came from a save or load and the board holds the message.
        std::printf("snapshot: %s\n", why.empty() ? b.error().c_str() : why.c_str());
        ok = false;
    } else {
        std::printf("%-34s %9.1f ms   %.1f KiB file\n", "snapshot: save", saveMs, fileBytes(snap));
        std::printf("%-34s %9.1f ms\n", "snapshot: load", loadMs);
        std::printf("%-34s %9.1f ms   %.1f KiB file\n", "  load, first format (memory whole)", oldLoadMs,
                    fileBytes(old));
    }
    // Both files are removed whether or not the loads worked, so a failed bench leaves nothing in
    // the temporary directory.
    std::remove(old.c_str());
    std::remove(snap.c_str());
    rule();
    ok = bench::memTimingRows() && ok;
    rule();
    // The IRQ stack must also fit its size for a zero exit status, even if each section above
    // succeeded.
    return ok && use.irq <= kStackSize ? 0 : 1;
}
