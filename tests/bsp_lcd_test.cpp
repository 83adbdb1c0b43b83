// The LCD driver of the image, run on the virtual board: pixels, lines,
// boxes, text at both sizes, numbers, the wallpaper and the controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "outputs/lcdtext.h"
#include "support/bsp_board.h"
#include "support/chip.h"

namespace bsp {
namespace {

using namespace chip;

constexpr unsigned kWidth = 320, kHeight = 240, kBufferBytes = kWidth * kHeight / 2;

class BspLcd : public DriverBoard {
protected:
    void SetUp() override {
        DriverBoard::SetUp();
        if (HasFatalFailure()) return;
        buffer_ = addr("lcd_buffer");
        ASSERT_TRUE(sim::readFont(b, font_));
        call("lcd_clear");
    }
    std::vector<std::uint8_t> buffer() {
        std::vector<std::uint8_t> bytes(kBufferBytes);
        b.readMemory(buffer_, bytes.data(), bytes.size());
        return bytes;
    }
    static unsigned pixel(const std::vector<std::uint8_t>& bytes, unsigned x, unsigned y) {
        const std::uint8_t byte = bytes[x / 2 + 160 * y];
        return x & 1 ? byte & 0xF : byte >> 4;
    }
    // Fills the buffer with black, so that what a call leaves white shows.
    void ink() {
        std::vector<std::uint8_t> black(kBufferBytes, 0xFF);
        b.writeMemory(buffer_, black.data(), black.size());
    }
    std::string text(unsigned x, unsigned y, unsigned count) {
        return sim::lcdText(buffer(), font_, x, y, count);
    }
    // Whether the 16x32 cell at (x, y) is `code` at double size, ink in `color`.
    bool showsX2(unsigned x, unsigned y, std::uint8_t code, unsigned color = 15) {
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
    std::vector<std::uint8_t> pattern(unsigned seed) {
        std::vector<std::uint8_t> bytes(kBufferBytes + 256);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * seed + 7);
        b.writeMemory(buffer_, bytes.data(), bytes.size());
        return bytes;
    }
    // Sets pixel `at` (x + 320 y) of a copy of the buffer, as the driver
    // would: dropped past the buffer, the colour cut to its nibble.
    static void setPixel(std::vector<std::uint8_t>& bytes, std::size_t at, unsigned color) {
        if (at / 2 >= kBufferBytes) return;
        std::uint8_t& byte = bytes[at / 2];
        const unsigned v = color & 0xF;
        byte = at & 1 ? std::uint8_t((byte & 0xF0) | v) : std::uint8_t((byte & 0x0F) | v << 4);
    }
    // The buffer and what follows it are `expect`, but for the driver's sink
    // for dropped words.
    void expectMemory(const std::vector<std::uint8_t>& expect) {
        std::vector<std::uint8_t> got(expect.size());
        b.readMemory(buffer_, got.data(), got.size());
        const std::optional<sim::Symbol> sink = b.symbol("sink");
        ASSERT_TRUE(sink);
        const std::uint32_t at = sink->addr - buffer_;
        if (at + sink->size <= got.size()) std::copy_n(&expect[at], sink->size, &got[at]);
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

TEST_F(BspLcd, PixelsShareABytePerPair) {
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

TEST_F(BspLcd, LinesAndBoxesCoverExactlyTheirPixels) {
    struct Case {
        const char* what;
        const char* fn;
        std::vector<std::uint32_t> args;
        std::function<bool(unsigned x, unsigned y)> black;
    };
    const Case cases[] = {
        {"hline 3 thick",
         "lcd_draw_hline",
         {10, 20, 5, 15, 3},
         [](unsigned x, unsigned y) { return x >= 10 && x <= 20 && y >= 5 && y <= 7; }},
        {"hline 0 thick", "lcd_draw_hline", {10, 20, 5, 15, 0}, [](unsigned, unsigned) { return false; }},
        {"vline 2 thick",
         "lcd_draw_vline",
         {30, 40, 100, 15, 2},
         [](unsigned x, unsigned y) { return (x == 100 || x == 101) && y >= 30 && y <= 40; }},
        {"frame along the border",
         "lcd_draw_box",
         {0, 0, 319, 239, 15, 2},
         [](unsigned x, unsigned y) { return x < 2 || x > 317 || y < 2 || y > 237; }},
        // Thicker than half its side: the box fills and draws nothing beyond.
        {"box past its middle",
         "lcd_draw_box",
         {0, 0, 3, 3, 15, 5},
         [](unsigned x, unsigned y) { return x <= 3 && y <= 3; }},
        // The menus' rule: past x = 319 it goes on at the start of the next row.
        {"rule to x 340",
         "lcd_draw_hline",
         {0, 340, 10, 15, 5},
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

TEST_F(BspLcd, PixelsOutsideTheBufferAreDropped) {
    std::vector<std::uint8_t> before(256), after(256);
    b.readMemory(buffer_ + kBufferBytes, before.data(), before.size());
    call("lcd_putpixel", {0, 240, 15});  // the first byte past the buffer
    call("lcd_putpixel", {300, 250, 15});
    call("lcd_putpixel", {4, 410, 15});  // 160 * 410 wraps to byte 64 in 16 bits
    b.readMemory(buffer_ + kBufferBytes, after.data(), after.size());
    EXPECT_EQ(before, after);
    EXPECT_EQ(buffer(), std::vector<std::uint8_t>(kBufferBytes, 0));
}

TEST_F(BspLcd, CharacterFillsItsWholeCell) {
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

TEST_F(BspLcd, CodesWithoutAGlyphDrawABlankCellAndEnyeShowsAtBothCodes) {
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
TEST_F(BspLcd, TextMatchesAPixelByPixelRendering) {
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
TEST_F(BspLcd, HorizontalLinesChangeOnlyTheirOwnPixels) {
    struct Case {
        const char* what;
        unsigned xleft, xright, y, color, width;
    };
    const Case cases[] = {
        {"inside one word", 3, 5, 7, 9, 1},        {"odd ends across words", 3, 26, 20, 15, 2},
        {"past x = 319", 0, 340, 10, 15, 5},       {"rows past the last line", 300, 400, 238, 12, 3},
        {"a colour above 15", 8, 8, 100, 0x1C, 1}, {"right end before the left", 10, 9, 50, 15, 1},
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

TEST_F(BspLcd, StringsAndNumbersReadBackAsText) {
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

TEST_F(BspLcd, DoubleSizeTextHasSixteenPixelCells) {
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

TEST_F(BspLcd, WallpaperIsShownTopRowFirstAndInverted) {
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

TEST_F(BspLcd, ControllerShowsTheBufferWhileOn) {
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

}  // namespace
}  // namespace bsp
