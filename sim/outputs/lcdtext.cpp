// The glyph table built from the image's font and the cell-by-cell reading of a frame.
#include "outputs/lcdtext.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace sim {

namespace {

// Turns packed LCD pixels back into characters by comparing 16-byte ink masks with the glyphs of
// the image's font. The font is read from memory once its symbol has passed the checks, and
// callers then hand it to each matching function, so no state is kept here between calls. Text at
// a known position goes cell by cell through cellAt and recogniseCell. findGlyphs instead tries
// each pixel position at two sizes and then settles which matches keep the ink they compete for.
constexpr std::size_t kFontBytes = sizeof(Font::rows);

Cell glyph(const Font& font, unsigned code) {
    Cell g{};
    for (unsigned r = 0; r < kCellHeight; ++r) g[r] = font.rows[code * kCellHeight + r];
    return g;
}

// Fills `sym` only on success; `error` may be null.
bool fontSymbol(const Board& board, Symbol& sym, std::string* error) {
    auto s = board.symbol("font");
    if (!s || s->function) {
        if (error) *error = "the image has no 'font' table";
        return false;
    }
    // An exact match keeps readFont's fixed-length read within the symbol and gives glyph() rows
    // for all 256 codes.
    if (s->size != kFontBytes) {
        if (error)
            *error = "the image's 'font' is " + std::to_string(s->size) + " bytes, not " +
                     std::to_string(kFontBytes);
        return false;
    }
    sym = *s;
    return true;
}

}  // namespace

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

// A short frame or a cell over the right or bottom edge gives a blank cell, which recogniseCell
// reads as a space, not as -1.
Cell cellAt(const std::vector<std::uint8_t>& frame, unsigned x, unsigned y) {
    Cell c{};
    if (frame.size() < kFrameBytes || x + kCellWidth > kLcdWidth || y + kCellHeight > kLcdHeight) return c;
    for (unsigned r = 0; r < kCellHeight; ++r) {
        for (unsigned k = 0; k < kCellWidth; ++k) {
            const unsigned px = x + k;
            // Two pixels share a byte, the even column in the high half, so a row takes 160 bytes.
            // Pixel (5, 2) is in byte 2 + 320 = 322, low half.
            const std::uint8_t byte = frame[px / 2 + (kLcdWidth / 2) * (y + r)];
            const unsigned grey = (px & 1) ? (byte & 0xF) : (byte >> 4);
            if (grey != 0) c[r] |= static_cast<std::uint8_t>(0x80 >> k);
        }
    }
    return c;
}

bool cellShows(const std::vector<std::uint8_t>& frame, const Font& font, unsigned x, unsigned y,
               std::uint8_t code) {
    return cellAt(frame, x, y) == glyph(font, code);
}

// Testing for blank first makes empty glyphs read as a space whatever their code. Printable codes
// are tried upwards, so the lowest of them wins a shared glyph.
int recogniseCell(const Cell& cell, const Font& font) {
    if (cell == Cell{}) return ' ';
    for (unsigned code = 33; code < 127; ++code)
        if (glyph(font, code) == cell) return static_cast<int>(code);
    // The decrement happens inside the test, so the body sees 255 down to 0 and the unsigned
    // counter ends the loop cleanly.
    for (unsigned code = 256; code-- > 0;)
        if ((code < 33 || code >= 127) && glyph(font, code) == cell) return static_cast<int>(code);
    return -1;
}

std::string lcdText(const std::vector<std::uint8_t>& frame, const Font& font, unsigned x, unsigned y,
                    unsigned count) {
    std::string codes;
    // Stops at the last cell that fits whole: from x = 300 the cells end at 308 and 316, and a
    // third would end at 324, so at most two are read.
    for (unsigned i = 0; i < count && x + kCellWidth * (i + 1) <= kLcdWidth; ++i) {
        const int c = recogniseCell(cellAt(frame, x + kCellWidth * i, y), font);
        codes += static_cast<char>(c < 0 ? '?' : c);
    }
    return codesToUtf8(codes);
}

std::string codesToUtf8(const std::string& codes) {
    std::string out;
    for (unsigned char c : codes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Codes from 0x80 up need two bytes: 0xE9 gives 0xC3 then 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// On failure `codes` holds what was converted before the character that has no code.
bool utf8ToCodes(const std::string& utf8, std::string& codes) {
    codes.clear();
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        // Zero past the end is no continuation byte, so a lead byte that ends the string stands
        // for itself.
        const unsigned char next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
        const bool continuation = (next & 0xC0) == 0x80;
        // Only the lead bytes 0xC2 and 0xC3 encode U+0080 to U+00FF. 0xC3 0xA9 gives 0xC0 | 0x29 =
        // 0xE9, and the extra step skips the second byte.
        if (c >= 0xC2 && c <= 0xC3 && continuation) {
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

namespace {

// 16 row bytes as two words, the key of the glyph lookup.
struct CellKey {
    std::uint64_t a = 0, b = 0;
    bool operator==(const CellKey& o) const { return a == o.a && b == o.b; }
};
struct CellKeyHash {
    std::size_t operator()(const CellKey& k) const { return k.a * 0x9E3779B97F4A7C15ull ^ k.b; }
};
// The byte order within the words does not matter, as keys are only compared with others built
// here.
CellKey keyOf(const Cell& c) {
    CellKey k;
    std::memcpy(&k.a, c.data(), 8);
    std::memcpy(&k.b, c.data() + 8, 8);
    return k;
}

}  // namespace

std::vector<FoundGlyph> findGlyphs(const std::vector<std::uint8_t>& frame, const Font& font,
                                   std::vector<std::uint8_t>* inkOut) {
    // Holds 0 for white and 1 for ink; the selection below raises claimed ink to 2. A short frame
    // stays all white and yields no glyphs.
    std::vector<std::uint8_t> ink(kLcdWidth * kLcdHeight, 0);
    if (frame.size() >= kFrameBytes)
        for (unsigned i = 0; i < kLcdWidth * kLcdHeight; ++i) {
            const std::uint8_t byte = frame[i / 2];
            ink[i] = ((i & 1) ? (byte & 0xF) : (byte >> 4)) != 0;
        }
    // Which code each non-blank glyph stands for, with recogniseCell's preference.
    std::unordered_map<CellKey, int, CellKeyHash> codeOf;
    for (unsigned code = 0; code < 256; ++code) {
        const Cell g = glyph(font, code);
        // Blank glyphs stay out of the table, so empty screen areas never become candidates.
        if (g == Cell{}) continue;
        const int best = recogniseCell(g, font);
        if (best >= 0) codeOf.emplace(keyOf(g), best);
    }
    struct Candidate {
        FoundGlyph g;
        unsigned run = 0, inked = 0;
    };
    std::vector<Candidate> found;
    // One pass at full size and one per 2x2 phase at half size. In a pass,
    // px(x, y) is the pixel at (ox + s x, oy + s y) and `solid` whether the
    // s x s block there is all ink or all white (a doubled glyph's are).
    for (unsigned pass = 0; pass < 5; ++pass) {
        // Passes 1 to 4 start at (0,0), (1,0), (0,1) and (1,1), since a doubled glyph may begin on
        // an odd pixel.
        const unsigned s = pass == 0 ? 1 : 2, ox = pass == 0 ? 0 : (pass - 1) & 1,
                       oy = pass == 0 ? 0 : (pass - 1) >> 1;
        const unsigned w = (kLcdWidth - ox) / s, h = (kLcdHeight - oy) / s;
        if (w < kCellWidth || h < kCellHeight) continue;
        const unsigned xs = w - kCellWidth + 1, ys = h - kCellHeight + 1;
        // Each row as 8-pixel windows, bit 7 the leftmost; `mixed` marks
        // windows holding a block that is neither all ink nor all white.
        std::vector<std::uint8_t> win(h * xs), mixed(h * xs, 0);
        for (unsigned y = 0; y < h; ++y) {
            std::vector<std::uint8_t> px(w), odd(w, 0);
            for (unsigned x = 0; x < w; ++x) {
                const unsigned X = ox + s * x, Y = oy + s * y;
                px[x] = ink[Y * kLcdWidth + X];
                if (s == 2)
                    odd[x] = ink[Y * kLcdWidth + X + 1] != px[x] || ink[(Y + 1) * kLcdWidth + X] != px[x] ||
                             ink[(Y + 1) * kLcdWidth + X + 1] != px[x];
            }
            for (unsigned x = 0; x < xs; ++x) {
                std::uint8_t v = 0, m = 0;
                for (unsigned k = 0; k < kCellWidth; ++k) {
                    v = static_cast<std::uint8_t>(v << 1 | px[x + k]);
                    m = static_cast<std::uint8_t>(m | odd[x + k]);
                }
                win[y * xs + x] = v;
                mixed[y * xs + x] = m;
            }
        }
        std::vector<int> at(xs * ys, -1);  // candidate index, -2 a blank cell
        const std::size_t first = found.size();
        for (unsigned y = 0; y < ys; ++y)
            for (unsigned x = 0; x < xs; ++x) {
                Cell c;
                bool solid = true;
                for (unsigned r = 0; r < kCellHeight; ++r) {
                    c[r] = win[(y + r) * xs + x];
                    solid = solid && !mixed[(y + r) * xs + x];
                }
                if (!solid) continue;
                if (c == Cell{}) {
                    at[y * xs + x] = -2;
                    continue;
                }
                auto it = codeOf.find(keyOf(c));
                if (it == codeOf.end()) continue;
                unsigned inked = 0;
                // Counted in screen pixels, four for each font pixel when doubled, so both sizes
                // compare fairly.
                for (std::uint8_t r : c) inked += static_cast<unsigned>(__builtin_popcount(r)) * s * s;
                // Stored before the push, so the size is the index the new candidate will get.
                at[y * xs + x] = static_cast<int>(found.size());
                found.push_back({{ox + s * x, oy + s * y, it->second, s == 2}, 0, inked});
            }
        // Runs need the whole of `at`, including cells further right, hence a second loop. Blank
        // cells extend a run: two letters with one blank cell between them give at least 3.
        for (std::size_t i = first; i < found.size(); ++i) {
            Candidate& c = found[i];
            const unsigned x0 = (c.g.x - ox) / s, y0 = (c.g.y - oy) / s;
            unsigned run = 1;
            // Signed, so stepping left past column 0 ends the loop instead of wrapping.
            for (int x = static_cast<int>(x0) - 8; x >= 0 && at[y0 * xs + x] != -1; x -= 8) ++run;
            for (unsigned x = x0 + 8; x < xs && at[y0 * xs + x] != -1; x += 8) ++run;
            c.run = run;
        }
    }
    std::vector<std::size_t> order(found.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Being stable, the sort leaves ties in the order found: full size before doubled, then top to
    // bottom and left to right.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (found[a].run != found[b].run) return found[a].run > found[b].run;
        return found[a].inked > found[b].inked;
    });
    // A glyph is taken when none of its ink is another's already.
    std::vector<FoundGlyph> out;
    for (std::size_t i : order) {
        const FoundGlyph& g = found[i].g;
        const Cell c = glyph(font, static_cast<unsigned>(g.code));
        const unsigned s = g.doubled ? 2 : 1;
        auto inkOf = [&](unsigned r, unsigned k) -> std::uint8_t& {
            return ink[(g.y + r) * kLcdWidth + g.x + k];
        };
        bool free = true;
        // Only the glyph's own ink is tested, so cells may overlap where they are blank.
        for (unsigned r = 0; r < kCellHeight * s && free; ++r)
            for (unsigned k = 0; k < kCellWidth * s && free; ++k)
                if ((c[r / s] & (0x80 >> (k / s))) && inkOf(r, k) != 1) free = false;
        if (!free) continue;
        // Ink is claimed only after the whole glyph has passed, so a rejected one blocks nothing.
        for (unsigned r = 0; r < kCellHeight * s; ++r)
            for (unsigned k = 0; k < kCellWidth * s; ++k)
                if (c[r / s] & (0x80 >> (k / s))) inkOf(r, k) = 2;
        out.push_back(g);
    }
    std::sort(out.begin(), out.end(),
              [](const FoundGlyph& a, const FoundGlyph& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    if (inkOut) {
        // Leaves 1 for unclaimed ink and 0 for both white and claimed pixels.
        for (std::uint8_t& p : ink) p = p == 1;
        *inkOut = std::move(ink);
    }
    return out;
}

}  // namespace sim
