/*
 * Drives the firmware image on a simulated board for the tests: it boots to the main menu, presses
 * keys, calls firmware functions and reads variables, clock and frame buffer. Time passes mainly
 * through run() and runToEntry(), which record each entry to a watched function in `hits` on the
 * way. Both rest on parkedAt_, the breakpoint where the board was left standing; resume() must
 * step over it before the board runs again. boot() has to succeed before the other calls make
 * sense, since symbols and code come from the loaded image.
 */
#include "app_rig.h"

#include <algorithm>
#include <cctype>

namespace app {

namespace {

constexpr unsigned kWidth = 320, kHeight = 240;

// Free SDRAM between the image and the stacks, for records passed to the
// firmware.
constexpr std::uint32_t kScratch = 0x0C700000;

// One byte for each field, with the weekday between the day and the month. fromRecord() must keep
// the same order.
void toRecord(const Clock& c, std::uint8_t r[7]) {
    const unsigned f[7] = {c.sec, c.min, c.hour, c.mday, c.wday, c.mon, c.year};
    for (int i = 0; i < 7; ++i) r[i] = static_cast<std::uint8_t>(f[i]);
}

Clock fromRecord(const std::uint8_t r[7]) {
    Clock c;
    c.sec = r[0];
    c.min = r[1];
    c.hour = r[2];
    c.mday = r[3];
    c.wday = r[4];
    c.mon = r[5];
    c.year = r[6];
    return c;
}

}  // namespace

Rig::Rig() : scratch_(kScratch) {}

// On success the board stands at the entry of keypad_getchar, before the menu has read any key.
bool Rig::boot(std::string& error) {
    if (!board.load(TAVU_ELF)) {
        error = board.error();
        return false;
    }
    if (!runToEntry("keypad_getchar", 10 * kSec)) {
        error = "the main menu never waited for a key";
        return false;
    }
    return true;
}

void Rig::press(int key, Time hold, Time after) {
    board.keyDown(key);
    run(board.now() + hold);
    board.keyUp(key);
    run(board.now() + after);
}

// Each character is one hexadecimal digit, so "1 F" presses key 1 and then key 15. Spaces are
// skipped; any other character makes std::stoi throw.
void Rig::keys(const std::string& sequence) {
    for (char ch : sequence) {
        if (std::isspace(static_cast<unsigned char>(ch))) continue;
        press(std::stoi(std::string(1, ch), nullptr, 16));
    }
}

// 0 stands for a name the image does not have; runToEntry() and watch() test for it.
std::uint32_t Rig::addressOf(const std::string& name) const {
    auto s = board.symbol(name);
    return s ? s->addr : 0;
}

// An unknown name gives 0xDEADBEEF. At most 4 bytes are read, and `v` starts at zero so that a
// shorter variable leaves no stray bits in the rest.
std::uint32_t Rig::var(const std::string& name) const {
    auto s = board.symbol(name);
    if (!s) return 0xDEADBEEF;
    std::uint32_t v = 0;
    board.readMemory(s->addr, &v, s->size <= 4 ? s->size : 4);
    return v;
}

std::optional<std::uint32_t> Rig::call(const std::string& function,
                                       std::initializer_list<std::uint32_t> args) {
    // This must come before the registers are saved, because it may step one instruction and so
    // change them.
    resume();
    std::uint32_t saved[17];
    for (int r = 0; r <= sim::CPSR; ++r) saved[r] = board.reg(r);
    const auto result = board.call(function, args);
    // Putting all registers back, PC and CPSR included, lets the interrupted code go on where it
    // was. Changes the function made in memory stay.
    for (int r = 0; r <= sim::CPSR; ++r) board.setReg(r, saved[r]);
    return result;
}

void Rig::setClock(const Clock& c) {
    std::uint8_t r[7];
    toRecord(c, r);
    // The firmware takes a pointer, so the record is first placed in the board's own memory.
    board.writeMemory(scratch_, r, sizeof r);
    call("rtc_puttime", {scratch_});
}

std::uint32_t Rig::bcd(std::uint32_t addr) {
    std::uint32_t v = 0;
    board.busRead(addr, 4, v);
    return v;
}

// Two pixels to a byte make 320 * 240 / 2 = 38400 bytes. An empty vector means that the read
// failed.
std::vector<std::uint8_t> Rig::frameBuffer() const {
    std::vector<std::uint8_t> bytes(kWidth * kHeight / 2);
    if (!board.readMemory(addressOf("lcd_buffer"), bytes.data(), bytes.size())) bytes.clear();
    return bytes;
}

// The frame is copied only for functions that asked for it, as it would add 38400 bytes to each
// hit.
void Rig::note(std::uint32_t pc) {
    for (const Watched& w : watched_)
        if (w.addr == pc)
            hits.push_back({board.now(), w.function, w.frame ? frameBuffer() : std::vector<std::uint8_t>{}});
}

bool Rig::isWatched(std::uint32_t addr) const {
    return std::any_of(watched_.begin(), watched_.end(), [addr](const Watched& w) { return w.addr == addr; });
}

// Steps over the breakpoint the board last stopped at, so that the next run
// neither stops there again nor notes it twice.
void Rig::resume() {
    const std::uint32_t parked = parkedAt_;
    parkedAt_ = 0;
    // If the PC has moved since the stop, there is nothing to step over, and a step would only run
    // an unrelated instruction.
    if (!parked || board.reg(sim::PC) != parked) return;
    const bool watchedHere = isWatched(parked);
    if (watchedHere) board.clearBreakpoint(parked);
    board.step();
    if (watchedHere) board.setBreakpoint(parked);
}

// Runs to `until` or to the first breakpoint that is not a watched one;
// true when it stopped at such a breakpoint.
bool Rig::runNoting(Time until) {
    resume();
    while (board.now() < until) {
        if (board.runUntil(until) != sim::StopReason::Breakpoint) return false;
        const std::uint32_t pc = board.reg(sim::PC);
        if (!isWatched(pc)) return true;
        // Noted before the step, so the time and frame are those at the function's entry.
        note(pc);
        board.clearBreakpoint(pc);
        board.step();
        board.setBreakpoint(pc);
    }
    return false;
}

bool Rig::runToEntry(const std::string& function, Time limit) {
    const std::uint32_t addr = addressOf(function);
    if (!addr) return false;
    resume();
    // When the board already stands at the function, this entry does not count; the step makes the
    // run look for the next one.
    if (board.reg(sim::PC) == addr) board.step();
    const bool watchedHere = isWatched(addr);
    if (watchedHere) {
        // The target is a watched breakpoint: note every watched entry on
        // the way, the target's included.
        const Time end = board.now() + limit;
        for (;;) {
            resume();
            if (board.runUntil(end) != sim::StopReason::Breakpoint) return false;
            const std::uint32_t pc = board.reg(sim::PC);
            note(pc);
            // Marks the stop so that resume() at the top of the loop steps past it; without this
            // the loop would meet the same breakpoint again.
            parkedAt_ = pc;
            if (pc == addr) return true;
        }
    }
    board.setBreakpoint(addr);
    // runNoting() returns true for any breakpoint that is not watched, so the PC must confirm that
    // it is this one.
    const bool hit = runNoting(board.now() + limit) && board.reg(sim::PC) == addr;
    board.clearBreakpoint(addr);
    if (hit) parkedAt_ = addr;
    return hit;
}

// Names the image does not have are skipped silently. A name in `withFrame` has an effect only if
// it is in `functions` too.
void Rig::watch(const std::vector<std::string>& functions, const std::vector<std::string>& withFrame) {
    for (const std::string& f : functions) {
        const std::uint32_t addr = addressOf(f);
        if (!addr) continue;
        const bool frame = std::find(withFrame.begin(), withFrame.end(), f) != withFrame.end();
        watched_.push_back({addr, f, frame});
        board.setBreakpoint(addr);
    }
}

// Hits already recorded are kept.
void Rig::unwatch() {
    for (const Watched& w : watched_) board.clearBreakpoint(w.addr);
    watched_.clear();
}

void Rig::run(Time until) {
    runNoting(until);
}

std::vector<Time> Rig::hitsOf(const std::string& function) const {
    std::vector<Time> out;
    for (const Hit& h : hits)
        if (h.function == function) out.push_back(h.at);
    return out;
}

// Gives the first entry only. The result is empty if the function was never entered or was watched
// without its frame.
std::vector<std::uint8_t> Rig::frameAt(const std::string& function) const {
    for (const Hit& h : hits)
        if (h.function == function) return h.frame;
    return {};
}

// On a timeout `out` is left as it was. Otherwise the board has run about 40 ms past the handler's
// entry.
bool Rig::nextRefresh(Refresh& out, Time limit) {
    if (!runToEntry("isr_rtc", limit)) return false;
    // The handler draws what these hold now: nothing else runs until it
    // returns.
    out.vAct = var("vAct");
    out.vMed = var("vMed");
    out.vMax = var("vMax");
    out.distancia = var("distancia");
    out.tiempo = var("tiempo");
    // Long enough for the handler to finish and the panel to show a frame.
    run(board.now() + 40 * kMs);
    std::uint8_t r[7] = {};
    // Read after the run, unlike the values above, so it holds what the firmware has stored by
    // then.
    board.readMemory(addressOf("rtc_time"), r, sizeof r);
    out.clock = fromRecord(r);
    return true;
}

}  // namespace app
