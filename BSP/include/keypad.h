// The board's 16-key keypad, read by polling; its key-down line can raise
// external interrupt 1.
#ifndef KEYPAD_H
#define KEYPAD_H

#include "common_types.h"

/* Scancodes: the hexadecimal digit on the key */
inline constexpr uint8 KEYPAD_KEY0 = 0x0;
inline constexpr uint8 KEYPAD_KEY1 = 0x1;
inline constexpr uint8 KEYPAD_KEY2 = 0x2;
inline constexpr uint8 KEYPAD_KEY3 = 0x3;
inline constexpr uint8 KEYPAD_KEY4 = 0x4;
inline constexpr uint8 KEYPAD_KEY5 = 0x5;
inline constexpr uint8 KEYPAD_KEY6 = 0x6;
inline constexpr uint8 KEYPAD_KEY7 = 0x7;
inline constexpr uint8 KEYPAD_KEY8 = 0x8;
inline constexpr uint8 KEYPAD_KEY9 = 0x9;
inline constexpr uint8 KEYPAD_KEYA = 0xA;
inline constexpr uint8 KEYPAD_KEYB = 0xB;
inline constexpr uint8 KEYPAD_KEYC = 0xC;
inline constexpr uint8 KEYPAD_KEYD = 0xD;
inline constexpr uint8 KEYPAD_KEYE = 0xE;
inline constexpr uint8 KEYPAD_KEYF = 0xF;
inline constexpr uint8 KEYPAD_FAILURE = 0xFF;  // no key found
inline constexpr uint8 KEYPAD_TIMEOUT = 0xFE;  // no complete press in time

/* Result of keypad_status */
inline constexpr uint8 KEY_DOWN = 1;
inline constexpr uint8 KEY_UP = 0;

/* Configures the chip select and the interrupt pin, then timers_init. */
void keypad_init(void);

/* Scancode of the key held now, or KEYPAD_FAILURE. */
uint8 keypad_scan(void);

/* KEY_DOWN while that key is held, else KEY_UP. */
uint8 keypad_status(uint8 scancode);

void keypad_wait_keydown(uint8 scancode);  // until it is down
void keypad_wait_keyup(uint8 scancode);    // until it is pressed and released
void keypad_wait_any_keydown(void);
void keypad_wait_any_keyup(void);

/* Waits for a press and release and returns the key. */
uint8 keypad_getchar(void);

/* As keypad_getchar; *ms receives how long the key was held. */
uint8 keypad_getchartime(uint16 *ms);

/* As keypad_getchar, or KEYPAD_TIMEOUT after ms milliseconds without a
   complete press. */
uint8 keypad_timeout_getchar(uint16 ms);

/* Installs isr in pISR_KEYPAD and unmasks the keypad interrupt; close masks
   it and puts isr_KEYPAD_dummy back. */
void keypad_open(void (*isr)(void));
void keypad_close(void);

#endif /* KEYPAD_H */
