// Decimal and hexadecimal text of an integer, shared by the LCD and UART0
// drivers. The text is built backwards: `end` is the last byte of the
// caller's buffer (12 bytes hold any int32, 9 any uint32 in hex), where the
// NUL goes; the result points at the first character.
#ifndef FORMAT_H
#define FORMAT_H

#include "common_types.h"

/* Not inlined: one copy in the image, however many callers. */
__attribute__((noinline)) inline char *format_int(char *end, int32 i)
{
    char *p = end;
    *p = '\0';
    const bool negative = i < 0;
    /* The magnitude in unsigned arithmetic: right for INT32_MIN too, and it
       keeps libgcc's signed division out of the image. */
    uint32 u = negative ? 0u - (uint32)i : (uint32)i;
    do {
        /* u / 10 by a multiplication (exact for every uint32): the library's
           division would cost a hundred instructions a digit. */
        const uint32 q = (uint32)((u * (uint64)0xCCCCCCCDu) >> 35);
        *--p = (char)('0' + (u - q * 10));
        u = q;
    } while (u != 0);
    if (negative)
        *--p = '-';
    return p;
}

__attribute__((noinline)) inline char *format_hex(char *end, uint32 i)
{
    char *p = end;
    *p = '\0';
    do {
        const uint32 digit = i & 0xF;
        *--p = (char)(digit < 10 ? '0' + digit : 'a' + digit - 10);
        i >>= 4;
    } while (i != 0);
    return p;
}

#endif /* FORMAT_H */
