// The board's 16-key keypad: a 4x4 matrix read as bytes in bank 3, one row
// per address, plus the key-down line on PG1 (external interrupt 1), which
// reads 0 while any key is held.
#include "keypad.h"

#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "timers.h"

static constexpr unsigned kRows = 4;

// A row is selected by the address line (A1..A4) that is 0. The scan and the
// single-key test use different addresses of the same rows.
static constexpr uint8 kScanOffset[kRows] = {0x1C, 0x1A, 0x16, 0x0E};
static constexpr uint8 kStatusOffset[kRows] = {0xFD, 0xFB, 0xF7, 0xEF};

static constexpr uint32 kKeyLine = 1U << 1;  // PDATG bit 1: 0 while a key is held

static constexpr uint16 kMaxTimeoutMs = 6553;  // 10 x ms must fit timer 3's 16 bits

static bool key_down(void)
{
    return (PDATG & kKeyLine) == 0;
}

static void wait_down(void)
{
    while (!key_down()) {
    }
}

static void wait_up(void)
{
    while (key_down()) {
    }
}

// A key seen down: let it settle, then read which one it is.
static uint8 debounced_scan(void)
{
    sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
    return keypad_scan();
}

// A whole press: down, settle, scan, released, settle.
static uint8 read_press(void)
{
    wait_down();
    const uint8 scancode = debounced_scan();
    wait_up();
    sw_delay_ms(KEYPAD_KEYUP_DELAY);
    return scancode;
}

void keypad_init(void)
{
    power_on(GPIO);
    PCONB |= 1U << 8;    // PB8 as nGCS3: bank 3 holds the keypad
    PCONG |= 0x3U << 2;  // PG1 as EINT1
    PUPG &= ~(1U << 1);  // pull-up of PG1 on
    EXTINT = (EXTINT & ~EXTINT_EINT1_MASK) | (EXTINT_FALLING << EXTINT_EINT1_SHIFT);
    timers_init();
}

uint8 keypad_scan(void)
{
    for (unsigned row = 0; row < kRows; ++row) {
        const uint8 keys = KEYPAD_ADDR[kScanOffset[row]] & 0xF;
        for (unsigned bit = 4; bit-- != 0;)
            if ((keys & (1U << bit)) == 0)
                return (uint8)(4 * row + (3 - bit));
    }
    return KEYPAD_FAILURE;
}

uint8 keypad_status(uint8 scancode)
{
    if (scancode > KEYPAD_KEYF)
        return KEY_UP;
    const uint8 keys = KEYPAD_ADDR[kStatusOffset[scancode / 4]];
    return (keys & (1U << (3 - scancode % 4))) == 0 ? KEY_DOWN : KEY_UP;
}

void keypad_wait_keydown(uint8 scancode)
{
    for (;;) {
        wait_down();
        if (debounced_scan() == scancode)
            return;
        wait_up();
        sw_delay_ms(KEYPAD_KEYUP_DELAY);
    }
}

void keypad_wait_keyup(uint8 scancode)
{
    while (read_press() != scancode) {
    }
}

void keypad_wait_any_keydown(void)
{
    wait_down();
    sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
}

void keypad_wait_any_keyup(void)
{
    read_press();
}

uint8 keypad_getchar(void)
{
    return read_press();
}

uint8 keypad_getchartime(uint16 *ms)
{
    wait_down();
    timer3_start();
    const uint8 scancode = debounced_scan();
    wait_up();
    *ms = timer3_stop() / 10;
    sw_delay_ms(KEYPAD_KEYUP_DELAY);
    return scancode;
}

uint8 keypad_timeout_getchar(uint16 ms)
{
    // Outside 1..6553 the deadline would be 0 counts (a start-up wait that
    // never ends) or would wrap to a shorter one.
    if (ms == 0)
        ms = 1;
    if (ms > kMaxTimeoutMs)
        ms = kMaxTimeoutMs;
    timer3_start_timeout((uint16)(ms * 10));

    while (!key_down() && !timer3_timeout()) {
    }
    if (timer3_timeout())
        return KEYPAD_TIMEOUT;
    const uint8 scancode = debounced_scan();

    while (key_down() && !timer3_timeout()) {
    }
    if (timer3_timeout())
        return KEYPAD_TIMEOUT;  // still held at the deadline
    sw_delay_ms(KEYPAD_KEYUP_DELAY);
    return scancode;
}

void keypad_open(void (*isr)(void))
{
    pISR_KEYPAD = (uint32)isr;
    I_ISPC = BIT_KEYPAD;  // forget presses made before
    reg_update_guarded(INTMSK, BIT_GLOBAL | BIT_KEYPAD, 0);
}

void keypad_close(void)
{
    reg_update_guarded(INTMSK, 0, BIT_KEYPAD);
    pISR_KEYPAD = (uint32)isr_KEYPAD_dummy;
}
