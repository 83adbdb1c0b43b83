/*
 * Redraws on the host what the firmware is expected to show and checks a frame against it pixel by
 * pixel. The drawing calls end in set(), which writes one byte per pixel, and their glyphs come
 * from the font in the loaded image, so the image has to be loaded before a Canvas is built.
 * compare() unpacks the frame's two pixels per byte and returns the differences as text.
 */
#include "app_screen.h"

#include <algorithm>
#include <sstream>

namespace app {

// Without a `font` symbol of at least 4096 bytes (256 glyphs of 16 rows) the glyphs stay zero and
// characters paint blank cells; fontLoaded() tells that apart from a real mismatch.
Canvas::Canvas(const sim::Board& board) : px_(kWidth * kHeight, 0), font_(256 * 16, 0) {
    auto sym = board.symbol("font");
    fontOk_ = sym && sym->size >= font_.size() && board.readMemory(sym->addr, font_.data(), font_.size());
}

// Linear addressing: x of 320 or more lands on the next row, as in the
// frame buffer.
void Canvas::set(unsigned x, unsigned y, std::uint8_t c) {
    // x 330 on row 10 gives index 3530, which is column 10 of row 11; only pixels past the last
    // row are dropped.
    const unsigned i = y * kWidth + x;
    if (i < px_.size()) px_[i] = c;
}

void Canvas::clear() {
    std::fill(px_.begin(), px_.end(), 0);
}

// xright is included: 0 to 340 paints 341 pixels, the last 21 at the start of the next row.
void Canvas::hline(unsigned xleft, unsigned xright, unsigned y, unsigned width) {
    for (unsigned r = 0; r < width; ++r)
        for (unsigned x = xleft; x <= xright; ++x) set(x, y + r, kBlack);
}

void Canvas::putchar(unsigned x, unsigned y, char ch) {
    // The cast keeps characters above 127 from indexing before the table where char is signed.
    const std::uint8_t* g = &font_[static_cast<std::uint8_t>(ch) * 16u];
    for (unsigned r = 0; r < 16; ++r)
        for (unsigned k = 0; k < 8; ++k) set(x + k, y + r, (g[r] >> (7 - k)) & 1 ? kBlack : 0);
}

void Canvas::putcharX2(unsigned x, unsigned y, char ch) {
    const std::uint8_t* g = &font_[static_cast<std::uint8_t>(ch) * 16u];
    // Halving r and k turns each glyph bit into a 2x2 block.
    for (unsigned r = 0; r < 32; ++r)
        for (unsigned k = 0; k < 16; ++k) set(x + k, y + r, (g[r / 2] >> (7 - k / 2)) & 1 ? kBlack : 0);
}

void Canvas::puts(unsigned x, unsigned y, const std::string& s) {
    for (char ch : s) {
        putchar(x, y, ch);
        x += 8;
    }
}

void Canvas::putint(unsigned x, unsigned y, long value) {
    puts(x, y, std::to_string(value));
}

void Canvas::putintX2(unsigned x, unsigned y, long value) {
    for (char ch : std::to_string(value)) {
        putcharX2(x, y, ch);
        x += 16;
    }
}

void Canvas::texts(const std::vector<Text>& lines) {
    for (const Text& t : lines) puts(t.x, t.y, t.s);
}

void Canvas::framed(const Text& title, const std::vector<Text>& lines) {
    clear();
    hline(0, 340, 10, 5);
    puts(title.x, title.y, title.s);
    hline(0, 340, 50, 5);
    texts(lines);
}

std::string compare(const sim::Board& board, const Canvas& expected) {
    return compare(board.frame(), expected);
}

std::string compare(const std::vector<std::uint8_t>& frame, const Canvas& expected) {
    if (frame.size() != kWidth * kHeight / 2) return "no frame";
    unsigned bad = 0;
    std::ostringstream where;
    for (unsigned y = 0; y < kHeight; ++y)
        for (unsigned x = 0; x < kWidth; ++x) {
            // The even x sits in the high four bits.
            const std::uint8_t byte = frame[y * (kWidth / 2) + x / 2];
            const unsigned got = x % 2 ? byte & 0xF : byte >> 4;
            if (got == expected.at(x, y)) continue;
            if (bad++ < 8)
                where << " (" << x << "," << y << ") shows " << got << " not " << unsigned(expected.at(x, y))
                      << ";";
        }
    if (!bad) return {};
    std::ostringstream out;
    out << bad << " pixels differ:" << where.str();
    return out.str();
}

}  // namespace app
