// Processor modes, CPSR macros and the system services: chip bring-up,
// the default interrupt handlers, fatal errors, memory and idle.
#ifndef SYSTEM_H
#define SYSTEM_H

#include "common_types.h"
#include "s3cev40.h"

/* Processor modes: CPSR bits 4-0 */
#define USRMODE 0x10
#define FIQMODE 0x11
#define IRQMODE 0x12
#define SVCMODE 0x13
#define ABTMODE 0x17
#define UNDMODE 0x1B
#define SYSMODE 0x1F

/* CPSR interrupt-disable bits */
#define CPSR_I 0x80
#define CPSR_F 0x40

#ifndef __ASSEMBLER__

/*
 * CPSR macros. They use r0 (or lr) as scratch.
 *
 * INT_DISABLE / INT_ENABLE keep the saved CPSR on the stack behind the
 * compiler's back: between the two, code that the compiler generates and
 * that addresses the stack sees a moved sp. Use them only around a few
 * instructions of your own; to guard a read-modify-write of a register
 * shared with interrupt handlers use INT_SAVE_DISABLE / INT_RESTORE or
 * reg_update_guarded below, which keep the saved CPSR in a register.
 */
#define NOP asm volatile("mov r0, r0" ::: "r0")

#define INT_DISABLE               \
    asm volatile(                 \
        "mrs   r0, cpsr\n\t"      \
        "stmfd sp!, {r0}\n\t"     \
        "orr   r0, r0, #0xC0\n\t" \
        "msr   cpsr_c, r0" ::     \
            : "r0", "memory")

#define INT_ENABLE            \
    asm volatile(             \
        "ldmfd sp!, {r0}\n\t" \
        "msr   cpsr_c, r0" :: \
            : "r0", "memory")

/* Inside an IRQ handler only, and only once system mode has a stack (the
   start-up code gives it none). */
#define IRQ_NESTING_ENABLE        \
    asm volatile(                 \
        "mrs   lr, spsr\n\t"      \
        "stmfd sp!, {lr}\n\t"     \
        "msr   cpsr_c, #0x1F\n\t" \
        "stmfd sp!, {lr}" ::      \
            : "lr", "memory")

#define IRQ_NESTING_DISABLE       \
    asm volatile(                 \
        "ldmfd sp!, {lr}\n\t"     \
        "msr   cpsr_c, #0x92\n\t" \
        "ldmfd sp!, {lr}\n\t"     \
        "msr   spsr_cxsf, lr" ::  \
            : "lr", "memory")

#define SET_OPMODE(mode)                               \
    asm volatile(                                      \
        "mrs   r0, cpsr\n\t"                           \
        "bic   r0, r0, #0x1F\n\t"                      \
        "orr   r0, r0, %0\n\t"                         \
        "msr   cpsr_c, r0" ::"r"((uint32)(mode)&0x1FU) \
        : "r0", "memory")

#define SET_IRQFLAG(value)                           \
    asm volatile(                                    \
        "mrs   r0, cpsr\n\t"                         \
        "bic   r0, r0, #0x80\n\t"                    \
        "orr   r0, r0, %0, lsl #7\n\t"               \
        "msr   cpsr_c, r0" ::"r"((uint32)(value)&1U) \
        : "r0", "memory")

#define SET_FIQFLAG(value)                           \
    asm volatile(                                    \
        "mrs   r0, cpsr\n\t"                         \
        "bic   r0, r0, #0x40\n\t"                    \
        "orr   r0, r0, %0, lsl #6\n\t"               \
        "msr   cpsr_c, r0" ::"r"((uint32)(value)&1U) \
        : "r0", "memory")

/* Spin lock on a byte: swaps 1 in until the byte it replaced was not 1. */
#define LOCK_MUTEX(mutex)        \
    asm volatile(                \
        "1:\n\t"                 \
        "mov   r0, #1\n\t"       \
        "swpb  r0, r0, [%0]\n\t" \
        "cmp   r0, #1\n\t"       \
        "beq   1b" ::"r"(mutex)  \
        : "r0", "cc", "memory")

#define UNLOCK_MUTEX(mutex)           \
    asm volatile(                     \
        "mov   r0, #0\n\t"            \
        "strb  r0, [%0]" ::"r"(mutex) \
        : "r0", "memory")

/*
 * Guard for a main-context read-modify-write of a register that interrupt
 * handlers also change (INTMSK, TCON, TCFG0, TCFG1): IRQ and FIQ are off
 * between the two, and the previous CPSR control byte is restored, so the
 * pair nests and is harmless inside a handler.
 *
 *     uint32 flags;
 *     INT_SAVE_DISABLE(flags);
 *     INTMSK &= ~(BIT_TIMER4 | BIT_GLOBAL);
 *     INT_RESTORE(flags);
 */
static inline uint32 int_save_disable(void)
{
    uint32 flags, tmp;
    asm volatile(
        "mrs   %0, cpsr\n\t"
        "orr   %1, %0, #0xC0\n\t"
        "msr   cpsr_c, %1"
        : "=&r"(flags), "=&r"(tmp)::"memory");
    return flags;
}

static inline void int_restore(uint32 flags)
{
    asm volatile("msr   cpsr_c, %0" ::"r"(flags) : "memory");
}

#define INT_SAVE_DISABLE(flags) ((flags) = int_save_disable())
#define INT_RESTORE(flags)      int_restore(flags)

/* reg = (reg & ~clear) | set, with interrupts held off for the three
   instructions in between. */
static inline void reg_update_guarded(volatile uint32 &reg, uint32 clear, uint32 set)
{
    const uint32 flags = int_save_disable();
    reg = (reg & ~clear) | set;
    int_restore(flags);
}

/*
 * Interrupt handlers. A handler has no parameters and no result and is
 * defined as an IRQ-mode interrupt routine:
 *
 *     void my_isr(void) __attribute__((interrupt("IRQ")));
 *
 * It clears its own source bit in I_ISPC before returning. Its address goes
 * into the source's slot (s3cev40.h) as a uint32.
 */
typedef void (*isr_t)(void);

#define ISR_ATTR __attribute__((interrupt("IRQ")))

/* The processor clock in Hz: 8000000 until sys_init sets it to 64000000. */
extern uint32 mclk;

/* Watchdog off, 64 MHz, every source masked and routed to IRQ in vectored
   mode, default handlers in every slot, ports configured, UART0 up and the
   start-up banner printed. Ends in SVC mode with IRQ on and FIQ off. */
void sys_init(void);

/* Configures the I/O ports A-G and the external-interrupt triggers. */
void port_init(void);

/* Writes the default handler of every slot but pISR_RESET. */
void install_dummy_isr(void);

/* Prints the start-up banner on UART0. */
void show_sys_info(void);

/* Prints "\n\n*** ERROR FATAL: " and msg on UART0, then blinks both LEDs
   and the 8-segment display for ever. */
[[noreturn]] void fatalerror(const char *msg);

/* Hands out nbytes of RAM above the image at a 4-byte-aligned address;
   nothing is freed. The region ends 64 KB below SVCSTACK, room kept for the
   SVC stack that grows down from there: a request whose block would end
   above GETMEM_LIMIT returns NULL and hands out nothing. */
#define GETMEM_LIMIT (SVCSTACK - 0x10000)
void *getmem(uint32 nbytes);

/* IDLE mode: the core stops until the next interrupt. */
void sleep(void);

/* Default handlers: each calls fatalerror("ejecutando isr_<NAME>_dummy"). */
void isr_UNDEF_dummy(void) ISR_ATTR;
void isr_SWI_dummy(void) ISR_ATTR;
void isr_PABORT_dummy(void) ISR_ATTR;
void isr_DABORT_dummy(void) ISR_ATTR;
void isr_IRQ_dummy(void) ISR_ATTR;
void isr_FIQ_dummy(void) ISR_ATTR;
void isr_ADC_dummy(void) ISR_ATTR;
void isr_RTC_dummy(void) ISR_ATTR;
void isr_UTXD1_dummy(void) ISR_ATTR;
void isr_UTXD0_dummy(void) ISR_ATTR;
void isr_SIO_dummy(void) ISR_ATTR;
void isr_IIC_dummy(void) ISR_ATTR;
void isr_URXD1_dummy(void) ISR_ATTR;
void isr_URXD0_dummy(void) ISR_ATTR;
void isr_TIMER5_dummy(void) ISR_ATTR;
void isr_TIMER4_dummy(void) ISR_ATTR;
void isr_TIMER3_dummy(void) ISR_ATTR;
void isr_TIMER2_dummy(void) ISR_ATTR;
void isr_TIMER1_dummy(void) ISR_ATTR;
void isr_TIMER0_dummy(void) ISR_ATTR;
void isr_UERR01_dummy(void) ISR_ATTR;
void isr_WDT_dummy(void) ISR_ATTR;
void isr_BDMA1_dummy(void) ISR_ATTR;
void isr_BDMA0_dummy(void) ISR_ATTR;
void isr_ZDMA1_dummy(void) ISR_ATTR;
void isr_ZDMA0_dummy(void) ISR_ATTR;
void isr_TICK_dummy(void) ISR_ATTR;
void isr_PB_dummy(void) ISR_ATTR;
void isr_ETHERNET_dummy(void) ISR_ATTR;
void isr_TS_dummy(void) ISR_ATTR;
void isr_KEYPAD_dummy(void) ISR_ATTR;
void isr_USB_dummy(void) ISR_ATTR;

#endif /* __ASSEMBLER__ */

#endif /* SYSTEM_H */
