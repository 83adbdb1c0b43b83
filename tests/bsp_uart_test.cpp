// The UART0 driver's input on the board: lines that uart0_gets reads as the
// far end sends them at the line rate, and what the chip keeps of a burst
// that nobody reads.
#include <gtest/gtest.h>

#include <string>

#include "support/bsp_board.h"
#include "support/chip.h"

namespace bsp {
namespace {

using namespace chip;

// 8N1 at UBRDIV0 33 and 64 MHz: 10 bits of 16 x 34 MCLKs.
constexpr Time kFrame = 85 * kUs;

class BspUartInput : public DriverBoard {
protected:
    std::string memory(std::uint32_t at, std::size_t n) {
        std::string s(n, '\0');
        EXPECT_TRUE(b.readMemory(at, s.data(), n));
        return s;
    }
};

TEST_F(BspUartInput, GetsWaitsForALineThatArrivesWhileItPolls) {
    after(3 * kMs, [this] { b.uartInput("ride 42\r\n"); });
    const Time took = timed("uart0_gets", {kData});
    EXPECT_EQ(memory(kData, 9), std::string("ride 42\r\0", 9));
    // Returns within a few instructions of the line feed's stop bit.
    EXPECT_GE(took, 3 * kMs + 9 * kFrame);
    EXPECT_LT(took, 3 * kMs + 9 * kFrame + 5 * kUs);
}

TEST_F(BspUartInput, PolledLinesLongerThanTheFifoLoseNothing) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += static_cast<char>('!' + i % 90);
    b.uartInput(text + "\n" + "second\n");
    call("uart0_gets", {kData});
    EXPECT_EQ(memory(kData, text.size() + 1), text + '\0');
    call("uart0_gets", {kData});
    EXPECT_EQ(memory(kData, 7), std::string("second\0", 7));
    EXPECT_EQ(io(UERSTAT0), 0u) << "no overrun: the driver keeps up with the line";
}

TEST_F(BspUartInput, ABurstNobodyReadsKeepsTheFirstSixteenAndFlagsTheOverrun) {
    b.uartInput("0123456789abcdefLOST\n");
    b.runFor(5 * kMs);
    EXPECT_EQ(io(UFSTAT0) & 0x10Fu, 0x100u) << "full: bit 8 set, count 0";
    EXPECT_EQ(io(UERSTAT0), 1u) << "overrun";
    EXPECT_EQ(io(UERSTAT0), 0u) << "cleared by the read";
    EXPECT_EQ(io(INTPND) & BIT_UERR01, 0u) << "uart0_init leaves the error interrupt off";
    b.uartInput("!\n");
    call("uart0_gets", {kData});
    EXPECT_EQ(memory(kData, 18), std::string("0123456789abcdef!\0", 18));
}

TEST(BspUartStartUp, InputQueuedBeforePowerOnWaitsForTheReceiver) {
    sim::Board b;
    ASSERT_TRUE(b.load(TAVU_ELF)) << b.error();
    b.uartInput("early\n");
    const auto menu = b.symbol("menuPrincipal");
    ASSERT_TRUE(menu);
    b.setBreakpoint(menu->addr);
    ASSERT_EQ(b.runFor(5 * kSec), StopReason::Breakpoint);
    b.clearBreakpoint(menu->addr);
    EXPECT_EQ(b.uartInputPending(), 0u);
    std::uint32_t err = 0;
    ASSERT_TRUE(b.busRead(UERSTAT0, 4, err));
    EXPECT_EQ(err, 0u);
    const std::uint32_t buf = 0x0C601000;
    ASSERT_TRUE(b.call("uart0_gets", {buf}, 100 * kMs));
    std::string s(6, '\0');
    ASSERT_TRUE(b.readMemory(buf, s.data(), s.size()));
    EXPECT_EQ(s, std::string("early\0", 6));
}

}  // namespace
}  // namespace bsp
