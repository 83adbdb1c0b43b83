@ A small ARM image for the history's tests, started by a loader boot at
@ one of its loops: `count_mark` counts in r6 and calls `mark` every 65536
@ rounds (r6 >> 16 is the call's number), `uart_echo` polls UART0 and sends
@ back each byte it receives (r2 at `got`), `swi_count` counts in r0 with an
@ SWI each round.
        .syntax unified
        .arch armv4t

        .equ UART0, 0x01D00000
        .equ ULCON, 0x00
        .equ UCON, 0x04
        .equ UFCON, 0x08
        .equ UTRSTAT, 0x10
        .equ UTXH, 0x20
        .equ URXH, 0x24
        .equ UBRDIV, 0x28

        .text
        .arm
vectors:
        b .                     @ reset
        b .                     @ undefined instruction
        movs pc, lr             @ SWI: straight back
        b .                     @ prefetch abort
        b .                     @ data abort
        b .
        b .                     @ IRQ
        b .                     @ FIQ

        .global count_mark
        .type count_mark, %function
count_mark:
        mov r6, #0
1:      add r6, r6, #1
        lsls r11, r6, #16
        bleq mark
        b 1b

        .global mark
        .type mark, %function
mark:
        bx lr

        .global uart_echo
        .type uart_echo, %function
uart_echo:
        ldr r0, =UART0
        mov r1, #3              @ 8N1
        str r1, [r0, #ULCON]
        mov r1, #5              @ receive and transmit by polling
        str r1, [r0, #UCON]
        mov r1, #0              @ no FIFO
        str r1, [r0, #UFCON]
        mov r1, #34             @ 115200 baud at 64 MHz
        str r1, [r0, #UBRDIV]
        mov r6, #0
1:      ldr r3, [r0, #UTRSTAT]
        tst r3, #1
        beq 1b
        ldrb r2, [r0, #URXH]
        .global got
got:
        add r6, r2, r6, lsl #1
        eor r6, r6, r6, lsr #7
        strb r2, [r0, #UTXH]
        b 1b

        .global swi_count
        .type swi_count, %function
swi_count:
        mov r0, #0
1:      add r0, r0, #1
        swi 0
        b 1b

        .pool
