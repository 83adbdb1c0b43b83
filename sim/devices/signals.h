// The board's probe signals (Probe in device.h), each name declared once:
// the models report them and the observers match them by these names, so
// that a misspelt one fails to compile instead of matching nothing.
#pragma once

#include <array>
#include <string>

#include "devices/irqnames.h"

namespace sim {
namespace sig {

// Levels: an LED (1 = lit), the segment latch's byte (8 bits), the keypad's
// line and the push-buttons' pins (0 = low), the LCD's video on.
inline const std::string kLedLeft = "led.left", kLedRight = "led.right", kSegs = "segs", kPg1 = "pg1",
                         kPbLeft = "pb.left", kPbRight = "pb.right", kLcdEnvid = "lcd.envid";
// A pulse, 1 then 0, at each reload or stop of timer 4.
inline const std::string kTimer4Tick = "timer4.tick";
// Pulses of value 1 as the core takes each exception.
inline const std::string kUndef = "exception.undef", kSwi = "exception.swi", kPabort = "exception.pabort",
                         kDabort = "exception.dabort", kFiq = "exception.fiq";
inline const std::string kExceptionPrefix = "exception.";

// By an interrupt source's bit: "int.<SOURCE>", its request pending (a
// level), and "irq.<SOURCE>", a pulse of 1 as the core takes its IRQ;
// <SOURCE> is the bit's name without BIT_ (TIMER4, TICK, EINT1...).
inline const std::string kPendingPrefix = "int.", kTakenPrefix = "irq.";
namespace detail {
inline std::array<std::string, kIrqSources> bySource(const std::string& prefix) {
    std::array<std::string, kIrqSources> names;
    for (unsigned b = 0; b < kIrqSources; ++b) names[b] = prefix + kIrqNames[b];
    return names;
}
}  // namespace detail
inline const std::string& pending(unsigned bit) {
    static const std::array<std::string, kIrqSources> names = detail::bySource(kPendingPrefix);
    return names[bit];
}
inline const std::string& taken(unsigned bit) {
    static const std::array<std::string, kIrqSources> names = detail::bySource(kTakenPrefix);
    return names[bit];
}

// Whether a signal's name starts with one of the prefixes above.
inline bool startsWith(const std::string& name, const std::string& prefix) {
    return name.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace sig
}  // namespace sim
