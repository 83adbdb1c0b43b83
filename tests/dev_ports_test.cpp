/*
 * Checks the simulated I/O ports from both sides: the program's, through register writes and
 * reads, and the board's, through setInput() and releaseInput(). A pin's level follows from its
 * function, its latch, what drives it and its pull-up; changes of that level feed the LED and
 * board signals in probe and the external interrupt requests in irq. Those two records accumulate,
 * so tests clear them after setup where only later events should count.
 */
#include <gtest/gtest.h>

#include "devices/ports.h"
#include "support/dev_fakes.h"

namespace sim {
namespace {

using test::DevBench;

// Bit numbers of the interrupt sources; EINT4 to EINT7 share one, and EXTINTPND tells them apart.
constexpr unsigned kEint1 = 24, kEint4567 = 21;

struct DevPorts : DevBench, ::testing::Test {
    Ports ports{irq, probe};
    test::Regs r{ports, Ports::kBase};

    // port_init's final pass for the registers that matter here.
    void portInit() {
        // The latches go high before PCONB makes PB9 and PB10 outputs, since an output latch at 0
        // lights its LED.
        r.wr(Ports::kPDATB, 0xFFFFFFFF);
        r.wr(Ports::kPCONB, 0x14F);
        r.wr(Ports::kPDATG, 0xFFFFFFFF);
        // Two bits a pin, 3 for EINT and 1 for output: PG0-PG3, PG6 and PG7 become EINT pins, PG4
        // and PG5 outputs.
        r.wr(Ports::kPCONG, 0xF5FF);
        // A set bit switches a pull-up off, here those of PG4 and PG5.
        r.wr(Ports::kPUPG, 0x30);
        // One hex digit per EINT, EINT0 lowest: 2 is a falling edge and 0 a low level, so EINT1,
        // 2, 6 and 7 wait for edges and the others for a level.
        r.wr(Ports::kEXTINT, 0x22000220);
    }
    void setEintMode(unsigned n, unsigned mode) {
        // Replaces only the three mode bits of EINT n, leaving the other modes as they were.
        r.wr(Ports::kEXTINT, (r.rd(Ports::kEXTINT) & ~(7u << (4 * n))) | mode << (4 * n));
    }
};

TEST_F(DevPorts, DataReadsLatchDrivenLevelOrPullUp) {
    struct Case {
        const char* what;
        char port;
        unsigned pin;
        std::uint32_t pcon, pup, dat;
        int driven;  // -1: not driven
        bool expect;
    };
    const Case cases[] = {
        {"output latch 1", 'G', 2, 1u << 4, 0xFF, 1u << 2, 1, true},
        {"output latch 0 wins over the board", 'G', 2, 1u << 4, 0, 0, 1, false},
        {"input driven low", 'G', 2, 0, 0, 0xFF, 0, false},
        {"input driven high", 'G', 2, 0, 0xFF, 0, 1, true},
        {"input with pull-up on", 'G', 2, 0, 0, 0, -1, true},
        {"input floating", 'G', 2, 0, 1u << 2, 0xFF, -1, false},
        {"EINT pin driven low", 'G', 2, 3u << 4, 0, 0xFF, 0, false},
        {"EINT pin on its pull-up", 'G', 2, 3u << 4, 0, 0, -1, true},
        {"PF6 output (3-bit field)", 'F', 6, 1u << 13, 0, 1u << 6, -1, true},
        {"PF6 input (3-bit field)", 'F', 6, 0, 0, 1u << 6, 0, false},
        {"PC9 input on its pull-up", 'C', 9, 0, 0, 0, -1, true},
    };
    // Indexed by port letter from A. Only C, F and G are filled in, so a case for another port
    // needs its entry first.
    const std::uint32_t pconOf[] = {0, 0, Ports::kPCONC, 0, 0, Ports::kPCONF, Ports::kPCONG};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ports.reset();
        std::uint32_t pcon = pconOf[c.port - 'A'];
        // reset() does not release driven pins, so each case sets or releases its own pin instead
        // of inheriting the last one's level.
        if (c.driven < 0) ports.releaseInput(c.port, c.pin);
        else ports.setInput(c.port, c.pin, c.driven);
        r.wr(pcon, c.pcon);
        // The data register sits 4 bytes above the port's PCON and the pull-up register 8 bytes
        // above.
        r.wr(pcon + 8, c.pup);
        r.wr(pcon + 4, c.dat);
        EXPECT_EQ((r.rd(pcon + 4) >> c.pin) & 1, c.expect ? 1u : 0u);
        EXPECT_EQ(ports.pinLevel(c.port, c.pin), c.expect);
    }
}

TEST_F(DevPorts, PortsAAndBHaveNoPullUps) {
    r.wr(Ports::kPCONB, 0x7FF);  // all functions
    EXPECT_EQ(r.rd(Ports::kPDATB), 0u);
    ports.setInput('B', 3, true);
    EXPECT_EQ(r.rd(Ports::kPDATB), 1u << 3);
    r.wr(Ports::kPCONA, 0);
    // With PCONA 0 the pins are outputs and read their latches back, cut to the ten that exist.
    r.wr(Ports::kPDATA, 0xFFFFFFFF);
    EXPECT_EQ(r.rd(Ports::kPDATA), 0x3FFu) << "ten pins";
}

TEST_F(DevPorts, LedsLightOnOutputsDrivenLow) {
    probe.signals.clear();
    portInit();
    EXPECT_FALSE(ports.ledLit(false));
    EXPECT_FALSE(ports.ledLit(true));
    // PB9 is an output, so its latch reads back as 1 and the XOR clears it; PB10 is written back
    // as the 1 it read.
    r.wr(Ports::kPDATB, r.rd(Ports::kPDATB) ^ (1u << 9));  // led_toggle(LEFT_LED)
    EXPECT_TRUE(ports.ledLit(false));
    EXPECT_FALSE(ports.ledLit(true));
    // The left LED is already lit, so this reports only the right one. The next two writes switch
    // both off and on again, giving the left three changes and the right three before its pin
    // changes function.
    r.wr(Ports::kPDATB, 0);  // fatalerror: both on
    r.wr(Ports::kPDATB, 0x600);
    r.wr(Ports::kPDATB, 0);
    // A pin switched back to its function shows nothing, latch 0 or not.
    r.wr(Ports::kPCONB, 0x14F | 1u << 10);
    auto left = probe.named("led.left"), right = probe.named("led.right");
    ASSERT_EQ(left.size(), 3u);  // on (toggle), off, on
    EXPECT_EQ(left[0].value, 1u);
    EXPECT_EQ(left[1].value, 0u);
    EXPECT_EQ(left[2].value, 1u);
    ASSERT_EQ(right.size(), 4u);  // on, off, on, off (function)
    EXPECT_EQ(right[3].value, 0u);
    EXPECT_TRUE(ports.ledLit(false));
    EXPECT_FALSE(ports.ledLit(true));
}

TEST_F(DevPorts, EdgeTriggersByExtintCode) {
    struct Case {
        unsigned mode;
        unsigned onFall, onRise;
    };
    const Case cases[] = {
        {2, 1, 0}, {3, 1, 0},  // falling
        {4, 0, 1}, {5, 0, 1},  // rising
        {6, 1, 1}, {7, 1, 1},  // both
    };
    portInit();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        setEintMode(1, c.mode);
        // Each case starts with PG1 high, from its pull-up or the previous case's last step, so
        // the first setInput() is a real fall.
        irq.requests.clear();
        ports.setInput('G', 1, false);
        EXPECT_EQ(irq.count(kEint1), c.onFall);
        ports.setInput('G', 1, true);
        EXPECT_EQ(irq.count(kEint1), c.onFall + c.onRise);
        EXPECT_EQ(irq.requests.size(), c.onFall + c.onRise) << "EINT1 only";
    }
}

TEST_F(DevPorts, SharedSourceLatchesItsPinInExtintpnd) {
    portInit();
    setEintMode(6, 2);
    setEintMode(7, 2);
    ports.setInput('G', 7, false);
    EXPECT_EQ(irq.count(kEint4567), 1u);
    // EINT n latches bit n - 4: EINT7 sets bit 3, and EINT6 adds bit 2 to make 0xC.
    EXPECT_EQ(r.rd(Ports::kEXTINTPND), 1u << 3);
    ports.setInput('G', 6, false);
    EXPECT_EQ(r.rd(Ports::kEXTINTPND), 0xCu);
    r.wr(Ports::kEXTINTPND, 1u << 2);  // only the written bit clears
    EXPECT_EQ(r.rd(Ports::kEXTINTPND), 1u << 3);
    r.wr(Ports::kEXTINTPND, 0xFFFFFFFF);
    EXPECT_EQ(r.rd(Ports::kEXTINTPND), 0u);
    // Still one request per edge: clearing the latches while both pins stay low asks for nothing
    // more in an edge mode.
    EXPECT_EQ(irq.count(kEint4567), 2u);
}

TEST_F(DevPorts, NoEdgeFromReconfiguringOrFromPinsThatAreNotEints) {
    portInit();
    ports.setInput('G', 4, false);  // PG4 is an output
    ports.setInput('G', 4, true);
    // The pull-up of a floating EINT pin switched off: its level falls, an
    // edge the EINT logic must see.
    ports.releaseInput('G', 2);
    r.wr(Ports::kPUPG, 0x30 | 1u << 2);
    // Comparing the whole set of requested bits also proves that the PG4 changes above requested
    // nothing.
    EXPECT_EQ(irq.bits(), 1u << Ports::eintIrqBit(2));
    irq.requests.clear();
    // Switching a low pin to EINT, or changing the edge it waits for, is no edge.
    r.wr(Ports::kPCONG, 0x05FF);
    // PG6 falls while it is a plain input, so the fall goes unseen, and it is already low when it
    // becomes an EINT pin again.
    ports.setInput('G', 6, false);
    r.wr(Ports::kPCONG, 0xF5FF);
    setEintMode(6, 4);
    setEintMode(6, 2);
    EXPECT_TRUE(irq.requests.empty());
}

TEST_F(DevPorts, LevelTriggerRequestsAgainWhileItHolds) {
    portInit();  // EINT0 and EINT4/5 low level; PG0 on its pull-up
    ports.setInput('G', 0, false);
    EXPECT_EQ(irq.count(25), 1u);
    // Each clear of source 25 while PG0 is low brings a new request, so one initial request and
    // two clears make 3.
    ports.interruptCleared(1u << 25);
    ports.interruptCleared(1u << 25);
    EXPECT_EQ(irq.count(25), 3u) << "the level still holds";
    ports.interruptCleared(1u << 24);
    EXPECT_EQ(irq.count(25), 3u) << "another source was cleared";
    ports.setInput('G', 0, true);
    ports.interruptCleared(1u << 25);
    EXPECT_EQ(irq.count(25), 3u);
    // A high level, on the shared source: EXTINTPND latches again at once.
    ports.setInput('G', 4, true);
    // PG5 has no pull-up and EINT5 waits for a low level, so left undriven it would latch bit 1 as
    // well when it becomes an EINT pin.
    ports.setInput('G', 5, true);
    setEintMode(4, 1);
    EXPECT_EQ(r.rd(Ports::kEXTINTPND), 0u);
    r.wr(Ports::kPCONG, 0xFFFF);  // PG4 and PG5 become EINT pins
    EXPECT_EQ(r.rd(Ports::kEXTINTPND), 1u) << "active as it became an EINT pin";
    r.wr(Ports::kEXTINTPND, 1);
    EXPECT_EQ(r.rd(Ports::kEXTINTPND) & 1u, 1u);
    ports.setInput('G', 4, false);
    // With PG4 low the high-level condition is gone, so this time the written bit stays clear.
    r.wr(Ports::kEXTINTPND, 1);
    EXPECT_EQ(r.rd(Ports::kEXTINTPND) & 1u, 0u);
}

TEST_F(DevPorts, BoardPinsAreReportedWhenTheyChange) {
    portInit();
    probe.signals.clear();
    ports.setInput('G', 1, false);
    // Driving the level the pin already has reports nothing, which is why PG1 ends with two
    // entries, not three.
    ports.setInput('G', 1, false);
    ports.setInput('G', 6, false);
    ports.setInput('G', 7, false);
    ports.setInput('G', 1, true);
    auto pg1 = probe.named("pg1");
    ASSERT_EQ(pg1.size(), 2u);
    EXPECT_EQ(pg1[0].value, 0u);
    EXPECT_EQ(pg1[1].value, 1u);
    EXPECT_EQ(probe.named("pb.left").size(), 1u);
    EXPECT_EQ(probe.named("pb.right").size(), 1u);
}

TEST_F(DevPorts, ResetKeepsWhatTheBoardDrives) {
    portInit();
    ports.setInput('G', 6, false);
    ports.reset();
    // PG6 is a plain input after the reset, so its 0 below comes from the board's drive, not from
    // a latch.
    EXPECT_EQ(r.rd(Ports::kPCONG), 0u);
    EXPECT_EQ(r.rd(Ports::kPCONB), 0x7FFu);
    EXPECT_EQ(r.rd(Ports::kPCONC), 0xAAAAAAAAu);
    EXPECT_EQ(r.rd(Ports::kPDATG) & (1u << 6), 0u) << "still held down";
}

}  // namespace
}  // namespace sim
