// Loading images and booting them; the firmware's symbols; durations.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "board.h"
#include "support/chip.h"

namespace sim {
namespace {

// A minimal ELF32 little-endian executable with one load segment.
struct ElfSpec {
    std::uint16_t machine = 40;  // EM_ARM
    std::uint16_t type = 2;      // ET_EXEC
    std::uint32_t addr = 0x0C100000;
    std::uint32_t entry = 0x0C100000;
    std::vector<std::uint32_t> words;
    std::uint32_t memSize = 0;  // beyond the file contents
};

std::string writeElf(const ElfSpec& s, const std::string& name) {
    std::vector<std::uint8_t> f(0x100, 0);
    auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&f[at], &v, 2); };
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&f[at], &v, 4); };
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::memcpy(f.data(), ident, sizeof ident);
    put16(16, s.type);
    put16(18, s.machine);
    put32(20, 1);        // version
    put32(24, s.entry);
    put32(28, 52);       // program headers
    put16(40, 52);       // header size
    put16(42, 32);       // program header size
    put16(44, 1);
    put16(46, 40);       // section header size, none present
    const std::uint32_t fileSize = static_cast<std::uint32_t>(s.words.size() * 4);
    put32(52 + 0, 1);    // PT_LOAD
    put32(52 + 4, 0x100);
    put32(52 + 8, s.addr);
    put32(52 + 12, s.addr);
    put32(52 + 16, fileSize);
    put32(52 + 20, fileSize + s.memSize);
    put32(52 + 24, 7);
    put32(52 + 28, 4);
    for (std::uint32_t w : s.words) {
        f.resize(f.size() + 4);
        std::memcpy(&f[f.size() - 4], &w, 4);
    }
    std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()),
                                                static_cast<std::streamsize>(f.size()));
    return path;
}

TEST(CoreBoardLoad, RefusesWhatIsNotAnImageForThisBoard) {
    struct Case { const char* what; ElfSpec spec; const char* error; };
    ElfSpec x86;
    x86.machine = 3;
    ElfSpec object;
    object.type = 1;
    ElfSpec elsewhere;
    elsewhere.addr = elsewhere.entry = 0x0C000000;
    ElfSpec past;
    past.addr = 0x0C7FFFF0;
    past.words = {1, 2, 3, 4, 5, 6};
    const Case cases[] = {
        {"another machine", x86, "not an ARM"},
        {"a relocatable object", object, "not an executable"},
        {"linked below 0x0C100000", elsewhere, "not linked for this board"},
        {"running past the SDRAM", past, "not linked for this board"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board b;
        std::string path = writeElf(c.spec, "core_refused.elf");
        EXPECT_FALSE(b.load(path));
        EXPECT_NE(b.error().find(c.error), std::string::npos) << b.error();
    }
    Board b;
    EXPECT_FALSE(b.load(::testing::TempDir() + "no_such_image.elf"));
    EXPECT_NE(b.error().find("no_such_image.elf"), std::string::npos) << b.error();
    std::string text = ::testing::TempDir() + "core_text.elf";
    std::ofstream(text) << "not an image\n";
    EXPECT_FALSE(b.load(text));
    EXPECT_NE(b.error().find("not an ELF"), std::string::npos) << b.error();
}

// Both boots put the image in ROM; only the loader places it in SDRAM, and
// only its file contents, as a loader writing tavu.bin would.
TEST(CoreBoardLoad, BootModesPlaceTheImageAndStartTheCore) {
    ElfSpec spec;
    spec.words = {0xE3A0002A, 0xE12FFF1E, 0xEAFFFFFE};  // mov r0,#42; bx lr; b .
    spec.entry = 0x0C100000;
    spec.memSize = 64;
    const std::string path = writeElf(spec, "core_boot.elf");
    for (BootMode mode : {BootMode::Reset, BootMode::Loader}) {
        const bool loader = mode == BootMode::Loader;
        SCOPED_TRACE(loader ? "loader" : "reset");
        BoardOptions o;
        o.boot = mode;
        Board b(o);
        ASSERT_TRUE(b.load(path)) << b.error();
        EXPECT_EQ(b.read32(0), 0xE3A0002Au);
        EXPECT_EQ(b.read32(12), 0xFFFFFFFFu);  // erased flash after the image
        EXPECT_EQ(b.read32(0x0C100000) == 0xE3A0002Au, loader);
        std::uint32_t bss[16];
        ASSERT_TRUE(b.readMemory(0x0C10000C, bss, sizeof bss));
        EXPECT_NE(std::vector<std::uint32_t>(bss, bss + 16), std::vector<std::uint32_t>(16, 0));
        EXPECT_EQ(b.reg(CPSR) & 0xFF, 0xD3u);
        std::uint32_t pll = 0, wtcon = 0;
        ASSERT_TRUE(b.busRead(chip::PLLCON, 4, pll));
        ASSERT_TRUE(b.busRead(chip::WTCON, 4, wtcon));
        EXPECT_EQ(pll, loader ? 0x38021u : 0x38080u);
        EXPECT_EQ(wtcon, loader ? 0u : 0x8021u);
        if (loader) {
            EXPECT_EQ(b.reg(PC), spec.entry);
            EXPECT_EQ(b.reg(SP), 0x0C7FF100u);
            // main returns into an idle loop that keeps time going.
            b.runFor(1 * kMs);
            EXPECT_EQ(b.reg(R0), 42u);
            const std::uint32_t idle = b.reg(PC);
            b.runFor(1 * kMs);
            EXPECT_EQ(b.reg(PC), idle);
            EXPECT_EQ(b.now(), 2 * kMs);
        } else {
            EXPECT_EQ(b.reg(PC), 0u);
            b.setReg(LR, 8);  // the ROM copy's b .
            b.runFor(1 * kMs);
            EXPECT_EQ(b.reg(R0), 42u);
            EXPECT_EQ(b.reg(PC), 8u);
        }
    }
}

TEST(CoreBoardSymbols, FindsTheFirmwaresNamesAsWritten) {
    Board b;
    if (!b.load(TAVU_ELF)) GTEST_SKIP() << "no firmware image: " << b.error();
    auto tick = b.symbol("wheelTick");
    ASSERT_TRUE(tick);
    EXPECT_FALSE(tick->function);
    EXPECT_TRUE(tick->local);
    EXPECT_EQ(tick->size, 1u);

    auto puts = b.symbol("lcd_puts");
    ASSERT_TRUE(puts);
    EXPECT_TRUE(puts->function);
    EXPECT_EQ(puts->name.rfind("lcd_puts(", 0), 0u) << puts->name;
    EXPECT_EQ(b.symbol(puts->name)->addr, puts->addr);  // the full name too
    auto inside = b.symbolAt(puts->addr + 4);
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->name, puts->name);

    auto end = b.symbol("_image_end");  // from the linker script
    ASSERT_TRUE(end);
    EXPECT_GT(end->addr, 0x0C100000u);
    EXPECT_FALSE(b.symbol("no_such_function"));
}

TEST(CoreBoardDurations, ParseExactlyOrNotAtAll) {
    struct Case { const char* text; bool ok; Time value; };
    const Case cases[] = {
        {"250ms", true, 250 * kMs}, {"1.5s", true, 1500 * kMs}, {"20us", true, 20 * kUs},
        {"7ns", true, 7 * kNs},     {"0s", true, 0},            {"0.000000000001s", true, 1},
        {".5ms", true, 500 * kUs},  {"18446744s", true, 18446744 * kSec},
        {"", false, 0},             {"10", false, 0},           {"-1s", false, 0},
        {"1.s", false, 0},          {"ms", false, 0},           {"1 ms", false, 0},
        {"1ms ", false, 0},         {"1e3ms", false, 0},        {"1min", true, 60 * kSec},
        {"18446745s", false, 0},    {"+1s", false, 0},
    };
    for (const Case& c : cases) {
        Time t = 12345;
        EXPECT_EQ(parseDuration(c.text, t), c.ok) << '"' << c.text << '"';
        if (c.ok) EXPECT_EQ(t, c.value) << c.text;
    }
}

}  // namespace
}  // namespace sim
