// PWM timers: the start-up reset, the software delays calibrated against
// timer 3, the timer-3 stopwatch, time-out and delays, and timer 0 as an
// interrupt source.
//
// TCON, TCFG0, TCFG1 and INTMSK also hold the wheel emulator's fields, which
// its interrupt handlers change; every main-context read-modify-write of them
// here runs with interrupts held off, or a handler's update could be lost.
#include "timers.h"

#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"

// Iterations of delay_loop in one second and in one millisecond, as timed by
// the last calibration.
static uint32 loop_s;
static uint32 loop_ms;

static constexpr uint32 kCalibrationLoops = 1000000;

// The one loop that both the calibration and the software delays run, so an
// iteration costs the same in all of them. The empty asm makes the compiler
// believe the counter is used, so the loop is neither removed nor folded.
static __attribute__((noinline)) void delay_loop(uint32 n)
{
    while (n != 0) {
        asm volatile("" : "+r"(n));
        --n;
    }
}

static void sw_delay_init(void)
{
    timer3_start();
    delay_loop(kCalibrationLoops);
    uint32 t = timer3_stop();  // 0.1 ms counts
    if (t == 0)
        t = 1;  // faster than the stopwatch can tell
    // 10^10 / t in 32-bit steps (t is a 16-bit count), saturated below 3
    // counts, where it would not fit. The asm hides t's range from GCC,
    // which would otherwise also weigh a signed division and link libgcc's
    // for nothing.
    asm("" : "+r"(t));
    const uint32 q = 1000000000u / t, r = 1000000000u - q * t;
    loop_s = t < 3 ? 0xFFFFFFFF : 10 * q + 10 * r / t;
    loop_ms = loop_s / 1000;
}

// Loads timer 3 with `count` and starts it one-shot at mclk/(prescaler+1)
// divided by `mux`, then waits until the counter shows the load. A count of
// 0 is run out already: loaded, left stopped, never waited for.
static void timer3_run(uint8 prescaler, uint8 mux, uint16 count)
{
    reg_update_guarded(TCFG0, TCFG0_PRESCALER1_MASK, (uint32)prescaler << TCFG0_PRESCALER1_SHIFT);
    reg_update_guarded(TCFG1, TCFG1_MUX3_MASK, (uint32)mux << TCFG1_MUX3_SHIFT);
    TCNTB3 = count;
    reg_update_guarded(TCON, TCON_T3_MASK, TCON_T3_UPDATE);
    reg_update_guarded(TCON, TCON_T3_MASK, count != 0 ? TCON_T3_START : 0);
    while (TCNTO3 == 0 && count != 0) {
    }
}

// 10 kHz: 0.1 ms a count, while mclk is a multiple of 320 kHz.
static uint8 tenth_ms_prescaler(void)
{
    return (uint8)((uint8)(mclk / 320000) - 1);
}

static void timer3_wait_zero(void)
{
    while (TCNTO3 != 0) {
    }
}

static void timer0_install(void (*isr)(void))
{
    CLKCON |= (1U << TIMER) | (1U << BDMA);
    pISR_TIMER0 = (uint32)isr;
    I_ISPC = BIT_TIMER0;
    reg_update_guarded(INTMSK, BIT_GLOBAL | BIT_TIMER0, 0);
}

static void timer0_clock(uint8 prescaler, uint8 mux)
{
    reg_update_guarded(TCFG0, TCFG0_PRESCALER0_MASK, (uint32)prescaler << TCFG0_PRESCALER0_SHIFT);
    reg_update_guarded(TCFG1, TCFG1_MUX0_MASK, (uint32)mux << TCFG1_MUX0_SHIFT);
}

// Manual update, then start, both with the given auto-reload bit.
static void timer0_load_and_start(uint32 reload)
{
    reg_update_guarded(TCON, TCON_T0_MASK, reload | TCON_T0_UPDATE);
    reg_update_guarded(TCON, TCON_T0_MASK, reload | TCON_T0_START);
}

// Clock of timer 0 by rate, for MCLK = 64 MHz: each row keeps the count
// within 16 bits over its range of rates.
struct TickRange {
    uint16 max_tps;
    uint8 prescaler;
    uint8 mux;
    uint32 clock_hz;
};

static constexpr TickRange kTickRanges[] = {
    {10, 49, TCFG1_DIV32, 40000},
    {100, 4, TCFG1_DIV32, 400000},
    {1000, 0, TCFG1_DIV16, 4000000},
    {0xFFFF, 0, TCFG1_DIV2, 32000000},
};

static_assert(64000000 / (49 + 1) / 32 == 40000 && 64000000 / (4 + 1) / 32 == 400000 &&
                  64000000 / 16 == 4000000 && 64000000 / 2 == 32000000,
              "timer-0 clocks at 64 MHz");
// Longest period of timer0_open_ms at 10 kHz.
static constexpr uint16 kMaxTenthMsPeriod = 6553;
static_assert(64000000 / (199 + 1) / 32 == 10000 && 2 * 64000000 / (255 + 1) / 32 == 15625,
              "timer-0 period clocks at 64 MHz");

static_assert(40000 / 1 <= 0xFFFF && 400000 / 11 <= 0xFFFF && 4000000 / 101 <= 0xFFFF &&
                  32000000 / 1001 <= 0xFFFF,
              "timer-0 counts fit TCNTB0");

void timers_init(void)
{
    power_on(TIMER);
    TCFG0 = 0;
    TCFG1 = 0;
    TCNTB0 = 0;
    TCMPB0 = 0;
    TCNTB1 = 0;
    TCMPB1 = 0;
    TCNTB2 = 0;
    TCMPB2 = 0;
    TCNTB3 = 0;
    TCMPB3 = 0;
    TCNTB4 = 0;
    TCMPB4 = 0;
    TCNTB5 = 0;
    TCON = TCON_T0_UPDATE | TCON_T1_UPDATE | TCON_T2_UPDATE | TCON_T3_UPDATE | TCON_T4_UPDATE |
           TCON_T5_UPDATE;  // loads the zeros into every timer
    TCON = 0;
    sw_delay_init();
}

void sw_delay_ms(uint16 n)
{
    delay_loop(n * loop_ms);
}

// A pass per second: n x loop_s would wrap 32 bits from 537 s on.
void sw_delay_s(uint16 n)
{
    for (; n != 0; --n)
        delay_loop(loop_s);
}

void timer3_delay_ms(uint16 n)
{
    for (; n != 0; --n) {
        timer3_run(0, TCFG1_DIV2, (uint16)(mclk / 2000));
        timer3_wait_zero();
    }
}

void timer3_delay_s(uint16 n)
{
    for (; n != 0; --n) {
        timer3_run(63, TCFG1_DIV32, (uint16)(mclk / 2048));
        timer3_wait_zero();
    }
}

void timer3_start(void)
{
    timer3_run(tenth_ms_prescaler(), TCFG1_DIV32, 0xFFFF);
}

uint16 timer3_stop(void)
{
    reg_update_guarded(TCON, TCON_T3_START, 0);
    return (uint16)(0xFFFF - TCNTO3);
}

void timer3_start_timeout(uint16 n)
{
    timer3_run(tenth_ms_prescaler(), TCFG1_DIV32, n);
}

uint16 timer3_timeout(void)
{
    return TCNTO3 == 0 ? 1 : 0;
}

void timer0_open_tick(void (*isr)(void), uint16 tps)
{
    timer0_install(isr);
    if (tps != 0) {
        const TickRange *range = kTickRanges;
        while (tps > range->max_tps)
            ++range;
        timer0_clock(range->prescaler, range->mux);
        TCNTB0 = range->clock_hz / tps;
    }
    timer0_load_and_start(TCON_T0_RELOAD);
}

void timer0_open_ms(void (*isr)(void), uint16 ms, uint8 mode)
{
    timer0_install(isr);
    if (ms == 0)
        ms = 1;  // a count of 0 would interrupt at every tick
    uint32 count;
    if (ms <= kMaxTenthMsPeriod) {
        timer0_clock(199, TCFG1_DIV32);  // 10 kHz
        count = 10u * ms;
    } else {
        // The slowest clock, 7812.5 Hz (ms x 7.8125 counts, rounded); past
        // its 8388 ms the period is the longest it counts.
        timer0_clock(255, TCFG1_DIV32);
        count = (125u * ms + 8) / 16;
        if (count > 0xFFFF)
            count = 0xFFFF;
    }
    TCNTB0 = count;
    timer0_load_and_start(mode == TIMER_INTERVAL ? TCON_T0_RELOAD : 0);
}

void timer0_close(void)
{
    TCNTB0 = 0;
    TCMPB0 = 0;
    reg_update_guarded(TCON, TCON_T0_MASK, TCON_T0_UPDATE);
    reg_update_guarded(TCON, TCON_T0_MASK, 0);
    reg_update_guarded(INTMSK, 0, BIT_TIMER0);
    pISR_TIMER0 = (uint32)isr_TIMER0_dummy;
}
