/*
 * Start-up code: the exception and vectored-interrupt table, one dispatch
 * stub per source, and the reset code.
 *
 * The processor takes its exceptions at address 0, in the ROM copy of the
 * image, so the table, the stubs and the reset code up to ram_exec use
 * only pc-relative instructions (and pc-relative literals for absolute
 * register and slot addresses).
 */
#include "s3cev40.h"
#include "system.h"

    .section .vectors, "ax"
    .arm
    .align 2
    .global bootloader

/* 49 words, 0x00-0xC0; 0x20-0xC0 are the controller's vector addresses. */
vectors:
    b   bootloader          /* 0x00 reset */
    b   handlerUndef        /* 0x04 */
    b   handlerSWI          /* 0x08 */
    b   handlerPabort       /* 0x0C */
    b   handlerDabort       /* 0x10 */
    nop                     /* 0x14 reserved */
    b   handlerIRQ          /* 0x18 */
    b   handlerFIQ          /* 0x1C */
    b   handlerUSB          /* 0x20 EINT0 */
    b   handlerKEYPAD       /* 0x24 EINT1 */
    b   handlerTS           /* 0x28 EINT2 */
    b   handlerETHERNET     /* 0x2C EINT3 */
    b   handlerPB           /* 0x30 EINT4567 */
    b   handlerTICK         /* 0x34 */
    nop
    nop
    b   handlerZDMA0        /* 0x40 */
    b   handlerZDMA1
    b   handlerBDMA0
    b   handlerBDMA1
    b   handlerWDT
    b   handlerUERR01       /* 0x54 */
    nop
    nop
    b   handlerTIMER0       /* 0x60 */
    b   handlerTIMER1
    b   handlerTIMER2
    b   handlerTIMER3
    b   handlerTIMER4
    b   handlerTIMER5       /* 0x74 */
    nop
    nop
    b   handlerURXD0        /* 0x80 */
    b   handlerURXD1
    b   handlerIIC
    b   handlerSIO
    b   handlerUTXD0
    b   handlerUTXD1        /* 0x94 */
    nop
    nop
    b   handlerRTC          /* 0xA0 */
    nop
    nop
    nop
    nop
    nop
    nop
    nop
    b   handlerADC          /* 0xC0 */
vectors_end:

    .if (vectors_end - vectors) != 49 * 4
    .error "the vector table must be 49 words"
    .endif

/*
 * Jumps to the handler in `slot` with every register as the exception left
 * it: the handler address goes into a word reserved on the stack, and r0
 * and pc are popped together.
 */
.macro STUB name, slot
handler\name:
    sub     sp, sp, #4
    stmfd   sp!, {r0}
    ldr     r0, =\slot
    ldr     r0, [r0]
    str     r0, [sp, #4]
    ldmfd   sp!, {r0, pc}
.endm

    STUB    Undef,    pISR_UNDEF
    STUB    SWI,      pISR_SWI
    STUB    Pabort,   pISR_PABORT
    STUB    Dabort,   pISR_DABORT
    STUB    IRQ,      pISR_IRQ
    STUB    FIQ,      pISR_FIQ
    STUB    USB,      pISR_USB
    STUB    KEYPAD,   pISR_KEYPAD
    STUB    TS,       pISR_TS
    STUB    ETHERNET, pISR_ETHERNET
    STUB    PB,       pISR_PB
    STUB    TICK,     pISR_TICK
    STUB    ZDMA0,    pISR_ZDMA0
    STUB    ZDMA1,    pISR_ZDMA1
    STUB    BDMA0,    pISR_BDMA0
    STUB    BDMA1,    pISR_BDMA1
    STUB    WDT,      pISR_WDT
    STUB    UERR01,   pISR_UERR01
    STUB    TIMER0,   pISR_TIMER0
    STUB    TIMER1,   pISR_TIMER1
    STUB    TIMER2,   pISR_TIMER2
    STUB    TIMER3,   pISR_TIMER3
    STUB    TIMER4,   pISR_TIMER4
    STUB    TIMER5,   pISR_TIMER5
    STUB    URXD0,    pISR_URXD0
    STUB    URXD1,    pISR_URXD1
    STUB    IIC,      pISR_IIC
    STUB    SIO,      pISR_SIO
    STUB    UTXD0,    pISR_UTXD0
    STUB    UTXD1,    pISR_UTXD1
    STUB    RTC,      pISR_RTC
    STUB    ADC,      pISR_ADC
    .ltorg

/* Enters `mode` (r0: CPSR with the mode field clear) and sets its stack. */
.macro MODE_STACK mode, top
    orr     r1, r0, #\mode
    msr     cpsr_c, r1
    ldr     sp, =\top
.endm

/* Reset: runs from ROM at 0 until ram_exec. */
bootloader:
    ldr     r0, =WTCON          /* watchdog off before it can bite */
    mov     r1, #0
    str     r1, [r0]

    ldr     r0, =LOCKTIME
    ldr     r1, =0xFFF
    str     r1, [r0]

    ldr     r0, =PLLCON         /* MDIV 56, PDIV 2, SDIV 1: 64 MHz from 8 MHz */
    ldr     r1, =0x38021
    str     r1, [r0]

    ldr     r0, =CLKSLOW
    mov     r1, #8
    str     r1, [r0]

    ldr     r0, =CLKCON         /* every peripheral clock on */
    ldr     r1, =0x7FF8
    str     r1, [r0]

    adr     lr, memconf         /* pc-relative: the table's ROM address */
    ldmia   lr, {r0-r12}
    ldr     lr, =BWSCON
    stmia   lr, {r0-r12}

    mov     r0, #0              /* ROM copy of the image */
    ldr     r1, =_image_start
    ldr     r2, =_image_end
remap_loop:
    cmp     r1, r2
    ldrlo   r3, [r0], #4
    strlo   r3, [r1], #4
    blo     remap_loop

    ldr     pc, =ram_exec

ram_exec:
    mrs     r0, cpsr
    bic     r0, r0, #0x1F
    MODE_STACK UNDMODE, UNDSTACK
    MODE_STACK ABTMODE, ABTSTACK
    MODE_STACK IRQMODE, IRQSTACK
    MODE_STACK FIQMODE, FIQSTACK
    MODE_STACK SVCMODE, SVCSTACK    /* and stay in SVC mode */

    bic     r1, r1, #(CPSR_I | CPSR_F)
    msr     cpsr_c, r1

    bl      main
halt:
    b       halt                /* main returned: handlers keep running */

    .ltorg

/* BWSCON, BANKCON0-7, REFRESH, BANKSIZE, MRSRB6, MRSRB7 */
    .align 2
memconf:
    .word   0x01000000          /* BWSCON: bank 6 (SDRAM) 16 bits, others 8 */
    .word   0x00000400          /* BANKCON0: ROM, access 6 clocks */
    .word   0x00007FFC          /* BANKCON1: 8-segment latch, slowest */
    .word   0x00000000          /* BANKCON2 */
    .word   0x00007FFC          /* BANKCON3: keypad, slowest */
    .word   0x00000000          /* BANKCON4 */
    .word   0x00000000          /* BANKCON5 */
    .word   0x00018000          /* BANKCON6: SDRAM, tRCD 2, 8-bit column */
    .word   0x00000000          /* BANKCON7 */
    .word   0x0086041B          /* REFRESH: auto refresh every 15.6 us */
    .word   0x00000016          /* BANKSIZE: SCLK on access only, 8 MB banks */
    .word   0x00000020          /* MRSRB6: CAS latency 2, burst 1 */
    .word   0x00000000          /* MRSRB7 */
memconf_end:

    .if (memconf_end - memconf) != 13 * 4
    .error "memconf must hold the 13 memory-controller registers"
    .endif
