// Clock gating of the on-chip peripherals through CLKCON.
#ifndef POWER_H
#define POWER_H

#include "common_types.h"

/* Device numbers: the device's bit in CLKCON */
inline constexpr uint8 TIMER = 3;
inline constexpr uint8 ZDMA = 4;
inline constexpr uint8 SIO = 5;
inline constexpr uint8 LCD = 6;
inline constexpr uint8 BDMA = 7;
inline constexpr uint8 UART0 = 8;
inline constexpr uint8 UART1 = 9;
inline constexpr uint8 GPIO = 10;
inline constexpr uint8 RTC = 11;
inline constexpr uint8 ADC = 12;
inline constexpr uint8 IIC = 13;
inline constexpr uint8 IIS = 14;

/* Switches the device's clock on, with the BDMA (peripheral bus) clock and,
   for the peripherals that use pins, the GPIO clock. Numbers without a
   device are ignored. */
void power_on(uint8 device);

/* Switches the device's clock off, and the BDMA clock once none of its
   dependants is left on. Never switches GPIO off for another device. */
void power_off(uint8 device);

/* 1 if the device's clock is on, else 0. */
uint8 power_status(uint8 device);

#endif /* POWER_H */
