// The real-time clock: BCD counters converted to and from plain numbers, and
// the tick interrupt. The alarm is switched off and not used.
#include "rtc.h"

#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"

// Start date, already BCD: Tuesday 1 January (20)13, 00:00:00, Sunday = 1.
#define INITYEAR 0x13
#define INITMON  0x01
#define INITDAY  0x01
#define INITDATE 0x03
#define INITHOUR 0x00
#define INITMIN  0x00
#define INITSEC  0x00

static constexpr uint32 kAccess = 1;  // RTCCON: the BCD registers can be read and written
static constexpr uint32 kTickEnable = 0x80;

/* Out of line: seven inlined copies of the divisions cost more than the calls. */
static __attribute__((noinline)) uint32 to_bcd(uint8 v)
{
    return (uint32)(v / 10) * 16 + v % 10;
}

static __attribute__((noinline)) uint8 from_bcd(uint32 r)
{
    return (uint8)((uint8)((uint8)(r >> 4) * 10) + (r & 0xF));
}

static void read_counters(volatile rtc_time_t *t)
{
    t->year = from_bcd(BCDYEAR);
    t->mon = from_bcd(BCDMON);
    t->mday = from_bcd(BCDDAY);
    t->wday = from_bcd(BCDDATE);
    t->hour = from_bcd(BCDHOUR);
    t->min = from_bcd(BCDMIN);
    t->sec = from_bcd(BCDSEC);
}

void rtc_init(void)
{
    power_on(RTC);
    TICNT = 0;
    RTCALM = 0;
    RTCRST = 0;
    RTCCON = kAccess;
    BCDYEAR = INITYEAR;
    BCDMON = INITMON;
    BCDDAY = INITDAY;
    BCDDATE = INITDATE;
    BCDHOUR = INITHOUR;
    BCDMIN = INITMIN;
    BCDSEC = INITSEC;
    ALMYEAR = 0;
    ALMMON = 0;
    ALMDAY = 0;
    ALMHOUR = 0;
    ALMMIN = 0;
    ALMSEC = 0;
    RTCCON &= ~kAccess;
}

void rtc_puttime(volatile rtc_time_t *rtc_time)
{
    RTCCON |= kAccess;
    BCDYEAR = to_bcd(rtc_time->year);
    BCDMON = to_bcd(rtc_time->mon);
    BCDDAY = to_bcd(rtc_time->mday);
    BCDDATE = to_bcd(rtc_time->wday);
    BCDHOUR = to_bcd(rtc_time->hour);
    BCDMIN = to_bcd(rtc_time->min);
    BCDSEC = to_bcd(rtc_time->sec);
    RTCCON &= ~kAccess;
}

void rtc_gettime(volatile rtc_time_t *rtc_time)
{
    RTCCON |= kAccess;
    read_counters(rtc_time);
    // Seconds at 0: a carry may have run through the other counters while
    // they were read; a second pass reads a consistent set.
    if (rtc_time->sec == 0)
        read_counters(rtc_time);
    RTCCON &= ~kAccess;
}

void rtc_open(void (*isr)(void), uint8 tick_count)
{
    pISR_TICK = (uint32)isr;
    I_ISPC = BIT_TICK;
    reg_update_guarded(INTMSK, BIT_GLOBAL | BIT_TICK, 0);
    TICNT = tick_count | kTickEnable;
}

void rtc_close(void)
{
    TICNT = 0;
    reg_update_guarded(INTMSK, 0, BIT_TICK);
    pISR_TICK = (uint32)isr_TICK_dummy;
}
