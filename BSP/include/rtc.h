// The real-time clock: date and time as plain numbers, and its tick
// interrupt.
#ifndef RTC_H
#define RTC_H

#include "common_types.h"

inline constexpr uint8 RTC_OK = 0x0;
inline constexpr uint8 RTC_FAILURE = 0x1;

typedef struct {
    uint8 sec;   // 0-59
    uint8 min;   // 0-59
    uint8 hour;  // 0-23
    uint8 mday;  // day of the month, 1-31
    uint8 wday;  // day of the week, 1-7, Sunday is 1
    uint8 mon;   // 1-12
    uint8 year;  // two digits, 0-99
} rtc_time_t;

static_assert(sizeof(rtc_time_t) == 7, "rtc_time_t is seven bytes");
static_assert(__builtin_offsetof(rtc_time_t, sec) == 0 &&
                  __builtin_offsetof(rtc_time_t, mday) == 3 &&
                  __builtin_offsetof(rtc_time_t, year) == 6,
              "rtc_time_t field order");

/* Switches the RTC clock on, stops tick and alarm, sets the start date. */
void rtc_init(void);

/* The record may be volatile: the application shares it with the tick
   handler. */
void rtc_puttime(volatile rtc_time_t *rtc_time);
void rtc_gettime(volatile rtc_time_t *rtc_time);

/* Installs isr in pISR_TICK and starts the tick every (tick_count + 1)/128 s
   (tick_count 0-127); close stops it and puts isr_TICK_dummy back. */
void rtc_open(void (*isr)(void), uint8 tick_count);
void rtc_close(void);

#endif /* RTC_H */
