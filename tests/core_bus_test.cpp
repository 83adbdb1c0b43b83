// Narrow accesses to the chip's word registers, merged on the bus.
#include <gtest/gtest.h>

#include "devices/bus.h"
#include "devices/intc.h"
#include "devices/ports.h"
#include "support/dev_fakes.h"
#include "devices/uart.h"

namespace sim {
namespace {

using test::DevBench;

// Puts an interrupt controller, a port block and a UART on one bus and reaches their registers
// through that bus alone. Byte and halfword writes are checked by reading the whole word back, and
// narrow reads against a known word. The UART case checks the opposite risk, that merging a narrow
// write consumes received data. The bus is declared last, so it is destroyed before the devices
// attached to it.
struct CoreBus : DevBench, ::testing::Test {
    Intc intc{probe};
    Ports ports{irq, probe};
    Uart uart{sched, irq, clock, probe};
    Bus bus;
    CoreBus() {
        bus.attach(intc, Intc::kBase, 0x80000);
        bus.attach(ports, Ports::kBase, 0x10000);
        bus.attach(uart, Uart::kBase, 0x4000);
    }
};

TEST_F(CoreBus, NarrowWritesChangeTheirLanesOnlyAndNarrowReadsTakeTheirLanes) {
    const std::uint32_t mask = Intc::kBase + Intc::kINTMSK;  // 0x07FFFFFF after reset
    struct Case {
        std::uint32_t addr;
        unsigned size;
        std::uint32_t value, word;
    };
    // Rows run in order on one register, each starting from the word the previous row left.
    const Case cases[] = {
        {mask + 0, 1, 0x00, 0x07FFFF00},   {mask + 1, 1, 0x12, 0x07FF1200},
        {mask + 3, 1, 0xFF, 0x07FF1200},  // bits 27-31 do not exist
        {mask + 2, 2, 0x0345, 0x03451200}, {mask + 0, 2, 0xABCD, 0x0345ABCD},
        {mask + 0, 4, 0x1, 0x1},
    };
    for (const Case& c : cases) {
        bus.write(c.addr, c.value, c.size);
        EXPECT_EQ(bus.read(mask, 4), c.word) << std::hex << c.addr << "/" << c.size;
    }
    EXPECT_EQ(bus.read(mask + 0, 1), 0x01u);
    // Stores 0x02345678, so byte 1 is 0x56, byte 3 is 0x02 and the upper halfword is 0x0234.
    bus.write(mask, 0x12345678 & 0x07FFFFFF, 4);
    EXPECT_EQ(bus.read(mask + 1, 1), 0x56u);
    EXPECT_EQ(bus.read(mask + 3, 1), 0x02u);
    EXPECT_EQ(bus.read(mask + 2, 2), 0x0234u);

    // A model that stores a word sees the merged word: PDATB's pins 8-10.
    bus.write(Ports::kBase + Ports::kPCONB, 0, 4);  // all outputs
    bus.write(Ports::kBase + Ports::kPDATB, 0x0FF, 4);
    bus.write(Ports::kBase + Ports::kPDATB + 1, 0x06, 1);
    EXPECT_EQ(bus.read(Ports::kBase + Ports::kPDATB, 4), 0x6FFu);
}

TEST_F(CoreBus, NarrowWritesNextToRegistersThatChangeWhenReadLeaveThemAlone) {
    bus.write(Uart::kBase + Uart::kUFCON, 0x1, 4);
    bus.write(Uart::kBase + Uart::kULCON, 0x3, 4);
    bus.write(Uart::kBase + Uart::kUCON, 0x5, 4);
    uart.feed("ab");
    runFor(kSec);
    ASSERT_EQ(bus.read(Uart::kBase + Uart::kUFSTAT, 4) & 0xF, 2u);
    // Reading URXH takes a byte from the FIFO, so a merge that read the old word first would lose
    // 'a' and leave a count of 1.
    bus.write(Uart::kBase + Uart::kURXH + 1, 0x55, 1);
    EXPECT_EQ(bus.read(Uart::kBase + Uart::kUFSTAT, 4) & 0xF, 2u) << "no byte popped";
    EXPECT_EQ(bus.read(Uart::kBase + Uart::kURXH, 1), std::uint32_t{'a'});
    EXPECT_EQ(bus.read(Uart::kBase + Uart::kURXH, 1), std::uint32_t{'b'});
}

}  // namespace
}  // namespace sim
