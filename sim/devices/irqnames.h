// The interrupt sources' names (the chip's and the board's) and the
// vectored controller's addresses, by the bits of chipbits.h.
#pragma once

#include <cstdint>
#include <string>

#include "devices/chipbits.h"

namespace sim {

constexpr unsigned kIrqSources = irq::kSources;
constexpr unsigned kIrqGlobalBit = irq::GLOBAL;
constexpr std::uint32_t kIrqSourceMask = (1u << kIrqSources) - 1;

// The chip's name of each bit, as in BIT_<name>; index = bit.
#define SIM_IRQ_NAME(name) #name,
inline constexpr const char* kIrqNames[kIrqSources + 1] = {SIM_IRQ_SOURCES(SIM_IRQ_NAME) "GLOBAL"};
#undef SIM_IRQ_NAME

// The board's names of the external interrupts.
struct IrqAlias {
    const char* name;
    unsigned bit;
};
inline constexpr IrqAlias kIrqAliases[] = {
    {"PB", irq::EINT4567},  {"ETHERNET", irq::EINT3}, {"TS", irq::EINT2},
    {"KEYPAD", irq::EINT1}, {"USB", irq::EINT0},
};

// Where the vectored controller sends the core for each source.
inline constexpr std::uint32_t kIrqVectors[kIrqSources] = {
    0xC0, 0xA0, 0x94, 0x90, 0x8C, 0x88, 0x84, 0x80, 0x74, 0x70, 0x6C, 0x68, 0x64,
    0x60, 0x54, 0x50, 0x4C, 0x48, 0x44, 0x40, 0x34, 0x30, 0x2C, 0x28, 0x24, 0x20,
};
static_assert(kIrqVectors[irq::TIMER4] == 0x70 && kIrqVectors[irq::TICK] == 0x34 &&
              kIrqVectors[irq::EINT1] == 0x24);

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
