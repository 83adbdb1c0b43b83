// The S3C44B0X registers and interrupt bits the tests read and set, by
// their names in the chip's manual, written down once for every test file.
#pragma once

#include <cstdint>

namespace chip {

// Memory controller
constexpr std::uint32_t BWSCON = 0x01C80000;  // first of the 13 memory registers

// I/O ports
constexpr std::uint32_t PDATB = 0x01D2000C;

// UART0
constexpr std::uint32_t UCON0 = 0x01D00004, UERSTAT0 = 0x01D00014, UFSTAT0 = 0x01D00018;

// Watchdog
constexpr std::uint32_t WTCON = 0x01D30000, WTDAT = 0x01D30004, WTCNT = 0x01D30008;

// PWM timers
constexpr std::uint32_t TCFG0 = 0x01D50000, TCFG1 = 0x01D50004, TCON = 0x01D50008;
constexpr std::uint32_t TCNTB0 = 0x01D5000C, TCNTB3 = 0x01D50030, TCNTB5 = 0x01D50048;

// RTC
constexpr std::uint32_t RTCCON = 0x01D70040;
constexpr std::uint32_t BCDSEC = 0x01D70070, BCDMIN = 0x01D70074, BCDHOUR = 0x01D70078, BCDDAY = 0x01D7007C,
                        BCDDATE = 0x01D70080, BCDMON = 0x01D70084, BCDYEAR = 0x01D70088;
constexpr std::uint32_t TICNT = 0x01D7008C;

// Clock and power
constexpr std::uint32_t PLLCON = 0x01D80000, CLKCON = 0x01D80004;

// Interrupt controller
constexpr std::uint32_t INTCON = 0x01E00000, INTPND = 0x01E00004, INTMOD = 0x01E00008, INTMSK = 0x01E0000C,
                        I_ISPC = 0x01E00024;

// LCD controller
constexpr std::uint32_t LCDSADDR1 = 0x01F00008, LCDSADDR2 = 0x01F0000C;

// Interrupt sources: bits of INTMSK, INTPND, INTMOD and I_ISPC
constexpr std::uint32_t BIT_ADC = 1u << 0, BIT_TIMER5 = 1u << 8, BIT_TIMER0 = 1u << 13, BIT_UERR01 = 1u << 14,
                        BIT_WDT = 1u << 15, BIT_TICK = 1u << 20, BIT_EINT4567 = 1u << 21,
                        BIT_EINT1 = 1u << 24, BIT_GLOBAL = 1u << 26;

// The S3CEV40's names for its external sources
constexpr std::uint32_t BIT_KEYPAD = BIT_EINT1, BIT_PB = BIT_EINT4567;

}  // namespace chip
