// The probe signals: every name the board reports is one that signals.h
// declares, so that an observer matching by those names hears them all.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "board/board.h"
#include "devices/signals.h"
#include "support/snapshot_rig.h"

namespace sim {
namespace {

// Collects the distinct signal names a board reports while it is brought to mid-ride and then made
// to run an undefined instruction, and compares them with the declared set in both directions:
// nothing heard may be undeclared, and a chosen few must have been heard.
struct Names : Probe {
    void signal(const std::string& name, std::uint32_t, unsigned) override { seen.insert(name); }
    void uartTx(std::uint8_t) override {}
    std::set<std::string> seen;
};

TEST(CoreSignals, EveryNameTheBoardReportsIsDeclared) {
    std::set<std::string> declared = {sig::kLedLeft, sig::kLedRight, sig::kSegs,     sig::kPg1,
                                      sig::kPbLeft,  sig::kPbRight,  sig::kLcdEnvid, sig::kTimer4Tick,
                                      sig::kUndef,   sig::kSwi,      sig::kPabort,   sig::kDabort,
                                      sig::kFiq};
    // Two names for each interrupt source, bits 0 to kIrqSources - 1. The set comes from the same
    // functions as the literals below, which pin the spelling, as in int.TIMER4.
    for (unsigned b = 0; b < kIrqSources; ++b) declared.insert({sig::pending(b), sig::taken(b)});
    EXPECT_EQ(sig::pending(irqBitByName("TIMER4")), "int.TIMER4");
    EXPECT_EQ(sig::taken(irqBitByName("TICK")), "irq.TICK");

    Board b(snaprig::chattering());
    Names names;
    // Added before the ride is set up, so names reported on the way there count too.
    b.addProbe(&names);
    std::string why;
    if (!snaprig::boardMidRide(b, why)) GTEST_SKIP() << "no firmware image: " << why;
    b.buttonUp(Button::Left);
    b.runFor(100 * kMs);
    // An undefined instruction, run from SDRAM.
    const std::uint32_t udf = 0xE7F000F0, at = 0x0C400000;
    ASSERT_TRUE(b.writeMemory(at, &udf, 4));
    b.callAt(at, {}, kMs);
    b.removeProbe(&names);

    for (const std::string& name : names.seen)
        EXPECT_TRUE(declared.count(name)) << name << " is declared nowhere";
    // Without this the loop above would pass on an empty set.
    for (const std::string& name : {sig::kLedLeft, sig::kSegs, sig::kPg1, sig::kPbLeft, sig::kUndef,
                                    sig::pending(irqBitByName("TIMER5")), sig::taken(irqBitByName("TIMER5"))})
        EXPECT_TRUE(names.seen.count(name)) << name << " was not heard: the run did not reach it";
}

}  // namespace
}  // namespace sim
