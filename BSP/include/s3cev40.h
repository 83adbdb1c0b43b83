// The S3CEV40 board: memory map, devices, debounce delays, the handler-slot
// table and the board's names of the external interrupts.
//
// Shared with the start-up code: in assembly a slot name stands for its
// address.
#ifndef S3CEV40_H
#define S3CEV40_H

#include "s3c44b0x.h"

#define CPU   "S3C44B0X"
#define CLKIN 8000000  // crystal, Hz

/* Memory map */
#define ROM_START_ADDRESS 0x00000000
#define ROM_END_ADDRESS   0x001FFFFF
#define ROM_SIZE          0x00200000  // 2 MB

#define DEVICES_START 0x01C00000
#define DEVICES_END   0x0BFFFFFF

#define RAM_START_ADDRESS 0x0C000000
#define RAM_END_ADDRESS   0x0C7FFFFF
#define RAM_SIZE          0x00800000  // 8 MB

#define SP_START_ADDRESS 0x10000000  // on-chip memory window
#define SP_END_ADDRESS   0x100001FF
#define SP_SIZE          0x00000200

#define CACHE_LRU_START 0x10004000
#define CACHE_LRU_END   0x100047FF

/* Tops of the processor-mode stacks; each grows downwards. The SVC stack
   has no floor of its own: it runs down through the unused user-mode area
   into free RAM. */
#define USRSTACK 0x0C7FF000
#define SVCSTACK 0x0C7FF100
#define UNDSTACK 0x0C7FF200
#define ABTSTACK 0x0C7FF300
#define IRQSTACK 0x0C7FF400
#define FIQSTACK 0x0C7FF500

/* Handler-slot table: 34 words, each the address of the handler the source's
   dispatch stub jumps to. Interrupt source with INTMSK bit b uses slot 8 + b.
   The word at 0x0C7FFF14 (reserved vector) belongs to no source. */
#define ISR_STARTADDRESS 0x0C7FFF00
#define ISR_SLOT(n)      REG32(ISR_STARTADDRESS + 4 * (n))

#define pISR_RESET    ISR_SLOT(0)
#define pISR_UNDEF    ISR_SLOT(1)
#define pISR_SWI      ISR_SLOT(2)
#define pISR_PABORT   ISR_SLOT(3)
#define pISR_DABORT   ISR_SLOT(4)
#define pISR_IRQ      ISR_SLOT(6)
#define pISR_FIQ      ISR_SLOT(7)
#define pISR_ADC      ISR_SLOT(8)
#define pISR_RTC      ISR_SLOT(9)
#define pISR_UTXD1    ISR_SLOT(10)
#define pISR_UTXD0    ISR_SLOT(11)
#define pISR_SIO      ISR_SLOT(12)
#define pISR_IIC      ISR_SLOT(13)
#define pISR_URXD1    ISR_SLOT(14)
#define pISR_URXD0    ISR_SLOT(15)
#define pISR_TIMER5   ISR_SLOT(16)
#define pISR_TIMER4   ISR_SLOT(17)
#define pISR_TIMER3   ISR_SLOT(18)
#define pISR_TIMER2   ISR_SLOT(19)
#define pISR_TIMER1   ISR_SLOT(20)
#define pISR_TIMER0   ISR_SLOT(21)
#define pISR_UERR01   ISR_SLOT(22)
#define pISR_WDT      ISR_SLOT(23)
#define pISR_BDMA1    ISR_SLOT(24)
#define pISR_BDMA0    ISR_SLOT(25)
#define pISR_ZDMA1    ISR_SLOT(26)
#define pISR_ZDMA0    ISR_SLOT(27)
#define pISR_TICK     ISR_SLOT(28)
#define pISR_PB       ISR_SLOT(29)
#define pISR_ETHERNET ISR_SLOT(30)
#define pISR_TS       ISR_SLOT(31)
#define pISR_KEYPAD   ISR_SLOT(32)
#define pISR_USB      ISR_SLOT(33)

#ifndef __ASSEMBLER__

static_assert(ISR_STARTADDRESS + 4 * 33 == 0x0C7FFF84, "pISR_USB must be the last slot");
static_assert(ISR_STARTADDRESS > FIQSTACK && ISR_STARTADDRESS + 4 * 34 - 1 <= RAM_END_ADDRESS,
              "the handler slots must lie in SDRAM above the stacks");
static_assert(USRSTACK < SVCSTACK && SVCSTACK < UNDSTACK && UNDSTACK < ABTSTACK &&
                  ABTSTACK < IRQSTACK && IRQSTACK < FIQSTACK,
              "stack order");

/* Board devices (byte-wide) */
#define SEGS        (*(volatile uint8 *)0x02140000)  // 8-segment display latch
#define KEYPAD_ADDR ((volatile uint8 *)0x06000000)   // base of the keypad rows

/* Board names of the external interrupt sources */
#define BIT_USB      BIT_EINT0
#define BIT_KEYPAD   BIT_EINT1
#define BIT_TS       BIT_EINT2
#define BIT_ETHERNET BIT_EINT3
#define BIT_PB       BIT_EINT4567

/* Board names of the EXTINTPND bits */
#define BIT_IDE_DMACK BIT_EINT4
#define BIT_IDE_INTRQ BIT_EINT5
#define BIT_LEFTPB    BIT_EINT6
#define BIT_RIGHTPB   BIT_EINT7

#endif /* __ASSEMBLER__ */

/* Debounce delays, ms */
#define KEYPAD_KEYDOWN_DELAY 30
#define KEYPAD_KEYUP_DELAY   100
#define PB_KEYDOWN_DELAY     30
#define PB_KEYUP_DELAY       100
#define TS_DOWN_DELAY        20

#endif /* S3CEV40_H */
