// The timer, keypad, LCD and RTC drivers of the image, run on the virtual
// board: each test boots to the main menu (every driver initialised), then
// calls driver functions and watches registers, memory and interrupts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "board.h"
#include "lcdtext.h"
#include "support/chip.h"

namespace {

using sim::kMs;
using sim::kSec;
using sim::kUs;
using sim::StopReason;
using sim::Time;
using namespace chip;

// Handler slots.
constexpr std::uint32_t pISR_ADC = 0x0C7FFF20, pISR_TIMER0 = 0x0C7FFF54, pISR_TICK = 0x0C7FFF70,
                        pISR_KEYPAD = 0x0C7FFF80;

constexpr std::uint8_t KEYPAD_FAILURE = 0xFF, KEYPAD_TIMEOUT = 0xFE;

// Free SDRAM well above the image and below the stacks: code the tests
// place, records passed by pointer, a bitmap file.
constexpr std::uint32_t kCode = 0x0C600000;
constexpr std::uint32_t kPark = kCode;         // `b .`, where a stepped call returns
constexpr std::uint32_t kHandlers = kCode + 0x100;
constexpr std::uint32_t kData = 0x0C601000;
constexpr std::uint32_t kBitmap = 0x0C610000;

constexpr unsigned kWidth = 320, kHeight = 240, kBufferBytes = kWidth * kHeight / 2;

// ARM instructions the tests assemble by hand.
constexpr std::uint32_t kBranchToSelf = 0xEAFFFFFE;
constexpr std::uint32_t ldrLiteral(unsigned rd, unsigned at, unsigned literal)
{
    return 0xE59F0000 | rd << 12 | (4 * (literal - at) - 8);
}

// Counts the IRQs the core takes, per source, with the time of each.
class IrqLog : public sim::Probe {
public:
    explicit IrqLog(const sim::Board& board) : board_(board) {}
    void signal(const std::string& name, std::uint32_t, unsigned) override
    {
        if (name.rfind("irq.", 0) == 0) taken[name.substr(4)].push_back(board_.now());
    }
    void uartTx(std::uint8_t) override {}
    std::map<std::string, std::vector<Time>> taken;

private:
    const sim::Board& board_;
};

class DriverBoard : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(b.load(TAVU_ELF)) << b.error();
        const std::uint32_t menu = addr("menuPrincipal");
        b.setBreakpoint(menu);
        ASSERT_EQ(b.runFor(5 * kSec), StopReason::Breakpoint) << "the image never reached its main menu";
        b.clearBreakpoint(menu);
        b.write32(kPark, kBranchToSelf);
        b.addProbe(&irqs);
    }
    void TearDown() override { b.removeProbe(&irqs); }

    std::uint32_t addr(const std::string& name)
    {
        auto s = b.symbol(name);
        EXPECT_TRUE(s) << "no symbol " << name;
        return s ? s->addr : 0;
    }
    std::uint32_t io(std::uint32_t reg)
    {
        std::uint32_t v = 0;
        EXPECT_TRUE(b.busRead(reg, 4, v));
        return v;
    }
    void setIo(std::uint32_t reg, std::uint32_t v) { EXPECT_TRUE(b.busWrite(reg, 4, v)); }

    std::uint32_t call(const std::string& fn, std::initializer_list<std::uint32_t> args = {},
                       Time limit = 10 * kSec)
    {
        auto r = b.call(fn, args, limit);
        EXPECT_TRUE(r) << fn << " did not return";
        return r.value_or(0xDEADBEEF);
    }
    // How long a call takes in simulated time.
    Time timed(const std::string& fn, std::initializer_list<std::uint32_t> args = {})
    {
        const Time t0 = b.now();
        call(fn, args);
        return b.now() - t0;
    }

    // Something that happens `dt` from now, while the firmware runs.
    void after(Time dt, std::function<void()> what)
    {
        sim::Event& e = events_.emplace_back();
        e.name = "test";
        e.fire = [what](Time) { what(); };
        b.scheduler().schedule(e, b.now() + dt);
    }
    void pressAfter(Time dt, int key, Time hold)
    {
        after(dt, [this, key] { b.keyDown(key); });
        after(dt + hold, [this, key] { b.keyUp(key); });
    }

    // A handler in RAM that sets `mask` in INTMSK (as a handler that masks
    // its own source does; 0 for none) and then clears `ack` in I_ISPC.
    std::uint32_t placeHandler(std::uint32_t ack, std::uint32_t mask = 0)
    {
        const std::uint32_t code[] = {
            0xE92D0007,                 // stmfd sp!, {r0-r2}
            ldrLiteral(0, 1, 11),       // ldr r0, =INTMSK
            0xE5901000,                 // ldr r1, [r0]
            ldrLiteral(2, 3, 12),       // ldr r2, =mask
            0xE1811002,                 // orr r1, r1, r2
            0xE5801000,                 // str r1, [r0]
            ldrLiteral(0, 6, 13),       // ldr r0, =I_ISPC
            ldrLiteral(2, 7, 14),       // ldr r2, =ack
            0xE5802000,                 // str r2, [r0]
            0xE8BD0007,                 // ldmfd sp!, {r0-r2}
            0xE25EF004,                 // subs pc, lr, #4
            INTMSK, mask, I_ISPC, ack,
        };
        const std::uint32_t at = kHandlers + 0x40 * handlers_++;
        b.writeMemory(at, code, sizeof code);
        return at;
    }

    // Steps until the next instruction loads a word from `reg`, then over it.
    bool stepOverLoadFrom(std::uint32_t reg)
    {
        for (int i = 0; i < 200; ++i) {
            const std::uint32_t pc = b.reg(sim::PC), insn = b.read32(pc);
            // ldr rd, [rn, #+/-imm] without write-back, always executed
            if ((insn & 0xFF700000) == 0xE5100000) {
                const unsigned rn = (insn >> 16) & 0xF;
                const std::uint32_t base = rn == 15 ? pc + 8 : b.reg(rn), off = insn & 0xFFF;
                if ((insn & (1u << 23) ? base + off : base - off) == reg) {
                    b.step();
                    return true;
                }
            }
            b.step();
        }
        return false;
    }
    // A call that can be stepped through: it starts at the function's entry,
    // arguments past the fourth on the stack, and returns to kPark.
    void begin(const std::string& fn, const std::vector<std::uint32_t>& args)
    {
        const std::uint32_t sp = (b.reg(sim::SP) - 256) & ~7u;
        for (std::size_t i = 4; i < args.size(); ++i) b.write32(sp + 4 * std::uint32_t(i - 4), args[i]);
        b.setReg(sim::SP, sp);
        int r = 0;
        for (std::size_t i = 0; i < args.size() && i < 4; ++i) b.setReg(r++, args[i]);
        b.setReg(sim::LR, kPark);
        b.setReg(sim::PC, addr(fn));
        b.setBreakpoint(kPark);
    }
    std::uint32_t callWithStack(const std::string& fn, const std::vector<std::uint32_t>& args)
    {
        begin(fn, args);
        return finish();
    }
    std::uint32_t finish()
    {
        EXPECT_EQ(b.runFor(1 * kSec), StopReason::Breakpoint);
        EXPECT_EQ(b.reg(sim::PC), kPark);
        b.clearBreakpoint(kPark);
        return b.reg(sim::R0);
    }

    const std::vector<Time>& irqsOf(const std::string& source) { return irqs.taken[source]; }

private:
    std::list<sim::Event> events_;  // outlives the board, whose scheduler points at them
    unsigned handlers_ = 0;

protected:
    sim::Board b;
    IrqLog irqs{b};
};

class TimerDriver : public DriverBoard {};
class KeypadDriver : public DriverBoard {};
class MaskGuard : public DriverBoard {};

// ---------------------------------------------------------------------------
// Timers

TEST_F(TimerDriver, TimersInitStopsEveryTimerAndLeavesTheStopwatchClock)
{
    EXPECT_EQ(io(TCON), 0u);
    for (std::uint32_t reg = TCNTB0; reg <= TCNTB5; reg += 4) {
        if ((reg - TCNTB0) % 12 == 8) continue;  // the TCNTOn counters
        SCOPED_TRACE(::testing::Message() << std::hex << "register " << reg);
        EXPECT_EQ(io(reg), reg == TCNTB3 ? 0xFFFFu : 0u);  // TCNTB3 keeps the calibration's count
    }
    EXPECT_EQ(io(TCFG0), 199u << 8);
    EXPECT_EQ(io(TCFG1), 4u << 12);

    const std::uint32_t loops = b.read32(addr("(anonymous namespace)::loop_s"));
    EXPECT_GT(loops, 0u);
    EXPECT_EQ(b.read32(addr("(anonymous namespace)::loop_ms")), loops / 1000);
}

TEST_F(TimerDriver, DelaysLastWhatTheyAreAskedFor)
{
    struct Case {
        const char* fn;
        std::uint32_t n;
        Time expected, tolerance;
    };
    const Case cases[] = {
        {"sw_delay_ms", 0, 0, 20 * kUs},
        {"sw_delay_s", 0, 0, 20 * kUs},
        {"timer3_delay_ms", 0, 0, 20 * kUs},
        {"timer3_delay_s", 0, 0, 20 * kUs},
        // The software delays are only as good as the calibration.
        {"sw_delay_ms", 250, 250 * kMs, 5 * kMs},
        {"sw_delay_s", 1, 1 * kSec, 20 * kMs},
        {"timer3_delay_ms", 20, 20 * kMs, 100 * kUs},
        {"timer3_delay_s", 1, 1 * kSec, 1 * kMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fn) + "(" + std::to_string(c.n) + ")");
        const Time took = timed(c.fn, {c.n});
        EXPECT_NEAR(double(took), double(c.expected), double(c.tolerance));
    }
}

TEST_F(TimerDriver, StopwatchCountsTenthsOfAMillisecondUpToItsLimit)
{
    struct Case {
        Time running;
        std::uint32_t low, high;
    };
    const Case cases[] = {
        {0, 0, 2},
        {1 * kSec, 9999, 10001},
        {7 * kSec, 65535, 65535},  // past 6.5535 s the count stays at its end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.running / kMs << " ms");
        call("timer3_start");
        b.runFor(c.running);
        const std::uint32_t counts = call("timer3_stop");
        EXPECT_GE(counts, c.low);
        EXPECT_LE(counts, c.high);
    }
}

TEST_F(TimerDriver, TimeoutRunsOutAfterItsCountAndStaysOut)
{
    call("timer3_start_timeout", {50});  // 5 ms
    b.runFor(4800 * kUs);
    EXPECT_EQ(call("timer3_timeout"), 0u);
    b.runFor(300 * kUs);
    EXPECT_EQ(call("timer3_timeout"), 1u);
    b.runFor(500 * kMs);
    EXPECT_EQ(call("timer3_timeout"), 1u);
}

TEST_F(TimerDriver, Timer0TickPicksTheClockByRate)
{
    struct Case {
        std::uint32_t tps, count, prescaler, mux;
        double clockHz;
    };
    const Case cases[] = {
        {10, 4000, 49, 4, 40e3},    {11, 36363, 4, 4, 400e3},   {100, 4000, 4, 4, 400e3},
        {101, 39603, 0, 3, 4e6},    {1000, 4000, 0, 3, 4e6},    {1001, 31968, 0, 0, 32e6},
    };
    const std::uint32_t handler = placeHandler(BIT_TIMER0);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tps << " ticks a second");
        irqs.taken.clear();
        call("timer0_open_tick", {handler, c.tps});
        EXPECT_EQ(b.read32(pISR_TIMER0), handler);
        EXPECT_EQ(io(TCNTB0), c.count);
        EXPECT_EQ(io(TCFG0) & 0xFF, c.prescaler);
        EXPECT_EQ(io(TCFG1) & 0xF, c.mux);
        EXPECT_EQ(io(TCON) & 0x1F, 0x9u);  // started, auto-reload
        EXPECT_EQ(io(INTMSK) & (BIT_TIMER0 | BIT_GLOBAL), 0u);

        const double period = c.count / c.clockHz * double(kSec);
        b.runFor(Time(3.5 * period));
        const std::vector<Time>& t = irqsOf("TIMER0");
        ASSERT_EQ(t.size(), 3u);
        EXPECT_NEAR(double(t[2] - t[1]), period, double(kUs));
        call("timer0_close");
    }
}

TEST_F(TimerDriver, Timer0TickOfZeroRestartsWithTheSettingsItHad)
{
    const std::uint32_t handler = placeHandler(BIT_TIMER0);
    call("timer0_open_tick", {handler, 100});
    call("timer0_open_tick", {handler, 0});
    EXPECT_EQ(io(TCNTB0), 4000u);
    EXPECT_EQ(io(TCFG0) & 0xFF, 4u);
    EXPECT_EQ(io(TCON) & 0x1F, 0x9u);
    b.runFor(25 * kMs);
    EXPECT_EQ(irqsOf("TIMER0").size(), 2u);
}

TEST_F(TimerDriver, Timer0AfterMillisecondsOnceOrRepeatedlyThenClosed)
{
    const std::uint32_t handler = placeHandler(BIT_TIMER0);

    Time start = b.now();
    call("timer0_open_ms", {handler, 20, 0});  // one shot
    b.runFor(100 * kMs);
    ASSERT_EQ(irqsOf("TIMER0").size(), 1u);
    EXPECT_NEAR(double(irqsOf("TIMER0")[0] - start), double(20 * kMs), double(50 * kUs));

    irqs.taken.clear();
    call("timer0_open_ms", {handler, 20, 1});  // every 20 ms
    b.runFor(105 * kMs);
    EXPECT_EQ(irqsOf("TIMER0").size(), 5u);

    call("timer0_close");
    EXPECT_EQ(b.read32(pISR_TIMER0), addr("isr_TIMER0_dummy"));
    EXPECT_NE(io(INTMSK) & BIT_TIMER0, 0u);
    EXPECT_EQ(io(TCON) & 0x1F, 0u);
    irqs.taken.clear();
    b.runFor(100 * kMs);
    EXPECT_TRUE(irqsOf("TIMER0").empty());
}

// ---------------------------------------------------------------------------
// Keypad

TEST_F(KeypadDriver, ScanGivesTheLowestHeldKeyAndStatusEachKey)
{
    const std::vector<std::vector<int>> held = {{}, {3, 5}, {0xF}, {0xC, 7}, {0, 0xF}, {0xA}};
    for (const std::vector<int>& keys : held) {
        std::string name;
        for (int k : keys) name += "0123456789ABCDEF"[k];
        SCOPED_TRACE("held: " + name);
        for (int k : keys) b.keyDown(k);
        const int lowest = keys.empty() ? KEYPAD_FAILURE : *std::min_element(keys.begin(), keys.end());
        EXPECT_EQ(call("keypad_scan"), std::uint32_t(lowest));
        for (int k = 0; k < 16; ++k) {
            const bool down = std::find(keys.begin(), keys.end(), k) != keys.end();
            EXPECT_EQ(call("keypad_status", {std::uint32_t(k)}), down ? 1u : 0u) << "key " << k;
        }
        EXPECT_EQ(call("keypad_status", {16}), 0u);
        for (int k : keys) b.keyUp(k);
    }
}

TEST_F(KeypadDriver, GetcharReadsAPressOrFailsOnAShortOne)
{
    struct Case {
        const char* what;
        Time pressAt, hold;
        std::uint32_t expected;
        Time returnsAfter;  // 100 ms after the release, or after the debounce if that ends later
    };
    const Case cases[] = {
        {"a press", 50 * kMs, 200 * kMs, 7, 350 * kMs},
        {"a press shorter than the debounce", 50 * kMs, 10 * kMs, KEYPAD_FAILURE, 180 * kMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Time start = b.now();
        pressAfter(c.pressAt, 7, c.hold);
        EXPECT_EQ(call("keypad_getchar"), c.expected);
        EXPECT_NEAR(double(b.now() - start), double(c.returnsAfter), double(1 * kMs));
    }

    SCOPED_TRACE("a key already held");
    b.keyDown(0xB);
    after(300 * kMs, [this] { b.keyUp(0xB); });
    EXPECT_EQ(call("keypad_getchar"), 0xBu);
}

TEST_F(KeypadDriver, WaitKeydownSitsOutOtherKeysAndReturnsWithItsKeyHeld)
{
    const Time start = b.now();
    pressAfter(20 * kMs, 7, 80 * kMs);
    pressAfter(300 * kMs, 5, 50 * kMs);
    after(600 * kMs, [this] { b.keyDown(2); });
    call("keypad_wait_keydown", {2});
    EXPECT_NEAR(double(b.now() - start), double(630 * kMs), double(1 * kMs));
    EXPECT_TRUE(b.keyHeld(2));
}

TEST_F(KeypadDriver, GetchartimeMeasuresHowLongTheKeyWasHeld)
{
    pressAfter(10 * kMs, 0xE, 2 * kSec);
    EXPECT_EQ(call("keypad_getchartime", {kData}), 0xEu);
    const std::uint16_t ms = std::uint16_t(b.read32(kData));
    EXPECT_GE(ms, 1999);
    EXPECT_LE(ms, 2001);
}

TEST_F(KeypadDriver, TimeoutGetcharGivesUpUnlessAWholePressFitsItsDeadline)
{
    struct Case {
        const char* what;
        std::uint32_t ms;
        Time pressAt, hold;  // pressAt 0: no press
        std::uint32_t expected;
        Time returnsAfter;
    };
    const Case cases[] = {
        {"no press", 400, 0, 0, KEYPAD_TIMEOUT, 400 * kMs},
        {"a press within the deadline", 400, 100 * kMs, 100 * kMs, 4, 300 * kMs},
        {"a key still held at the deadline", 400, 200 * kMs, 280 * kMs, KEYPAD_TIMEOUT, 400 * kMs},
        // Outside 1..6553 ms the deadline is clamped, never zero or wrapped.
        {"0 ms", 0, 0, 0, KEYPAD_TIMEOUT, 1 * kMs},
        {"6600 ms", 6600, 100 * kMs, 100 * kMs, 4, 300 * kMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Time start = b.now();
        if (c.pressAt) pressAfter(c.pressAt, 4, c.hold);
        EXPECT_EQ(call("keypad_timeout_getchar", {c.ms}), c.expected);
        EXPECT_NEAR(double(b.now() - start), double(c.returnsAfter), double(1 * kMs));
        b.runUntil(start + c.pressAt + c.hold + 200 * kMs);  // the key released and settled
    }
}

TEST_F(KeypadDriver, InterruptComesOnlyForPressesAfterOpen)
{
    const std::uint32_t handler = placeHandler(BIT_KEYPAD);
    b.keyDown(9);  // leaves a request behind
    b.runFor(50 * kMs);
    b.keyUp(9);
    b.runFor(50 * kMs);

    call("keypad_open", {handler});
    EXPECT_EQ(b.read32(pISR_KEYPAD), handler);
    b.runFor(50 * kMs);
    EXPECT_TRUE(irqsOf("EINT1").empty()) << "a press from before keypad_open was delivered";

    b.keyDown(9);
    b.runFor(50 * kMs);
    b.keyUp(9);
    b.runFor(50 * kMs);
    EXPECT_EQ(irqsOf("EINT1").size(), 1u);

    call("keypad_close");
    EXPECT_EQ(b.read32(pISR_KEYPAD), addr("isr_KEYPAD_dummy"));
    EXPECT_NE(io(INTMSK) & BIT_KEYPAD, 0u);
    b.keyDown(9);
    b.runFor(50 * kMs);
    EXPECT_EQ(irqsOf("EINT1").size(), 1u);
}

// ---------------------------------------------------------------------------
// LCD

class LcdDriver : public DriverBoard {
protected:
    void SetUp() override
    {
        DriverBoard::SetUp();
        if (HasFatalFailure()) return;
        buffer_ = addr("lcd_buffer");
        ASSERT_TRUE(sim::readFont(b, font_));
        call("lcd_clear");
    }
    std::vector<std::uint8_t> buffer()
    {
        std::vector<std::uint8_t> bytes(kBufferBytes);
        b.readMemory(buffer_, bytes.data(), bytes.size());
        return bytes;
    }
    static unsigned pixel(const std::vector<std::uint8_t>& bytes, unsigned x, unsigned y)
    {
        const std::uint8_t byte = bytes[x / 2 + 160 * y];
        return x & 1 ? byte & 0xF : byte >> 4;
    }
    // Fills the buffer with black, so that what a call leaves white shows.
    void ink()
    {
        std::vector<std::uint8_t> black(kBufferBytes, 0xFF);
        b.writeMemory(buffer_, black.data(), black.size());
    }
    std::string text(unsigned x, unsigned y, unsigned count)
    {
        return sim::lcdText(buffer(), font_, x, y, count);
    }
    // Whether the 16x32 cell at (x, y) is `code` at double size, ink in `color`.
    bool showsX2(unsigned x, unsigned y, std::uint8_t code, unsigned color = 15)
    {
        const std::vector<std::uint8_t> bytes = buffer();
        for (unsigned r = 0; r < 32; ++r)
            for (unsigned k = 0; k < 16; ++k) {
                const bool on = font_.rows[code * 16 + r / 2] & (0x80 >> (k / 2));
                if (pixel(bytes, x + k, y + r) != (on ? color : 0)) return false;
            }
        return true;
    }

    // The buffer and the 256 bytes after it, patterned so that a pixel
    // written by mistake shows.
    std::vector<std::uint8_t> pattern(unsigned seed)
    {
        std::vector<std::uint8_t> bytes(kBufferBytes + 256);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * seed + 7);
        b.writeMemory(buffer_, bytes.data(), bytes.size());
        return bytes;
    }
    // Sets pixel `at` (x + 320 y) of a copy of the buffer, as the driver
    // would: dropped past the buffer, the colour cut to its nibble.
    static void setPixel(std::vector<std::uint8_t>& bytes, std::size_t at, unsigned color)
    {
        if (at / 2 >= kBufferBytes) return;
        std::uint8_t& byte = bytes[at / 2];
        const unsigned v = color & 0xF;
        byte = at & 1 ? std::uint8_t((byte & 0xF0) | v) : std::uint8_t((byte & 0x0F) | v << 4);
    }
    // The buffer and what follows it are `expect`, but for the driver's sink
    // for dropped words.
    void expectMemory(const std::vector<std::uint8_t>& expect)
    {
        std::vector<std::uint8_t> got(expect.size());
        b.readMemory(buffer_, got.data(), got.size());
        const std::uint32_t sink = addr("(anonymous namespace)::sink") - buffer_;
        if (sink < got.size() - 4) std::copy_n(&expect[sink], 4, &got[sink]);
        unsigned wrong = 0;
        for (std::size_t i = 0; i < got.size(); ++i)
            if (got[i] != expect[i] && ++wrong <= 5)
                ADD_FAILURE() << "byte " << i << " is 0x" << std::hex << unsigned(got[i]) << ", not 0x"
                              << unsigned(expect[i]);
        EXPECT_EQ(wrong, 0u);
    }

    std::uint32_t buffer_ = 0;
    sim::Font font_;
};

TEST_F(LcdDriver, PixelsShareABytePerPair)
{
    call("lcd_putpixel", {0, 0, 15});
    EXPECT_EQ(b.read8(buffer_), 0xF0);
    call("lcd_putpixel", {1, 0, 15});
    EXPECT_EQ(b.read8(buffer_), 0xFF);
    EXPECT_EQ(call("lcd_getpixel", {1, 0}), 15u);
    call("lcd_putpixel", {0, 0, 5});
    EXPECT_EQ(b.read8(buffer_), 0x5F);
    EXPECT_EQ(call("lcd_getpixel", {0, 0}), 5u);
    call("lcd_putpixel", {1, 0, 0x13});  // out of range: kept off the neighbour
    EXPECT_EQ(b.read8(buffer_), 0x53);
    call("lcd_putpixel", {319, 239, 10});
    EXPECT_EQ(b.read8(buffer_ + kBufferBytes - 1), 0x0A);
    EXPECT_EQ(call("lcd_getpixel", {319, 239}), 10u);
}

TEST_F(LcdDriver, LinesAndBoxesCoverExactlyTheirPixels)
{
    struct Case {
        const char* what;
        const char* fn;
        std::vector<std::uint32_t> args;
        std::function<bool(unsigned x, unsigned y)> black;
    };
    const Case cases[] = {
        {"hline 3 thick", "lcd_draw_hline", {10, 20, 5, 15, 3},
         [](unsigned x, unsigned y) { return x >= 10 && x <= 20 && y >= 5 && y <= 7; }},
        {"hline 0 thick", "lcd_draw_hline", {10, 20, 5, 15, 0}, [](unsigned, unsigned) { return false; }},
        {"vline 2 thick", "lcd_draw_vline", {30, 40, 100, 15, 2},
         [](unsigned x, unsigned y) { return (x == 100 || x == 101) && y >= 30 && y <= 40; }},
        {"frame along the border", "lcd_draw_box", {0, 0, 319, 239, 15, 2},
         [](unsigned x, unsigned y) { return x < 2 || x > 317 || y < 2 || y > 237; }},
        // Thicker than half its side: the box fills and draws nothing beyond.
        {"box past its middle", "lcd_draw_box", {0, 0, 3, 3, 15, 5},
         [](unsigned x, unsigned y) { return x <= 3 && y <= 3; }},
        // The menus' rule: past x = 319 it goes on at the start of the next row.
        {"rule to x 340", "lcd_draw_hline", {0, 340, 10, 15, 5},
         [](unsigned x, unsigned y) { return (y >= 10 && y <= 14) || (y == 15 && x <= 20); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        call("lcd_clear");
        callWithStack(c.fn, c.args);
        const std::vector<std::uint8_t> bytes = buffer();
        unsigned wrong = 0;
        for (unsigned y = 0; y < kHeight; ++y)
            for (unsigned x = 0; x < kWidth; ++x)
                if (pixel(bytes, x, y) != (c.black(x, y) ? 15u : 0u) && ++wrong <= 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << pixel(bytes, x, y);
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(LcdDriver, PixelsOutsideTheBufferAreDropped)
{
    std::vector<std::uint8_t> before(256), after(256);
    b.readMemory(buffer_ + kBufferBytes, before.data(), before.size());
    call("lcd_putpixel", {0, 240, 15});    // the first byte past the buffer
    call("lcd_putpixel", {300, 250, 15});
    call("lcd_putpixel", {4, 410, 15});    // 160 * 410 wraps to byte 64 in 16 bits
    b.readMemory(buffer_ + kBufferBytes, after.data(), after.size());
    EXPECT_EQ(before, after);
    EXPECT_EQ(buffer(), std::vector<std::uint8_t>(kBufferBytes, 0));
}

TEST_F(LcdDriver, CharacterFillsItsWholeCell)
{
    ink();
    call("lcd_putchar", {16, 32, 15, 'A'});
    const std::vector<std::uint8_t> bytes = buffer();
    for (unsigned y = 30; y < 50; ++y)
        for (unsigned x = 14; x < 26; ++x) {
            const bool inCell = x >= 16 && x < 24 && y >= 32 && y < 48;
            const bool glyph = inCell && (font_.rows['A' * 16 + y - 32] & (0x80 >> (x - 16)));
            EXPECT_EQ(pixel(bytes, x, y), !inCell || glyph ? 15u : 0u) << "(" << x << ", " << y << ")";
        }

    call("lcd_putchar", {16, 32, 15, ' '});
    EXPECT_EQ(sim::cellAt(buffer(), 16, 32), sim::Cell{});
}

TEST_F(LcdDriver, CodesWithoutAGlyphDrawABlankCellAndEnyeShowsAtBothCodes)
{
    for (unsigned code : {0u, 31u, 32u, 127u, 128u, 208u, 210u, 240u, 242u, 255u}) {
        ink();
        call("lcd_putchar", {40, 40, 15, code});
        EXPECT_EQ(sim::cellAt(buffer(), 40, 40), sim::Cell{}) << "code " << code;
    }
    call("lcd_putchar", {0, 0, 15, 209});
    call("lcd_putchar", {8, 0, 15, 241});
    EXPECT_EQ(text(0, 0, 2), "ññ");
}

// Text against a pixel-by-pixel rendering of the same cells, drawn in order
// over a patterned buffer: what lies next to a cell keeps its pixels, a row
// that runs past x = 319 goes on into the next one, and nothing is written
// past the buffer but the driver's sink for dropped words.
TEST_F(LcdDriver, TextMatchesAPixelByPixelRendering)
{
    struct Case {
        const char* what;
        const char* fn;
        unsigned x, y, color;
        std::string s;
    };
    const Case cases[] = {
        {"odd x beside other pixels", "lcd_puts", 45, 190, 15, "59"},
        {"double size at odd x", "lcd_puts_x2", 235, 150, 15, "m"},
        {"a cell across the right edge", "lcd_puts", 316, 100, 15, "abc"},
        {"a string longer than a row", "lcd_puts", 4, 20, 15, std::string(45, 'W')},
        {"rows past the last line", "lcd_puts_x2", 101, 220, 15, "Ag"},
        {"past the last byte", "lcd_puts", 310, 230, 15, "xyz"},
        {"a colour above 15", "lcd_puts", 3, 7, 0x1A, "Tavu"},
        {"code 0 as a character", "lcd_putchar", 7, 60, 15, std::string(1, '\0')},
        {"double-size character", "lcd_putchar_x2", 33, 40, 9, "Q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> expect = pattern(37);
        const unsigned scale = std::string(c.fn).find("_x2") != std::string::npos ? 2 : 1;
        for (std::size_t i = 0; i < c.s.size(); ++i)
            for (unsigned r = 0; r < 16 * scale; ++r)
                for (unsigned k = 0; k < 8 * scale; ++k) {
                    const std::uint8_t code = std::uint8_t(c.s[i]);
                    const bool on = font_.rows[code * 16 + r / scale] & (0x80 >> (k / scale));
                    setPixel(expect, c.x + 8 * scale * i + k + kWidth * (c.y + r), on ? c.color : 0);
                }

        if (std::string(c.fn).find("putchar") != std::string::npos) {
            call(c.fn, {c.x, c.y, c.color, std::uint8_t(c.s[0])});
        } else {
            b.writeMemory(kData, c.s.c_str(), c.s.size() + 1);
            call(c.fn, {c.x, c.y, c.color, kData});
        }
        expectMemory(expect);
    }
}

// Horizontal lines over a patterned buffer, against a pixel-by-pixel
// rendering: only the line's own pixels change, whatever its ends.
TEST_F(LcdDriver, HorizontalLinesChangeOnlyTheirOwnPixels)
{
    struct Case {
        const char* what;
        unsigned xleft, xright, y, color, width;
    };
    const Case cases[] = {
        {"inside one word", 3, 5, 7, 9, 1},
        {"odd ends across words", 3, 26, 20, 15, 2},
        {"past x = 319", 0, 340, 10, 15, 5},
        {"rows past the last line", 300, 400, 238, 12, 3},
        {"a colour above 15", 8, 8, 100, 0x1C, 1},
        {"right end before the left", 10, 9, 50, 15, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> expect = pattern(53);
        for (unsigned row = c.y; row < c.y + c.width; ++row)
            for (unsigned x = c.xleft; x <= c.xright; ++x) setPixel(expect, x + kWidth * row, c.color);
        callWithStack("lcd_draw_hline", {c.xleft, c.xright, c.y, c.color, c.width});
        expectMemory(expect);
    }
}

TEST_F(LcdDriver, StringsAndNumbersReadBackAsText)
{
    struct Case {
        const char* fn;
        std::uint32_t value;
        std::string shown;
    };
    const Case cases[] = {
        {"lcd_putint", 0, "0"},
        {"lcd_putint", std::uint32_t(-45), "-45"},
        {"lcd_putint", 2147483647u, "2147483647"},
        {"lcd_putint", 0x80000000u, "-2147483648"},
        {"lcd_puthex", 0xAB, "ab"},
        {"lcd_puthex", 0, "0"},
        {"lcd_puthex", 0xFFFFFFFFu, "ffffffff"},
        {"lcd_puthex", 0x0C100000u, "c100000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fn) + " " + c.shown);
        call("lcd_clear");
        call(c.fn, {24, 100, 15, c.value});
        EXPECT_EQ(text(24, 100, 12), c.shown + std::string(12 - c.shown.size(), ' '));
    }

    call("lcd_clear");
    b.writeMemory(kData, "Hola ni\xf1o", 10);
    call("lcd_puts", {0, 200, 15, kData});
    EXPECT_EQ(text(0, 200, 10), "Hola niño ");
}

TEST_F(LcdDriver, DoubleSizeTextHasSixteenPixelCells)
{
    b.writeMemory(kData, "a0", 3);
    call("lcd_puts_x2", {8, 8, 15, kData});
    EXPECT_TRUE(showsX2(8, 8, 'a'));
    EXPECT_TRUE(showsX2(24, 8, '0'));

    call("lcd_putint_x2", {8, 60, 15, std::uint32_t(-7)});
    EXPECT_TRUE(showsX2(8, 60, '-'));
    EXPECT_TRUE(showsX2(24, 60, '7'));
    call("lcd_puthex_x2", {8, 120, 10, 0xF1});
    EXPECT_TRUE(showsX2(8, 120, 'f', 10));
    EXPECT_TRUE(showsX2(24, 120, '1', 10));
    call("lcd_putchar_x2", {200, 200, 15, 241});
    EXPECT_TRUE(showsX2(200, 200, 241));
}

TEST_F(LcdDriver, WallpaperIsShownTopRowFirstAndInverted)
{
    // A bitmap file: 118-byte header (the pixel offset at bytes 10-13, not
    // word-aligned), then 240 rows of 160 bytes, bottom row first.
    constexpr std::uint32_t offset = 118;
    std::vector<std::uint8_t> file(offset + kBufferBytes, 0);
    file[0] = 'B';
    file[1] = 'M';
    file[10] = offset;
    for (unsigned i = 0; i < kBufferBytes; ++i) file[offset + i] = std::uint8_t(i / 160 * 7 + i % 160);
    b.writeMemory(kBitmap, file.data(), file.size());

    call("lcd_putWallpaper", {kBitmap});
    const std::vector<std::uint8_t> bytes = buffer();
    unsigned wrong = 0;
    for (unsigned row = 0; row < kHeight; ++row)
        for (unsigned i = 0; i < 160; ++i)
            wrong += bytes[160 * row + i] != std::uint8_t(~file[offset + 160 * (239 - row) + i]);
    EXPECT_EQ(wrong, 0u);
}

TEST_F(LcdDriver, ControllerShowsTheBufferWhileOn)
{
    const std::uint32_t start = buffer_;
    EXPECT_EQ(io(LCDSADDR1), 0x10000000u | start >> 1);
    EXPECT_EQ(io(LCDSADDR2), 0x20000000u | ((start + kBufferBytes) & 0x3FFFFF) >> 1);

    EXPECT_EQ(call("lcd_status"), 1u);  // main switched it on
    call("lcd_putpixel", {101, 57, 15});
    call("lcd_putpixel", {318, 239, 5});
    b.runFor(40 * kMs);  // a couple of frames
    EXPECT_EQ(b.pixel(101, 57), 15u);
    EXPECT_EQ(b.pixel(318, 239), 5u);
    EXPECT_EQ(b.pixel(100, 57), 0u);

    call("lcd_off");
    EXPECT_EQ(call("lcd_status"), 0u);
    b.runFor(40 * kMs);
    EXPECT_EQ(b.pixel(101, 57), 0u);
    call("lcd_on");
    EXPECT_EQ(call("lcd_status"), 1u);
}

// ---------------------------------------------------------------------------
// RTC

struct Clock {
    std::uint8_t sec, min, hour, mday, wday, mon, year;
    bool operator==(const Clock& o) const
    {
        return sec == o.sec && min == o.min && hour == o.hour && mday == o.mday && wday == o.wday &&
               mon == o.mon && year == o.year;
    }
};
static_assert(sizeof(Clock) == 7, "rtc_time_t layout");

std::ostream& operator<<(std::ostream& os, const Clock& c)
{
    return os << unsigned(c.year) << "-" << unsigned(c.mon) << "-" << unsigned(c.mday) << " (" << unsigned(c.wday)
              << ") " << unsigned(c.hour) << ":" << unsigned(c.min) << ":" << unsigned(c.sec);
}

class RtcDriver : public DriverBoard {
protected:
    Clock get()
    {
        call("rtc_gettime", {kData});
        Clock c{};
        b.readMemory(kData, &c, sizeof c);
        return c;
    }
    void put(const Clock& c)
    {
        b.writeMemory(kData, &c, sizeof c);
        call("rtc_puttime", {kData});
    }
};

TEST_F(RtcDriver, InitSetsTheStartDate)
{
    call("rtc_init");
    EXPECT_EQ(io(BCDYEAR), 0x13u);
    EXPECT_EQ(io(BCDDATE), 0x03u);
    EXPECT_EQ(io(RTCCON) & 1, 0u);  // access closed again
    const Clock c = get();
    EXPECT_EQ(c, (Clock{c.sec, 0, 0, 1, 3, 1, 13}));
    EXPECT_LE(c.sec, 1);
}

TEST_F(RtcDriver, FieldsGoToTheirBcdRegistersAndBack)
{
    const Clock c{7, 59, 23, 25, 4, 12, 99};
    put(c);
    struct Reg {
        std::uint32_t addr, bcd;
    };
    for (const Reg& r : {Reg{BCDSEC, 0x07}, Reg{BCDMIN, 0x59}, Reg{BCDHOUR, 0x23}, Reg{BCDDAY, 0x25},
                         Reg{BCDDATE, 0x04}, Reg{BCDMON, 0x12}, Reg{BCDYEAR, 0x99}})
        EXPECT_EQ(io(r.addr), r.bcd) << std::hex << "register " << r.addr;
    EXPECT_EQ(io(RTCCON) & 1, 0u);
    EXPECT_EQ(get(), c);
}

TEST_F(RtcDriver, GettimeReadsAgainWhenTheSecondsWereZero)
{
    // Stops rtc_gettime once its first pass has stored the minutes but not
    // yet read the seconds, and moves the counters as a carry would then.
    struct Case {
        const char* what;
        std::uint32_t hour, min, sec;  // BCD, the counters after the move
        Clock expected;
    };
    const Case cases[] = {
        {"a carry to 13:00:00 reads the whole set again", 0x13, 0x00, 0x00, {0, 0, 13, 1, 2, 6, 24}},
        {"other seconds keep the first pass", 0x12, 0x33, 0x30, {30, 59, 12, 1, 2, 6, 24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put({58, 59, 12, 1, 2, 6, 24});
        const std::uint8_t unset[7] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        b.writeMemory(kData, unset, sizeof unset);

        begin("rtc_gettime", {kData});
        int steps = 0;
        while (b.read8(kData + 1) == 0xEE && steps++ < 200) b.step();
        ASSERT_LT(steps, 200) << "the minutes were never stored";
        EXPECT_EQ(b.read8(kData), 0xEE) << "the seconds were stored before the minutes";
        setIo(BCDHOUR, c.hour);  // rtc_gettime has opened register access
        setIo(BCDMIN, c.min);
        setIo(BCDSEC, c.sec);
        finish();

        Clock got{};
        b.readMemory(kData, &got, sizeof got);
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(RtcDriver, TickComesEveryCountPlusOneOver128SecondsUntilClosed)
{
    const std::uint32_t handler = placeHandler(BIT_TICK);
    struct Case {
        std::uint32_t count;
        Time period;
    };
    for (const Case& c : {Case{127, 1 * kSec}, Case{63, 500 * kMs}}) {
        SCOPED_TRACE(::testing::Message() << "tick count " << c.count);
        irqs.taken.clear();
        call("rtc_open", {handler, c.count});
        EXPECT_EQ(b.read32(pISR_TICK), handler);
        EXPECT_EQ(io(TICNT), 0x80u | c.count);
        b.runFor(c.period * 7 / 2);
        const std::vector<Time>& t = irqsOf("TICK");
        ASSERT_EQ(t.size(), 3u);
        EXPECT_NEAR(double(t[2] - t[1]), double(c.period), double(kUs));
        EXPECT_NEAR(double(t[1] - t[0]), double(c.period), double(kUs));

        call("rtc_close");
        EXPECT_EQ(io(TICNT), 0u);
        EXPECT_EQ(b.read32(pISR_TICK), addr("isr_TICK_dummy"));
        EXPECT_NE(io(INTMSK) & BIT_TICK, 0u);
        irqs.taken.clear();
        b.runFor(2 * c.period);
        EXPECT_TRUE(irqsOf("TICK").empty());
    }
}

// ---------------------------------------------------------------------------
// Read-modify-writes of INTMSK against interrupt handlers

TEST_F(MaskGuard, DriverUpdateKeepsWhatAHandlerChangesMeanwhile)
{
    // The ADC stands for the wheel emulator's sources: its handler masks
    // itself, as theirs do. It is raised right after each driver function
    // has loaded INTMSK, before it stores the changed value back.
    const std::uint32_t adcHandler = placeHandler(BIT_ADC, BIT_ADC);
    const std::uint32_t handler = placeHandler(BIT_KEYPAD | BIT_TICK | BIT_TIMER0);
    struct Case {
        const char* fn;
        std::vector<std::uint32_t> args;
        std::uint32_t cleared, set;  // its own bits
    };
    const Case cases[] = {
        {"keypad_open", {handler}, BIT_KEYPAD | BIT_GLOBAL, 0},
        {"keypad_close", {}, 0, BIT_KEYPAD},
        {"rtc_open", {handler, 127}, BIT_TICK | BIT_GLOBAL, 0},
        {"rtc_close", {}, 0, BIT_TICK},
        {"timer0_open_ms", {handler, 1000, 0}, BIT_TIMER0 | BIT_GLOBAL, 0},
        {"timer0_close", {}, 0, BIT_TIMER0},
    };
    b.write32(pISR_ADC, adcHandler);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fn);
        irqs.taken.clear();
        setIo(INTMSK, io(INTMSK) & ~(BIT_ADC | BIT_GLOBAL));

        begin(c.fn, c.args);
        ASSERT_TRUE(stepOverLoadFrom(INTMSK)) << "INTMSK is never loaded";
        b.raise("ADC");
        finish();

        const std::uint32_t mask = io(INTMSK);
        EXPECT_EQ(irqsOf("ADC").size(), 1u);
        EXPECT_NE(mask & BIT_ADC, 0u) << "the handler's mask bit was written back stale";
        EXPECT_EQ(mask & c.cleared, 0u);
        EXPECT_EQ(mask & c.set, c.set);
    }
}

}  // namespace
