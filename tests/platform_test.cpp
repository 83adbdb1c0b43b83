// The firmware platform on the virtual board: start-up in both boot modes
// and the banner each prints, the image's layout, the reset code, the idle
// loop after main, power and the LEDs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "support/banner.h"
#include "support/chip.h"
#include "support/platform_elf.h"
#include "support/test_board.h"
#include "support/text_search.h"

namespace {

using sim::Board;
using sim::BootMode;
using sim::Button;
using sim::kMs;
using sim::StopReason;
using namespace chip;
using platform::compilerVersion;
using platform::expectedBanner;
using platform::linkSymbol;

constexpr std::uint32_t kSlotBase = 0x0C7FFF00;
constexpr std::uint32_t kSvcStack = 0x0C7FF100;

std::uint32_t addressOf(const Board& b, const std::string& name) {
    const auto s = b.symbol(name);
    EXPECT_TRUE(s.has_value()) << "no symbol " << name;
    return s ? s->addr : 0;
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
    sim::BoardOptions opts = testBoardOptions();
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

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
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
    EXPECT_EQ(linkSymbol("_data_size") + 38400, linkSymbol("_data_end") - linkSymbol("_data_start"));
}

// .lcdbuffer is the frame buffer alone; the LCD driver's sink for words
// past the buffer is the first zero-initialised variable, right after it,
// and the banner's data size counts it.
TEST(Platform, FrameBufferSectionHoldsTheBufferAloneAndTheSinkFollowsIt) {
    Board b{testBoardOptions()};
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
    const std::uint32_t memconf[13] = {0x01000000, 0x400, 0x7FFC,     0,    0x7FFC, 0, 0,
                                       0x18000,    0,     0x0086041B, 0x16, 0x20,   0};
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
        {0, On, LCD, 0x4C0},     // own bit, BDMA and GPIO
        {~0u, Off, LCD, 0x480},  // GPIO still on, so BDMA stays
        {~0u, Off, GPIO, 0},     // the last dependant takes BDMA with it
        {0, On, RTC, 0x880},     // BDMA, no GPIO
        {~0u, Off, RTC, 0},
        {0, On, ZDMA, 0x10},  // no shared clock
        {0, On, BDMA, 0x80},
        {0x7FF8, Off, ZDMA, 0x7FE8},   // BDMA untouched
        {0x7FF8, Off, BDMA, 0x7F78},   // even with dependants on
        {0x7FF8, Off, UART0, 0x7EF8},  // other dependants keep BDMA and GPIO
        {0x488, Off, TIMER, 0x480},
        {0x7FF8, On, 2, 0x7FF8},  // not devices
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
