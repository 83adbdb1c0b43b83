// The firmware platform on the virtual board: start-up in both boot modes,
// the banner, the handler slots and default handlers, getmem, power, the
// UART0 console and the LEDs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "support/chip.h"
#include "support/platform_elf.h"
#include "support/text_search.h"

namespace {

using sim::Board;
using sim::BootMode;
using sim::Button;
using sim::kMs;
using sim::StopReason;
using namespace chip;

constexpr std::uint32_t kSlotBase = 0x0C7FFF00;
constexpr std::uint32_t kSvcStack = 0x0C7FF100;

const std::string kStars(43, '*');

std::uint32_t addressOf(const Board& b, const std::string& name) {
    const auto s = b.symbol(name);
    EXPECT_TRUE(s.has_value()) << "no symbol " << name;
    return s ? s->addr : 0;
}

// A symbol the linker script defines (_code_size, _image_end, ...).
std::uint32_t linkSymbol(const std::string& name) {
    static const auto symbols = platform::elfSymbols(TAVU_ELF);
    const auto it = symbols.find(name);
    EXPECT_NE(it, symbols.end()) << "no symbol " << name << " in " << TAVU_ELF;
    return it == symbols.end() ? 0 : it->second;
}

std::uint32_t busRead32(Board& b, std::uint32_t addr) {
    std::uint32_t v = 0;
    EXPECT_TRUE(b.busRead(addr, 4, v)) << std::hex << addr;
    return v;
}

void busWrite32(Board& b, std::uint32_t addr, std::uint32_t v) {
    EXPECT_TRUE(b.busWrite(addr, 4, v)) << std::hex << addr;
}

std::unique_ptr<Board> loadBoard(BootMode mode) {
    sim::BoardOptions opts;
    opts.boot = mode;
    auto b = std::make_unique<Board>(opts);
    EXPECT_TRUE(b->load(TAVU_ELF)) << b->error();
    return b;
}

// Runs the board to a breakpoint at `function` and leaves it there.
void runTo(Board& b, const std::string& function, sim::Time limit) {
    const std::uint32_t at = addressOf(b, function);
    if (b.reg(sim::PC) == at) return;  // a loader start is at main already
    b.setBreakpoint(at);
    ASSERT_EQ(b.runFor(limit), StopReason::Breakpoint) << "never reached " << function;
    ASSERT_EQ(b.reg(sim::PC), at);
    b.clearBreakpoint(at);
}

// A board stopped where the main menu starts: sys_init and every driver's
// initialisation have run, no handler but the defaults is installed.
std::unique_ptr<Board> bootToMenu(BootMode mode = BootMode::Reset) {
    auto b = loadBoard(mode);
    runTo(*b, "menuPrincipal", 3 * sim::kSec);
    return b;
}

// Calls a firmware function and lets the transmitter drain; the text it
// sent on UART0.
std::string callAndCollect(Board& b, const std::string& fn, std::initializer_list<std::uint32_t> args) {
    const std::size_t before = b.uartOutput().size();
    EXPECT_TRUE(b.call(fn, args, 2 * sim::kSec).has_value()) << fn << " did not return";
    b.runFor(5 * kMs);  // 16 queued bytes take 1.4 ms at 115200 baud
    return b.uartOutput().substr(before);
}

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

// The version of the compiler that built the image, from its .comment
// ("GCC: (<package>) 12.2.1 20221205").
std::string compilerVersion() {
    const std::string comment = platform::elfSection(TAVU_ELF, ".comment");
    return textsearch::firstGroup(comment, R"(GCC: \([^)]*\) ([0-9]+\.[0-9]+\.[0-9]+))");
}

// The banner as the firmware must print it for this image, as a regular
// expression: only the build date and time are left open.
std::string expectedBanner(const std::string& compiler, unsigned mhz) {
    const std::uint32_t total = linkSymbol("_total_size");
    const std::uint32_t code = linkSymbol("_code_size");
    const std::uint32_t data = linkSymbol("_data_size");
    const std::string text_before_date =
        kStars + "\n" + "\nTavu Firmware 0.01" + "\nTavu developers\n" + "\nCompilado: ";
    const std::string text_after_date =
        "\n- Compilador ......... gcc " + compiler +
        "\n- Plataforma ......... Embest S3CEV40"
        "\n- CPU ................ S3C44B0X (ARM7TDMI)"
        "\n- Memoria ROM ........ 2 MB"
        "\n- Memoria RAM ........ 8 MB"
        "\n- Memoria Cache ...... desactivada"
        "\n- Reloj .............. " + std::to_string(mhz) + " MHz\n" +
        "\nMemoria total usada: " + std::to_string(total / 1024) + "KB (" + std::to_string(total) +
        " B, " + std::to_string(std::uint64_t{total} * 100 / (8u << 20)) + "%)" +
        "\n- Programa ........... " + std::to_string(code / 1024) + "KB (" + std::to_string(code) +
        " B)" + "\n    Dir. de inicio ... 0x" + hex(linkSymbol("_code_start")) +
        "\n    Dir. de fin ...... 0x" + hex(linkSymbol("_code_end") - 1) +
        "\n- Datos globales ..... " + std::to_string(data / 1024) + "KB (" + std::to_string(data) +
        " B)" + "\n    Dir. de inicio ... 0x" + hex(linkSymbol("_data_start")) +
        "\n    Dir. de fin ...... 0x" + hex(linkSymbol("_data_end") - 1) + "\n" + kStars + "\n";
    return textsearch::escaped(text_before_date) +
           "[A-Z][a-z][a-z] [ 1-3][0-9] [0-9]{4} \\([0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\)" +
           textsearch::escaped(text_after_date);
}

class PlatformBootModes : public ::testing::TestWithParam<BootMode> {};

INSTANTIATE_TEST_SUITE_P(Platform, PlatformBootModes, ::testing::Values(BootMode::Reset, BootMode::Loader),
                         [](const auto& info) {
                             return info.param == BootMode::Reset ? std::string("Reset")
                                                                  : std::string("Loader");
                         });

TEST_P(PlatformBootModes, BannerIsTheOnlyOutputAndDescribesTheImage) {
    auto b = bootToMenu(GetParam());
    const std::string compiler = compilerVersion();
    ASSERT_FALSE(compiler.empty());
    const std::string& out = b->uartOutput();
    EXPECT_TRUE(textsearch::matches(out, expectedBanner(compiler, 64))) << out;

    // The layout the banner reports holds together.
    EXPECT_EQ(linkSymbol("_code_start"), 0x0C100000u);
    EXPECT_EQ(linkSymbol("_image_start"), 0x0C100000u);
    EXPECT_EQ(linkSymbol("_code_end"), linkSymbol("_data_start"));
    EXPECT_EQ(linkSymbol("_total_size"), linkSymbol("_code_size") + linkSymbol("_data_size"));
    EXPECT_EQ(linkSymbol("_data_end"), linkSymbol("_image_end"));
    // The frame buffer lies in the printed data range but is not counted.
    const std::uint32_t lcd = addressOf(*b, "lcd_buffer");
    EXPECT_GT(lcd, linkSymbol("_data_start"));
    EXPECT_EQ(linkSymbol("_data_size") + 38400,
              linkSymbol("_data_end") - linkSymbol("_data_start"));
}

// .lcdbuffer is the frame buffer alone; the LCD driver's sink for words
// past the buffer is the first zero-initialised variable, right after it,
// and the banner's data size counts it.
TEST(Platform, FrameBufferSectionHoldsTheBufferAloneAndTheSinkFollowsIt) {
    Board b{sim::BoardOptions{}};
    ASSERT_TRUE(b.load(TAVU_ELF)) << b.error();
    const std::optional<sim::Symbol> buffer = b.symbol("lcd_buffer"), sink = b.symbol("sink");
    ASSERT_TRUE(buffer && sink);
    EXPECT_EQ(platform::elfSection(TAVU_ELF, ".lcdbuffer").size(), 38400u);
    EXPECT_EQ(buffer->size, 38400u);
    EXPECT_EQ(sink->addr, buffer->addr + 38400);
    const std::string bss = platform::elfSection(TAVU_ELF, ".bss");
    ASSERT_GE(bss.size(), sink->size);
    EXPECT_EQ(sink->addr, linkSymbol("_image_end") - bss.size()) << "the sink opens .bss";
    EXPECT_EQ(linkSymbol("_data_size"), platform::elfSection(TAVU_ELF, ".rodata").size() +
                                            platform::elfSection(TAVU_ELF, ".data").size() + bss.size());
}

TEST_P(PlatformBootModes, FrameBufferAndBssReadZeroWhenMainStarts) {
    auto b = loadBoard(GetParam());
    runTo(*b, "main", 100 * kMs);
    const std::uint32_t from = addressOf(*b, "lcd_buffer");
    const std::uint32_t to = linkSymbol("_image_end");
    ASSERT_LT(from, to);
    std::vector<std::uint8_t> bytes(to - from);
    ASSERT_TRUE(b->readMemory(from, bytes.data(), bytes.size()));
    std::size_t nonzero = 0;
    for (std::uint8_t v : bytes) nonzero += v != 0;
    EXPECT_EQ(nonzero, 0u) << "of " << bytes.size() << " bytes from 0x" << hex(from);
    EXPECT_EQ(b->reg(sim::CPSR) & 0x1F, 0x13u);  // main runs in SVC mode
}

TEST(Platform, ResetCodeSetsClocksMemoryAndStacksBeforeMain) {
    auto b = loadBoard(BootMode::Reset);
    runTo(*b, "main", 100 * kMs);
    EXPECT_EQ(b->reg(sim::SP), kSvcStack);
    EXPECT_EQ(b->reg(sim::CPSR) & 0xFF, 0x13u) << "SVC mode, IRQ and FIQ enabled";
    EXPECT_EQ(busRead32(*b, WTCON), 0u) << "WTCON";
    EXPECT_EQ(busRead32(*b, PLLCON), 0x38021u) << "PLLCON";
    EXPECT_EQ(busRead32(*b, CLKCON), 0x7FF8u);
    const std::uint32_t memconf[13] = {0x01000000, 0x400, 0x7FFC, 0, 0x7FFC, 0, 0, 0x18000,
                                       0, 0x0086041B, 0x16, 0x20, 0};
    for (unsigned i = 0; i < 13; ++i)
        EXPECT_EQ(busRead32(*b, BWSCON + 4 * i), memconf[i]) << "memory register " << i;
    // The image in RAM is the one in ROM, word for word.
    const std::uint32_t size = linkSymbol("_image_end") - 0x0C100000;
    std::vector<std::uint8_t> rom(size), ram(size);
    ASSERT_TRUE(b->readMemory(0, rom.data(), size));
    ASSERT_TRUE(b->readMemory(0x0C100000, ram.data(), size));
    EXPECT_TRUE(rom == ram);
}

// Counts the wheel's timer-4 IRQs and every exception the core takes.
class IrqCounter : public sim::Probe {
public:
    void signal(const std::string& name, std::uint32_t, unsigned) override {
        if (name == "irq.TIMER4") ++timer4;
        if (name.rfind("exception.", 0) == 0) ++exceptions;
    }
    void uartTx(std::uint8_t) override {}
    unsigned timer4 = 0, exceptions = 0;
};

void pressKey(Board& b, int key) {
    b.keyDown(key);
    b.runFor(150 * kMs);
    b.keyUp(key);
    b.runFor(250 * kMs);
}

TEST(Platform, AfterMainReturnsTheResetCodeIdlesAndHandlersGoOnRunning) {
    auto b = bootToMenu();
    pressKey(*b, 0x2);  // a ride starts the wheel emulator on timer 4 ...
    b->runFor(500 * kMs);
    pressKey(*b, 0x0);  // ... which keeps running after the ride
    const std::uint32_t halt = linkSymbol("halt");
    b->setBreakpoint(halt);
    b->keyDown(0xF);  // leave the main menu: main returns
    b->runFor(150 * kMs);
    b->keyUp(0xF);
    ASSERT_EQ(b->runFor(1 * sim::kSec), StopReason::Breakpoint);
    b->clearBreakpoint(halt);

    IrqCounter irqs;
    b->addProbe(&irqs);
    b->runFor(300 * kMs);
    b->removeProbe(&irqs);
    EXPECT_EQ(b->reg(sim::PC), halt);
    EXPECT_GT(irqs.timer4, 0u) << "no wheel interrupt served after main returned";
    EXPECT_EQ(irqs.exceptions, 0u);
}

const char* const kDefaultHandlers[32] = {
    "UNDEF", "SWI",    "PABORT", "DABORT", "IRQ",    "FIQ",    "ADC",    "RTC",
    "UTXD1", "UTXD0",  "SIO",    "IIC",    "URXD1",  "URXD0",  "TIMER5", "TIMER4",
    "TIMER3", "TIMER2", "TIMER1", "TIMER0", "UERR01", "WDT",    "BDMA1",  "BDMA0",
    "ZDMA1", "ZDMA0",  "TICK",   "PB",     "ETHERNET", "TS",   "KEYPAD", "USB",
};

// Slot index of each default handler's slot (0x14 is reserved).
unsigned slotIndex(unsigned handler) { return handler < 4 ? handler + 1 : handler + 2; }

TEST(Platform, SysInitFillsEverySlotButResetAndTheReservedWord) {
    auto b = loadBoard(BootMode::Reset);
    const std::uint32_t untouchedReset = b->read32(kSlotBase);
    const std::uint32_t untouchedReserved = b->read32(kSlotBase + 0x14);
    runTo(*b, "menuPrincipal", 3 * sim::kSec);
    for (unsigned h = 0; h < 32; ++h) {
        const std::string name = std::string("isr_") + kDefaultHandlers[h] + "_dummy";
        EXPECT_EQ(b->read32(kSlotBase + 4 * slotIndex(h)), addressOf(*b, name)) << name;
    }
    EXPECT_EQ(b->read32(kSlotBase), untouchedReset);
    EXPECT_EQ(b->read32(kSlotBase + 0x14), untouchedReserved);
    EXPECT_EQ(busRead32(*b, INTMSK) & BIT_GLOBAL, BIT_GLOBAL) << "nothing unmasked before a ride";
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

// ARM code run on the board by callAt: written into a block from getmem.
std::uint32_t placeCode(Board& b, std::initializer_list<std::uint32_t> words) {
    const auto block = b.call("getmem", {static_cast<std::uint32_t>(4 * words.size())});
    EXPECT_TRUE(block.has_value() && *block != 0);
    std::uint32_t at = block.value_or(0);
    for (std::uint32_t w : words) {
        b.write32(at, w);
        at += 4;
    }
    return block.value_or(0);
}

constexpr std::uint32_t kBxLr = 0xE12FFF1E;

void cause(Board& b, const FatalCase& c) {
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
        busWrite32(b, INTMSK, busRead32(b, INTMSK) & ~(srcBit | BIT_GLOBAL));
        ASSERT_TRUE(b.raise(c.handler));
        return;
    }
    case Cause::Undef:
        b.callAt(placeCode(b, {0xE7F000F0 /* permanently undefined */, kBxLr}), {}, 20 * kMs);
        return;
    case Cause::Swi:
        b.callAt(placeCode(b, {0xEF000000 /* swi 0 */, kBxLr}), {}, 20 * kMs);
        return;
    case Cause::Pabort:
        b.callAt(0x0A000000, {}, 20 * kMs);  // nothing is mapped there
        return;
    case Cause::Dabort:
        b.callAt(placeCode(b, {0xE5900000 /* ldr r0, [r0] */, kBxLr}), {0x0A000000}, 20 * kMs);
        return;
    case Cause::NonVectoredIrq:
        busWrite32(b, INTCON, 0x5);  // non-vectored, IRQ line on, FIQ line off
        busWrite32(b, INTMSK, busRead32(b, INTMSK) & ~(BIT_WDT | BIT_GLOBAL));
        ASSERT_TRUE(b.raise("WDT"));
        return;
    case Cause::Fiq:
        busWrite32(b, INTMOD, BIT_WDT);
        busWrite32(b, INTCON, 0x4);  // non-vectored, both lines on
        busWrite32(b, INTMSK, busRead32(b, INTMSK) & ~(BIT_WDT | BIT_GLOBAL));
        ASSERT_TRUE(b.raise("WDT"));
        // sys_init leaves FIQ off at the core; this clears F and spins.
        b.callAt(placeCode(b, {0xE10F0000 /* mrs r0, cpsr */, 0xE3C00040 /* bic r0, r0, #0x40 */,
                               0xE121F000 /* msr cpsr_c, r0 */, 0xEAFFFFFE /* b . */}),
                 {}, 20 * kMs);
        return;
    }
}

class PlatformDefaultHandlers : public ::testing::TestWithParam<FatalCase> {};

std::vector<FatalCase> allFatalCases() {
    std::vector<FatalCase> cases = {
        {"UNDEF", Cause::Undef}, {"SWI", Cause::Swi}, {"PABORT", Cause::Pabort},
        {"DABORT", Cause::Dabort}, {"IRQ", Cause::NonVectoredIrq}, {"FIQ", Cause::Fiq},
    };
    for (unsigned h = 6; h < 32; ++h) cases.push_back({kDefaultHandlers[h], Cause::Source});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Platform, PlatformDefaultHandlers, ::testing::ValuesIn(allFatalCases()),
                         [](const auto& info) { return std::string(info.param.handler); });

TEST_P(PlatformDefaultHandlers, EndInTheFatalErrorMessageAndBlinkForEver) {
    const FatalCase& c = GetParam();
    auto b = bootToMenu();
    const std::size_t banner = b->uartOutput().size();
    OutputRecorder rec;
    b->addProbe(&rec);

    cause(*b, c);
    b->runFor(150 * kMs);  // a blink phase lasts about 20 ms

    EXPECT_EQ(b->uartOutput().substr(banner),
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
    b->removeProbe(&rec);
}

TEST(Platform, BannerShowsWholeMegahertzTruncated) {
    auto b = bootToMenu();
    b->write32(addressOf(*b, "mclk"), 66999999);
    const std::string out = callAndCollect(*b, "show_sys_info", {});
    EXPECT_TRUE(textsearch::matches(out, expectedBanner(compilerVersion(), 66))) << out;
}

TEST(Platform, GetmemHandsOutAlignedBlocksThatNeverOverlap) {
    auto b = bootToMenu();
    const std::uint32_t base = linkSymbol("_image_end");
    struct Step {
        std::uint32_t nbytes, expected;  // expected start relative to _image_end
    };
    // getmem(0) gives the aligned address and leaves the next block there.
    const Step steps[] = {{5, 0}, {4, 8}, {1, 12}, {0, 16}, {3, 16}, {8, 20}};
    for (const Step& s : steps) {
        const auto r = b->call("getmem", {s.nbytes});
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, base + s.expected) << "getmem(" << s.nbytes << ")";
    }
}

TEST(Platform, GetmemRefusesBlocksReachingTheSvcStack) {
    auto b = bootToMenu();
    const std::uint32_t limit = kSvcStack - 0x10000;
    const std::uint32_t start = *b->call("getmem", {1});  // heap now unaligned, one byte in
    const std::uint32_t next = start + 4;
    struct Step {
        std::uint32_t nbytes, expected;
    };
    const Step steps[] = {
        {0xFFFFFFFF, 0},              // would wrap round the address space
        {limit - next + 1, 0},        // one byte too many: refused, nothing handed out
        {limit - next, next},         // exactly up to the limit
        {1, 0},                       // nothing left
        {0, limit},                   // an empty block still fits at the limit
    };
    for (const Step& s : steps) {
        const auto r = b->call("getmem", {s.nbytes});
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, s.expected) << "getmem(" << s.nbytes << ")";
    }
}

TEST(Platform, PowerSwitchesSharedClocksOnlyWhenNoDeviceNeedsThem) {
    auto b = bootToMenu();
    enum Op { On, Off };
    struct Case {
        std::uint32_t clkcon;  // before; ~0u: keep the value the previous case left
        Op op;
        unsigned device;
        std::uint32_t expected;
    };
    constexpr unsigned TIMER = 3, ZDMA = 4, LCD = 6, BDMA = 7, UART0 = 8, GPIO = 10, RTC = 11;
    const Case cases[] = {
        {0, On, LCD, 0x4C0},          // own bit, BDMA and GPIO
        {~0u, Off, LCD, 0x480},       // GPIO still on, so BDMA stays
        {~0u, Off, GPIO, 0},          // the last dependant takes BDMA with it
        {0, On, RTC, 0x880},          // BDMA, no GPIO
        {~0u, Off, RTC, 0},
        {0, On, ZDMA, 0x10},          // no shared clock
        {0, On, BDMA, 0x80},
        {0x7FF8, Off, ZDMA, 0x7FE8},  // BDMA untouched
        {0x7FF8, Off, BDMA, 0x7F78},  // even with dependants on
        {0x7FF8, Off, UART0, 0x7EF8}, // other dependants keep BDMA and GPIO
        {0x488, Off, TIMER, 0x480},
        {0x7FF8, On, 2, 0x7FF8},      // not devices
        {0, On, 2, 0},
        {0, On, 15, 0},
        {0x7FF8, Off, 1, 0x7FF8},
        {0x7FF8, Off, 15, 0x7FF8},
    };
    for (const Case& c : cases) {
        if (c.clkcon != ~0u) busWrite32(*b, CLKCON, c.clkcon);
        const std::uint32_t before = busRead32(*b, CLKCON);
        ASSERT_TRUE(b->call(c.op == On ? "power_on" : "power_off", {c.device}).has_value());
        EXPECT_EQ(busRead32(*b, CLKCON), c.expected)
            << (c.op == On ? "power_on(" : "power_off(") << c.device << ") from 0x" << hex(before);
    }
    busWrite32(*b, CLKCON, 0x7FF8 & ~(1u << UART0));
    EXPECT_EQ(b->call("power_status", {UART0}), 0u);
    EXPECT_EQ(b->call("power_status", {GPIO}), 1u);
}

TEST(Platform, PowerStatusOfUart0IsOnAfterStartUp) {
    auto b = bootToMenu();
    EXPECT_EQ(b->call("power_status", {8}), 1u);
}

TEST(Platform, LedsStartOffAndFollowOnOffToggle) {
    auto b = bootToMenu();
    constexpr std::uint32_t LEFT = 1, RIGHT = 2;
    auto expectLeds = [&](bool left, bool right, const char* after) {
        EXPECT_EQ(b->ledLit(Button::Left), left) << after;
        EXPECT_EQ(b->ledLit(Button::Right), right) << after;
        EXPECT_EQ(b->call("led_status", {LEFT}), left ? 1u : 0u) << after;
        EXPECT_EQ(b->call("led_status", {RIGHT}), right ? 1u : 0u) << after;
    };
    expectLeds(false, false, "leds_init");
    EXPECT_EQ(busRead32(*b, PDATB) & 0x600, 0x600u) << "PB9, PB10 high";

    // Another port B output keeps its level through every LED write.
    const std::uint32_t pb4 = 1u << 4;
    busWrite32(*b, PDATB, busRead32(*b, PDATB) & ~pb4);

    b->call("led_toggle", {LEFT});
    expectLeds(true, false, "toggle left");
    b->call("led_toggle", {LEFT});
    expectLeds(false, false, "toggle left again");
    b->call("led_on", {LEFT | RIGHT});
    expectLeds(true, true, "on both");
    b->call("led_off", {RIGHT});
    expectLeds(true, false, "off right");
    b->call("led_toggle", {LEFT | RIGHT});
    expectLeds(false, true, "toggle both");
    EXPECT_EQ(busRead32(*b, PDATB) & pb4, 0u);
}

}  // namespace
