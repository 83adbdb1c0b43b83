// The 320x240 panel at 16 grey levels. The controller fetches lcd_buffer by
// DMA all the time, so drawing only writes the buffer: 160 bytes a row, two
// pixels a byte, the even x in the high nibble.
//
// Nothing is clipped: a pixel past x = 319 lands on the next row, as callers
// expect of this driver. A pixel whose byte would fall outside the buffer is
// dropped, though, rather than written over whatever follows it in memory.
#include "lcd.h"

#include "format.h"
#include "power.h"
#include "s3c44b0x.h"

uint8 lcd_buffer[LCD_BUFFER_SIZE] __attribute__((section(".lcdbuffer"), aligned(4)));

static constexpr uint32 kBytesPerRow = LCD_WIDTH / 2;
static constexpr unsigned kGlyphRows = 16, kGlyphColumns = 8;

static uint8 state;

// Text of the number functions, built backwards from the end: each function
// has its own, so a number drawn by one is not overwritten by another.
static char int_text[12];  // sign, ten digits, NUL
static char hex_text[9];   // eight digits, NUL
static char int_x2_text[12];
static char hex_x2_text[9];

// Coordinates are widened to 32 bits so that a far-off pixel is dropped
// instead of wrapping round into the buffer; a colour above 15 is cut to its
// nibble rather than spilling into the neighbouring pixel.
static inline void put_pixel(uint32 x, uint32 y, uint8 c)
{
    const uint32 i = x / 2 + kBytesPerRow * y;
    if (i >= LCD_BUFFER_SIZE)
        return;
    c &= 0xF;
    if (x & 1)
        lcd_buffer[i] = (uint8)((lcd_buffer[i] & 0xF0) | c);
    else
        lcd_buffer[i] = (uint8)((lcd_buffer[i] & 0x0F) | (c << 4));
}

static void vline(int32 yup, int32 ydown, uint32 x, uint8 color)
{
    for (int32 y = yup; y <= ydown; ++y)
        put_pixel(x, (uint32)y, color);
}

// Which nibbles of four pixels are ink, for a 4-bit slice of a font row,
// the leftmost pixel in the top nibble.
static constexpr uint32 ink_nibbles(unsigned bits)
{
    uint32 m = 0;
    for (unsigned b = 0; b < 4; ++b)
        if (bits & (8u >> b))
            m |= 0xF000u >> (4 * b);
    return m;
}

// Four bits of a font row at double width: each bit twice, so eight pixels.
static constexpr uint32 wide_nibbles(unsigned bits)
{
    uint32 m = 0;
    for (unsigned b = 0; b < 4; ++b)
        if (bits & (8u >> b))
            m |= 0xFF000000u >> (8 * b);
    return m;
}

template <typename T, T (*f)(unsigned)>
struct SliceTable {
    T of[16];
    constexpr SliceTable() : of{}
    {
        for (unsigned v = 0; v < 16; ++v)
            of[v] = f(v);
    }
};

static constexpr SliceTable<uint32, ink_nibbles> kInk;  // words: one load each, by a scaled index
static constexpr SliceTable<uint32, wide_nibbles> kWide;
static_assert(kInk.of[0xA] == 0xF0F0 && kWide.of[0x9] == 0xFF0000FF);

// The buffer as words, eight pixels each. In memory the leftmost pixel is
// the high nibble of the first byte; swapping the bytes puts it in the top
// nibble, where a shift by whole pixels is a plain shift.
typedef uint32 __attribute__((may_alias)) word_t;
static constexpr uint32 kWords = LCD_BUFFER_SIZE / 4;
static_assert(LCD_BUFFER_SIZE % 4 == 0, "a word is wholly inside the buffer or wholly past it");

#define ALWAYS_INLINE inline __attribute__((always_inline))

static ALWAYS_INLINE uint32 swap_bytes(uint32 v)
{
    const uint32 t = ((v ^ (v >> 16 | v << 16)) >> 8) & ~0xFF00u;
    return t ^ (v >> 8 | v << 24);
}

// Where a word outside the buffer goes instead: choosing the address keeps
// the drawing loops free of branches. It follows the buffer in memory, as
// the first word of .bss, so the word after the buffer's last one is the
// sink's first.
static word_t sink[1] __attribute__((section(".lcdbuffer.sink")));

static ALWAYS_INLINE word_t *word_at(uint32 w)
{
    return w < kWords ? reinterpret_cast<word_t *>(lcd_buffer) + w : sink;
}

// A glyph row goes into the word at `at` and the word after it, blended in
// memory order with one rotate and one byte swap: `before` holds the pixels
// of the first word that the row leaves alone, and the second word keeps
// the others (at x a multiple of 8, `before` is empty and the second word
// keeps all of its pixels). Text is most of what the ride screen redraws
// inside the tick interrupt, so the rows of a strip go down in a tight loop.
#define TO_MEMORY_ORDER                       \
    "   and   %[t0], %[t0], %[ink]\n"         \
    "   mov   %[t0], %[t0], ror %[off]\n"     \
    "   eor   %[t1], %[t0], %[t0], ror #16\n" \
    "   bic   %[t1], %[t1], #0xFF0000\n"      \
    "   mov   %[t0], %[t0], ror #8\n"         \
    "   eor   %[t0], %[t0], %[t1], lsr #8\n"
#define BLEND(word, op)              \
    "   ldr   %[t1], " word          \
    "\n"                             \
    "   eor   %[t2], %[t1], %[t0]\n" \
    "   " op                         \
    "   %[t2], %[t2], %[before]\n"   \
    "   eor   %[t1], %[t1], %[t2]\n" \
    "   str   %[t1], " word "\n"

static word_t *const kBuffer = reinterpret_cast<word_t *>(lcd_buffer);
static word_t *const kEnd = kBuffer + kWords;

// `count` glyph rows from src into consecutive lines from `at` on, up to
// the buffer's last line.
static void blend_rows(word_t *at, const uint8 *src, uint32 count, uint32 ink, unsigned off,
                       uint32 before)
{
    uint32 t0, t1, t2;
    asm volatile(
        "1: cmp   %[at], %[end]\n"
        "   bhs   2f\n"
        "   ldrb  %[t0], [%[src]], #1\n"
        "   and   %[t1], %[t0], #15\n"
        "   ldr   %[t1], [%[tbl], %[t1], lsl #2]\n"
        "   mov   %[t0], %[t0], lsr #4\n"
        "   ldr   %[t0], [%[tbl], %[t0], lsl #2]\n"
        "   orr   %[t0], %[t1], %[t0], lsl #16\n"
        TO_MEMORY_ORDER
        BLEND("[%[at]]", "bic")
        BLEND("[%[at], #4]", "and")
        "   add   %[at], %[at], #160\n"
        "   subs  %[count], %[count], #1\n"
        "   bne   1b\n"
        "2:\n"
        : [at] "+r"(at), [src] "+r"(src), [count] "+r"(count), [t0] "=&r"(t0), [t1] "=&r"(t1),
          [t2] "=&r"(t2)
        : [tbl] "r"(kInk.of), [ink] "r"(ink), [off] "r"(off), [before] "r"(before), [end] "r"(kEnd)
        : "cc", "memory");
}

// Double size: `count` glyph rows from src, half of each (`nib` 4 for the
// left, 0 for the right), each pixel twice, into pairs of lines from `at`
// on, up to the buffer's last line (a pair cut by it gets its first line
// twice).
static void blend_wide_rows(word_t *at, const uint8 *src, uint32 count, unsigned nib, uint32 ink,
                            unsigned off, uint32 before)
{
    word_t *low;
    uint32 t0, t1, t2;
    asm volatile(
        "1: cmp   %[at], %[end]\n"
        "   bhs   2f\n"
        "   add   %[low], %[at], #160\n"
        "   cmp   %[low], %[end]\n"
        "   movhs %[low], %[at]\n"
        "   ldrb  %[t0], [%[src]], #1\n"
        "   mov   %[t0], %[t0], lsr %[nib]\n"
        "   and   %[t0], %[t0], #15\n"
        "   ldr   %[t0], [%[tbl], %[t0], lsl #2]\n"
        TO_MEMORY_ORDER
        BLEND("[%[at]]", "bic")
        BLEND("[%[at], #4]", "and")
        BLEND("[%[low]]", "bic")
        BLEND("[%[low], #4]", "and")
        "   add   %[at], %[at], #320\n"
        "   subs  %[count], %[count], #1\n"
        "   bne   1b\n"
        "2:\n"
        : [at] "+r"(at), [low] "=&r"(low), [src] "+r"(src), [count] "+r"(count), [t0] "=&r"(t0),
          [t1] "=&r"(t1), [t2] "=&r"(t2)
        : [tbl] "r"(kWide.of), [ink] "r"(ink), [off] "r"(off), [before] "r"(before), [nib] "r"(nib),
          [end] "r"(kEnd)
        : "cc", "memory");
}

// Writes the whole cells of the `len` characters at s, paper included, each
// font pixel as a 2^shift x 2^shift block, a strip eight pixels wide at a
// time, cell after cell: text running past x = 319 goes on into the next
// line, a later cell over an earlier one where they meet. The pixels around
// the cells keep their values; lines past the last one are dropped, and the
// word after the buffer's last one is the sink.
static void put_cells(uint32 x, uint32 y, uint8 color, const char *s, uint32 len, unsigned shift)
{
    const uint32 ink = (color & 0xFu) * 0x11111111u;  // paper is WHITE, 0
    const uint32 n = x + LCD_WIDTH * y;               // pixel index, 8 to a word
    const unsigned off = (n % 8) * 4;
    static_assert(LCD_WIDTH % 8 == 0, "the same offset on every row");
    const uint32 before = swap_bytes(~(~0u >> off));
    for (uint32 k = 0; k < (len << shift); ++k) {
        const uint32 w = n / 8 + k;
        if (w >= kWords)
            return;  // and every strip after it
        const uint8 *glyph = &font[(uint8)s[k >> shift] * kGlyphRows];
        if (shift)
            blend_wide_rows(kBuffer + w, glyph, kGlyphRows, k & 1 ? 0 : 4, ink, off, before);
        else
            blend_rows(kBuffer + w, glyph, kGlyphRows, ink, off, before);
    }
}

// `count` pixels of one colour from pixel n on, a word at a time (a menu's
// rule is five rows of 341 pixels); the pixels around them are kept.
static void fill_run(uint32 n, uint32 count, uint8 color)
{
    const uint32 fill = (color & 0xFu) * 0x11111111u;
    while (count != 0) {
        const uint32 first = n % 8, end = first + count < 8 ? first + count : 8;
        const uint32 mask = ~0u >> (4 * first) & ~(~0u >> (4 * end - 1) >> 1);
        word_t *at = word_at(n / 8);
        *at = swap_bytes((swap_bytes(*at) & ~mask) | (fill & mask));
        n += end - first;
        count -= end - first;
    }
}

static void hline(int32 xleft, int32 xright, uint32 y, uint8 color)
{
    if (xright >= xleft)
        fill_run((uint32)xleft + LCD_WIDTH * y, (uint32)(xright - xleft) + 1, color);
}

static uint32 length(const char *s)
{
    uint32 n = 0;
    while (s[n] != '\0')
        ++n;
    return n;
}

static void put_text(uint32 x, uint32 y, uint8 color, const char *s, unsigned shift)
{
    put_cells(x, y, color, s, length(s), shift);
}

void lcd_init(void)
{
    power_on(LCD);
    PCOND = 0xAAAA;  // VD0-VD3, VCLK, VLINE, VM, VFRAME
    PUPD = 0xFF;
    DITHMODE = 0x12210;
    DP1_2 = 0xA5A5;
    DP4_7 = 0xBA5DA65;
    DP3_5 = 0xA5A5F;
    DP2_3 = 0xD6B;
    DP5_7 = 0xEB7B5ED;
    DP3_4 = 0x7DBE;
    DP4_5 = 0x7EBDF;
    DP6_7 = 0x7FDFBFE;
    REDLUT = 0;
    GREENLUT = 0;
    BLUELUT = 0;
    LCDCON2 = 0x13CEF;  // 240 lines of 80 four-pixel transfers
    LCDCON3 = 0;
    // The controller takes address bits 27-22 once for both ends, so the
    // buffer has to sit inside one 4 MB window (the linker script sees to it).
    const uint32 start = (uint32)lcd_buffer;
    LCDSADDR1 = 0x10000000 | (start >> 1);                                     // 16 grey levels
    LCDSADDR2 = 0x20000000 | (((start + LCD_BUFFER_SIZE) & 0x003FFFFF) >> 1);  // byte swap
    LCDSADDR3 = kBytesPerRow / 2;  // page width in half-words
    LCDCON1 = 0x1C020;             // 4-bit single scan, CLKVAL 28, video off
    lcd_off();
}

void lcd_on(void)
{
    LCDCON1 |= 1;
    state = ON;
}

void lcd_off(void)
{
    LCDCON1 &= ~1U;
    state = OFF;
}

uint8 lcd_status(void)
{
    return state;
}

void lcd_clear(void)
{
    // Word stores: the buffer is word-aligned and its size a multiple of 4.
    uint32 *word = reinterpret_cast<uint32 *>(lcd_buffer);
    for (uint32 i = 0; i < LCD_BUFFER_SIZE / 4; ++i) {
        asm volatile("" ::: "memory");  // stays a loop, not a call to memset
        word[i] = 0;
    }
}

void lcd_putpixel(uint16 x, uint16 y, uint8 c)
{
    put_pixel(x, y, c);
}

uint8 lcd_getpixel(uint16 x, uint16 y)
{
    const uint32 i = x / 2u + kBytesPerRow * y;
    if (i >= LCD_BUFFER_SIZE)
        return WHITE;
    return (uint8)((lcd_buffer[i] >> ((x & 1) ? 0 : 4)) & 0xF);
}

void lcd_draw_hline(uint16 xleft, uint16 xright, uint16 y, uint8 color, uint16 width)
{
    for (uint32 row = y; row < (uint32)y + width; ++row)
        hline(xleft, xright, row, color);
}

void lcd_draw_vline(uint16 yup, uint16 ydown, uint16 x, uint8 color, uint16 width)
{
    for (uint32 column = x; column < (uint32)x + width; ++column)
        vline(yup, ydown, column, color);
}

void lcd_draw_box(uint16 xleft, uint16 yup, uint16 xright, uint16 ydown, uint8 color, uint16 width)
{
    // Signed, so that shrinking past the opposite side draws nothing instead
    // of wrapping round to a line across the whole buffer.
    int32 left = xleft, top = yup, right = xright, bottom = ydown;
    for (uint16 n = 0; n < width; ++n, ++left, ++top, --right, --bottom) {
        if (top >= 0)
            hline(left, right, (uint32)top, color);
        if (bottom >= 0)
            hline(left, right, (uint32)bottom, color);
        if (left >= 0)
            vline(top, bottom, (uint32)left, color);
        if (right >= 0)
            vline(top, bottom, (uint32)right, color);
    }
}

void lcd_putchar(uint16 x, uint16 y, uint8 color, char ch)
{
    put_cells(x, y, color, &ch, 1, 0);
}

void lcd_puts(uint16 x, uint16 y, uint8 color, const char *s)
{
    put_text(x, y, color, s, 0);
}

void lcd_putint(uint16 x, uint16 y, uint8 color, int32 i)
{
    put_text(x, y, color, format_int(&int_text[sizeof int_text - 1], i), 0);
}

void lcd_puthex(uint16 x, uint16 y, uint8 color, uint32 i)
{
    put_text(x, y, color, format_hex(&hex_text[sizeof hex_text - 1], i), 0);
}

void lcd_putchar_x2(uint16 x, uint16 y, uint8 color, char ch)
{
    put_cells(x, y, color, &ch, 1, 1);
}

void lcd_puts_x2(uint16 x, uint16 y, uint8 color, const char *s)
{
    put_text(x, y, color, s, 1);
}

void lcd_putint_x2(uint16 x, uint16 y, uint8 color, int32 i)
{
    put_text(x, y, color, format_int(&int_x2_text[sizeof int_x2_text - 1], i), 1);
}

void lcd_puthex_x2(uint16 x, uint16 y, uint8 color, uint32 i)
{
    put_text(x, y, color, format_hex(&hex_x2_text[sizeof hex_x2_text - 1], i), 1);
}

void lcd_putWallpaper(const uint8 *bmp)
{
    // Pixel-data offset of the BMP header, little-endian, at any alignment.
    const uint32 offset =
        bmp[10] | (uint32)bmp[11] << 8 | (uint32)bmp[12] << 16 | (uint32)bmp[13] << 24;
    const uint8 *pixels = bmp + offset;
    // Rows are stored bottom-up; the palette runs from black at index 0, the
    // opposite of the grey levels, hence the inversion.
    for (uint32 s = 0; s < LCD_HEIGHT; ++s) {
        uint8 *dst = &lcd_buffer[kBytesPerRow * (LCD_HEIGHT - 1 - s)];
        const uint8 *src = &pixels[kBytesPerRow * s];
        for (uint32 b = 0; b < kBytesPerRow; ++b)
            dst[b] = (uint8)~src[b];
    }
}
