// Reading text back off the LCD with the image's own 8x16 font, so that a
// script or a test can say what a screen shows instead of comparing pixels.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "board/board.h"

namespace sim {

constexpr unsigned kLcdWidth = 320;
constexpr unsigned kLcdHeight = 240;
constexpr unsigned kFrameBytes = kLcdWidth * kLcdHeight / 2;
constexpr unsigned kCellWidth = 8;
constexpr unsigned kCellHeight = 16;

// 256 glyphs of 16 row bytes, bit 7 the leftmost column, as the firmware
// keeps its `font` table.
struct Font {
    std::array<std::uint8_t, 256 * kCellHeight> rows{};
};

// One cell's ink, one byte a pixel row in the font's bit order.
using Cell = std::array<std::uint8_t, kCellHeight>;

// The `font` table of the loaded image, read from memory as the firmware
// draws with it. False (with a reason) when the image has no such table.
bool readFont(const Board& board, Font& font, std::string* error = nullptr);
// Whether the image has a `font` table of the expected size.
bool hasFont(const Board& board, std::string* error = nullptr);

// The ink of the 8x16 cell whose top-left pixel is (x, y) in a frame of
// kFrameBytes laid out as Board::frame() returns it; any grey level but
// white counts as ink. The cell must lie on the screen.
Cell cellAt(const std::vector<std::uint8_t>& frame, unsigned x, unsigned y);

// Whether the cell at (x, y) shows character `code`.
bool cellShows(const std::vector<std::uint8_t>& frame, const Font& font, unsigned x, unsigned y,
               std::uint8_t code);

// The character a cell shows, or -1 when it matches no glyph. A blank cell
// reads as a space; where several codes share a glyph, printable ASCII wins,
// then the higher code (so a glyph stored at 209 and 241 reads as 241).
int recogniseCell(const Cell& cell, const Font& font);

// The text `count` cells from (x, y) rightwards show, as UTF-8, with '?' for
// a cell that matches no glyph.
std::string lcdText(const std::vector<std::uint8_t>& frame, const Font& font, unsigned x, unsigned y,
                    unsigned count);

// Font codes to UTF-8 (each code read as Latin-1) and back. utf8ToCodes
// takes U+0000..U+00FF and fails on any higher character; a byte that is not
// part of valid UTF-8 stands for itself.
std::string codesToUtf8(const std::string& codes);
bool utf8ToCodes(const std::string& utf8, std::string& codes);

}  // namespace sim

namespace sim {

// A glyph of the font found drawn somewhere on the screen, at any pixel
// position: the firmware places text wherever it likes, not on a grid.
struct FoundGlyph {
    unsigned x = 0, y = 0;  // top-left pixel of its cell
    int code = 0;
    bool doubled = false;  // drawn at twice the size, 16x32 (the firmware's *_x2)
};

// The glyphs a frame shows, at their size or doubled, none sharing an ink
// pixel with another. Where matches compete for the same ink, those in
// longer runs of text (glyphs or blank cells a cell apart on one row) win,
// then those with more ink.
// `ink`, when given, receives the frame's ink pixels (one byte a pixel, row
// by row) that no found glyph accounts for.
std::vector<FoundGlyph> findGlyphs(const std::vector<std::uint8_t>& frame, const Font& font,
                                   std::vector<std::uint8_t>* ink = nullptr);

}  // namespace sim
