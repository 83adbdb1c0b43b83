// The keypad driver of the image, run on the virtual board: scans, presses
// read with and without a deadline, and the keypad interrupt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/bsp_board.h"
#include "support/chip.h"

namespace bsp {
namespace {

using namespace chip;

// Runs the image's keypad routines on the simulated board and checks what they return and, where a
// routine blocks, how much board time passes before it returns. A blocking call holds the test
// until it finishes, so the key events it waits for are scheduled beforehand, counted from the
// same moment as the measured time. The two values below are results, not keys: 0xFF for no usable
// key and 0xFE for a missed deadline, both clear of the key codes 0 to 15.
constexpr std::uint8_t KEYPAD_FAILURE = 0xFF, KEYPAD_TIMEOUT = 0xFE;

class BspKeypad : public DriverBoard {};

TEST_F(BspKeypad, ScanGivesTheLowestHeldKeyAndStatusEachKey) {
    const std::vector<std::vector<int>> held = {{}, {3, 5}, {0xF}, {0xC, 7}, {0, 0xF}, {0xA}};
    for (const std::vector<int>& keys : held) {
        std::string name;
        for (int k : keys) name += "0123456789ABCDEF"[k];
        SCOPED_TRACE("held: " + name);
        for (int k : keys) b.keyDown(k);
        // Several keys may be down at once: with 3 and 5 held, the scan gives 3 while the status
        // is 1 for both. With none held the scan must give 0xFF, since 0 is a real key.
        const int lowest = keys.empty() ? KEYPAD_FAILURE : *std::min_element(keys.begin(), keys.end());
        EXPECT_EQ(call("keypad_scan"), std::uint32_t(lowest));
        for (int k = 0; k < 16; ++k) {
            const bool down = std::find(keys.begin(), keys.end(), k) != keys.end();
            EXPECT_EQ(call("keypad_status", {std::uint32_t(k)}), down ? 1u : 0u) << "key " << k;
        }
        // 16 is the first number past the last key and must read as not held.
        EXPECT_EQ(call("keypad_status", {16}), 0u);
        for (int k : keys) b.keyUp(k);
    }
}

TEST_F(BspKeypad, GetcharReadsAPressOrFailsOnAShortOne) {
    struct Case {
        const char* what;
        Time pressAt, hold;
        std::uint32_t expected;
        // The long press ends at 50 + 200 = 250 ms, so the call returns at 350. The short one ends
        // at 60 ms, before the debounce finishes at 80, so it returns at 180.
        Time returnsAfter;  // 100 ms after the release, or after the debounce if that ends later
    };
    const Case cases[] = {
        {"a press", 50 * kMs, 200 * kMs, 7, 350 * kMs},
        {"a press shorter than the debounce", 50 * kMs, 10 * kMs, KEYPAD_FAILURE, 180 * kMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Time start = b.now();
        pressAfter(c.pressAt, 7, c.hold);
        EXPECT_EQ(call("keypad_getchar"), c.expected);
        EXPECT_NEAR(double(b.now() - start), double(c.returnsAfter), double(1 * kMs));
    }

    SCOPED_TRACE("a key already held");
    b.keyDown(0xB);
    // The release has to be queued before the call, because the call returns only after the key is
    // let go.
    after(300 * kMs, [this] { b.keyUp(0xB); });
    EXPECT_EQ(call("keypad_getchar"), 0xBu);
}

TEST_F(BspKeypad, WaitKeydownSitsOutOtherKeysAndReturnsWithItsKeyHeld) {
    const Time start = b.now();
    pressAfter(20 * kMs, 7, 80 * kMs);
    pressAfter(300 * kMs, 5, 50 * kMs);
    after(600 * kMs, [this] { b.keyDown(2); });
    call("keypad_wait_keydown", {2});
    // Keys 7 and 5 come and go first without ending the wait. Key 2 goes down at 600 ms and the
    // return follows 30 ms later, with no release needed.
    EXPECT_NEAR(double(b.now() - start), double(630 * kMs), double(1 * kMs));
    EXPECT_TRUE(b.keyHeld(2));
}

TEST_F(BspKeypad, GetchartimeMeasuresHowLongTheKeyWasHeld) {
    pressAfter(10 * kMs, 0xE, 2 * kSec);
    EXPECT_EQ(call("keypad_getchartime", {kData}), 0xEu);
    // Only the low 16 bits of the word at kData are compared; a 2 s hold should read as 2000, give
    // or take one.
    const std::uint16_t ms = std::uint16_t(b.read32(kData));
    EXPECT_GE(ms, 1999);
    EXPECT_LE(ms, 2001);
}

TEST_F(BspKeypad, TimeoutGetcharGivesUpUnlessAWholePressFitsItsDeadline) {
    struct Case {
        const char* what;
        std::uint32_t ms;
        Time pressAt, hold;  // pressAt 0: no press
        std::uint32_t expected;
        // A press from 100 to 200 ms completes at 300, inside the 400 ms deadline. One held from
        // 200 to 480 ms is cut off at 400.
        Time returnsAfter;
    };
    const Case cases[] = {
        {"no press", 400, 0, 0, KEYPAD_TIMEOUT, 400 * kMs},
        {"a press within the deadline", 400, 100 * kMs, 100 * kMs, 4, 300 * kMs},
        {"a key still held at the deadline", 400, 200 * kMs, 280 * kMs, KEYPAD_TIMEOUT, 400 * kMs},
        // Outside 1..6553 ms the deadline is clamped, never zero or wrapped.
        {"0 ms", 0, 0, 0, KEYPAD_TIMEOUT, 1 * kMs},
        {"6600 ms", 6600, 100 * kMs, 100 * kMs, 4, 300 * kMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Time start = b.now();
        if (c.pressAt) pressAfter(c.pressAt, 4, c.hold);
        EXPECT_EQ(call("keypad_timeout_getchar", {c.ms}), c.expected);
        EXPECT_NEAR(double(b.now() - start), double(c.returnsAfter), double(1 * kMs));
        // Without this wait, the key that outlasts its deadline would still be down when the next
        // case starts.
        b.runUntil(start + c.pressAt + c.hold + 200 * kMs);  // the key released and settled
    }
}

TEST_F(BspKeypad, InterruptComesOnlyForPressesAfterOpen) {
    const std::uint32_t handler = placeHandler(BIT_KEYPAD);
    b.keyDown(9);  // leaves a request behind
    b.runFor(50 * kMs);
    b.keyUp(9);
    b.runFor(50 * kMs);

    call("keypad_open", {handler});
    EXPECT_EQ(b.read32(pISR_KEYPAD), handler);
    b.runFor(50 * kMs);
    EXPECT_TRUE(irqsOf("EINT1").empty()) << "a press from before keypad_open was delivered";

    b.keyDown(9);
    b.runFor(50 * kMs);
    b.keyUp(9);
    b.runFor(50 * kMs);
    // One press and its release give a single interrupt. The list is not cleared afterwards, so
    // the same count after closing shows that the last press added none.
    EXPECT_EQ(irqsOf("EINT1").size(), 1u);

    call("keypad_close");
    EXPECT_EQ(b.read32(pISR_KEYPAD), addr("isr_KEYPAD_dummy"));
    // A set bit in INTMSK masks the source, so closing must leave this one set.
    EXPECT_NE(io(INTMSK) & BIT_KEYPAD, 0u);
    b.keyDown(9);
    b.runFor(50 * kMs);
    EXPECT_EQ(irqsOf("EINT1").size(), 1u);
}

}  // namespace
}  // namespace bsp
