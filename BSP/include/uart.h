// UART0 as a polled 8N1 console at UART0_BAUD_RATE.
#ifndef UART_H
#define UART_H

#include "common_types.h"

/* Longest line uart0_gets stores (the NUL comes after it); the rest of a
   longer line is read and dropped up to its line feed. */
inline constexpr uint32 UART0_LINE_MAX = 255;

void uart0_init(void);

void uart0_putchar(char ch);  // waits for room in the transmit FIFO
char uart0_getchar(void);     // waits for a received byte

void uart0_puts(const char *s);
void uart0_putint(int32 i);   // decimal, '-' when negative
void uart0_puthex(uint32 i);  // lower-case hex, no leading zeros

/* One line without its line feed, NUL-terminated. s must hold
   UART0_LINE_MAX + 1 bytes. */
void uart0_gets(char *s);

/* One line converted as signed decimal / hexadecimal, wrapping at 32 bits;
   no character is checked. */
int32 uart0_getint(void);
uint32 uart0_gethex(void);

#endif /* UART_H */
