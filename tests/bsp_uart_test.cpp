// The UART0 driver on the board: numbers and lines it writes and reads,
// lines that uart0_gets reads as the far end sends them at the line rate,
// and what the chip keeps of a burst that nobody reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "support/bsp_board.h"
#include "support/chip.h"

namespace bsp {
namespace {

using namespace chip;

// 8N1 at UBRDIV0 33 and 64 MHz: 10 bits of 16 x 34 MCLKs.
constexpr Time kFrame = 85 * kUs;

// These tests compare a line in the board's memory with what was sent while uart0_gets polls, so
// timing on the wire matters here as well as content.
class BspUartInput : public DriverBoard {
protected:
    // Reads n raw bytes back, zeros included, so a comparison one byte longer than the line also
    // checks its terminator.
    std::string memory(std::uint32_t at, std::size_t n) {
        std::string s(n, '\0');
        EXPECT_TRUE(b.readMemory(at, s.data(), n));
        return s;
    }
};

class BspUart : public DriverBoard {
protected:
    // Calls a firmware function and lets the transmitter drain; the text it
    // sent on UART0.
    std::string collect(const std::string& fn, std::initializer_list<std::uint32_t> args) {
        // The length before the call marks where the new text starts; without it the banner sent
        // during start-up would be part of the result.
        const std::size_t before = b.uartOutput().size();
        EXPECT_TRUE(b.call(fn, args, 2 * kSec).has_value()) << fn << " did not return";
        b.runFor(5 * kMs);  // 16 queued bytes take 1.4 ms at 115200 baud
        return b.uartOutput().substr(before);
    }
};

// putint takes its argument as signed, so 0x80000000 must come out as -2147483648; puthex writes
// lower case without leading zeros, so 0x0C100000 gives seven digits.
TEST_F(BspUart, Uart0FormatsDecimalAndHexadecimal) {
    struct Case {
        const char* fn;
        std::uint32_t arg;
        const char* text;
    };
    const Case cases[] = {
        {"uart0_putint", 0, "0"},
        {"uart0_putint", static_cast<std::uint32_t>(-5), "-5"},
        {"uart0_putint", 0x80000000u, "-2147483648"},
        {"uart0_putint", 0x7FFFFFFF, "2147483647"},
        {"uart0_putint", 1000000007, "1000000007"},
        {"uart0_puthex", 0, "0"},
        {"uart0_puthex", 0x0C100000, "c100000"},
        {"uart0_puthex", 0xFFFFFFFF, "ffffffff"},
        {"uart0_puthex", 0xABCDEF, "abcdef"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(collect(c.fn, {c.arg}), c.text) << c.fn << "(0x" << std::hex << c.arg << ")";
}

TEST_F(BspUart, Uart0ParsesLinesWithoutCheckingCharacters) {
    struct Case {
        const char* fn;
        const char* line;  // the line feed is added
        std::uint32_t value;
    };
    // A character that is no digit still goes into the sum. '+' is 43, so "+5" is (43 - 48) * 10 +
    // 5 = -45. In hexadecimal 'x' adds 120 - 48 = 0x48, so "0x1F" ends as 0x481F = 18463.
    const Case cases[] = {
        {"uart0_getint", "-12", static_cast<std::uint32_t>(-12)},
        {"uart0_getint", "12\r", 85},  // 120 + 13 - 48
        {"uart0_getint", "+5", static_cast<std::uint32_t>(-45)},
        {"uart0_getint", "", 0},
        {"uart0_getint", "-", 0},
        {"uart0_getint", "1-2", 72},                  // a later '-' counts as 45 - 48: (10 - 3) * 10 + 2
        {"uart0_getint", "2147483648", 0x80000000u},  // wraps
        {"uart0_getint", "-2147483648", 0x80000000u},
        {"uart0_gethex", "1F", 31},
        {"uart0_gethex", "1f", 31},
        {"uart0_gethex", "001f", 31},
        {"uart0_gethex", "0x1F", 18463},
        {"uart0_gethex", "", 0},
        {"uart0_gethex", "ffffffff", 0xFFFFFFFF},
        {"uart0_gethex", "123456789", 0x23456789},  // wraps
    };
    for (const Case& c : cases) {
        // The line is queued before the call, and the line feed ends it; without one the parser
        // would wait until the call's second ran out.
        b.uartInput(std::string(c.line) + "\n");
        const auto r = b.call(c.fn, {}, 1 * kSec);
        ASSERT_TRUE(r.has_value()) << c.fn << " on \"" << c.line << "\" did not return";
        EXPECT_EQ(*r, c.value) << c.fn << " on \"" << c.line << "\"";
    }
}

TEST_F(BspUart, Uart0GetsStoresTheLineAndCutsOverlongOnes) {
    // 256 bytes take the longest line with its terminator; the rest leaves room for the guard word
    // at offset 256.
    const std::uint32_t buf = *b.call("getmem", {300});
    auto readBack = [&](std::size_t n) {
        std::string s(n, '\0');
        EXPECT_TRUE(b.readMemory(buf, s.data(), n));
        return s;
    };
    // Queues the input and has the firmware read one line; the ASSERT leaves only this lambda, so
    // the test goes on after a failure.
    auto gets = [&](const std::string& input) {
        b.uartInput(input);
        ASSERT_TRUE(b.call("uart0_gets", {buf}, 1 * kSec).has_value());
    };

    gets("12\r\n");
    EXPECT_EQ(readBack(4), std::string("12\r\0", 4));

    gets(std::string(255, 'x') + "\n");  // the longest line that fits
    EXPECT_EQ(readBack(256), std::string(255, 'x') + '\0');

    // A known word right behind the 256 bytes shows whether the 300-character line spills over.
    b.write32(buf + 256, 0xA5A5A5A5);
    gets(std::string(300, 'y') + "\n" + "next\n");
    EXPECT_EQ(readBack(256), std::string(255, 'y') + '\0');
    EXPECT_EQ(b.read32(buf + 256), 0xA5A5A5A5u) << "written past 256 bytes";
    gets("");  // the rest of the long line was dropped: this reads "next"
    EXPECT_EQ(readBack(5), std::string("next\0", 5));
}

TEST_F(BspUart, Uart0GetcharReadsAFullReceiveFifo) {
    // 19 letters take about 1.6 ms on the line, so they have all arrived before the first read.
    // The first sixteen are kept, and reading returns them in order from 'A'.
    b.uartInput("ABCDEFGHIJKLMNOPQRS");  // more than the 16-byte FIFO
    b.runFor(5 * kMs);
    EXPECT_EQ(b.call("uart0_getchar", {}, 100 * kMs), std::optional<std::uint32_t>('A'));
    EXPECT_EQ(b.call("uart0_getchar", {}, 100 * kMs), std::optional<std::uint32_t>('B'));
}

TEST_F(BspUartInput, GetsWaitsForALineThatArrivesWhileItPolls) {
    // The input is scheduled 3 ms ahead, so uart0_gets is already polling an empty receiver. The
    // line is 9 characters with its CR and LF: 9 * 85 us puts the earliest return at 3.765 ms.
    after(3 * kMs, [this] { b.uartInput("ride 42\r\n"); });
    const Time took = timed("uart0_gets", {kData});
    EXPECT_EQ(memory(kData, 9), std::string("ride 42\r\0", 9));
    // Returns within a few instructions of the line feed's stop bit.
    EXPECT_GE(took, 3 * kMs + 9 * kFrame);
    EXPECT_LT(took, 3 * kMs + 9 * kFrame + 5 * kUs);
}

TEST_F(BspUartInput, PolledLinesLongerThanTheFifoLoseNothing) {
    std::string text;
    // The characters run from '!' to 'z', so no line feed can end the line early. 200 of them
    // overfill the 16-byte FIFO many times but stay below the 255 that uart0_gets stores.
    for (int i = 0; i < 200; ++i) text += static_cast<char>('!' + i % 90);
    b.uartInput(text + "\n" + "second\n");
    call("uart0_gets", {kData});
    EXPECT_EQ(memory(kData, text.size() + 1), text + '\0');
    call("uart0_gets", {kData});
    EXPECT_EQ(memory(kData, 7), std::string("second\0", 7));
    EXPECT_EQ(io(UERSTAT0), 0u) << "no overrun: the driver keeps up with the line";
}

TEST_F(BspUartInput, ABurstNobodyReadsKeepsTheFirstSixteenAndFlagsTheOverrun) {
    // 21 characters: the sixteen up to 'f' fit, and "LOST" and its line feed are dropped. The FIFO
    // then holds no line end, so the later "!" joins the sixteen in one line of 17 characters.
    b.uartInput("0123456789abcdefLOST\n");
    b.runFor(5 * kMs);
    // The count field has four bits and cannot show 16, so a full FIFO reads as count 0 with bit 8
    // set.
    EXPECT_EQ(io(UFSTAT0) & 0x10Fu, 0x100u) << "full: bit 8 set, count 0";
    EXPECT_EQ(io(UERSTAT0), 1u) << "overrun";
    EXPECT_EQ(io(UERSTAT0), 0u) << "cleared by the read";
    EXPECT_EQ(io(INTPND) & BIT_UERR01, 0u) << "uart0_init leaves the error interrupt off";
    b.uartInput("!\n");
    call("uart0_gets", {kData});
    EXPECT_EQ(memory(kData, 18), std::string("0123456789abcdef!\0", 18));
}

TEST(BspUartStartUp, InputQueuedBeforePowerOnWaitsForTheReceiver) {
    // The board is built here rather than by a fixture, because the input must be queued before
    // the first instruction runs.
    sim::Board b{testBoardOptions()};
    ASSERT_TRUE(b.load(TAVU_ELF)) << b.error();
    b.uartInput("early\n");
    const auto menu = b.symbol("menuPrincipal");
    ASSERT_TRUE(menu);
    // Stopping where the menu begins leaves start-up done and the six bytes unread; a FIFO reset
    // after their arrival would lose them.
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
