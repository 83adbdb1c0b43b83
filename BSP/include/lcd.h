// The 320x240 16-grey LCD: the frame buffer and the drawing operations.
#ifndef LCD_H
#define LCD_H

#include "common_types.h"

inline constexpr uint16 LCD_WIDTH = 320;
inline constexpr uint16 LCD_HEIGHT = 240;
inline constexpr uint32 LCD_BUFFER_SIZE = (uint32)LCD_WIDTH * LCD_HEIGHT / 2;  // 4 bits a pixel

/* Grey levels, read as darkness */
inline constexpr uint8 WHITE = 0x0;
inline constexpr uint8 LIGHTGRAY = 0x5;
inline constexpr uint8 DARKGRAY = 0xA;
inline constexpr uint8 BLACK = 0xF;

static_assert(LCD_BUFFER_SIZE == 38400, "frame buffer size");

/* The frame buffer the controller displays: row after row of 160 bytes,
   the even pixel in the high nibble. Lives in its own section, .lcdbuffer. */
extern uint8 lcd_buffer[LCD_BUFFER_SIZE];

/* The 8x16 font: 16 bytes a glyph, top row first, bit 7 leftmost. */
extern const uint8 font[256 * 16];

/* Switches the LCD clock on and programs the controller on lcd_buffer,
   video off. */
void lcd_init(void);

void lcd_on(void);
void lcd_off(void);
uint8 lcd_status(void);  // ON or OFF

void lcd_clear(void);  // every pixel WHITE

void lcd_putpixel(uint16 x, uint16 y, uint8 c);
uint8 lcd_getpixel(uint16 x, uint16 y);

/* Lines `width` pixels thick, downwards (hline) or to the right (vline);
   the box's outline grows inwards. */
void lcd_draw_hline(uint16 xleft, uint16 xright, uint16 y, uint8 color, uint16 width);
void lcd_draw_vline(uint16 yup, uint16 ydown, uint16 x, uint8 color, uint16 width);
void lcd_draw_box(uint16 xleft, uint16 yup, uint16 xright, uint16 ydown, uint8 color, uint16 width);

/* Text in 8x16 cells; (x, y) is the top-left pixel of the first character. */
void lcd_putchar(uint16 x, uint16 y, uint8 color, char ch);
void lcd_puts(uint16 x, uint16 y, uint8 color, const char *s);
void lcd_putint(uint16 x, uint16 y, uint8 color, int32 i);
void lcd_puthex(uint16 x, uint16 y, uint8 color, uint32 i);

/* The same at double size: 16x32 cells. */
void lcd_putchar_x2(uint16 x, uint16 y, uint8 color, char ch);
void lcd_puts_x2(uint16 x, uint16 y, uint8 color, const char *s);
void lcd_putint_x2(uint16 x, uint16 y, uint8 color, int32 i);
void lcd_puthex_x2(uint16 x, uint16 y, uint8 color, uint32 i);

/* Fills the screen from a 320x240 4-bit bottom-up bitmap file in memory. */
void lcd_putWallpaper(const uint8 *bmp);

#endif /* LCD_H */
