// The virtual S3CEV40 board as a library: what the command line, the front
// ends, the GDB stub and the tests share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/device.h"
#include "board/elfimage.h"

namespace sim {

class Board;
struct Snapshot;

// Images: a 32-bit little-endian ARM ELF whose load segments lie in ROM
// (0 to 0x001FFFF8) or SDRAM (0x0C000000 to 0x0C800000), none overlapping,
// each segment's file contents placed at its load address (p_paddr); or a
// raw binary (any file not starting as an ELF and not named *.elf), the
// flash contents from ROM address 0, reset boot only. An ELF linked only
// for SDRAM (as the firmware is, at 0x0C100000) also goes into ROM from 0,
// its contents from its lowest segment on, as objcopy -O binary gives
// them. The rest of ROM reads 0xFF, SDRAM a fixed garbage pattern.
//  Reset:  the core leaves reset at address 0 in SVC mode, I and F set,
//          every device in its reset state (watchdog running). An image
//          linked only for SDRAM is in ROM alone.
//  Loader: an image linked only for SDRAM is also at its addresses (file
//          contents only: .bss is whatever SDRAM held), and the board is as
//          the reset code leaves it: watchdog off, LOCKTIME 0xFFF, PLLCON
//          0x38021 (64 MHz), CLKSLOW 8, CLKCON 0x7FF8, the memory
//          controller programmed, the stacks UND 0x0C7FF200, ABT
//          0x0C7FF300, IRQ 0x0C7FF400, FIQ 0x0C7FF500, SVC 0x0C7FF100; SVC
//          mode with I and F set, PC = the ELF entry (main; Thumb state
//          when its bit 0 is set), LR = 0x001FFFF8, a `b .` in ROM, so a
//          main that returns idles there with interrupts still served.
enum class BootMode {
    Reset,   // image in ROM, execution from the reset vector
    Loader,  // image where linked (and in ROM), execution from its entry in SVC mode
};

enum class Button { Left, Right };

// However short a person's press, the board sees it held this long: past
// the firmware's 100 ms debounce (see Board::keyDown).
constexpr Time kShortestHold = 150 * kMs;

struct BoardOptions {
    BootMode boot = BootMode::Reset;
    Time bounce = 0;          // every key and button edge chatters for up to this long
    std::uint64_t seed = 1;   // of the chatter
    bool fastForward = true;  // skip polling loops to the next device event
    // Time goes on by the core's cycles as the chip spends them (each
    // instruction's S, N and I cycles, each memory cycle as the memory
    // controller makes it last); false: by 2 MCLK cycles an instruction,
    // for tests whose expected times follow from instruction counts.
    // Either way stats().cycles counts the chip's cycles.
    bool chipTiming = true;
    // Stop (StopReason::Halt, for good) at the first access the board
    // cannot honour as the chip would; see unmodelled().
    bool stopOnUnmodelled = false;
    // A data access where nothing answers, or a store to ROM, raises a data
    // abort, as it did before the board followed the chip (which raises
    // none), for debugging.
    bool abortUnanswered = false;
    // Where the notes of unmodelled() are written as they come; null for nowhere.
    std::FILE* unmodelledLog = stderr;
    // Called after every successful load(), with the image's path (a
    // coverage run of the test suite attaches its observer there).
    std::function<void(Board& board, const std::string& elfPath)> onLoad;
};

// Why run*() returned.
enum class StopReason {
    Time,        // the requested simulated time was reached
    Breakpoint,  // pc reached a breakpoint (not executed yet)
    Step,        // a single step finished
    Halt,        // requestHalt() (for instance Ctrl-C in the debugger)
    Returned,    // call(): the function returned
    Fault,       // the CPU could not go on (an error the board cannot turn into an exception)
    Watchpoint,  // right after an access to a watched range (watchHit() says which)
};

enum class WatchKind { Write, Read, Access };
// Follows the code the core runs, block by block (coverage, profile). The
// block hook calls out only while one is attached: with none the board runs
// as fast as ever.
class CodeObserver {
public:
    virtual ~CodeObserver() = default;
    // A basic block of `size` bytes at addr is about to run. (An exception
    // or a breakpoint may cut it short; fast-forward may then repeat the
    // loop it belongs to without further calls.)
    virtual void block(std::uint32_t addr, std::uint32_t size) = 0;
    // The core took an exception: registers as the entry left them, PC at
    // `vector`.
    virtual void exception(std::uint32_t vector) { (void)vector; }
};

// ARM core registers as the GDB stub and the tests number them.
enum CoreReg : int { R0 = 0, SP = 13, LR = 14, PC = 15, CPSR = 16, SPSR = 17 };

class Board {
public:
    explicit Board(const BoardOptions& options = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Loads an image (see above) and powers the board on (reset()). False,
    // with error() naming the cause, for anything else: a missing or
    // unreadable file, another machine, a 64-bit or big-endian ELF, a
    // segment outside memory, overlapping segments, a truncated file, a
    // raw binary for a loader boot.
    bool load(const std::string& elfPath);
    // Names the loaded image's variables and functions from another ELF
    // (a raw binary's), replacing its own.
    bool loadSymbols(const std::string& elfPath);
    const std::string& error() const;
    // Power-on reset: devices to their reset state, SDRAM filled with a
    // fixed garbage pattern, the image placed as the boot mode says and the
    // CPU at its entry.
    void reset();

    // Simulated time.
    Time now() const;
    // One MCLK cycle now, as the clock's registers make it.
    Time mclkPeriod() const;
    StopReason runFor(Time duration);
    StopReason runUntil(Time when);
    // One instruction (an exception entry counts as one).
    StopReason step();
    // Thread-safe: makes the current run*() return StopReason::Halt soon.
    void requestHalt();
    void setBreakpoint(std::uint32_t addr);
    void clearBreakpoint(std::uint32_t addr);
    // Data watchpoints on [addr, addr + len) of memory or device registers:
    // run*() and step() return StopReason::Watchpoint right after an
    // instruction that made such an access, PC at the next instruction.
    // False for an empty range, one that reaches where nothing is mapped,
    // or past kMaxWatchpoints. Accesses made by call() do not stop.
    static constexpr std::size_t kMaxWatchpoints = 16;
    bool setWatchpoint(std::uint32_t addr, std::uint32_t len, WatchKind kind);
    bool clearWatchpoint(std::uint32_t addr, std::uint32_t len, WatchKind kind);
    struct WatchHit {
        std::uint32_t addr;  // the watched byte the access reached first
        WatchKind kind;      // of the watchpoint
    };
    // The access of the last StopReason::Watchpoint.
    WatchHit watchHit() const;
    // While begin < end, run*() return StopReason::Step as soon as the PC
    // is outside [begin, end) (an interrupt taken inside the range runs its
    // handler to its return first). setStepRange(0, 0) ends it.
    void setStepRange(std::uint32_t begin, std::uint32_t end);

    // Calls a firmware function with up to four word arguments (r0-r3) on
    // the current SVC stack and runs it, in simulated time, to its return.
    // Interrupts keep being served meanwhile. Returns r0, or nothing when
    // the function did not return within `limit` of simulated time. A
    // Thumb function (callAt: an odd address) runs in Thumb state.
    std::optional<std::uint32_t> call(const std::string& function,
                                      std::initializer_list<std::uint32_t> args = {}, Time limit = 30 * kSec);
    std::optional<std::uint32_t> callAt(std::uint32_t addr, std::initializer_list<std::uint32_t> args = {},
                                        Time limit = 30 * kSec);

    // Memory as the CPU sees it, without side effects on devices (RAM and
    // ROM only; false where there is no memory).
    bool readMemory(std::uint32_t addr, void* dst, std::size_t n) const;
    bool writeMemory(std::uint32_t addr, const void* src, std::size_t n);
    std::uint32_t read32(std::uint32_t addr) const;
    std::uint8_t read8(std::uint32_t addr) const;
    void write32(std::uint32_t addr, std::uint32_t value);
    // A bus access exactly as the firmware would make it: RAM, or a device
    // register with its side effects. False where the firmware would abort.
    bool busRead(std::uint32_t addr, unsigned size, std::uint32_t& value);
    bool busWrite(std::uint32_t addr, unsigned size, std::uint32_t value);

    // Core registers (CoreReg numbering; R0..PC = 0..15).
    std::uint32_t reg(int r) const;
    void setReg(int r, std::uint32_t value);

    // Symbols of the loaded image.
    std::optional<Symbol> symbol(const std::string& name) const;
    // The function or object that contains addr.
    std::optional<Symbol> symbolAt(std::uint32_t addr) const;
    const std::vector<Symbol>& symbols() const;
    // Whether the loaded image is a raw binary (a file that is not ELF).
    bool rawImage() const;

    // UART0.
    // What was transmitted, the last kUartKept bytes at least (a guest
    // may flood it for hours); uartDropped() bytes came before its first.
    static constexpr std::size_t kUartKept = 1 << 20;
    const std::string& uartOutput() const;
    std::uint64_t uartDropped() const;
    // Input for UART0's receiver, sent at the line rate once it is enabled.
    void uartInput(std::string_view bytes);
    // A source the receiver pulls from when the queued input runs out (see
    // Uart::Source); it replaces the one before, and a history kept starts
    // again from here. After going back in the history, what the source
    // gave since is given again, in the same pulls, before it is asked on.
    void uartInputFrom(std::function<bool(std::string& out, std::size_t max)> source);
    // Input queued and not yet on the line.
    std::size_t uartInputPending() const;

    // Inputs. Keys are 0x0..0xF, the hexadecimal digit on the key cap.
    // The firmware takes a key only once it has been held past its
    // debounce: a press from a person (a click, a tap, a typed key, a
    // script's key without a hold) is held at least kShortestHold of
    // simulated time (InputHolds, board/holds.h, keeps that rule).
    void keyDown(int key);
    void keyUp(int key);
    bool keyHeld(int key) const;
    void buttonDown(Button b);
    void buttonUp(Button b);
    // Sets a source's request as its device would, by the name of its bit
    // without BIT_ ("TIMER4", "TICK", "WDT", "KEYPAD", "EINT1", ...).
    bool raise(const std::string& source);

    // Outputs.
    bool ledLit(Button side) const;  // Left = PB9, Right = PB10
    std::uint8_t segs() const;       // last byte latched
    // The 38400 bytes of the frame the LCD controller displays, in the order
    // it reads them (2 pixels a byte, high nibble first); all zero (blank)
    // while the video is off or the mode is not 16 grey levels.
    std::vector<std::uint8_t> frame() const;
    // Grey level (0 white .. 15 black) of a displayed pixel.
    unsigned pixel(unsigned x, unsigned y) const;

    // Observers of the board's signals (trace, VCD, front ends).
    void addProbe(Probe* probe);
    void removeProbe(Probe* probe);
    void addCodeObserver(CodeObserver* observer);
    void removeCodeObserver(CodeObserver* observer);

    // Stack high-water marks, in bytes below each mode's top since reset.
    // SP is sampled at basic-block boundaries: at every block for the first
    // 4096 blocks after each exception entry (a handler's whole call chain),
    // at every 64th block otherwise, and whenever a run stops. A push and
    // its pop within one block of a leaf function go unseen.
    std::uint32_t stackPeak(int mode) const;  // mode: 0x12 IRQ, 0x13 SVC, ...

    Scheduler& scheduler();
    const BoardOptions& options() const;

    // Instructions the core has accounted for since power-on, how many of
    // them fast-forward skipped rather than ran, the simulated time the
    // core spent asleep in IDLE, and the MCLK cycles the instructions took
    // as the chip spends them (with chipTiming, the skipped ones' too).
    struct Stats {
        std::uint64_t instructions = 0;
        std::uint64_t skipped = 0;
        Time asleep = 0;
        std::uint64_t cycles = 0;
    };
    Stats stats() const;

    // What the board could not do as the chip would, once per address and
    // kind, and the exception loops the core was caught in, once per
    // vector, each line as it went to standard error; and whether that
    // stopped the board (BoardOptions::stopOnUnmodelled).
    const std::vector<std::string>& unmodelled() const;
    bool stoppedOnUnmodelled() const;

    // The register-access log: listener is told of every read and write of
    // a device register (a read after it, with the value it gave) whose
    // device model, register or unmodelled block `select` names (any case;
    // every register when empty); an empty listener ends it.
    struct RegisterAccess {
        std::uint32_t pc, addr, value;
        unsigned size;
        bool write;
        const char* device;  // the model's name ("timers")
        const char* reg;     // the chip's name ("TCON"); null where it has none
        const char* block;   // a block the board does not model ("IIC"), or null
    };
    void onRegisterAccess(const std::vector<std::string>& select,
                          std::function<void(const RegisterAccess&)> listener);
    // Whether `select` can name this: a device model, a register or a block.
    bool registerNameKnown(const std::string& name) const;
    // The registers of the models that `select` names (as above; all when
    // empty), in address order, with what a read would give now: read
    // without a read's side effects, so that one that pops or clears
    // (URXH0, UERSTAT0) shows 0 and a write-only one is not read.
    struct RegisterValue {
        const char* device;
        const char* reg;
        std::uint32_t addr, value;
        bool readable;
    };
    std::vector<RegisterValue> registerValues(const std::vector<std::string>& select);

    // Snapshots: the whole board (the core's registers in every mode, ROM
    // and SDRAM, every device, the pending events, the host input still to
    // arrive, the UART output so far) to a file and back, between runs.
    // A file of another image, format version or board options, or a damaged
    // one, is refused with error() naming the cause and the board untouched.
    // Breakpoints, probes and a UART input source stay as they are (the
    // bytes a source gave that are still queued are in the snapshot). What
    // a run does after a save and after a load of that file is the same to
    // the picosecond.
    bool saveState(const std::string& path);
    bool loadState(const std::string& path);
    // The same in memory: the file's sections, checked alike on restore.
    bool saveState(Snapshot& out);
    bool restoreState(const Snapshot& in);

    // Reverse execution. While a history is recorded (a debugger attached),
    // the board keeps snapshots of itself as it runs, in a ring of at most
    // `bytes`, and logs what comes from outside the core (keys, buttons,
    // UART input, memory and register writes, resets, and where each run
    // stopped), so that re-running from a snapshot with the log gives the
    // same run to the picosecond. False, with error(), for a size this
    // machine cannot hold (historyFits).
    bool recordHistory(std::size_t bytes);
    void stopHistory();
    bool recordingHistory() const;
    enum class Reverse {
        Step,        // one instruction back
        Breakpoint,  // back at a breakpoint (PC at it)
        Watchpoint,  // right after an access to a watched range (watchHit())
        Start,       // at the start of the history, as far back as it goes
    };
    // One instruction back (an exception entry counts as one, and so does a
    // reset(): back to the board as it was before it).
    Reverse reverseStep();
    // Back to the last breakpoint or watchpoint hit before the current
    // point, or to the start of the history. Going back, a watchpoint is
    // hit by the access: the board stops before the instruction that made
    // it (a step forward makes it again and stops as a forward run would).
    Reverse reverseContinue();
    struct HistoryStats {
        std::size_t snapshots = 0, bytes = 0, limit = 0;
        Time first = 0, last = 0;  // the simulated times of the oldest and newest snapshots
        std::uint64_t firstInstructions = 0;
    };
    HistoryStats historyStats() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Parses "250ms", "1.5s", "20us", "7ns", "2min", "1.5h"; false on anything
// else (negative included).
bool parseDuration(const std::string& text, Time& out);

}  // namespace sim
