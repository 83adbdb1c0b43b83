// The board's public face: the Board class over its insides (board_impl.h),
// and the parsing of durations.
#include "board/board.h"

#include <algorithm>
#include <memory>

#include "board/board_impl.h"
#include "devices/irqnames.h"
#include "board/reglog.h"

namespace sim {

using namespace board;

// Turns public calls on the board into work on the parts held in Impl, and reads duration strings
// such as "1.5s" into picoseconds. load() checks an image and powers the machine on; runFor,
// runUntil, step and callAt then move simulated time on through Impl. Input from outside the core,
// such as keys, UART bytes and memory writes, is also logged with the recorder, so that a run can
// be repeated from a snapshot. Setting a breakpoint, a register or memory also drops what
// fast-forward had worked out from the earlier state. Failures come back as false or an empty
// optional, in some cases with a text in the shared error string.
Board::Board(const BoardOptions& options) : impl_(std::make_unique<Impl>(options)) {}
Board::~Board() = default;

// image.load() fills the shared image object before the boot mode checks run, so haveImage goes
// false first and comes back only once they have passed. After a refused file, rawImage()
// therefore answers false.
bool Board::load(const std::string& elfPath) {
    ElfImage& image = impl_->image;
    impl_->haveImage = false;
    if (!image.load(elfPath)) {
        impl_->error = image.error();
        return false;
    }
    const bool loader = impl_->opt.boot == BootMode::Loader;
    const std::vector<Segment>& segs = image.segments();
    // Worked out in 64 bits so that an end near 4 GiB cannot wrap. It relies on there being at
    // least one segment, the lowest first and the highest last: 0x200 bytes at 0x0C110000 after a
    // first segment at 0x0C100000 give a span of 0x10200.
    const std::uint64_t span = std::uint64_t{segs.back().addr} + segs.back().bytes.size() - segs.front().addr;
    if (image.raw() && loader) {
        impl_->error = elfPath + ": a raw binary is the flash contents: it boots from reset, not a loader";
        return false;
    }
    // From reset, an image linked for SDRAM is in ROM alone, gaps between segments included, so
    // its whole span has to fit below kIdleAddr.
    if (!loader && !image.inRom() && span > kIdleAddr - kRomBase) {
        impl_->error = elfPath + ": linked for SDRAM and larger than ROM: it needs a loader boot";
        return false;
    }
    impl_->error.clear();
    impl_->haveImage = true;
    impl_->powerOn();
    impl_->rec.broken();
    // Called last, so the callback gets a board that is already powered on and whose error text is
    // empty.
    if (impl_->opt.onLoad) impl_->opt.onLoad(*this, elfPath);
    return true;
}

bool Board::loadSymbols(const std::string& elfPath) {
    if (impl_->image.loadSymbols(elfPath)) return true;
    impl_->error = impl_->image.error();
    return false;
}

const std::string& Board::error() const {
    return impl_->error;
}

void Board::reset() {
    impl_->rec.reset();
}

Time Board::now() const {
    return impl_->sched.now();
}

Time Board::mclkPeriod() const {
    return impl_->clk.mclkPeriod();
}

// A duration that would overflow the clock becomes kNever: at now = 10, a duration of kNever - 5
// exceeds kNever - 10 and so runs without a time limit.
StopReason Board::runFor(Time duration) {
    Time now = impl_->sched.now();
    return runUntil(duration > kNever - now ? kNever : now + duration);
}

StopReason Board::runUntil(Time when) {
    const StopReason why = impl_->run(when);
    // Logged after the run, since a re-run from a snapshot needs to know where each run stopped.
    impl_->rec.log(History::Entry::Stop);
    return why;
}

StopReason Board::step() {
    // Comes before the instruction, so that a snapshot taken here holds the board as it was ahead
    // of the step.
    impl_->rec.snapshotIfDue();
    return impl_->step();
}

const std::vector<std::string>& Board::unmodelled() const {
    return impl_->unmodelled.lines();
}
bool Board::stoppedOnUnmodelled() const {
    return impl_->unmodelledStop;
}

void Board::onRegisterAccess(const std::vector<std::string>& select,
                             std::function<void(const RegisterAccess&)> listener) {
    Impl& b = *impl_;
    if (!listener) {
        b.bus.onAccess({});
        return;
    }
    // Shared because the bus keeps the lambda after this call returns, and std::function needs a
    // callable it can copy.
    auto chosen = std::make_shared<RegisterSelection>(select);
    b.bus.onAccess([&b, chosen, listener](const Device& d, std::uint32_t addr, std::uint32_t value,
                                          unsigned size, bool write) {
        if (!chosen->wants(d, addr)) return;
        // Registers are looked up by word, so a byte access at offset 0x23 is named after the
        // register at 0x20; the listener still gets the exact address.
        const RegInfo info = d.regInfo(addr & ~3u);
        listener(RegisterAccess{b.bus.accessPc(), addr, value, size, write, d.name(), info.name, info.block});
    });
}

bool Board::registerNameKnown(const std::string& name) const {
    return RegisterSelection::known(impl_->devices(), name);
}

std::vector<Board::RegisterValue> Board::registerValues(const std::vector<std::string>& select) {
    Impl& b = *impl_;
    RegisterSelection chosen(select);
    std::vector<RegisterValue> out;
    for (const Device* part : b.devices()) {
        Device* d = const_cast<Device*>(part);  // the board's own, and this a non-const call
        const RegTable t = d->registers();
        for (std::size_t i = 0; i < t.count; ++i) {
            const std::uint32_t addr = t.base + t.regs[i].offset;
            if (!chosen.wants(*d, addr)) continue;
            const bool readable = t.regs[i].access & kRegR;
            // A register without read access is listed with value 0 and readable false, which
            // tells it apart from one that really holds 0.
            out.push_back({d->name(), t.regs[i].name, addr, readable ? d->writeBase(addr) : 0, readable});
        }
    }
    std::sort(out.begin(), out.end(),
              [](const RegisterValue& a, const RegisterValue& c) { return a.addr < c.addr; });
    return out;
}

void Board::requestHalt() {
    // Just an atomic store, which is why another thread may call this during a run.
    impl_->haltRequested.store(true);
}

void Board::setBreakpoint(std::uint32_t addr) {
    // Bit 0 may mark a Thumb address, but the PC is even: 0x0C100101 is stored as 0x0C100100.
    // clearBreakpoint masks alike, so either form removes it.
    addr &= ~1u;
    impl_->control.setBreakpoint(addr);
    // A loop that fast-forward is ready to skip was judged without this breakpoint, so it has to
    // be judged again.
    impl_->ff.disarm();
}

void Board::clearBreakpoint(std::uint32_t addr) {
    addr &= ~1u;
    impl_->control.clearBreakpoint(addr);
}

bool Board::setWatchpoint(std::uint32_t addr, std::uint32_t len, WatchKind kind) {
    Impl& m = *impl_;
    // The 64-bit sum allows a range to end exactly at the top of memory: 4 bytes at 0xFFFFFFFC
    // pass, 8 bytes there do not.
    if (len == 0 || std::uint64_t{addr} + len > 0x100000000ull || m.control.watchpoints() >= kMaxWatchpoints)
        return false;
    // Every byte must be memory or a device register's window.
    const auto mapped = [&](std::uint32_t a) {
        return m.bus.memoryAt(a, 1) != nullptr || m.bus.deviceAt(a) != nullptr;
    };
    for (std::uint32_t i = 0; i < len; ++i)
        if (!mapped(addr + i)) return false;
    m.control.addWatchpoint(addr, len, kind);
    return true;
}

bool Board::clearWatchpoint(std::uint32_t addr, std::uint32_t len, WatchKind kind) {
    return impl_->control.removeWatchpoint(addr, len, kind);
}

Board::WatchHit Board::watchHit() const {
    return impl_->control.hit();
}

void Board::setStepRange(std::uint32_t begin, std::uint32_t end) {
    impl_->control.setRange(begin, end);
}

std::optional<std::uint32_t> Board::call(const std::string& function,
                                         std::initializer_list<std::uint32_t> args, Time limit) {
    std::optional<Symbol> s = symbol(function);
    if (!s) {
        impl_->error = "no function " + function;
        return std::nullopt;
    }
    // The Thumb state travels in bit 0 of the address, where callAt looks for it.
    return callAt(s->addr | (s->thumb ? 1u : 0u), args, limit);
}

// Sets the core up as if the function had just been called, then runs until it returns. Any other
// stop, be it the time limit, a breakpoint, a halt or a fault, gives nothing. The registers set
// here are not put back afterwards.
std::optional<std::uint32_t> Board::callAt(std::uint32_t addr, std::initializer_list<std::uint32_t> args,
                                           Time limit) {
    Impl& m = *impl_;
    std::uint32_t cpsr = m.cpu.reg(CPSR);
    // The mode changes first because SP and LR are banked: written earlier, they would land in the
    // interrupted mode's copies. The interrupt mask bits stay as they were.
    m.cpu.setReg(CPSR, (cpsr & ~(0x1Fu | kCpsrT)) | kModeSvc | ((addr & 1) ? kCpsrT : 0));
    // Below whatever the interrupted code had on its stack, 8-byte aligned.
    m.cpu.setReg(SP, (m.cpu.reg(SP) - 64) & ~7u);
    int r = 0;
    for (std::uint32_t a : args) {
        // Only r0 to r3 are filled; further arguments are ignored.
        if (r == 4) break;
        m.cpu.setReg(r++, a);
    }
    // RunControl was built with this same address and takes reaching it as the function's return.
    m.cpu.setReg(LR, kCallReturn);
    m.cpu.setReg(PC, addr & ~1u);
    m.control.beginCall();
    Time now = m.sched.now();
    StopReason why = m.run(limit > kNever - now ? kNever : now + limit);
    m.control.endCall();
    // The registers above were written straight to the core without log entries, so the recorder
    // cannot carry its history across the call.
    m.rec.broken();
    if (why != StopReason::Returned) return std::nullopt;
    return m.cpu.reg(R0);
}

bool Board::readMemory(std::uint32_t addr, void* dst, std::size_t n) const {
    return impl_->bus.readMemory(addr, dst, n);
}

bool Board::writeMemory(std::uint32_t addr, const void* src, std::size_t n) {
    if (!impl_->bus.writeMemory(addr, src, n)) return false;
    // Checked first to spare copying the bytes into a string when no history is kept.
    if (impl_->rec.kept()) {
        impl_->rec.log(History::Entry::Memory, addr, 0, std::string(static_cast<const char*>(src), n));
        // The unsigned difference tests both ends at once, as an address below the base wraps to a
        // huge value.
        if (addr - kRomBase < kRomSize) impl_->rec.romWritten();
    }
    // Code the core has already prepared from the old bytes must go, and so must what fast-forward
    // learned from them.
    impl_->cpu.invalidate(addr, n);
    impl_->ff.forget();
    return true;
}

// The result of readMemory is dropped, so an unmapped address reads as 0; use readMemory where
// that matters.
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

void Board::write32(std::uint32_t addr, std::uint32_t value) {
    writeMemory(addr, &value, 4);
}

bool Board::busRead(std::uint32_t addr, unsigned size, std::uint32_t& value) {
    if (size != 1 && size != 2 && size != 4) return false;
    // Cleared so that a 1 or 2 byte read leaves no stale upper bytes.
    value = 0;
    if (readMemory(addr, &value, size)) return true;
    if (!impl_->bus.deviceAt(addr)) return false;
    // Marks the access as not made by an instruction, and has to be cleared again before the core
    // next runs.
    impl_->outsideCore = true;
    value = impl_->bus.read(addr, size);
    impl_->outsideCore = false;
    return true;
}

bool Board::busWrite(std::uint32_t addr, unsigned size, std::uint32_t value) {
    if (size != 1 && size != 2 && size != 4) return false;
    if (addr - kRomBase < kRomSize) return false;  // a bus cycle there changes nothing
    // RAM goes through writeMemory, which logs the write itself and drops stale code, so the Bus
    // entry below is for devices alone.
    if (addr - kRamBase < kRamSize) return writeMemory(addr, &value, size);
    if (!impl_->bus.deviceAt(addr)) return false;
    impl_->rec.log(History::Entry::Bus, addr, value, std::string(1, static_cast<char>(size)));
    impl_->outsideCore = true;
    impl_->bus.write(addr, value, size);
    impl_->outsideCore = false;
    return true;
}

std::uint32_t Board::reg(int r) const {
    return impl_->cpu.reg(r);
}

void Board::setReg(int r, std::uint32_t value) {
    impl_->rec.log(History::Entry::Reg, static_cast<std::uint32_t>(r), value);
    impl_->cpu.setReg(r, value);
    impl_->ff.disarm();
    // kNoAddr is odd while stored breakpoints are even, so no breakpoint matches the resume
    // address after the PC has been moved.
    if (r == PC) impl_->control.resumeFrom(kNoAddr);
}

std::optional<Symbol> Board::symbol(const std::string& name) const {
    return impl_->image.find(name);
}

std::optional<Symbol> Board::symbolAt(std::uint32_t addr) const {
    return impl_->image.containing(addr);
}

const std::vector<Symbol>& Board::symbols() const {
    return impl_->image.symbols();
}
bool Board::rawImage() const {
    return impl_->haveImage && impl_->image.raw();
}

const std::string& Board::uartOutput() const {
    return impl_->uartOut;
}

std::uint64_t Board::uartDropped() const {
    return impl_->uartDropped;
}

void Board::uartInput(std::string_view bytes) {
    if (impl_->rec.kept()) impl_->rec.log(History::Entry::Uart, 0, 0, std::string(bytes));
    impl_->uart.feed(bytes);
}

void Board::uartInputFrom(std::function<bool(std::string&, std::size_t)> source) {
    // Goes through the recorder rather than straight to the UART, so that bytes already pulled can
    // be given again after going back.
    impl_->rec.uartInputFrom(std::move(source));
}
std::size_t Board::uartInputPending() const {
    return impl_->uart.pendingInput();
}

void Board::keyDown(int key) {
    impl_->rec.log(History::Entry::KeyDown, static_cast<std::uint32_t>(key));
    impl_->keypad.press(key);
}
void Board::keyUp(int key) {
    impl_->rec.log(History::Entry::KeyUp, static_cast<std::uint32_t>(key));
    impl_->keypad.release(key);
}
bool Board::keyHeld(int key) const {
    return impl_->keypad.held(key);
}
void Board::buttonDown(Button b) {
    // The side is logged as a number, 1 for Right and 0 for Left.
    impl_->rec.log(History::Entry::ButtonDown, b == Button::Right);
    impl_->buttons.press(b == Button::Right);
}
void Board::buttonUp(Button b) {
    impl_->rec.log(History::Entry::ButtonUp, b == Button::Right);
    impl_->buttons.release(b == Button::Right);
}

bool Board::raise(const std::string& source) {
    int bit = irqBitByName(source);
    // An unknown name is refused before anything is logged or requested.
    if (bit < 0) return false;
    impl_->rec.log(History::Entry::Raise, static_cast<std::uint32_t>(bit));
    impl_->intc.request(static_cast<unsigned>(bit));
    return true;
}

bool Board::ledLit(Button side) const {
    return impl_->ports.ledLit(side == Button::Right);
}

std::uint8_t Board::segs() const {
    return impl_->segs.value();
}

std::vector<std::uint8_t> Board::frame() const {
    return impl_->lcd.frame();
}

// Builds the whole frame for one pixel, so a caller wanting many should take frame() once. Two
// pixels share a byte, the even x in the high nibble: x = 3, y = 0 is the low nibble of byte 1.
unsigned Board::pixel(unsigned x, unsigned y) const {
    if (x >= Lcd::kWidth || y >= Lcd::kHeight) return 0;
    std::vector<std::uint8_t> f = frame();
    std::size_t i = (static_cast<std::size_t>(y) * Lcd::kWidth + x) / 2;
    if (i >= f.size()) return 0;
    return (x & 1) ? f[i] & 0xF : f[i] >> 4;
}

// Null and repeated probes are ignored, so none is told twice. The pointer is not owned: remove a
// probe before destroying it, and not from inside its own callback, as Impl walks this vector
// while calling.
void Board::addProbe(Probe* probe) {
    if (probe && std::find(impl_->probes.begin(), impl_->probes.end(), probe) == impl_->probes.end())
        impl_->probes.push_back(probe);
}

void Board::removeProbe(Probe* probe) {
    auto& p = impl_->probes;
    p.erase(std::remove(p.begin(), p.end(), probe), p.end());
}

void Board::addCodeObserver(CodeObserver* observer) {
    auto& o = impl_->codeObservers;
    if (observer && std::find(o.begin(), o.end(), observer) == o.end()) o.push_back(observer);
}

void Board::removeCodeObserver(CodeObserver* observer) {
    auto& o = impl_->codeObservers;
    o.erase(std::remove(o.begin(), o.end(), observer), o.end());
}

std::uint32_t Board::stackPeak(int mode) const {
    for (const StackTop& s : kStackTops) {
        if (s.mode != static_cast<std::uint32_t>(mode)) continue;
        std::uint32_t low = impl_->stack.lowest(static_cast<std::uint32_t>(mode));
        // With the SVC top at 0x0C7FF100, a lowest SP of 0x0C7FF0C0 gives 64 bytes. A low of 0, or
        // one not below the top, counts as no use.
        return low && low < s.top ? s.top - low : 0;
    }
    return 0;
}

Scheduler& Board::scheduler() {
    return impl_->sched;
}

const BoardOptions& Board::options() const {
    return impl_->opt;
}

Board::Stats Board::stats() const {
    // Filled by position, so the order must match the fields of Stats.
    return {impl_->executed, impl_->skipped, impl_->asleep, impl_->cpu.cycles()};
}

// ---------------------------------------------------------------------------

bool parseDuration(const std::string& text, Time& out) {
    struct Unit {
        const char* suffix;
        Time ps;
    };
    static const Unit units[] = {{"ns", kNs}, {"us", kUs},        {"ms", kMs},
                                 {"s", kSec}, {"min", 60 * kSec}, {"h", 3600 * kSec}};
    std::size_t i = 0;
    Time whole = 0;
    bool digits = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Up to this bound, whole * 10 + 9 still fits, whatever the next digit is.
        if (whole > (kNever - 9) / 10) return false;
        whole = whole * 10 + static_cast<Time>(text[i++] - '0');
        digits = true;
    }
    std::string fraction;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') fraction += text[i++];
        // "1." is refused, while ".5s" passes with a whole part of 0.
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
        // Each digit is worth a tenth of the one before: "1.2345ns" adds 200, 30 and 4 to 1000 ps,
        // then the scale reaches 0 and the last digit is dropped, giving 1234.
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
