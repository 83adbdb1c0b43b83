// The board's two LEDs (port B pins 9 and 10, active low).
#ifndef LEDS_H
#define LEDS_H

#include "common_types.h"

/* Masks; may be OR-ed */
inline constexpr uint8 LEFT_LED = 1;
inline constexpr uint8 RIGHT_LED = 2;

/* Makes the LED pins outputs and switches both LEDs off. */
void leds_init(void);

void led_on(uint8 led);
void led_off(uint8 led);
void led_toggle(uint8 led);

/* 1 if that LED is on (as the driver last set it), else 0. */
uint8 led_status(uint8 led);

#endif /* LEDS_H */
