// What the driver tests share: a board booted to the main menu (every
// driver initialised), calls into the image, interrupts counted per source,
// handlers placed in RAM, and calls that can be stepped through.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "board/board.h"
#include "support/test_board.h"

namespace bsp {

using sim::kMs;
using sim::kSec;
using sim::kUs;
using sim::StopReason;
using sim::Time;

// Handler slots.
constexpr std::uint32_t pISR_ADC = 0x0C7FFF20, pISR_TIMER0 = 0x0C7FFF54, pISR_TICK = 0x0C7FFF70,
                        pISR_KEYPAD = 0x0C7FFF80;

// Free SDRAM well above the image and below the stacks: code the tests
// place, records passed by pointer, a bitmap file.
constexpr std::uint32_t kCode = 0x0C600000;
constexpr std::uint32_t kPark = kCode;  // `b .`, where a stepped call returns
constexpr std::uint32_t kHandlers = kCode + 0x100;
constexpr std::uint32_t kData = 0x0C601000;
constexpr std::uint32_t kBitmap = 0x0C610000;

// Counts the IRQs the core takes, per source, with the time of each.
class IrqLog : public sim::Probe {
public:
    explicit IrqLog(const sim::Board& board) : board_(board) {}
    void signal(const std::string& name, std::uint32_t, unsigned) override;
    void uartTx(std::uint8_t) override {}
    std::map<std::string, std::vector<Time>> taken;

private:
    const sim::Board& board_;
};

class DriverBoard : public ::testing::Test {
protected:
    DriverBoard() = default;
    explicit DriverBoard(const sim::BoardOptions& options) : b(testBoardOptions(options)) {}
    void SetUp() override;
    void TearDown() override { b.removeProbe(&irqs); }

    std::uint32_t addr(const std::string& name);
    std::uint32_t io(std::uint32_t reg);
    void setIo(std::uint32_t reg, std::uint32_t v);

    std::uint32_t call(const std::string& fn, std::initializer_list<std::uint32_t> args = {},
                       Time limit = 10 * kSec);
    // How long a call takes in simulated time.
    Time timed(const std::string& fn, std::initializer_list<std::uint32_t> args = {});

    // Something that happens `dt` from now, while the firmware runs.
    void after(Time dt, std::function<void()> what);
    void pressAfter(Time dt, int key, Time hold);

    // A handler in RAM that sets `mask` in INTMSK (as a handler that masks
    // its own source does; 0 for none) and then clears `ack` in I_ISPC.
    std::uint32_t placeHandler(std::uint32_t ack, std::uint32_t mask = 0);

    // Steps until the next instruction loads a word from `reg`, then over it.
    bool stepOverLoadFrom(std::uint32_t reg);
    // A call that can be stepped through: it starts at the function's entry,
    // arguments past the fourth on the stack, and returns to kPark.
    void begin(const std::string& fn, const std::vector<std::uint32_t>& args);
    std::uint32_t callWithStack(const std::string& fn, const std::vector<std::uint32_t>& args);
    std::uint32_t finish();

    const std::vector<Time>& irqsOf(const std::string& source) { return irqs.taken[source]; }

private:
    std::list<sim::Event> events_;  // outlives the board, whose scheduler points at them
    unsigned handlers_ = 0;

protected:
    sim::Board b{testBoardOptions()};
    IrqLog irqs{b};
};

}  // namespace bsp
