// The interrupt controller on its own: routing, masking, priority and the
// pending bits' life.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/intc.h"
#include "devices/irqnames.h"
#include "devices/state.h"

namespace sim {
namespace {

// Drives the interrupt controller without a core, through its registers and the calls a core and
// devices would make. A request sets a bit in INTPND. INTMSK, INTMOD and INTCON then decide
// whether it can reach the core as IRQ or FIQ, and the slave and master priorities choose among
// several. Acknowledging an IRQ marks it in I_ISPR and may rotate the priorities, but the pending
// bit lasts until the matching clear register is written, so tests that serve a source do request,
// acknowledge, clear in that order. The table tests reset the fixture's controller before each
// case.
constexpr std::uint32_t INTCON = kIntcBase + 0x00, INTPND = kIntcBase + 0x04, INTMOD = kIntcBase + 0x08,
                        INTMSK = kIntcBase + 0x0C, I_PSLV = kIntcBase + 0x10, I_PMST = kIntcBase + 0x14,
                        I_CSLV = kIntcBase + 0x18, I_CMST = kIntcBase + 0x1C, I_ISPR = kIntcBase + 0x20,
                        I_ISPC = kIntcBase + 0x24, F_ISPC = kIntcBase + 0x3C;
// Sits just above the highest source bit, 25. While it is set in INTMSK, no source gets through,
// even one whose own bit is clear.
constexpr std::uint32_t GLOBAL = 1u << 26;
// Bit numbers, used shifted for the registers and plain for request() and acknowledge(). Within a
// unit the source with the highest bit is source 0: TIMER0 to TIMER3 are sources 0 to 3 of unit C,
// and TIMER4 and TIMER5 are its two fixed ones.
constexpr unsigned ADC = 0, RTC = 1, UTXD1 = 2, URXD1 = 6, URXD0 = 7, TIMER5 = 8, TIMER4 = 9, TIMER3 = 10,
                   TIMER2 = 11, TIMER1 = 12, TIMER0 = 13, UERR01 = 14, WDT = 15, BDMA1 = 16, ZDMA1 = 18,
                   ZDMA0 = 19, TICK = 20, EINT4567 = 21, EINT3 = 22, EINT2 = 23, EINT1 = 24, EINT0 = 25;

// Keeps each reported signal as "name=value" in order of arrival, so a test can compare the whole
// sequence, including the absence of repeats. The third argument is dropped, and so is UART
// output.
struct Signals : Probe {
    std::vector<std::string> seen;
    void signal(const std::string& name, std::uint32_t value, unsigned) override {
        seen.push_back(name + "=" + std::to_string(value));
    }
    void uartTx(std::uint8_t) override {}
};

struct CoreIntc : ::testing::Test {
    // Must stay declared before intc: members are built in declaration order, and intc is
    // constructed with the probe.
    Signals probe;
    Intc intc{probe};
    void set(std::uint32_t reg, std::uint32_t v) { intc.write(reg, v, 4); }
    std::uint32_t get(std::uint32_t reg) { return intc.read(reg, 4); }
};

// Reads the registers before any write or reset() call, so the constructor itself has to leave the
// controller in its reset state.
TEST_F(CoreIntc, LeavesResetWithEverythingMaskedAndTheChipsPriorities) {
    EXPECT_EQ(get(INTCON), 0x7u);
    EXPECT_EQ(get(INTMSK), 0x07FFFFFFu);
    // Each byte holds four 2-bit fields, the top one naming the source ranked first: 0x1B is 00 01
    // 10 11, so 0, 1, 2, 3. The low byte of I_PMST ranks units A to D the same way, and the 0x1F
    // above it sets the M and FxSn bits, so nothing rotates.
    EXPECT_EQ(get(I_PSLV), 0x1B1B1B1Bu);
    EXPECT_EQ(get(I_PMST), 0x1F1Bu);
    intc.request(TIMER0);
    EXPECT_EQ(get(INTPND), 1u << TIMER0);  // pending although masked
    EXPECT_EQ(intc.irqSource(), -1);
    EXPECT_FALSE(intc.wantsCore());
}

TEST_F(CoreIntc, DeliversOnlyWhatMaskLineAndRoutingAllow) {
    struct Case {
        const char* what;
        // In INTCON a set bit turns a line off: bit 0 the FIQ, bit 1 the IRQ. So 1 leaves IRQ on
        // alone, 0 leaves both on, and 3 neither. A set bit in INTMOD routes that source to FIQ.
        std::uint32_t intcon, intmod, intmsk;
        std::vector<unsigned> requests;
        // The bit number of the winning source, or -1 when no IRQ may be delivered.
        int irq;
        bool fiq;
    };
    // Bits 0 to 26, the 26 sources and the global bit. The cases clear from it just the bits they
    // want unmasked.
    const std::uint32_t all = 0x07FFFFFF;
    const Case cases[] = {
        {"unmasked source", 1, 0, all & ~(GLOBAL | 1u << TIMER0), {TIMER0}, TIMER0, false},
        {"source masked", 1, 0, all & ~GLOBAL, {TIMER0}, -1, false},
        {"source unmasked but BIT_GLOBAL set", 1, 0, all & ~(1u << TIMER0), {TIMER0}, -1, false},
        {"IRQ line off in INTCON", 3, 0, 0, {TIMER0}, -1, false},
        {"highest bit first", 1, 0, 0, {ADC, TIMER0, EINT1, WDT}, EINT1, false},
        {"a masked higher source does not hide a lower one",
         1,
         0,
         1u << EINT1,
         {TIMER0, EINT1},
         TIMER0,
         false},
        {"routed to FIQ", 0, 1u << TIMER0, 0, {TIMER0}, -1, true},
        {"routed to FIQ with the FIQ line off", 1, 1u << TIMER0, 0, {TIMER0}, -1, false},
        {"FIQ and IRQ sources side by side", 0, 1u << ADC, 0, {ADC, WDT}, WDT, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the pending bits as well as the settings. Otherwise WDT, requested in an earlier
        // case, would still win the IRQ in the "routed to FIQ" case, which expects -1.
        intc.reset();
        set(INTCON, c.intcon);
        set(INTMOD, c.intmod);
        set(INTMSK, c.intmsk);
        for (unsigned r : c.requests) intc.request(r);
        EXPECT_EQ(intc.irqSource(), c.irq);
        EXPECT_EQ(intc.fiqPending(), c.fiq);
        EXPECT_EQ(intc.wantsCore(), c.irq >= 0 || c.fiq);
    }
}

// The four slave arbiters of six sources (four ranked by their byte of
// I_PSLV, two fixed after them) and the master one ranking the units by
// I_PMST, RTC and ADC last: each case's requests, all unmasked, and the
// source that wins.
TEST_F(CoreIntc, ArbitratesByTheSlaveAndMasterPriorities) {
    struct Case {
        const char* what;
        // Unit A's byte is the top one of I_PSLV and unit D's the lowest, so 0x1B1B1B4B alters D
        // alone. 0x4B is 01 00 10 11, order 1, 0, 2, 3, and 0xE4 is 11 10 01 00, order 3, 2, 1, 0.
        std::uint32_t pslv, pmst;
        std::vector<unsigned> requests;
        int winner;
    };
    // The unit is chosen before its sources matter. With I_PMST at 0x1FE4 the units rank D, C, B,
    // A, so UTXD1, last in D, still beats TIMER0, first in C.
    const Case cases[] = {
        {"reset: bit order", 0x1B1B1B1B, 0x1F1B, {EINT2, EINT1, TIMER0}, EINT1},
        {"reset: unit A's fixed TICK before unit B", 0x1B1B1B1B, 0x1F1B, {ZDMA0, TICK}, TICK},
        {"source 1 before 0 in A", 0x4B4B4B4B, 0x1F1B, {EINT0, EINT1}, EINT1},
        {"source 1 before 0 in B", 0x4B4B4B4B, 0x1F1B, {ZDMA0, ZDMA1}, ZDMA1},
        {"source 1 before 0 in C: TIMER1 before TIMER0", 0x4B4B4B4B, 0x1F1B, {TIMER0, TIMER1}, TIMER1},
        {"source 1 before 0 in D", 0x4B4B4B4B, 0x1F1B, {URXD0, URXD1}, URXD1},
        {"only D's byte changed", 0x1B1B1B4B, 0x1F1B, {TIMER0, TIMER1, URXD0, URXD1}, TIMER0},
        {"a programmable source before the fixed ones", 0xE4E4E4E4, 0x1F1B, {TIMER4, TIMER3}, TIMER3},
        {"...the lowest ranked of them too", 0xE4E4E4E4, 0x1F1B, {TIMER4, TIMER0}, TIMER0},
        {"the fixed ones in their order", 0xE4E4E4E4, 0x1F1B, {TIMER5, TIMER4}, TIMER4},
        {"units D, C, B, A", 0x1B1B1B1B, 0x1FE4, {EINT0, TIMER1}, TIMER1},
        {"...D's fixed UTXD1 before C", 0x1B1B1B1B, 0x1FE4, {EINT1, TIMER0, UTXD1}, UTXD1},
        {"...B's fixed UERR01 before A", 0x1B1B1B1B, 0x1FE4, {EINT0, UERR01}, UERR01},
        {"RTC after every unit", 0x1B1B1B1B, 0x1FE4, {RTC, EINT0}, EINT0},
        {"ADC after RTC", 0x1B1B1B1B, 0x1FE4, {ADC, RTC}, RTC},
        {"source 3 named four times", 0xFFFFFFFF, 0x1F1B, {EINT1, EINT3}, EINT3},
        {"...and the rest in order", 0xFFFFFFFF, 0x1F1B, {EINT1, EINT2}, EINT1},
        {"...before the fixed ones", 0xFFFFFFFF, 0x1F1B, {EINT4567, EINT2}, EINT2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        intc.reset();
        set(INTCON, 1);  // IRQ, not vectored
        set(INTMSK, 0);
        set(I_PSLV, c.pslv);
        set(I_PMST, c.pmst);
        for (unsigned r : c.requests) intc.request(r);
        EXPECT_EQ(intc.irqSource(), c.winner);
        // FIQ sources are ranked alike.
        set(INTMOD, 0x03FFFFFF);
        set(INTCON, 0);
        // The requests are still pending, so moving all 26 sources to FIQ and switching that line
        // on must give the same winner, while the IRQ side is left with nothing.
        EXPECT_EQ(intc.fiqSource(), c.winner);
        EXPECT_EQ(intc.irqSource(), -1);
    }
}

// With I_PMST's M or FxSn bit clear, the arbiter rotates as the core takes
// an IRQ: the source served (or its unit) last, the one after it first.
// Each case serves one source from the reset order, then shows the
// current priorities and who wins among the requests.
TEST_F(CoreIntc, RotatesWhereIPmstSaysAsTheCoreTakesTheIrq) {
    struct Case {
        const char* what;
        // A clear bit lets an arbiter rotate: bit 12 is M for the master, and bit 9 belongs to
        // slave C. So 0x1D1B rotates C alone, 0x0F1B the master alone, and 0x001B the master and
        // the slaves.
        std::uint32_t pmst;
        unsigned served;
        // The orders expected after serving. Order 0, 1, 2, 3 serving 1 becomes 2, 3, 0, 1, which
        // is 10 11 00 01 or 0xB1. For the master, serving unit C (2) gives 3, 0, 1, 2, or 0xC6.
        std::uint32_t cslv, cmst;
        std::vector<unsigned> requests;
        int winner;
    };
    const Case cases[] = {
        {"all fixed: nothing moves", 0x1F1B, TIMER1, 0x1B1B1B1B, 0x1B, {TIMER0, TIMER2}, TIMER0},
        {"slave C rotates: 0123 serving 1 gives 2301",
         0x1D1B,
         TIMER1,
         0x1B1BB11B,
         0x1B,
         {TIMER0, TIMER2, TIMER3},
         TIMER2},
        {"...the source after the served one first, not the first one",
         0x1D1B,
         TIMER1,
         0x1B1BB11B,
         0x1B,
         {TIMER0, TIMER3},
         TIMER3},
        {"another slave's byte stays", 0x1D1B, EINT1, 0x1B1B1B1B, 0x1B, {EINT0, EINT1}, EINT0},
        {"a fixed source does not rotate its slave",
         0x101B,
         TIMER4,
         0x1B1B1B1B,
         0x1B,
         {TIMER0, TIMER1},
         TIMER0},
        {"the master rotates: unit C last, D first",
         0x0F1B,
         TIMER0,
         0x1B1B1B1B,
         0xC6,
         {EINT0, ZDMA0, URXD0},
         URXD0},
        {"...for a fixed source of the unit too", 0x0F1B, TIMER5, 0x1B1B1B1B, 0xC6, {EINT0, UTXD1}, UTXD1},
        {"RTC rotates nothing", 0x001B, RTC, 0x1B1B1B1B, 0x1B, {EINT0, TIMER0}, EINT0},
        {"both at once", 0x001B, EINT0, 0x6C1B1B1B, 0x6C, {EINT0, EINT1, ZDMA0}, ZDMA0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        intc.reset();
        set(INTCON, 1);
        set(INTMSK, 0);
        set(I_PMST, c.pmst);
        intc.request(c.served);
        // An assertion that stops the test, because the rotation checked below means nothing
        // unless this source was the one served.
        ASSERT_EQ(intc.irqSource(), static_cast<int>(c.served));
        // This call does the rotating. The write to I_ISPC after it removes the served source,
        // which would otherwise compete with the requests made below.
        intc.acknowledge(c.served, false);
        set(I_ISPC, 1u << c.served);
        EXPECT_EQ(get(I_CSLV), c.cslv);
        EXPECT_EQ(get(I_CMST), c.cmst);
        EXPECT_EQ(get(I_PSLV), 0x1B1B1B1Bu) << "the programmed order stays";
        for (unsigned r : c.requests) intc.request(r);
        EXPECT_EQ(intc.irqSource(), c.winner);
    }
}

// Requests that keep coming are served in turn under rotation, and always
// the first under the fixed order; writing I_PSLV starts again from it.
TEST_F(CoreIntc, ARotatingSlaveServesItsSourcesInTurn) {
    // Runs five rounds, one more than the slave has programmable sources, so that the wrap back to
    // the first shows. All four are requested again each round, so the result depends on the order
    // alone and not on which are still pending.
    auto serveFour = [this] {
        std::vector<int> served;
        for (int i = 0; i < 5; ++i) {
            for (unsigned t : {TIMER0, TIMER1, TIMER2, TIMER3}) intc.request(t);
            const int w = intc.irqSource();
            served.push_back(w);
            intc.acknowledge(static_cast<unsigned>(w), false);
            set(I_ISPC, 1u << w);
        }
        return served;
    };
    set(INTCON, 1);
    set(INTMSK, 0);
    set(I_PSLV, 0x1B1BE41B);  // C: 3, 2, 1, 0
    EXPECT_EQ(serveFour(), (std::vector<int>{TIMER3, TIMER3, TIMER3, TIMER3, TIMER3}));
    set(I_PMST, 0x1D1B);
    // Starting from 3, 2, 1, 0, serving 3 gives 2, 1, 0, 3, then serving 2 gives 1, 0, 3, 2, and
    // so on. The fifth round finds 3 in front again and leaves 2, 1, 0, 3 behind, which the next
    // write to I_PSLV has to undo.
    EXPECT_EQ(serveFour(), (std::vector<int>{TIMER3, TIMER2, TIMER1, TIMER0, TIMER3}));
    set(I_PSLV, 0x1B1BE41B);
    EXPECT_EQ(get(I_CSLV), 0x1B1BE41Bu);
    // Made fixed again, a rotated slave ranks as I_PSLV says.
    serveFour();
    // Guards the check that follows: if the order had not moved, reading the programmed value back
    // would prove nothing.
    ASSERT_NE(get(I_CSLV), 0x1B1BE41Bu);
    set(I_PMST, 0x1F1B);
    EXPECT_EQ(get(I_CSLV), 0x1B1BE41Bu);
    set(I_PMST, 0x1D1B);
    // The FIQ side rotates nothing.
    set(INTMOD, 1u << TIMER2);
    set(INTCON, 0);
    intc.request(TIMER2);
    // The second argument marks the source as taken as FIQ. Slave C is set to rotate here, so the
    // same call for an IRQ would have turned 3, 2, 1, 0 into 1, 0, 3, 2.
    intc.acknowledge(TIMER2, true);
    EXPECT_EQ(get(I_CSLV), 0x1B1BE41Bu);
}

TEST_F(CoreIntc, CurrentPriorityRegistersReadTheOrderInUse) {
    EXPECT_EQ(get(I_CSLV), 0x1B1B1B1Bu);
    EXPECT_EQ(get(I_CMST), 0x1Bu);
    set(I_PSLV, 0x4B4BFF00);
    set(I_PMST, 0x1FE4);
    EXPECT_EQ(get(I_PSLV), 0x4B4BFF00u);
    // 0xFF names source 3 four times; the repeats are dropped and the missing sources follow in
    // ascending order, giving 3, 0, 1, 2, or 0xC6. In the same way 0x00 becomes 0, 1, 2, 3, or
    // 0x1B. I_PSLV itself still reads back as written.
    EXPECT_EQ(get(I_CSLV), 0x4B4BC61Bu) << "a repeated source made good";
    // The order alone, without the M and FxSn bits that I_PMST carries above it.
    EXPECT_EQ(get(I_CMST), 0xE4u);
    set(I_CSLV, 0);  // read-only
    EXPECT_EQ(get(I_CSLV), 0x4B4BC61Bu);
    intc.reset();
    EXPECT_EQ(get(I_CSLV), 0x1B1B1B1Bu);
}

TEST_F(CoreIntc, ARequestStaysUntilItsOwnBitIsWrittenToISPC) {
    std::vector<std::uint32_t> cleared;
    // The callback receives a mask of bits, not a source number. It refers to a local vector, so
    // it must not be called after this test body ends.
    intc.onCleared([&](std::uint32_t bits) { cleared.push_back(bits); });
    set(INTCON, 1);
    set(INTMSK, 0);
    intc.request(TIMER0);
    intc.request(EINT1);
    intc.acknowledge(EINT1, false);
    EXPECT_EQ(get(I_ISPR), 1u << EINT1);
    // Taking it clears nothing: the same source comes again.
    EXPECT_EQ(intc.irqSource(), static_cast<int>(EINT1));
    set(INTPND, 0);  // read-only
    EXPECT_EQ(get(INTPND), (1u << TIMER0) | (1u << EINT1));
    set(I_ISPC, 1u << EINT1);
    EXPECT_EQ(get(INTPND), 1u << TIMER0);
    // The one write to I_ISPC ends both the pending and the in-service state.
    EXPECT_EQ(get(I_ISPR), 0u);
    EXPECT_EQ(intc.irqSource(), static_cast<int>(TIMER0));
    // Requests and the acknowledge did not call back; the clear did, once.
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(cleared[0], 1u << EINT1);
    // F_ISPC leaves IRQ sources alone; I_ISPC leaves FIQ sources alone.
    set(F_ISPC, 1u << TIMER0);
    EXPECT_EQ(get(INTPND), 1u << TIMER0);
    set(INTMOD, 1u << TIMER0);
    set(I_ISPC, 1u << TIMER0);
    EXPECT_EQ(get(INTPND), 1u << TIMER0);
    set(F_ISPC, 1u << TIMER0);
    EXPECT_EQ(get(INTPND), 0u);
}

// Changes are reported even though the sources are still masked from reset. ADC was never pending,
// so clearing it along with TIMER0 adds no entry.
TEST_F(CoreIntc, ReportsEachPendingLineAsItChanges) {
    intc.request(TIMER0);
    intc.request(TIMER0);  // already pending: no change
    set(I_ISPC, (1u << TIMER0) | (1u << ADC));
    EXPECT_EQ(probe.seen, (std::vector<std::string>{"int.TIMER0=1", "int.TIMER0=0"}));
}

// A board name maps to the bit of the chip line it shares, such as KEYPAD and EINT1 on 24.
// Matching is case-sensitive, and GLOBAL gives -1 although it has a mask bit, since it is not a
// source.
TEST(CoreIntcIrqNames, ChipAndBoardNamesShareTheirBits) {
    struct Case {
        const char* name;
        int bit;
    };
    const Case cases[] = {
        {"ADC", 0},    {"TIMER4", 9},    {"BIT_TIMER4", 9}, {"TICK", 20},   {"EINT4567", 21}, {"PB", 21},
        {"EINT3", 22}, {"ETHERNET", 22}, {"TS", 23},        {"EINT1", 24},  {"KEYPAD", 24},   {"EINT0", 25},
        {"USB", 25},   {"WDT", 15},      {"GLOBAL", -1},    {"timer4", -1}, {"", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(irqBitByName(c.name), c.bit) << c.name;
}

// A snapshot holds the order in use: restored on a controller at its reset
// order, the same request wins, rotated or not. Current priorities that are
// no order, or differ from the programmed ones where I_PMST fixes them,
// are refused.
TEST_F(CoreIntc, APrioritiesOrderComesBackFromASnapshot) {
    set(INTCON, 1);
    set(INTMSK, 0);
    set(I_PSLV, 0x4B4B4B4B);
    set(I_PMST, 0x1DE4);  // slave C rotates
    intc.request(TIMER1);
    intc.acknowledge(TIMER1, false);
    set(I_ISPC, 1u << TIMER1);
    ASSERT_EQ(get(I_CSLV), 0x4B4B2D4Bu);  // 1023 serving 1 gives 0231
    StateWriter saved;
    // Saved after TIMER1 was cleared and before the requests below, so the snapshot carries the
    // rotated order with nothing pending.
    intc.saveState(saved);
    Intc other{probe};
    StateReader in(saved.data());
    ASSERT_TRUE(other.restoreState(in));
    // The restore must use up the whole snapshot, so saving and restoring have to agree on its
    // length.
    EXPECT_TRUE(in.done());
    for (unsigned r : {EINT1, EINT2, TIMER1, TIMER0}) {
        intc.request(r);
        other.request(r);
    }
    // I_PMST ranks the units D, C, B, A, so C beats the two EINT requests, and C's rotated order
    // 0, 2, 3, 1 puts TIMER0 first. Under the programmed 1, 0, 2, 3 TIMER1 would have won, so a
    // lost rotation would show.
    EXPECT_EQ(intc.irqSource(), TIMER0);
    EXPECT_EQ(other.irqSource(), TIMER0);
    EXPECT_EQ(other.read(I_CSLV, 4), 0x4B4B2D4Bu);

    struct Tamper {
        const char* what;
        // Index of a 32-bit word in the snapshot: word 6 holds the current slave order and word 7
        // the current master order. A change to the saved layout before them has to be followed
        // here.
        unsigned word;
        std::uint32_t value;
    };
    // 0x4A is 01 00 10 10, naming source 2 twice. The other two values are valid orders, but they
    // differ from the programmed 0x4B of unit A and 0xE4 of the master, neither of which rotates
    // here.
    const Tamper tampers[] = {
        {"a slave byte naming a source twice", 6, 0x4B4B2D4A},
        {"a fixed slave's byte other than the programmed", 6, 0x1B4B2D4B},
        {"a fixed master other than the programmed", 7, 0x1B},
    };
    for (const Tamper& t : tampers) {
        SCOPED_TRACE(t.what);
        // A new copy for each case, so one altered word is the sole difference from a snapshot
        // that was just accepted.
        std::vector<std::uint8_t> bytes = saved.data();
        // Words are stored lowest byte first.
        for (unsigned b = 0; b < 4; ++b)
            bytes[t.word * 4 + b] = static_cast<std::uint8_t>(t.value >> (8 * b));
        StateReader tampered(bytes);
        EXPECT_FALSE(Intc{probe}.restoreState(tampered));
    }
}

}  // namespace
}  // namespace sim
