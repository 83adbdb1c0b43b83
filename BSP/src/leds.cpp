// The two LEDs on PB9 (left) and PB10 (right), lit by a low pin.
#include "leds.h"

#include "power.h"
#include "s3c44b0x.h"

static constexpr uint32 LED_SHIFT = 9;  // LED mask bit 0 drives PB9

/* Bit 0: left LED on, bit 1: right LED on. */
static uint8 state;

void leds_init(void)
{
    power_on(GPIO);
    PCONB &= ~((1U << 9) | (1U << 10));  // PB9, PB10 outputs
    led_off(RIGHT_LED);
    led_off(LEFT_LED);
}

void led_on(uint8 led)
{
    state |= led;
    PDATB &= ~((uint32)led << LED_SHIFT);
}

void led_off(uint8 led)
{
    state &= (uint8)~led;
    PDATB |= (uint32)led << LED_SHIFT;
}

void led_toggle(uint8 led)
{
    state ^= led;
    PDATB ^= (uint32)led << LED_SHIFT;
}

uint8 led_status(uint8 led)
{
    return (uint8)((state & led) >> (led == RIGHT_LED ? 1 : 0));
}
