// PWM timers: start-up reset, calibrated software delays, the timer-3
// stopwatch, time-out and delays, and timer 0 as an interrupt source.
#ifndef TIMERS_H
#define TIMERS_H

#include "common_types.h"

/* mode of timer0_open_ms */
inline constexpr uint8 TIMER_ONE_SHOT = 0;
inline constexpr uint8 TIMER_INTERVAL = 1;

/* Switches the timer clock on, clears and stops all six timers and
   calibrates the software delays against timer 3 at the current mclk. */
void timers_init(void);

/* Busy-waits, measured on timer 3. */
void timer3_delay_ms(uint16 n);
void timer3_delay_s(uint16 n);

/* Busy-waits with the calibrated loop, using no timer; sw_delay_s runs one
   pass of the loop per second. */
void sw_delay_ms(uint16 n);
void sw_delay_s(uint16 n);

/* Timer 3 as a stopwatch of 0.1 ms ticks; timer3_stop returns the ticks
   since timer3_start, 65535 at most. */
void timer3_start(void);
uint16 timer3_stop(void);

/* Timer 3 as a polled time-out of n ticks of 0.1 ms; timer3_timeout is 1
   once it has run out, at once for n = 0. */
void timer3_start_timeout(uint16 n);
uint16 timer3_timeout(void);

/* Timer 0 interrupting tps times a second, or after ms milliseconds once or
   every ms milliseconds. isr clears BIT_TIMER0. Up to 6553 ms the period
   counts at 10 kHz, beyond at 7812.5 Hz (to within 0.07 ms) up to the
   longest it counts, 8388 ms, which longer periods get; 0 is taken as 1. */
void timer0_open_tick(void (*isr)(void), uint16 tps);
void timer0_open_ms(void (*isr)(void), uint16 ms, uint8 mode);
void timer0_close(void);

#endif /* TIMERS_H */
