// The board's two push-buttons (port G pins 6 and 7, external interrupts 6
// and 7). Constants only: the wheel emulator reads the buttons itself.
#ifndef PBS_H
#define PBS_H

#include "common_types.h"

/* Bits of the buttons in PDATG, 0 while pressed */
inline constexpr uint32 PB_LEFT = 1U << 6;
inline constexpr uint32 PB_RIGHT = 1U << 7;

inline constexpr uint8 PB_FAILURE = 0xFF;
inline constexpr uint8 PB_TIMEOUT = 0xFE;

inline constexpr uint8 PB_DOWN = 1;
inline constexpr uint8 PB_UP = 0;

#endif /* PBS_H */
