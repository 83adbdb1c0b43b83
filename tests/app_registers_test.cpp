// The image's own use of the chip's registers: its boot and a ride touch
// nothing the board does not model, and the system initialisation writes
// its registers in its own order, as the register-access log shows them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/app_rig.h"

namespace {

using app::Rig;
using sim::kMs;
using sim::kSec;

TEST(AppRegisters, BootAndARideAreCleanOfWhatTheBoardDoesNotModel) {
    Rig rig;
    std::string error;
    ASSERT_TRUE(rig.boot(error)) << error;
    rig.keys("1 2 3 A F");  // a 26-inch wheel
    rig.press(2);           // the ride
    sim::Board& b = rig.board;
    for (sim::Button side : {sim::Button::Right, sim::Button::Left}) {
        b.buttonDown(side);
        rig.run(b.now() + 1500 * kMs);
        b.buttonUp(side);
        rig.run(b.now() + 3 * kSec);
    }
    ASSERT_GT(rig.var("distancia"), 0u) << "the ride never went";
    rig.press(0);
    rig.run(b.now() + kSec);
    std::string all;
    for (const std::string& line : b.unmodelled()) all += line + "\n";
    EXPECT_TRUE(b.unmodelled().empty()) << all;
    EXPECT_FALSE(b.stoppedOnUnmodelled());
}

TEST(AppRegisters, SystemInitialisationWritesInItsOrder) {
    Rig rig;
    struct Write {
        std::string reg;
        std::uint32_t value, pc;
    };
    std::vector<Write> writes;
    rig.board.onRegisterAccess({"sysregs", "clkpower", "intc", "watchdog", "EXTINTPND", "TCON"},
                               [&](const sim::Board::RegisterAccess& a) {
                                   if (a.write) writes.push_back({a.reg ? a.reg : "?", a.value, a.pc});
                               });
    std::string error;
    ASSERT_TRUE(rig.boot(error)) << error;
    rig.board.onRegisterAccess({}, {});
    const auto init = rig.board.symbol("sys_init");
    ASSERT_TRUE(init);

    const std::vector<std::pair<std::string, std::uint32_t>> expected = {
        {"WTCON", 0},           {"INTMSK", 0xFFFFFFFF}, {"LOCKTIME", 0xFFF},     {"PLLCON", 0x38021},
        {"CLKSLOW", 8},         {"CLKCON", 0x7FF8},     {"SBUSCON", 0x8000001B}, {"SYSCFG", 0},
        {"I_PMST", 0x1F1B},     {"I_PSLV", 0x1B1B1B1B}, {"INTMOD", 0},           {"EXTINTPND", 0xFFFFFFFF},
        {"I_ISPC", 0xFFFFFFFF}, {"INTCON", 1},
    };
    std::vector<std::pair<std::string, std::uint32_t>> seen;
    std::uint32_t lastPc = 0;
    for (const Write& w : writes) {
        if (w.pc - init->addr >= init->size) continue;
        seen.emplace_back(w.reg, w.value);
        EXPECT_GT(w.pc, lastPc) << w.reg << ": each write is a later instruction of straight-line code";
        lastPc = w.pc;
    }
    EXPECT_EQ(seen, expected);
    // Before it, the start-up code sets the memory controller from ROM.
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front().reg, "WTCON");
    EXPECT_LT(writes.front().pc, 0x00200000u);
}

}  // namespace
