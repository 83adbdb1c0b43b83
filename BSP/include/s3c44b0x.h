// S3C44B0X on-chip registers, interrupt source bits, external-interrupt
// pending bits and the fields of the registers the drivers program.
//
// Every register is a 32-bit volatile memory location read and written as a
// whole word. The start-up code includes this header too: in assembly a
// register name stands for its address (ldr r0, =WTCON).
#ifndef S3C44B0X_H
#define S3C44B0X_H

#include "common_types.h"

#ifdef __ASSEMBLER__
// The C cast would be a syntax error to the assembler, so only the number is left: ldr r0, =WTCON
// loads 0x01D30000, and a second ldr through r0 reads the register itself.
#define REG32(addr) (addr)
#else
// Yields an lvalue, so a register name can be read, assigned or bound to the volatile uint32 & of
// reg_update_guarded. volatile keeps the compiler from dropping or merging accesses, but it does
// not make INTMSK &= x atomic: that is a read and a later write, and a change made by an interrupt
// handler in between is lost.
#define REG32(addr) (*(volatile uint32 *)(addr))
#endif

/* System configuration and bus priority */
#define SYSCFG   REG32(0x01C00000)
#define NCACHBE0 REG32(0x01C00004)
#define NCACHBE1 REG32(0x01C00008)
#define SBUSCON  REG32(0x01C40000)

/* Memory controller */
#define BWSCON   REG32(0x01C80000)
#define BANKCON0 REG32(0x01C80004)
#define BANKCON1 REG32(0x01C80008)
#define BANKCON2 REG32(0x01C8000C)
#define BANKCON3 REG32(0x01C80010)
#define BANKCON4 REG32(0x01C80014)
#define BANKCON5 REG32(0x01C80018)
// With banks of 32 MB, RAM_START_ADDRESS is the start of bank 6 (6 * 0x02000000 = 0x0C000000). The
// stacks and handler slots lie there, so the bank must be set up before any of them is used.
#define BANKCON6 REG32(0x01C8001C)
#define BANKCON7 REG32(0x01C80020)
#define REFRESH  REG32(0x01C80024)
#define BANKSIZE REG32(0x01C80028)
#define MRSRB6   REG32(0x01C8002C)
#define MRSRB7   REG32(0x01C80030)

/* UART0 */
#define ULCON0   REG32(0x01D00000)
#define UCON0    REG32(0x01D00004)
#define UFCON0   REG32(0x01D00008)
#define UMCON0   REG32(0x01D0000C)
#define UTRSTAT0 REG32(0x01D00010)
#define UERSTAT0 REG32(0x01D00014)
#define UFSTAT0  REG32(0x01D00018)
#define UMSTAT0  REG32(0x01D0001C)
#define UTXH0    REG32(0x01D00020)
// Reading takes the received character out of the UART, so read it once and keep the value in a
// variable.
#define URXH0    REG32(0x01D00024)
// Holds MCLK / (16 * baud) - 1, rounded: at 64 MHz and 115200 baud the quotient is 34.7, so 35 - 1
// = 34. It has to be recomputed whenever the processor clock changes.
#define UBRDIV0  REG32(0x01D00028)

/* UART1 */
#define ULCON1   REG32(0x01D04000)
// UART1 repeats UART0's block 0x4000 higher, register for register.
#define UCON1    REG32(0x01D04004)
#define UFCON1   REG32(0x01D04008)
#define UMCON1   REG32(0x01D0400C)
#define UTRSTAT1 REG32(0x01D04010)
#define UERSTAT1 REG32(0x01D04014)
#define UFSTAT1  REG32(0x01D04018)
#define UMSTAT1  REG32(0x01D0401C)
#define UTXH1    REG32(0x01D04020)
#define URXH1    REG32(0x01D04024)
#define UBRDIV1  REG32(0x01D04028)

/* Serial I/O */
#define SIOCON REG32(0x01D14000)
#define SIODAT REG32(0x01D14004)
#define SBRDR  REG32(0x01D14008)
#define IVTCNT REG32(0x01D1400C)
#define DCNTZ  REG32(0x01D14010)

/* IIS */
#define IISCON  REG32(0x01D18000)
#define IISMOD  REG32(0x01D18004)
#define IISPSR  REG32(0x01D18008)
#define IISFCON REG32(0x01D1800C)
#define IISFIF  REG32(0x01D18010)

/* I/O ports */
#define PCONA     REG32(0x01D20000)
#define PDATA     REG32(0x01D20004)
#define PCONB     REG32(0x01D20008)
#define PDATB     REG32(0x01D2000C)
#define PCONC     REG32(0x01D20010)
#define PDATC     REG32(0x01D20014)
// Ports A and B have no pull-up register, so the port blocks differ in size (8 bytes for A, 12 for
// C) and an address cannot be computed from the port letter.
#define PUPC      REG32(0x01D20018)
#define PCOND     REG32(0x01D2001C)
#define PDATD     REG32(0x01D20020)
#define PUPD      REG32(0x01D20024)
#define PCONE     REG32(0x01D20028)
#define PDATE     REG32(0x01D2002C)
#define PUPE      REG32(0x01D20030)
#define PCONF     REG32(0x01D20034)
#define PDATF     REG32(0x01D20038)
#define PUPF      REG32(0x01D2003C)
#define PCONG     REG32(0x01D20040)
#define PDATG     REG32(0x01D20044)
#define PUPG      REG32(0x01D20048)
#define SPUCR     REG32(0x01D2004C)
#define EXTINT    REG32(0x01D20050)
#define EXTINTPND REG32(0x01D20054)

/* Watchdog */
#define WTCON REG32(0x01D30000)
#define WTDAT REG32(0x01D30004)
#define WTCNT REG32(0x01D30008)

/* A/D converter */
#define ADCCON REG32(0x01D40000)
#define ADCPSR REG32(0x01D40004)
#define ADCDAT REG32(0x01D40008)

/* PWM timers (timer 5 has no compare buffer) */
#define TCFG0  REG32(0x01D50000)
#define TCFG1  REG32(0x01D50004)
#define TCON   REG32(0x01D50008)
// Timer n's block starts 12 * n bytes above this one: timer 4 at 0x01D5000C + 0x30 = 0x01D5003C.
#define TCNTB0 REG32(0x01D5000C)
#define TCMPB0 REG32(0x01D50010)
#define TCNTO0 REG32(0x01D50014)
#define TCNTB1 REG32(0x01D50018)
#define TCMPB1 REG32(0x01D5001C)
#define TCNTO1 REG32(0x01D50020)
#define TCNTB2 REG32(0x01D50024)
#define TCMPB2 REG32(0x01D50028)
#define TCNTO2 REG32(0x01D5002C)
#define TCNTB3 REG32(0x01D50030)
#define TCMPB3 REG32(0x01D50034)
#define TCNTO3 REG32(0x01D50038)
#define TCNTB4 REG32(0x01D5003C)
#define TCMPB4 REG32(0x01D50040)
#define TCNTO4 REG32(0x01D50044)
#define TCNTB5 REG32(0x01D50048)
// Sits 4 bytes after its count buffer, not 8 as for the other timers, because the compare buffer
// is absent.
#define TCNTO5 REG32(0x01D5004C)

/* IIC */
#define IICCON  REG32(0x01D60000)
#define IICSTAT REG32(0x01D60004)
#define IICADD  REG32(0x01D60008)
#define IICDS   REG32(0x01D6000C)

/* Real-time clock */
#define RTCCON  REG32(0x01D70040)
#define RTCALM  REG32(0x01D70050)
#define ALMSEC  REG32(0x01D70054)
#define ALMMIN  REG32(0x01D70058)
#define ALMHOUR REG32(0x01D7005C)
#define ALMDAY  REG32(0x01D70060)
#define ALMMON  REG32(0x01D70064)
#define ALMYEAR REG32(0x01D70068)
#define RTCRST  REG32(0x01D7006C)
// The BCD registers hold two decimal digits, one a nibble: 59 seconds is 0x59. Plain numbers such
// as those in rtc_time_t must be converted both ways.
#define BCDSEC  REG32(0x01D70070)
#define BCDMIN  REG32(0x01D70074)
#define BCDHOUR REG32(0x01D70078)
// BCDDAY is the day of the month and BCDDATE the day of the week, easily swapped by name.
#define BCDDAY  REG32(0x01D7007C)
#define BCDDATE REG32(0x01D70080)
#define BCDMON  REG32(0x01D70084)
#define BCDYEAR REG32(0x01D70088)
#define TICNT   REG32(0x01D7008C)

/* Clock and power management */
#define PLLCON   REG32(0x01D80000)
// The device numbers in power.h are bit positions here: UART0 is 8, so its clock is bit 0x100.
#define CLKCON   REG32(0x01D80004)
#define CLKSLOW  REG32(0x01D80008)
#define LOCKTIME REG32(0x01D8000C)

/* Interrupt controller */
#define INTCON REG32(0x01E00000)
#define INTPND REG32(0x01E00004)
#define INTMOD REG32(0x01E00008)
// A 1 masks the source. To let one through, both its own bit and BIT_GLOBAL must be 0.
#define INTMSK REG32(0x01E0000C)
#define I_PSLV REG32(0x01E00010)
#define I_PMST REG32(0x01E00014)
#define I_CSLV REG32(0x01E00018)
#define I_CMST REG32(0x01E0001C)
#define I_ISPR REG32(0x01E00020)
// Writing a 1 clears that source's pending bit and zeros leave the others alone, so assign the one
// BIT_ constant instead of OR-ing it in.
#define I_ISPC REG32(0x01E00024)
// FIQ counterparts of I_ISPR and I_ISPC, for sources that INTMOD routes to FIQ.
#define F_ISPR REG32(0x01E00038)
#define F_ISPC REG32(0x01E0003C)

/* General DMA (ZDMA) */
#define ZDCON0  REG32(0x01E80000)
#define ZDISRC0 REG32(0x01E80004)
#define ZDIDES0 REG32(0x01E80008)
#define ZDICNT0 REG32(0x01E8000C)
#define ZDCSRC0 REG32(0x01E80010)
#define ZDCDES0 REG32(0x01E80014)
#define ZDCCNT0 REG32(0x01E80018)
// Channel 1 repeats channel 0 at an offset of 0x20; the BDMA channels below are spaced the same
// way.
#define ZDCON1  REG32(0x01E80020)
#define ZDISRC1 REG32(0x01E80024)
#define ZDIDES1 REG32(0x01E80028)
#define ZDICNT1 REG32(0x01E8002C)
#define ZDCSRC1 REG32(0x01E80030)
#define ZDCDES1 REG32(0x01E80034)
#define ZDCCNT1 REG32(0x01E80038)

/* LCD controller */
#define LCDCON1   REG32(0x01F00000)
#define LCDCON2   REG32(0x01F00004)
#define LCDSADDR1 REG32(0x01F00008)
#define LCDSADDR2 REG32(0x01F0000C)
#define LCDSADDR3 REG32(0x01F00010)
#define REDLUT    REG32(0x01F00014)
#define GREENLUT  REG32(0x01F00018)
#define BLUELUT   REG32(0x01F0001C)
// The addresses do not follow the order of the fractions in the names, so go by name and never by
// index.
#define DP1_2     REG32(0x01F00020)
#define DP4_7     REG32(0x01F00024)
#define DP3_5     REG32(0x01F00028)
#define DP2_3     REG32(0x01F0002C)
#define DP5_7     REG32(0x01F00030)
#define DP3_4     REG32(0x01F00034)
#define DP4_5     REG32(0x01F00038)
#define DP6_7     REG32(0x01F0003C)
#define LCDCON3   REG32(0x01F00040)
#define DITHMODE  REG32(0x01F00044)

/* Bridge DMA (BDMA) */
#define BDCON0  REG32(0x01F80000)
#define BDISRC0 REG32(0x01F80004)
#define BDIDES0 REG32(0x01F80008)
#define BDICNT0 REG32(0x01F8000C)
#define BDCSRC0 REG32(0x01F80010)
#define BDCDES0 REG32(0x01F80014)
#define BDCCNT0 REG32(0x01F80018)
#define BDCON1  REG32(0x01F80020)
#define BDISRC1 REG32(0x01F80024)
#define BDIDES1 REG32(0x01F80028)
#define BDICNT1 REG32(0x01F8002C)
#define BDCSRC1 REG32(0x01F80030)
#define BDCDES1 REG32(0x01F80034)
#define BDCCNT1 REG32(0x01F80038)

#ifndef __ASSEMBLER__

/* Interrupt sources: bits of INTMSK, INTPND, INTMOD, I_ISPR and I_ISPC */
#define BIT_ADC      (1U << 0)
#define BIT_RTC      (1U << 1)
#define BIT_UTXD1    (1U << 2)
#define BIT_UTXD0    (1U << 3)
#define BIT_SIO      (1U << 4)
#define BIT_IIC      (1U << 5)
#define BIT_URXD1    (1U << 6)
#define BIT_URXD0    (1U << 7)
// Numbers run against the bits: timer n is bit 13 - n, and likewise EINT0 to EINT3 are bits 25
// down to 22.
#define BIT_TIMER5   (1U << 8)
#define BIT_TIMER4   (1U << 9)
#define BIT_TIMER3   (1U << 10)
#define BIT_TIMER2   (1U << 11)
#define BIT_TIMER1   (1U << 12)
#define BIT_TIMER0   (1U << 13)
#define BIT_UERR01   (1U << 14)
#define BIT_WDT      (1U << 15)
#define BIT_BDMA1    (1U << 16)
#define BIT_BDMA0    (1U << 17)
#define BIT_ZDMA1    (1U << 18)
#define BIT_ZDMA0    (1U << 19)
// The bit also fixes the handler slot: 20 gives slot 28, at 0x0C7FFF00 + 4 * 28 = 0x0C7FFF70,
// which is pISR_TICK.
#define BIT_TICK     (1U << 20)
#define BIT_EINT4567 (1U << 21)
#define BIT_EINT3    (1U << 22)
#define BIT_EINT2    (1U << 23)
#define BIT_EINT1    (1U << 24)
#define BIT_EINT0    (1U << 25)
#define BIT_GLOBAL   (1U << 26)  // INTMSK only: masks every source at once

/* External interrupts 4-7 share one source: bits of EXTINTPND */
#define BIT_EINT4 (1U << 0)
#define BIT_EINT5 (1U << 1)
#define BIT_EINT6 (1U << 2)
#define BIT_EINT7 (1U << 3)

/* TCON: per timer its start, manual-update, output-inverter and auto-reload
   bits (timer 0 also its dead zone; timer 5 has no inverter). Load and start
   take two writes of the field: manual update first, then start. */
#define TCON_T0_START    (1U << 0)
// Copies the count and compare buffers into the timer. It does not clear itself, so the write that
// starts the timer must also put it back to 0.
#define TCON_T0_UPDATE   (1U << 1)
#define TCON_T0_INVERT   (1U << 2)
#define TCON_T0_RELOAD   (1U << 3)
#define TCON_T0_DEADZONE (1U << 4)
#define TCON_T0_MASK     (0x1FU << 0)
// Timer 0's dead-zone bit pushes the next field to bit 8; from timer 1 on, timer n starts at bit
// 4n + 4.
#define TCON_T1_START    (1U << 8)
#define TCON_T1_UPDATE   (1U << 9)
#define TCON_T1_INVERT   (1U << 10)
#define TCON_T1_RELOAD   (1U << 11)
#define TCON_T1_MASK     (0xFU << 8)
#define TCON_T2_START    (1U << 12)
#define TCON_T2_UPDATE   (1U << 13)
#define TCON_T2_INVERT   (1U << 14)
#define TCON_T2_RELOAD   (1U << 15)
#define TCON_T2_MASK     (0xFU << 12)
#define TCON_T3_START    (1U << 16)
#define TCON_T3_UPDATE   (1U << 17)
#define TCON_T3_INVERT   (1U << 18)
#define TCON_T3_RELOAD   (1U << 19)
#define TCON_T3_MASK     (0xFU << 16)
#define TCON_T4_START    (1U << 20)
#define TCON_T4_UPDATE   (1U << 21)
#define TCON_T4_INVERT   (1U << 22)
#define TCON_T4_RELOAD   (1U << 23)
// Clearing the whole field first drops the previous state. Timer 4 with auto-reload is loaded with
// 0xA00000 (reload and update), then started with 0x900000 (reload and start).
#define TCON_T4_MASK     (0xFU << 20)
#define TCON_T5_START    (1U << 24)
#define TCON_T5_UPDATE   (1U << 25)
// Third bit of the field, where the other timers have their inverter.
#define TCON_T5_RELOAD   (1U << 26)
#define TCON_T5_MASK     (0x7U << 24)

/* TCFG0: 8-bit prescalers, timers 0-1, 2-3 and 4-5; the timer clock is
   MCLK / (prescaler + 1) / divider. */
#define TCFG0_PRESCALER0_SHIFT 0
// Each prescaler serves two timers, so changing it for one alters the other's rate too. Example:
// prescaler 63 and divider 2 at 64 MHz give 64000000 / 64 / 2 = 500000 Hz, or 2 us a count.
#define TCFG0_PRESCALER0_MASK  (0xFFU << 0)
#define TCFG0_PRESCALER1_SHIFT 8
#define TCFG0_PRESCALER1_MASK  (0xFFU << 8)
#define TCFG0_PRESCALER2_SHIFT 16
#define TCFG0_PRESCALER2_MASK  (0xFFU << 16)

/* TCFG1: the divider of each timer, 4 bits from bit 4n */
#define TCFG1_MUX0_SHIFT 0
#define TCFG1_MUX0_MASK  (0xFU << 0)
#define TCFG1_MUX1_SHIFT 4
#define TCFG1_MUX1_MASK  (0xFU << 4)
#define TCFG1_MUX2_SHIFT 8
#define TCFG1_MUX2_MASK  (0xFU << 8)
#define TCFG1_MUX3_SHIFT 12
#define TCFG1_MUX3_MASK  (0xFU << 12)
#define TCFG1_MUX4_SHIFT 16
#define TCFG1_MUX4_MASK  (0xFU << 16)
#define TCFG1_MUX5_SHIFT 20
#define TCFG1_MUX5_MASK  (0xFU << 20)
// Divider codes are unshifted: move them to the timer's field with its TCFG1_MUX shift. Code k
// divides by 2^(k + 1).
#define TCFG1_DIV2       0U
#define TCFG1_DIV4       1U
#define TCFG1_DIV8       2U
#define TCFG1_DIV16      3U
// For timers 0-3 only; in the fields of timers 4 and 5 this code selects an external clock input.
#define TCFG1_DIV32      4U

/* EXTINT: the trigger of EINTn, 3 bits from bit 4n */
#define EXTINT_EINT1_SHIFT 4
#define EXTINT_EINT1_MASK  (0x7U << 4)
#define EXTINT_EINT6_SHIFT 24
#define EXTINT_EINT6_MASK  (0x7U << 24)
#define EXTINT_EINT7_SHIFT 28
#define EXTINT_EINT7_MASK  (0x7U << 28)
// Trigger codes are unshifted as well: a falling edge on EINT6 is 2 << 24 = 0x02000000, written
// after clearing EXTINT_EINT6_MASK.
#define EXTINT_LOW_LEVEL   0U
#define EXTINT_HIGH_LEVEL  1U
#define EXTINT_FALLING     2U
#define EXTINT_RISING      4U
#define EXTINT_BOTH_EDGES  6U

/* UFSTATn: receive count, FIFO-full flags */
#define UFSTAT_RX_COUNT_MASK (0xFU << 0)
#define UFSTAT_RX_FULL       (1U << 8)
// While this is set the transmit FIFO has no room, so wait for 0 before writing UTXHn in FIFO
// mode.
#define UFSTAT_TX_FULL       (1U << 9)

#endif /* __ASSEMBLER__ */

#endif /* S3C44B0X_H */
