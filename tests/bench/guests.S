@ Compute-bound guests for make bench: loops that no fast-forward can skip
@ (every pass changes a register), each built from this file with -DGUEST=n.
@ An LCG fills a table; the guests differ in where the table lies, in the
@ instruction set, and in what the loop does to memory:
@   1 ARM, the table in its own pages
@   2 ARM, a 64 KiB table starting in the code's page
@   3 ARM, a 2 KiB table inside the code's page
@   4 Thumb, the table in its own pages
@   5 ARM, a load/store mix
@   6 ARM, guest 1 with a load in place of its store
@   7 ARM, a loop that rewrites one of its own instructions every pass
        .syntax unified
        .arch armv4t

        .equ WTCON, 0x01D30000
        .equ FAR_TABLE, 0x0C200000

        .text
        .arm
        .global start
        .type start, %function
start:
        ldr r0, =WTCON
        mov r1, #0
        str r1, [r0]            @ the watchdog off: the guest runs for ever
        ldr r4, =1664525        @ the LCG's multiplier
        ldr r5, =1013904223     @ and increment
        mov r0, #1              @ the LCG's state
.if GUEST == 1 || GUEST == 4 || GUEST == 5 || GUEST == 6
        ldr r1, =FAR_TABLE
        ldr r6, =0xFFFC         @ 64 KiB of words
.elseif GUEST == 2
        ldr r1, =near_table
        ldr r6, =0xFFFC
.elseif GUEST == 3
        adr r1, small_table
        ldr r6, =0x7FC          @ 2 KiB
.endif

.if GUEST == 4
        adr r2, thumb_loop + 1
        bx r2
        .thumb
        .align 2
thumb_loop:
        movs r3, r0
        muls r3, r4             @ x = x * a + c
        adds r0, r3, r5
        movs r2, r0
        ands r2, r6
        str r0, [r1, r2]
        b thumb_loop
        .arm
.elseif GUEST == 5
loop:
        mla r0, r4, r0, r5
        and r2, r0, r6
        ldr r3, [r1, r2]
        add r3, r3, r0
        eor r2, r2, #0x40
        str r3, [r1, r2]
        ldrb r7, [r1, r2]
        strb r7, [r1, #3]
        b loop
.elseif GUEST == 6
loop:
        mla r0, r4, r0, r5
        and r2, r0, r6
        ldr r3, [r1, r2]
        b loop
.elseif GUEST == 7
        ldr r8, patched         @ the instruction rewritten, and its other form
        ldr r9, =(0xE2877001 ^ 0xE2877002)
loop:
        mla r0, r4, r0, r5
        eor r8, r8, r9
        str r8, patched
        nop                     @ the store lands beyond the prefetched word
        nop
patched:
        add r7, r7, #1          @ alternately add r7, r7, #2
        b loop
.else
loop:
        mla r0, r4, r0, r5      @ x = x * a + c
        and r2, r0, r6
        str r0, [r1, r2]
        b loop
.endif
        .ltorg
.if GUEST == 3
        .align 2
small_table:
        .space 0x800
.endif
.if GUEST == 2
        .align 2
near_table:
        .space 0x10000
.endif
