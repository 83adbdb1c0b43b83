// UART0 as a polled console: 8N1, no echo, no translation.
#include "uart.h"

#include "common_conf.h"
#include "format.h"
#include "power.h"
#include "s3c44b0x.h"
#include "system.h"

void uart0_init(void)
{
    power_on(UART0);
    PCONE = (PCONE & ~(0xFU << 2)) | (0xAU << 2);  // PE1 TxD0, PE2 RxD0
    PUPE |= (1U << 1) | (1U << 2);                 // their pull-ups off
    UFCON0 = 0x1;                                  // FIFOs on, RX trigger 4 bytes, TX trigger empty
    UMCON0 = 0x0;                                  // no flow control
    ULCON0 = 0x3;                                  // 8 data bits, 1 stop bit, no parity
    UBRDIV0 = (uint16)(mclk / (16 * UART0_BAUD_RATE) - 1);
    UCON0 = 0x5;  // RX and TX by polling
}

void uart0_putchar(char ch)
{
    while (UFSTAT0 & UFSTAT_TX_FULL)
        ;
    UTXH0 = (uint8)ch;
}

char uart0_getchar(void)
{
    /* A full FIFO reads a count of 0 with its full bit set. */
    while ((UFSTAT0 & (UFSTAT_RX_COUNT_MASK | UFSTAT_RX_FULL)) == 0)
        ;
    return (char)URXH0;
}

void uart0_puts(const char *s)
{
    while (*s)
        uart0_putchar(*s++);
}

void uart0_putint(int32 i)
{
    char buf[12];
    uart0_puts(format_int(&buf[sizeof buf - 1], i));
}

void uart0_puthex(uint32 i)
{
    char buf[9];
    uart0_puts(format_hex(&buf[sizeof buf - 1], i));
}

void uart0_gets(char *s)
{
    /* A longer line is cut: its extra characters are read and dropped
       up to the line feed, so the next read starts on the next line. */
    uint32 n = 0;
    for (;;) {
        const char ch = uart0_getchar();
        if (ch == '\n')
            break;
        if (n < UART0_LINE_MAX)
            s[n++] = ch;
    }
    s[n] = '\0';
}

int32 uart0_getint(void)
{
    char buf[UART0_LINE_MAX + 1];
    uart0_gets(buf);

    const uint8 *p = (const uint8 *)buf;
    const bool negative = *p == '-';
    if (negative)
        p++;
    /* Unsigned, so that an overlong number wraps instead of overflowing. */
    uint32 acc = 0;
    for (; *p; p++)
        acc = acc * 10 + (uint32)(*p - 48);
    return (int32)(negative ? 0U - acc : acc);
}

uint32 uart0_gethex(void)
{
    char buf[UART0_LINE_MAX + 1];
    uart0_gets(buf);

    uint32 acc = 0;
    for (const uint8 *p = (const uint8 *)buf; *p; p++) {
        uint32 v;
        if (*p >= 'A' && *p <= 'F')
            v = *p - 55U;
        else if (*p >= 'a' && *p <= 'f')
            v = *p - 87U;
        else
            v = (uint32)(*p - 48);
        acc = acc * 16 + v;
    }
    return acc;
}
