@ A small image in ARM and Thumb code for the board's tests: calls between
@ the two states, a Thumb delay loop, a Thumb polling loop and an interrupt
@ handler that records where it interrupted. Started by a loader boot at
@ `start`; it ends spinning at `done`.
        .syntax unified
        .arch armv4t

        .equ INTCON, 0x01E00000
        .equ INTMSK, 0x0C
        .equ I_ISPC, 0x24
        .equ BIT_TIMER0, 1 << 13
        .equ BIT_GLOBAL, 1 << 26

        .text
        .arm
vectors:
        b .                     @ reset
        b .                     @ undefined instruction
        b .                     @ SWI
        b .                     @ prefetch abort
        b .                     @ data abort
        b .
        ldr pc, irq_vector      @ IRQ (the ROM copy reads the same word)
        b .                     @ FIQ
irq_vector:
        .word irq_handler

        .global start
        .type start, %function
start:
        ldr r4, =INTCON
        mov r1, #5              @ non-vectored, IRQ on, FIQ off
        str r1, [r4]
        ldr r1, =~(BIT_TIMER0 | BIT_GLOBAL)
        str r1, [r4, #INTMSK]
        mrs r0, cpsr
        bic r0, r0, #0x80
        msr cpsr_c, r0

        ldr r0, =0x1234
        ldr r1, =thumb_twice_plus_one
        mov lr, pc
        bx r1
        ldr r1, =call_result
        str r0, [r1]

        ldr r0, =delay_count
        ldr r0, [r0]
        ldr r1, =thumb_delay
        mov lr, pc
        bx r1
        ldr r1, =delay_result
        str r0, [r1]

        ldr r0, =irq_count
        ldr r1, =thumb_wait
        mov lr, pc
        bx r1
        .global done
done:
        b done

        .type arm_increment, %function
arm_increment:                  @ called from Thumb code through bx
        add r0, r0, #1
        bx lr

        .type irq_handler, %function
irq_handler:
        sub lr, lr, #4
        stmfd sp!, {r0-r1, lr}
        ldr r0, =irq_lr
        str lr, [r0]
        mrs r1, spsr
        str r1, [r0, #4]        @ irq_spsr
        ldr r1, [r0, #8]        @ irq_count
        add r1, r1, #1
        str r1, [r0, #8]
        ldr r0, =INTCON + I_ISPC
        mov r1, #BIT_TIMER0
        str r1, [r0]
        ldmfd sp!, {r0-r1, pc}^
        .ltorg

        .thumb
        .global thumb_twice_plus_one
        .type thumb_twice_plus_one, %function
        .thumb_func
thumb_twice_plus_one:           @ r0 * 2 + 1, the addition in ARM code
        push {lr}
        lsls r0, r0, #1
        ldr r1, =arm_increment
        bl call_r1
        pop {r1}
        bx r1                   @ ARMv4T's pop {pc} would stay in Thumb state
call_r1:
        bx r1

        .global thumb_delay
        .type thumb_delay, %function
        .thumb_func
thumb_delay:                    @ counts r0 (at least 1) down to 0
1:      subs r0, #1
        bne 1b
        .global thumb_delay_end
thumb_delay_end:
        bx lr

        .global thumb_wait
        .type thumb_wait, %function
        .thumb_func
thumb_wait:                     @ waits for the word at r0 to change
        ldr r1, [r0]
1:      ldr r2, [r0]
        cmp r2, r1
        beq 1b
        bx lr
        .ltorg

        .data
        .balign 4
        .global delay_count, call_result, delay_result, irq_lr, irq_spsr, irq_count
delay_count:    .word 1000
call_result:    .word 0
delay_result:   .word 0xFFFFFFFF
irq_lr:         .word 0
irq_spsr:       .word 0
irq_count:      .word 0
