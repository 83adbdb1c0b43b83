/*
 * Programs a simulated LCD controller through its registers and checks the values read back, the
 * picture returned by frame() and the line counter as the scheduler's time advances. Each test
 * calls init() to reach a known, visible 160-byte by 240-line picture, then changes registers from
 * there. Picture tests put a pattern in ram with fill() and compare the frame with it through
 * at(). Timing tests depend on ENVID going from 0 to 1, because the line count starts at that
 * moment.
 */
#include <gtest/gtest.h>

#include "devices/lcd.h"
#include "support/dev_fakes.h"

namespace sim {
namespace {

using test::DevBench;

constexpr std::uint32_t kRam = 0x0C000000;
constexpr std::uint32_t kBuffer = 0x0C10AA90;  // lcd_buffer in the example image

struct DevLcd : DevBench, ::testing::Test {
    test::FakeMemory ram{kRam, 0x220000};  // ends inside an LCDBANK window
    // Built from ram, so ram has to stay declared above it: members are initialised in declaration
    // order. The same holds for r, which is built from lcd.
    Lcd lcd{sched, clock, probe, ram};
    test::Regs r{lcd, Lcd::kBase};

    // lcd_init followed by lcd_on, for a buffer at `buffer`.
    void init(std::uint32_t buffer = kBuffer) {
        r.wr(Lcd::kDITHMODE, 0x12210);
        r.wr(Lcd::kLCDCON2, 0x13CEF);
        r.wr(Lcd::kLCDCON3, 0);
        // The address is held in halfwords: 0x0C10AA90 >> 1 is 0x06085548, and with the mode bit
        // above it the register holds 0x16085548.
        r.wr(Lcd::kLCDSADDR1, 0x10000000 | (buffer >> 1));
        // The end of the buffer, 38400 bytes on, keeps only its low 22 bits: 0x0C114090 becomes
        // 0x114090, and halved 0x8A048.
        r.wr(Lcd::kLCDSADDR2, 0x20000000 | (((buffer + 38400) & 0x3FFFFF) >> 1));
        r.wr(Lcd::kLCDSADDR3, 0x50);
        // ENVID, bit 0, is cleared before it is set, so a repeated init() also restarts a
        // controller that was left on.
        r.wr(Lcd::kLCDCON1, 0x1C020);
        r.wr(Lcd::kLCDCON1, 0x1C021);
    }
    // A recognisable pattern over the buffer and its surroundings.
    void fill() {
        // The i >> 8 term keeps the pattern from repeating every 256 bytes, so a frame read from a
        // wrong offset does not match by chance.
        for (std::size_t i = 0; i < ram.bytes.size(); ++i)
            ram.bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    }
    std::uint8_t at(std::uint32_t addr) { return ram.bytes[addr - kRam]; }
    bool blank() {
        // The size is checked too, so an empty frame does not count as blank.
        auto f = lcd.frame();
        return f.size() == Lcd::kFrameBytes &&
               std::all_of(f.begin(), f.end(), [](std::uint8_t b) { return b == 0; });
    }
};

TEST_F(DevLcd, InitValuesAddressTheBufferAndReadBack) {
    init();
    EXPECT_EQ(r.rd(Lcd::kLCDSADDR1), 0x16085548u);
    EXPECT_EQ(r.rd(Lcd::kLCDSADDR2), 0x2008A048u);
    EXPECT_EQ(r.rd(Lcd::kDITHMODE), 0x12210u);
    const std::pair<std::uint32_t, std::uint32_t> dp[] = {
        {Lcd::kDP1_2, 0xA5A5},    {Lcd::kDP4_7, 0xBA5DA65}, {Lcd::kDP3_5, 0xA5A5F}, {Lcd::kDP2_3, 0xD6B},
        {Lcd::kDP5_7, 0xEB7B5ED}, {Lcd::kDP3_4, 0x7DBE},    {Lcd::kDP4_5, 0x7EBDF}, {Lcd::kDP6_7, 0x7FDFBFE},
    };
    for (auto [off, v] : dp) {
        r.wr(off, v);
        EXPECT_EQ(r.rd(off), v);
    }
    // The top ten bits are masked off because they hold the running line count.
    EXPECT_EQ(r.rd(Lcd::kLCDCON1) & 0x3FFFFF, 0x1C021u);
}

TEST_F(DevLcd, ByteSwapOnShowsBytesInAddressOrder) {
    fill();
    init();
    auto f = lcd.frame();
    ASSERT_EQ(f.size(), Lcd::kFrameBytes);
    for (std::uint32_t i = 0; i < Lcd::kFrameBytes; ++i) ASSERT_EQ(f[i], at(kBuffer + i)) << "byte " << i;
}

TEST_F(DevLcd, ByteSwapOffShowsEachWordBackwards) {
    fill();
    init();
    r.wr(Lcd::kLCDSADDR2, r.rd(Lcd::kLCDSADDR2) & ~Lcd::kByteSwap);
    auto f = lcd.frame();
    // i ^ 3 mirrors the byte within its 4-byte word: 0 reads from 3, 1 from 2, 4 from 7. This
    // relies on kBuffer being word-aligned.
    for (std::uint32_t i = 0; i < Lcd::kFrameBytes; ++i)
        ASSERT_EQ(f[i], at(kBuffer + (i ^ 3))) << "byte " << i;
}

TEST_F(DevLcd, OffsizeSkipsBetweenLines) {
    fill();
    init(0x0C200000);
    r.wr(Lcd::kLCDSADDR3, 10u << 9 | 80);  // 20 bytes skipped after each 160
    auto f = lcd.frame();
    for (std::uint32_t y : {0u, 1u, 239u})
        for (std::uint32_t x : {0u, 159u})
            EXPECT_EQ(f[160 * y + x], at(0x0C200000 + 180 * y + x)) << y << "," << x;
}

TEST_F(DevLcd, FramesItCannotShowAreBlank) {
    fill();
    struct Case {
        const char* what;
        std::uint32_t off, value;
        // True when the blank comes from a register setting, for which blankReason() gives a text;
        // false when only the buffer's place in memory is at fault and it returns null. The
        // 0x0C21F000 case starts inside ram but its 38400 bytes run past the end at 0x0C220000.
        bool setting = true;
    };
    const Case cases[] = {
        {"video off", Lcd::kLCDCON1, 0x1C020},
        {"4 grey levels", Lcd::kLCDSADDR1, 0x08000000 | (kBuffer >> 1)},
        {"8-bit single scan", Lcd::kLCDCON1, 0x1C041},
        {"4-bit dual scan", Lcd::kLCDCON1, 0x1C001},
        {"160 lines", Lcd::kLCDCON2, 0x13C9F},
        {"CLKVAL 1", Lcd::kLCDCON1, 0x01021},
        {"buffer outside memory", Lcd::kLCDSADDR1, 0x10000000 | (0x0C21F000 >> 1), false},
        {"no memory at all", Lcd::kLCDSADDR1, 0x10000000 | (0x02000000 >> 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes the previous case, and the assertion after it proves the picture was visible, so
        // the blank can only come from the one write that follows.
        init();
        ASSERT_FALSE(blank());
        r.wr(c.off, c.value);
        EXPECT_TRUE(blank());
        EXPECT_EQ(lcd.blankReason() != nullptr, c.setting);
    }
    init();
    clock.gate(Lcd::kClkconLcd, false);
    EXPECT_TRUE(blank()) << "LCD clock off";
}

TEST_F(DevLcd, EnvidIsReportedAndLineCountRunsWhileOn) {
    probe.signals.clear();
    init();
    EXPECT_TRUE(lcd.readVaries(Lcd::kBase + Lcd::kLCDCON1));
    EXPECT_EQ(r.rd(Lcd::kLCDCON1) >> 22, 239u);
    // One line: 80 VCLKs of 56 MCLKs plus 8 MCLKs.
    const Time line = (80 * 56 + 8) * 15625;
    // Stopping half a line past the tenth keeps the sample away from the moment the count changes:
    // 239 - 10 = 229.
    sched.advanceTo(sched.now() + 10 * line + line / 2);
    EXPECT_EQ(r.rd(Lcd::kLCDCON1) >> 22, 229u);
    sched.advanceTo(sched.now() + 240 * line);
    EXPECT_EQ(r.rd(Lcd::kLCDCON1) >> 22, 229u) << "one frame later";
    r.wr(Lcd::kLCDCON1, 0x1C020);
    EXPECT_FALSE(lcd.readVaries(Lcd::kBase + Lcd::kLCDCON1));
    auto envid = probe.named("lcd.envid");
    ASSERT_EQ(envid.size(), 2u);
    EXPECT_EQ(envid[0].value, 1u);
    EXPECT_EQ(envid[1].value, 0u);
}

// A line lasts (HOZVAL+1) VCLKs of 2·CLKVAL MCLKs plus WLH, WDLY and the
// line blank, whose unit is 8 MCLKs: 10.5 lines after ENVID, LINECNT has
// counted ten.
TEST_F(DevLcd, ALineLastsTheVclksTheSyncAndTheBlankInUnitsOf8Mclk) {
    struct Case {
        const char* what;
        std::uint32_t clkval, wlh, wdly, lineblank;
        Time mclks;
    };
    const Case cases[] = {
        {"lcd_init's timing", 28, 0, 0, 0, 80 * 56 + 4 + 4},
        {"LINEBLANK 100: 800 MCLKs", 28, 0, 0, 100, 80 * 56 + 4 + 4 + 800},
        {"WLH 16, WDLY 12, LINEBLANK 10", 28, 3, 2, 10, 80 * 56 + 16 + 12 + 80},
        {"the widest blank, the slowest VCLK", 1023, 1, 1, 0x7FF, 80 * 2046 + 8 + 8 + 8 * 2047},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lcd.reset();
        init();
        // ENVID goes off while the timing is changed, so the line count starts afresh at the write
        // that sets it again.
        r.wr(Lcd::kLCDCON1, 0x20);
        r.wr(Lcd::kLCDCON2, c.lineblank << 21 | 0x13CEF);
        // WLH and WDLY count from zero in steps of 4 MCLKs: WLH 3 lasts 16 and WDLY 2 lasts 12,
        // which is why zeros still add 4 + 4.
        const std::uint32_t con1 = c.clkval << 12 | c.wlh << 10 | c.wdly << 8 | 0x20;
        r.wr(Lcd::kLCDCON1, con1 | 1);
        const Time line = c.mclks * clock.period;
        sched.advanceTo(sched.now() + 10 * line + line / 2);
        EXPECT_EQ(r.rd(Lcd::kLCDCON1) >> 22, 229u);
        sched.advanceTo(sched.now() + line);
        EXPECT_EQ(r.rd(Lcd::kLCDCON1) >> 22, 228u);
    }
}

}  // namespace
}  // namespace sim
