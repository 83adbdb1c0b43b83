// The wheel emulator: timer 4 interrupts once per emulated wheel revolution,
// and the two push-buttons step the emulated speed down (left) or up (right).
#ifndef WHEELEMULATOR_H
#define WHEELEMULATOR_H

#include "common_types.h"
#include "s3c44b0x.h"

/* Source bit of the revolution interrupt: the revolution handler writes it
   to I_ISPC before it returns. */
#define BIT_WHEELEMULATOR BIT_TIMER4

/* Installs isr as the revolution handler and (re)starts the emulated wheel
   at speed index initialSpeedIndex (0-99, not checked); any push-button
   sequence in progress is abandoned. The first revolution interrupt comes
   one period of that index later; at index 0 the wheel stands still. */
void startWheelEmulator(void (*isr)(void), uint8 initialSpeedIndex);

#endif /* WHEELEMULATOR_H */
