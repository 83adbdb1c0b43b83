#include <gtest/gtest.h>

#include "support/dev_fakes.h"
#include "devices/uart.h"

namespace sim {
namespace {

using test::DevBench;

// UBRDIV0 33 at 64 MHz: 16 x 34 MCLKs a bit, 10 bits a frame.
constexpr Time kFrame = 10 * 16 * 34 * 15625;

// DevBench is a base class, so its fakes are built before the uart member that is constructed from
// them; r in turn needs uart and is declared after it.
struct DevUart : DevBench, ::testing::Test {
    Uart uart{sched, irq, clock, probe};
    test::Regs r{uart, Uart::kBase};

    // uart0_init's values.
    void init() {
        r.wr(Uart::kUFCON, 0x1);
        r.wr(Uart::kUMCON, 0x0);
        r.wr(Uart::kULCON, 0x3);
        r.wr(Uart::kUBRDIV, 33);
        // Written last: 0x5 turns on both directions, so the FIFO, line format and divisor are
        // already set when the first frame starts.
        r.wr(Uart::kUCON, 0x5);
    }
    // The field has four bits, so a full FIFO of 16 reads as 0 here; bit 9 tells full from empty.
    // rxCount has the same limit, with bit 8.
    unsigned txCount() { return (r.rd(Uart::kUFSTAT) >> 4) & 0xF; }
    unsigned rxCount() { return r.rd(Uart::kUFSTAT) & 0xF; }
    void send(const std::string& s) {
        // Writes without looking for room, which lets tests overfill the FIFO. The cast keeps a
        // char above 0x7F from being sign-extended into the register value.
        for (char c : s) r.wr(Uart::kUTXH, static_cast<std::uint8_t>(c));
    }
};

TEST_F(DevUart, BurstLeavesAtTheLineRateAndTheFifoDrains) {
    init();
    EXPECT_EQ(uart.frameTime(), kFrame);
    send("0123456789abcdef");
    EXPECT_EQ(txCount(), 15u) << "the first byte went straight to the shift register";
    EXPECT_EQ(r.rd(Uart::kUTRSTAT) & 6u, 0u);
    runFor(8 * kFrame);
    // Eight bytes are out and the ninth is in the shift register: 16 - 8 - 1 = 7 still queued.
    EXPECT_EQ(txCount(), 7u);
    runFor(8 * kFrame);
    EXPECT_EQ(probe.text(), "0123456789abcdef");
    // Sending began at time 0 and the bytes follow without gaps, so byte i ends after i + 1
    // frames.
    for (std::size_t i = 0; i < probe.bytes.size(); ++i) EXPECT_EQ(probe.bytes[i].at, (i + 1) * kFrame);
    EXPECT_EQ(r.rd(Uart::kUTRSTAT) & 6u, 6u) << "buffer and transmitter empty";
}

TEST_F(DevUart, FullTransmitFifoLosesWhatIsWritten) {
    init();
    send("ABCDEFGHIJKLMNOPQ");  // one in the shift register, sixteen queued
    // The mask covers the transmit count (bits 4 to 7) and both full flags (8 and 9), so this also
    // shows that the receive FIFO is not full.
    EXPECT_EQ(r.rd(Uart::kUFSTAT) & 0x3F0u, 1u << 9) << "full: bit 9 set, count field 0";
    send("xy");
    // Longer than the 19 frames that all bytes written would take, so "x" and "y" would show up
    // had they been queued.
    runFor(20 * kFrame);
    EXPECT_EQ(probe.text(), "ABCDEFGHIJKLMNOPQ");
}

TEST_F(DevUart, FrameLengthFollowsTheLineControl) {
    struct Case {
        std::uint32_t ulcon;
        unsigned bits;
    };
    const Case cases[] = {
        {0x03, 10},  // 8N1
        {0x07, 11},  // 8N2
        {0x2B, 11},  // 8 bits, even parity, 1 stop
        {0x00, 7},   // 5N1
        {0x26, 11},  // 7 bits, odd parity, 2 stops
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ulcon);
        init();
        r.wr(Uart::kULCON, c.ulcon);
        probe.bytes.clear();
        Time start = sched.now();
        send("U");
        runFor(20 * kFrame);
        ASSERT_EQ(probe.bytes.size(), 1u);
        EXPECT_EQ(probe.bytes[0].at - start, c.bits * 16 * 34 * 15625);
    }
}

TEST_F(DevUart, ReceiveBufferFillsAtTheLineRateAndOverrunsWithoutFlowControl) {
    struct Case {
        const char* what;
        std::uint32_t ufcon, umcon;
        std::string kept;    // what the firmware reads after the burst
        unsigned lostBytes;  // overruns, each an error request
    };
    const std::string burst = "ABCDEFGHIJKLMNOPQRST";
    const Case cases[] = {
        {"FIFO: the 16 first stay, the rest is lost", 0x1, 0x00, burst.substr(0, 16), 4},
        {"holding register: the last byte wins", 0x0, 0x00, "T", 19},
        {"auto flow control: the far end waits", 0x1, 0x10, burst, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        init();
        r.wr(Uart::kUFCON, c.ufcon | 0x2);  // and empty the FIFO
        r.wr(Uart::kUMCON, c.umcon);
        r.wr(Uart::kUCON, 0x5 | 1u << 6);  // with the error interrupt
        r.rd(Uart::kUERSTAT);
        irq.requests.clear();
        const Time start = sched.now();
        uart.feed(burst);
        EXPECT_EQ(r.rd(Uart::kUTRSTAT) & 1u, 0u);
        runFor(kFrame - 1);
        EXPECT_EQ(r.rd(Uart::kUTRSTAT) & 1u, 0u) << "the first frame is not over";
        runFor(1);
        EXPECT_EQ(r.rd(Uart::kUTRSTAT) & 1u, 1u) << "receive buffer data ready";
        EXPECT_EQ(rxCount(), c.ufcon ? 1u : 0u) << "UFSTAT counts the FIFO only";
        runFor(25 * kFrame);
        if (c.ufcon) {
            EXPECT_EQ(r.rd(Uart::kUFSTAT) & 0x10Fu, 1u << 8) << "full: bit 8 set, count field 0";
        }
        EXPECT_EQ(irq.count(Uart::kIrqError), c.lostBytes);
        EXPECT_EQ(r.rd(Uart::kUERSTAT), c.lostBytes ? 1u : 0u) << "overrun";
        EXPECT_EQ(r.rd(Uart::kUERSTAT), 0u) << "read clears";
        EXPECT_EQ(uart.pendingInput(), c.lostBytes ? 0u : burst.size() - 16);
        // Read as uart0_getchar does, a byte whenever there is one.
        std::string got;
        for (int i = 0; i < 40; ++i) {
            while (r.rd(Uart::kUTRSTAT) & 1u) got += static_cast<char>(r.rd(Uart::kURXH));
            runFor(kFrame);
        }
        EXPECT_EQ(got, c.kept);
        EXPECT_EQ(r.rd(Uart::kUERSTAT), 0u) << "no overrun while read in time";
        if (c.umcon) {
            // Held back from the 17th byte until the first read, then a frame each.
            EXPECT_GE(sched.now() - start, 36 * kFrame);
        }
    }
}

// A frame of ULCON0's 5 to 8 data bits carries the byte's low bits only:
// from the far end, to it, and from the transmitter to the receiver in
// loop-back.
TEST_F(DevUart, FramesCarryOnlyTheDataBitsOfTheLineControl) {
    struct Case {
        std::uint32_t ulcon;
        std::uint8_t sent, got;
    };
    const Case cases[] = {
        {0x03, 0xA5, 0xA5}, {0x02, 0xA5, 0x25}, {0x01, 0xA5, 0x25}, {0x00, 0xA5, 0x05},
        {0x02, 0xC1, 0x41}, {0x00, 0xFF, 0x1F}, {0x2C, 0xFF, 0x1F},  // 5 bits, parity, 2 stop bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ulcon);
        init();
        r.wr(Uart::kULCON, c.ulcon);
        uart.feed(std::string(1, static_cast<char>(c.sent)));
        runFor(2 * kFrame);
        EXPECT_EQ(r.rd(Uart::kURXH), c.got) << "from the far end";

        probe.bytes.clear();
        r.wr(Uart::kUTXH, c.sent);
        runFor(2 * kFrame);
        ASSERT_EQ(probe.bytes.size(), 1u);
        EXPECT_EQ(probe.bytes[0].value, c.got) << "to the far end";

        r.wr(Uart::kUCON, 0x5 | 1u << 5);
        r.wr(Uart::kUTXH, c.sent);
        runFor(2 * kFrame);
        EXPECT_EQ(rxCount(), 1u);
        EXPECT_EQ(r.rd(Uart::kURXH), c.got) << "in loop-back";
        EXPECT_EQ(probe.bytes.size(), 1u) << "nothing more on the line";
    }
}

TEST_F(DevUart, SourceIsReadOnlyOnceTheReceiverRunsAndAsItEmpties) {
    // A far end that has "ab" now, nothing for two polls, then "c" and its end.
    std::vector<std::string> chunks = {"ab", "", "", "c"};
    std::vector<Time> asked;
    uart.setSource([&](std::string& out, std::size_t max) {
        EXPECT_GT(max, 0u);
        asked.push_back(sched.now());
        // Keeps a call past the end from indexing beyond chunks; the size check at the end of the
        // test would then report it.
        if (asked.size() > chunks.size()) return false;
        out += chunks[asked.size() - 1];
        // The fourth call returns "c" together with false, so data handed over with the end mark
        // must still be received.
        return asked.size() < chunks.size();
    });
    runFor(10 * kFrame);
    EXPECT_TRUE(asked.empty()) << "nothing pulled while the receiver is off";
    init();
    ASSERT_EQ(asked.size(), 1u);
    runFor(2 * kFrame);
    EXPECT_EQ(rxCount(), 2u);
    EXPECT_EQ(asked.size(), 2u) << "asked again when the queue ran dry";
    runFor(3 * Uart::kSourcePoll);
    // The second and third calls brought nothing, and each was followed by another poll; the
    // fourth brought "c".
    EXPECT_EQ(asked.size(), 4u) << "a dry source is polled";
    runFor(kFrame);
    EXPECT_EQ(rxCount(), 3u);
    runFor(10 * Uart::kSourcePoll);
    EXPECT_EQ(asked.size(), 4u) << "never asked again after its end";
    std::string got;
    while (r.rd(Uart::kUTRSTAT) & 1u) got += static_cast<char>(r.rd(Uart::kURXH));
    EXPECT_EQ(got, "abc");
}

TEST_F(DevUart, NothingMovesWithTheClockGatedOrTheModesOff) {
    // After reset UCON0 is 0: both directions disabled.
    uart.feed("hi");
    r.wr(Uart::kULCON, 3);  // 8 bits: the reset value's frames carry 5
    r.wr(Uart::kUBRDIV, 33);
    r.wr(Uart::kUFCON, 1);
    send("x");
    runFor(10 * kFrame);
    EXPECT_TRUE(probe.bytes.empty());
    EXPECT_EQ(rxCount(), 0u);
    clock.gate(Uart::kClkconUart0, false);
    r.wr(Uart::kUCON, 0x5);
    runFor(10 * kFrame);
    EXPECT_TRUE(probe.bytes.empty());
    EXPECT_EQ(rxCount(), 0u);
    clock.gate(Uart::kClkconUart0, true);
    runFor(3 * kFrame);
    EXPECT_EQ(probe.text(), "x");
    EXPECT_EQ(rxCount(), 2u);
}

TEST_F(DevUart, AFrameCutByTheGateIsSentAgainWhole) {
    init();
    send("ab");
    runFor(kFrame / 2);
    clock.gate(Uart::kClkconUart0, false);
    runFor(5 * kFrame);
    EXPECT_TRUE(probe.bytes.empty());
    Time back = sched.now();
    clock.gate(Uart::kClkconUart0, true);
    runFor(3 * kFrame);
    EXPECT_EQ(probe.text(), "ab");
    // Half of "a" had been sent before the gate closed; a resumed frame would end at back + kFrame
    // / 2 instead.
    EXPECT_EQ(probe.bytes[0].at, back + kFrame);
}

TEST_F(DevUart, InterruptModeRequestsAtTheTriggerLevels) {
    init();  // receive trigger 4 bytes, transmit trigger empty
    send("abc");
    runFor(3 * kFrame);
    // Empty each time a byte leaves the FIFO for the shift register as the
    // last one: "a" at once, "c" when "b" is done.
    EXPECT_EQ(irq.times(Uart::kIrqTx), (std::vector<Time>{0, 2 * kFrame}));
    uart.feed("123");
    runFor(4 * kFrame);
    EXPECT_EQ(irq.count(Uart::kIrqRx), 0u) << "below the trigger, no time-out enabled";
    uart.feed("4");
    runFor(kFrame);
    EXPECT_EQ(irq.count(Uart::kIrqRx), 1u);
    // With the time-out, 3 quiet frames after a byte below the trigger.
    for (int i = 0; i < 4; ++i) r.rd(Uart::kURXH);
    r.wr(Uart::kUCON, 0x5 | 1u << 7);
    uart.feed("z");
    runFor(kFrame);
    Time arrived = sched.now();
    runFor(4 * kFrame);
    // The last request is taken because the trigger-level one from before is still in the list.
    // The wait counts from the arrival of "z".
    EXPECT_EQ(irq.times(Uart::kIrqRx).back(), arrived + 3 * kFrame);
}

TEST_F(DevUart, ReceiveRequestsFollowTheReceiveMode) {
    struct Case {
        std::uint32_t ucon;
        bool receives, requests;
    };
    const Case cases[] = {
        {0x4, false, false},  // receive mode 00: off
        {0x5, true, true},    // 01: interrupt or polling
        {0x6, true, false},   // 10, 11: DMA requests, no interrupt
        {0x7, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ucon);
        init();
        r.wr(Uart::kUFCON, 0x3);  // FIFO on and emptied
        r.wr(Uart::kUCON, c.ucon);
        irq.requests.clear();
        uart.feed("wxyz");
        runFor(5 * kFrame);
        EXPECT_EQ(rxCount(), c.receives ? 4u : 0u);
        EXPECT_EQ(irq.count(Uart::kIrqRx), c.requests ? 1u : 0u);
        r.wr(Uart::kUCON, 0x5);
        runFor(5 * kFrame);  // what waited arrives
        r.wr(Uart::kUFCON, 0x3);
    }
}

TEST_F(DevUart, LoopBackFeedsTheReceiverAndOverrunsWhenFull) {
    init();
    r.wr(Uart::kUCON, 0x5 | 1u << 5 | 1u << 6);
    // One byte goes to the shift register and 16 are queued, so none is lost on sending; looped
    // back, 16 fill the receive FIFO and the 17th overruns it.
    std::string s(17, 'L');
    send(s);
    runFor(20 * kFrame);
    EXPECT_TRUE(probe.bytes.empty()) << "nothing on the line";
    EXPECT_EQ(r.rd(Uart::kUFSTAT) & 0x100u, 1u << 8);
    EXPECT_EQ(irq.count(Uart::kIrqError), 1u);
    EXPECT_EQ(r.rd(Uart::kUERSTAT), 1u) << "overrun";
    EXPECT_EQ(r.rd(Uart::kUERSTAT), 0u) << "read clears";

    // The far end's frame cut by loop-back comes again whole once it ends.
    r.wr(Uart::kUCON, 0x5);
    // Bit 1 empties the receive FIFO, still full of looped-back bytes, so that the counts below
    // start from 0.
    r.wr(Uart::kUFCON, 0x3);
    uart.feed("e");
    runFor(kFrame / 2);
    r.wr(Uart::kUCON, 0x5 | 1u << 5);
    runFor(kFrame);
    EXPECT_EQ(rxCount(), 0u);
    r.wr(Uart::kUCON, 0x5);
    runFor(kFrame);
    EXPECT_EQ(rxCount(), 1u);
    EXPECT_EQ(r.rd(Uart::kURXH), 'e');
}

}  // namespace
}  // namespace sim
