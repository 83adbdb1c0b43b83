// An independent drawing of the cycle computer's screens on the host: the
// same 320x240 grey-level canvas, the image's own 8x16 font, and the drawing
// rules of the LCD driver (every character cell painted whole, pixels past
// the right edge continuing on the next row).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/board.h"

namespace app {

constexpr unsigned kWidth = 320;
constexpr unsigned kHeight = 240;
constexpr std::uint8_t kBlack = 0xF;

struct Text {
    unsigned x, y;
    std::string s;
};

class Canvas {
public:
    // The font is read from the loaded image's `font` table.
    explicit Canvas(const sim::Board& board);

    void clear();
    void hline(unsigned xleft, unsigned xright, unsigned y, unsigned width);
    void putchar(unsigned x, unsigned y, char ch);
    void puts(unsigned x, unsigned y, const std::string& s);
    void putint(unsigned x, unsigned y, long value);
    void putcharX2(unsigned x, unsigned y, char ch);
    void putintX2(unsigned x, unsigned y, long value);

    // Texts drawn in order.
    void texts(const std::vector<Text>& lines);
    // A cleared screen with a 5-pixel rule from x 0 to 340 at y 10 and at
    // y 50 around the title, then the other lines.
    void framed(const Text& title, const std::vector<Text>& lines);

    std::uint8_t at(unsigned x, unsigned y) const { return px_[y * kWidth + x]; }
    bool fontLoaded() const { return fontOk_; }

private:
    void set(unsigned x, unsigned y, std::uint8_t c);

    std::vector<std::uint8_t> px_;
    std::vector<std::uint8_t> font_;
    bool fontOk_ = false;
};

// Empty when the frame (as Board::frame() returns it) shows exactly the
// canvas; otherwise how many pixels differ and where the first few are.
std::string compare(const std::vector<std::uint8_t>& frame, const Canvas& expected);
// The same for what the board shows now.
std::string compare(const sim::Board& board, const Canvas& expected);

}  // namespace app
