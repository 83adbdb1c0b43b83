/*
 * Turns LCD pixels back into text by exact comparison with the font held in the board's own
 * memory. readFont finds and copies that table first; lcdText then cuts the frame into cells,
 * looks up each cell's code and converts the codes to UTF-8. The functions keep no state between
 * calls, so the caller holds the frame and the font. Font codes are single bytes that map to
 * U+0000 to U+00FF.
 */
#include "lcdtext.h"

namespace sim {

namespace {

constexpr std::size_t kFontBytes = sizeof(Font::rows);

// Glyphs lie one after another, kCellHeight rows each, so code 65 starts at row 65 * kCellHeight.
// The code is not checked here; callers stay within 0 to 255.
Cell glyph(const Font& font, unsigned code) {
    Cell g{};
    for (unsigned r = 0; r < kCellHeight; ++r) g[r] = font.rows[code * kCellHeight + r];
    return g;
}

bool fontSymbol(const Board& board, Symbol& sym, std::string* error) {
    auto s = board.symbol("font");
    if (!s || s->function) {
        if (error) *error = "the image has no 'font' table";
        return false;
    }
    // readFont copies exactly kFontBytes, so a table of another size is refused here. sym is
    // written only on success.
    if (s->size != kFontBytes) {
        if (error) *error = "the image's 'font' is " + std::to_string(s->size) +
                            " bytes, not " + std::to_string(kFontBytes);
        return false;
    }
    sym = *s;
    return true;
}

}  // namespace

// Checks the symbol only; readFont can still fail when the memory cannot be read.
bool hasFont(const Board& board, std::string* error) {
    Symbol sym;
    return fontSymbol(board, sym, error);
}

bool readFont(const Board& board, Font& font, std::string* error) {
    Symbol sym;
    if (!fontSymbol(board, sym, error)) return false;
    if (!board.readMemory(sym.addr, font.rows.data(), kFontBytes)) {
        if (error) *error = "the image's 'font' table is not in memory";
        return false;
    }
    return true;
}

Cell cellAt(const std::vector<std::uint8_t>& frame, unsigned x, unsigned y) {
    Cell c{};
    // A short frame or a cell crossing the edge gives a blank cell, which recogniseCell reports as
    // a space.
    if (frame.size() < kFrameBytes || x + kCellWidth > kLcdWidth || y + kCellHeight > kLcdHeight)
        return c;
    for (unsigned r = 0; r < kCellHeight; ++r) {
        for (unsigned k = 0; k < kCellWidth; ++k) {
            const unsigned px = x + k;
            // Two pixels share a byte, the left one in the high nibble: x = 5 is the low nibble of
            // byte 2 in its row.
            const std::uint8_t byte = frame[px / 2 + (kLcdWidth / 2) * (y + r)];
            const unsigned grey = (px & 1) ? (byte & 0xF) : (byte >> 4);
            // Any grey but 0 counts as ink, and the leftmost pixel goes to bit 7.
            if (grey != 0) c[r] |= static_cast<std::uint8_t>(0x80 >> k);
        }
    }
    return c;
}

bool cellShows(const std::vector<std::uint8_t>& frame, const Font& font,
               unsigned x, unsigned y, std::uint8_t code) {
    return cellAt(frame, x, y) == glyph(font, code);
}

int recogniseCell(const Cell& cell, const Font& font) {
    // Blank is settled first, so another code with an empty glyph is never reported in place of a
    // space.
    if (cell == Cell{}) return ' ';
    // Printable ASCII is tried before the rest, so a glyph shared with another code reads as the
    // ASCII one.
    for (unsigned code = 33; code < 127; ++code)
        if (glyph(font, code) == cell) return static_cast<int>(code);
    for (unsigned code = 256; code-- > 0;)
        if ((code < 33 || code >= 127) && glyph(font, code) == cell) return static_cast<int>(code);
    return -1;
}

std::string lcdText(const std::vector<std::uint8_t>& frame, const Font& font,
                    unsigned x, unsigned y, unsigned count) {
    std::string codes;
    // Stops before a cell that would cross the right edge, so the result can have fewer than count
    // characters.
    for (unsigned i = 0; i < count && x + kCellWidth * (i + 1) <= kLcdWidth; ++i) {
        const int c = recogniseCell(cellAt(frame, x + kCellWidth * i, y), font);
        codes += static_cast<char>(c < 0 ? '?' : c);
    }
    return codesToUtf8(codes);
}

std::string codesToUtf8(const std::string& codes) {
    std::string out;
    // The unsigned type matters: a signed 0xE9 would be negative and pass the ASCII test. Here it
    // becomes 0xC3 0xA9.
    for (unsigned char c : codes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Bytes that do not form a pair are kept as raw codes, so a lone 0xE9 is accepted. On false, codes
// holds what was converted before the failure.
bool utf8ToCodes(const std::string& utf8, std::string& codes) {
    codes.clear();
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        // Past the end, 0 stands in; it is no continuation byte, so a final lead byte is kept raw.
        const unsigned char next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
        const bool continuation = (next & 0xC0) == 0x80;
        if (c >= 0xC2 && c <= 0xC3 && continuation) {
            // 0xC3 0xA9 gives (3 << 6) | 0x29 = 0xE9.
            codes += static_cast<char>(((c & 0x1F) << 6) | (next & 0x3F));
            ++i;
        } else if (c >= 0xC4 && c <= 0xF4 && continuation) {
            return false;  // valid UTF-8 beyond U+00FF: no font code for it
        } else {
            codes += static_cast<char>(c);
        }
    }
    return true;
}

}  // namespace sim
