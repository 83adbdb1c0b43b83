// The system module's guarded read-modify-writes of INTMSK, as the timer,
// keypad and RTC drivers use them, against interrupt handlers that change
// the register in between.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/bsp_board.h"
#include "support/chip.h"

namespace bsp {
namespace {

using namespace chip;

class BspSystemMaskGuard : public DriverBoard {};

TEST_F(BspSystemMaskGuard, DriverUpdateKeepsWhatAHandlerChangesMeanwhile)
{
    // The ADC stands for the wheel emulator's sources: its handler masks
    // itself, as theirs do. It is raised right after each driver function
    // has loaded INTMSK, before it stores the changed value back.
    const std::uint32_t adcHandler = placeHandler(BIT_ADC, BIT_ADC);
    const std::uint32_t handler = placeHandler(BIT_KEYPAD | BIT_TICK | BIT_TIMER0);
    struct Case {
        const char* fn;
        std::vector<std::uint32_t> args;
        std::uint32_t cleared, set;  // its own bits
    };
    const Case cases[] = {
        {"keypad_open", {handler}, BIT_KEYPAD | BIT_GLOBAL, 0},
        {"keypad_close", {}, 0, BIT_KEYPAD},
        {"rtc_open", {handler, 127}, BIT_TICK | BIT_GLOBAL, 0},
        {"rtc_close", {}, 0, BIT_TICK},
        {"timer0_open_ms", {handler, 1000, 0}, BIT_TIMER0 | BIT_GLOBAL, 0},
        {"timer0_close", {}, 0, BIT_TIMER0},
    };
    b.write32(pISR_ADC, adcHandler);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fn);
        irqs.taken.clear();
        setIo(INTMSK, io(INTMSK) & ~(BIT_ADC | BIT_GLOBAL));

        begin(c.fn, c.args);
        ASSERT_TRUE(stepOverLoadFrom(INTMSK)) << "INTMSK is never loaded";
        b.raise("ADC");
        finish();

        const std::uint32_t mask = io(INTMSK);
        EXPECT_EQ(irqsOf("ADC").size(), 1u);
        EXPECT_NE(mask & BIT_ADC, 0u) << "the handler's mask bit was written back stale";
        EXPECT_EQ(mask & c.cleared, 0u);
        EXPECT_EQ(mask & c.set, c.set);
    }
}

}  // namespace
}  // namespace bsp
