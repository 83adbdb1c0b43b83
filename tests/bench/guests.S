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
@ Guests 1 and 4 also come placed and cached otherwise (for cycles per
@ instruction): PLACE 1 copies the loop into the internal SRAM and runs it
@ there, CACHE 1 turns the cache on first (the whole cache, or with PLACE 1
@ its half that leaves SRAM at 0x10001000).
#ifndef PLACE
#define PLACE 0
#endif
#ifndef CACHE
#define CACHE 0
#endif
        .syntax unified
        .arch armv4t

        .equ WTCON, 0x01D30000
        .equ SYSCFG, 0x01C00000
        .equ TAGS, 0x10002000   @ the four sets' tags, then the LRU entries
        .equ TAGS_END, 0x10004800
        .equ SRAM, 0x10000000 + CACHE * 0x1000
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

.if CACHE
        ldr r8, =TAGS           @ the cache cleared before it is turned on
        ldr r9, =TAGS_END
        mov r10, #0
1:      str r10, [r8], #16
        cmp r8, r9
        blo 1b
        ldr r8, =SYSCFG
        mov r9, #(0x6 - PLACE * 0x4)    @ CM 11, all the cache; with PLACE 01, half
        str r9, [r8]
.endif
.if PLACE
.if GUEST == 4
        adr r8, thumb_loop
        adr r9, thumb_end
.else
        adr r8, loop
        adr r9, loop_end
.endif
        ldr r10, =SRAM
2:      ldr r11, [r8], #4
        str r11, [r10], #4
        cmp r8, r9
        blo 2b
.if GUEST == 4
        ldr r10, =SRAM + 1      @ into Thumb state
.else
        ldr r10, =SRAM
.endif
        bx r10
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
        .align 2
thumb_end:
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
loop_end:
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
