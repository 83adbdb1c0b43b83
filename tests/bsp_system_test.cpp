// The system module on the board: the handler slots sys_init fills, the
// default handlers ending in the fatal error, the banner's clock, getmem,
// and the guarded read-modify-writes of INTMSK, as the timer, keypad and
// RTC drivers use them, against interrupt handlers that change the
// register in between.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/banner.h"
#include "support/bsp_board.h"
#include "support/chip.h"
#include "support/guest_asm.h"
#include "support/text_search.h"

namespace bsp {
namespace {

using namespace chip;
using platform::compilerVersion;
using platform::expectedBanner;
using platform::linkSymbol;

constexpr std::uint32_t kSlotBase = 0x0C7FFF00;
constexpr std::uint32_t kSvcStack = 0x0C7FF100;

class BspSystemMaskGuard : public DriverBoard {};

TEST_F(BspSystemMaskGuard, DriverUpdateKeepsWhatAHandlerChangesMeanwhile) {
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

const char* const kDefaultHandlers[32] = {
    "UNDEF", "SWI",   "PABORT", "DABORT", "IRQ",    "FIQ",    "ADC",      "RTC",    "UTXD1",  "UTXD0",  "SIO",
    "IIC",   "URXD1", "URXD0",  "TIMER5", "TIMER4", "TIMER3", "TIMER2",   "TIMER1", "TIMER0", "UERR01", "WDT",
    "BDMA1", "BDMA0", "ZDMA1",  "ZDMA0",  "TICK",   "PB",     "ETHERNET", "TS",     "KEYPAD", "USB",
};

// Slot index of each default handler's slot (0x14 is reserved).
unsigned slotIndex(unsigned handler) {
    return handler < 4 ? handler + 1 : handler + 2;
}

// Records the LEDs and the 8-segment latch.
class OutputRecorder : public sim::Probe {
public:
    struct Change {
        std::string name;
        std::uint32_t value;
    };
    void signal(const std::string& name, std::uint32_t value, unsigned) override {
        if (name == "led.left" || name == "led.right" || name == "segs") changes.push_back({name, value});
    }
    void uartTx(std::uint8_t) override {}
    std::vector<Change> changes;
};

// How a default handler is made to run.
enum class Cause { Source, Undef, Swi, Pabort, Dabort, NonVectoredIrq, Fiq };

struct FatalCase {
    const char* handler;  // name between isr_ and _dummy
    Cause cause;
};

// ARM code run on the board by callAt: written into a block from getmem,
// wherever that is, so it makes no absolute references.
std::uint32_t placeCode(sim::Board& b, const std::string& source) {
    const std::vector<std::uint32_t> words = gasm::assemble(0, source);
    EXPECT_FALSE(words.empty());
    const auto block = b.call("getmem", {static_cast<std::uint32_t>(4 * words.size())});
    EXPECT_TRUE(block.has_value() && *block != 0);
    std::uint32_t at = block.value_or(0);
    for (std::uint32_t w : words) {
        b.write32(at, w);
        at += 4;
    }
    return block.value_or(0);
}

class BspSystem : public DriverBoard {
protected:
    using DriverBoard::DriverBoard;

    // Calls a firmware function and lets the transmitter drain; the text it
    // sent on UART0.
    std::string collect(const std::string& fn, std::initializer_list<std::uint32_t> args) {
        const std::size_t before = b.uartOutput().size();
        EXPECT_TRUE(b.call(fn, args, 2 * kSec).has_value()) << fn << " did not return";
        b.runFor(5 * kMs);  // 16 queued bytes take 1.4 ms at 115200 baud
        return b.uartOutput().substr(before);
    }

    // Makes the default handler of c run.
    void cause(const FatalCase& c) {
        switch (c.cause) {
        case Cause::Source: {
            const int bit = [&] {
                for (unsigned i = 6; i < 32; ++i)
                    if (std::string(kDefaultHandlers[i]) == c.handler) return static_cast<int>(i - 6);
                return -1;
            }();
            ASSERT_GE(bit, 0);
            // INTMSK bit b is default handler 6 + b counted from ADC.
            const std::uint32_t srcBit = 1u << bit;
            setIo(INTMSK, io(INTMSK) & ~(srcBit | BIT_GLOBAL));
            ASSERT_TRUE(b.raise(c.handler));
            return;
        }
        case Cause::Undef:
            b.callAt(placeCode(b, "udf #0  @ permanently undefined\n bx lr"), {}, 20 * kMs);
            return;
        case Cause::Swi: b.callAt(placeCode(b, "swi 0\n bx lr"), {}, 20 * kMs); return;
        case Cause::Pabort:
            b.callAt(0x0A000000, {}, 20 * kMs);  // nothing is mapped there
            return;
        case Cause::Dabort:
            // A store to ROM, which aborts only in the board's strict mode.
            b.callAt(placeCode(b, "str r0, [r0]\n bx lr"), {0x40}, 20 * kMs);
            return;
        case Cause::NonVectoredIrq:
            setIo(INTCON, 0x5);  // non-vectored, IRQ line on, FIQ line off
            setIo(INTMSK, io(INTMSK) & ~(BIT_WDT | BIT_GLOBAL));
            ASSERT_TRUE(b.raise("WDT"));
            return;
        case Cause::Fiq:
            setIo(INTMOD, BIT_WDT);
            setIo(INTCON, 0x4);  // non-vectored, both lines on
            setIo(INTMSK, io(INTMSK) & ~(BIT_WDT | BIT_GLOBAL));
            ASSERT_TRUE(b.raise("WDT"));
            // sys_init leaves FIQ off at the core; this clears F and spins.
            const std::uint32_t spin = placeCode(b, R"(
                mrs r0, cpsr
                bic r0, r0, #0x40
                msr cpsr_c, r0
                b .
            )");
            b.callAt(spin, {}, 20 * kMs);
            return;
        }
    }
};

// sys_init run again on a board whose slots were wiped, but for the two it
// must leave alone, which carry marks.
TEST_F(BspSystem, SysInitFillsEverySlotButResetAndTheReservedWord) {
    for (unsigned i = 0; i < 34; ++i) b.write32(kSlotBase + 4 * i, 0);
    const std::uint32_t untouchedReset = 0x5EED0001, untouchedReserved = 0x5EED0002;
    b.write32(kSlotBase, untouchedReset);
    b.write32(kSlotBase + 0x14, untouchedReserved);
    call("sys_init");
    for (unsigned h = 0; h < 32; ++h) {
        const std::string name = std::string("isr_") + kDefaultHandlers[h] + "_dummy";
        EXPECT_EQ(b.read32(kSlotBase + 4 * slotIndex(h)), addr(name)) << name;
    }
    EXPECT_EQ(b.read32(kSlotBase), untouchedReset);
    EXPECT_EQ(b.read32(kSlotBase + 0x14), untouchedReserved);
    EXPECT_EQ(io(INTMSK) & BIT_GLOBAL, BIT_GLOBAL) << "nothing unmasked before a ride";
}

// The chip raises no data abort: the board's strict mode brings one back.
class BspSystemDefaultHandlers : public BspSystem, public ::testing::WithParamInterface<FatalCase> {
protected:
    BspSystemDefaultHandlers() : BspSystem(withAborts()) {}
    static sim::BoardOptions withAborts() {
        sim::BoardOptions o;
        o.abortUnanswered = true;
        return o;
    }
};

std::vector<FatalCase> allFatalCases() {
    std::vector<FatalCase> cases = {
        {"UNDEF", Cause::Undef},        {"SWI", Cause::Swi},
        {"PABORT", Cause::Pabort},      {"DABORT", Cause::Dabort},
        {"IRQ", Cause::NonVectoredIrq}, {"FIQ", Cause::Fiq},
    };
    for (unsigned h = 6; h < 32; ++h) cases.push_back({kDefaultHandlers[h], Cause::Source});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(BspSystem, BspSystemDefaultHandlers, ::testing::ValuesIn(allFatalCases()),
                         [](const auto& info) { return std::string(info.param.handler); });

TEST_P(BspSystemDefaultHandlers, EndInTheFatalErrorMessageAndBlinkForEver) {
    const FatalCase& c = GetParam();
    const std::size_t banner = b.uartOutput().size();
    OutputRecorder rec;
    b.addProbe(&rec);

    cause(c);
    b.runFor(600 * kMs);  // a blink phase lasts about 90 ms (the loop is uncalibrated)

    EXPECT_EQ(b.uartOutput().substr(banner),
              std::string("\n\n*** ERROR FATAL: ejecutando isr_") + c.handler + "_dummy");

    // Both LEDs and the display go on and off, several times each.
    for (const char* output : {"led.left", "led.right", "segs"}) {
        const std::uint32_t on = std::string(output) == "segs" ? 0x70 : 1;
        const std::uint32_t off = std::string(output) == "segs" ? 0xFF : 0;
        unsigned ons = 0, offs = 0;
        for (const auto& ch : rec.changes) {
            if (ch.name != output) continue;
            ons += ch.value == on;
            offs += ch.value == off;
            EXPECT_TRUE(ch.value == on || ch.value == off) << output << " = " << ch.value;
        }
        EXPECT_GE(ons, 2u) << output;
        EXPECT_GE(offs, 2u) << output;
    }
    b.removeProbe(&rec);
}

TEST_F(BspSystem, BannerShowsWholeMegahertzTruncated) {
    b.write32(addr("mclk"), 66999999);
    const std::string out = collect("show_sys_info", {});
    EXPECT_TRUE(textsearch::matches(out, expectedBanner(compilerVersion(), 66))) << out;
}

TEST_F(BspSystem, GetmemHandsOutAlignedBlocksThatNeverOverlap) {
    const std::uint32_t base = linkSymbol("_image_end");
    struct Step {
        std::uint32_t nbytes, expected;  // expected start relative to _image_end
    };
    // getmem(0) gives the aligned address and leaves the next block there.
    const Step steps[] = {{5, 0}, {4, 8}, {1, 12}, {0, 16}, {3, 16}, {8, 20}};
    for (const Step& s : steps) {
        const auto r = b.call("getmem", {s.nbytes});
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, base + s.expected) << "getmem(" << s.nbytes << ")";
    }
}

TEST_F(BspSystem, GetmemRefusesBlocksReachingTheSvcStack) {
    const std::uint32_t limit = kSvcStack - 0x10000;
    const std::uint32_t start = *b.call("getmem", {1});  // heap now unaligned, one byte in
    const std::uint32_t next = start + 4;
    struct Step {
        std::uint32_t nbytes, expected;
    };
    const Step steps[] = {
        {0xFFFFFFFF, 0},        // would wrap round the address space
        {limit - next + 1, 0},  // one byte too many: refused, nothing handed out
        {limit - next, next},   // exactly up to the limit
        {1, 0},                 // nothing left
        {0, limit},             // an empty block still fits at the limit
    };
    for (const Step& s : steps) {
        const auto r = b.call("getmem", {s.nbytes});
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, s.expected) << "getmem(" << s.nbytes << ")";
    }
}

}  // namespace
}  // namespace bsp
