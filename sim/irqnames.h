// Interrupt source bits of the S3C44B0X interrupt controller (INTPND,
// INTMSK, INTMOD, I_ISPC) with their names and vectored addresses.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

constexpr unsigned kIrqSources = 26;   // bits 0 (ADC) .. 25 (EINT0)
constexpr unsigned kIrqGlobalBit = 26; // INTMSK only: masks everything
constexpr std::uint32_t kIrqSourceMask = (1u << kIrqSources) - 1;

// The chip's name of each bit, as in BIT_<name>; index = bit.
inline constexpr const char* kIrqNames[kIrqSources + 1] = {
    "ADC",    "RTC",    "UTXD1",  "UTXD0",  "SIO",    "IIC",      "URXD1",
    "URXD0",  "TIMER5", "TIMER4", "TIMER3", "TIMER2", "TIMER1",   "TIMER0",
    "UERR01", "WDT",    "BDMA1",  "BDMA0",  "ZDMA1",  "ZDMA0",    "TICK",
    "EINT4567", "EINT3", "EINT2", "EINT1",  "EINT0",  "GLOBAL",
};

// The board's names of the external interrupts.
struct IrqAlias { const char* name; unsigned bit; };
inline constexpr IrqAlias kIrqAliases[] = {
    {"PB", 21}, {"ETHERNET", 22}, {"TS", 23}, {"KEYPAD", 24}, {"USB", 25},
};

// Where the vectored controller sends the core for each source.
inline constexpr std::uint32_t kIrqVectors[kIrqSources] = {
    0xC0, 0xA0, 0x94, 0x90, 0x8C, 0x88, 0x84, 0x80, 0x74, 0x70, 0x6C, 0x68, 0x64,
    0x60, 0x54, 0x50, 0x4C, 0x48, 0x44, 0x40, 0x34, 0x30, 0x2C, 0x28, 0x24, 0x20,
};
static_assert(kIrqVectors[9] == 0x70 && kIrqVectors[20] == 0x34 && kIrqVectors[24] == 0x24);

// Bit of a source by its chip or board name, with or without "BIT_";
// -1 when unknown. GLOBAL is not a source.
inline int irqBitByName(std::string name) {
    if (name.rfind("BIT_", 0) == 0) name.erase(0, 4);
    for (unsigned b = 0; b < kIrqSources; ++b)
        if (name == kIrqNames[b]) return static_cast<int>(b);
    for (const IrqAlias& a : kIrqAliases)
        if (name == a.name) return static_cast<int>(a.bit);
    return -1;
}

}  // namespace sim
