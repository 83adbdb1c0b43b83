// The profile of the firmware on the board: the tick handler's cost as the
// breakpoint-timed method measures it, every instruction and picosecond
// accounted to one function, calls and returns followed through the real
// image, handlers as their own roots.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "outputs/profile.h"
#include "support/robust_rig.h"

namespace robust {
namespace {

using sim::Profile;

// From the main menu to the ride screen with the 26-inch wheel, the right
// push-button held.
void ride(Board& b) {
    startRide26(b);
    b.buttonDown(Button::Right);
}

bool startRide(Board& b, std::string& error) {
    if (!bootToMenu(b, error)) return false;
    ride(b);
    return true;
}

// The bench's standard ride, isr_rtc measured both ways over it: by the
// profile (the bench's row) and by breakpoints at its entry and returns.
TEST(CoreProfile, TickHandlerOfTheStandardRideMatchesTheBreakpointTimedRuns) {
    Board b{testBoardOptions()};
    std::string error;
    ASSERT_TRUE(bootToMenu(b, error)) << error;
    RideTiming timing;
    ASSERT_TRUE(standardRide(b, 120 * kSec, &timing));
    const std::vector<HandlerTimer::Run>& runs = timing.timer.runs;
    ASSERT_GE(runs.size(), 100u);

    std::uint64_t instructions = 0, worst = 0;
    Time time = 0, worstTime = 0;
    for (const HandlerTimer::Run& r : runs) {
        instructions += r.instructions;
        time += r.duration;
        worst = std::max(worst, r.instructions);
        worstTime = std::max(worstTime, r.duration);
    }
    ASSERT_TRUE(timing.profiled.has_value());
    const Profile::Function& isr = *timing.profiled;
    EXPECT_EQ(isr.calls, runs.size());
    EXPECT_EQ(isr.instructions, instructions);
    EXPECT_EQ(isr.time, time);
    EXPECT_EQ(isr.worstInstructions, worst);
    EXPECT_EQ(isr.worstTime, worstTime);
    // It draws through callees: most of its cost is theirs.
    EXPECT_LT(isr.selfInstructions * 4, isr.instructions);
}

TEST(CoreProfile, AccountsForEveryInstructionAndPicosecond) {
    Board b{testBoardOptions()};
    std::string error;
    ASSERT_TRUE(startRide(b, error)) << error;
    const Board::Stats before = b.stats();
    const Time start = b.now();
    Profile profile(b);
    b.runFor(3 * kSec);
    b.buttonUp(Button::Right);
    press(b, 0);  // ends the ride: the keypad's handler and the menu run too

    std::uint64_t self = 0;
    Time selfTime = 0;
    const auto fs = profile.functions();
    for (const Profile::Function& f : fs) {
        self += f.selfInstructions;
        selfTime += f.selfTime;
        EXPECT_LE(f.selfInstructions, f.instructions) << f.name;
        EXPECT_LE(f.selfTime, f.time) << f.name;
    }
    EXPECT_EQ(self, b.stats().instructions - before.instructions);
    EXPECT_EQ(selfTime + profile.asleep(), b.now() - start);
    EXPECT_EQ(profile.asleep(), b.stats().asleep - before.asleep);
    EXPECT_TRUE(std::is_sorted(fs.begin(), fs.end(), [](const auto& x, const auto& y) {
        return x.selfInstructions > y.selfInstructions;
    }));
    // The handlers ran each at the root of its own interrupt, entered once
    // an interrupt.
    const auto tick = profile.function("irq:TICK");
    const auto rtc = profile.function("isr_rtc");
    const auto keypad = profile.function("irq:EINT1");
    const auto keypadHandler = profile.function("handlerKEYPAD");
    ASSERT_TRUE(tick && rtc && keypad && keypadHandler);
    EXPECT_GE(tick->calls, 3u);
    EXPECT_EQ(tick->calls, rtc->calls);
    EXPECT_EQ(keypad->calls, keypadHandler->calls);
    // Under the root: the vector's branch, then the handler.
    EXPECT_GT(keypad->instructions, keypadHandler->instructions);
}

// The folded stacks: one line a call path, the counts adding up to the
// instructions run; calls followed through BL and returns, so the drawing
// helpers sit under the handler that called them and nothing else.
TEST(CoreProfile, FoldedStacksFollowCallsAndReturns) {
    Board b{testBoardOptions()};
    ASSERT_TRUE(b.load(TAVU_ELF)) << b.error();
    Profile profile(b);
    ASSERT_TRUE(runToEntry(b, "keypad_getchar", 5 * kSec));
    ride(b);
    b.runFor(3 * kSec);

    std::uint64_t self = 0;
    for (const Profile::Function& f : profile.functions()) self += f.selfInstructions;
    std::istringstream in(profile.folded());
    std::uint64_t sum = 0;
    std::map<std::string, std::uint64_t> stacks;
    for (std::string line; std::getline(in, line);) {
        const auto space = line.rfind(' ');
        ASSERT_NE(space, std::string::npos) << line;
        const std::uint64_t n = std::stoull(line.substr(space + 1));
        sum += n;
        stacks[line.substr(0, space)] += n;
    }
    EXPECT_EQ(sum, self);
    bool drawn = false;
    for (const auto& [stack, n] : stacks) {
        // isr_rtc only ever runs at the tick's root, through its stub.
        if (stack.find("isr_rtc") != std::string::npos) {
            EXPECT_EQ(stack.rfind("irq:TICK;vectors;handlerTICK;isr_rtc", 0), 0u) << stack;
        }
        // Every stack of the main program starts at the reset code.
        if (stack.rfind("irq:", 0) != 0) {
            const std::string start = "vectors;bootloader;main";
            EXPECT_TRUE(start.rfind(stack, 0) == 0 || stack.rfind(start + ";", 0) == 0) << stack;
        }
        if (stack.find("isr_rtc;dibujarCampo;lcd_puts;put_text;put_cells") != std::string::npos) drawn = true;
    }
    EXPECT_TRUE(drawn);
}

// Every way this core calls and returns, in a program of our own: BL, and
// `mov lr, pc` with `bx`; returns by `bx lr`, `mov pc, lr`, `pop {.., pc}`
// and `ldmfd sp!, {.., pc}`; a tail call; a software interrupt whose handler
// returns with `ldmfd .., {.., pc}^`. main runs the round three times.
constexpr const char* kCallsProgram = R"(    .text
    .arm
    .global vectors
vectors:
    b main
    b .
    b swi_handler
    b .
    b .
    nop
    b .
    b .

    .global main
    .type main, %function
main:
    mov r5, #3
1:  bl f_bx
    bl f_mov
    bl f_pop
    bl f_ldm
    bl f_tail
    ldr r3, =f_bx
    mov lr, pc
    bx r3
    swi 0
    subs r5, r5, #1
    bne 1b
2:  b 2b
    .ltorg
    .size main, .-main

    .type leaf, %function
leaf:
    add r0, r0, #1
    bx lr
    .size leaf, .-leaf

    .type f_bx, %function
f_bx:
    push {lr}
    bl leaf
    pop {lr}
    bx lr
    .size f_bx, .-f_bx

    .type f_mov, %function
f_mov:
    add r0, r0, #1
    mov pc, lr
    .size f_mov, .-f_mov

    .type f_pop, %function
f_pop:
    push {r4, lr}
    bl leaf
    pop {r4, pc}
    .size f_pop, .-f_pop

    .type f_ldm, %function
f_ldm:
    stmfd sp!, {r4, lr}
    bl leaf
    ldmfd sp!, {r4, pc}
    .size f_ldm, .-f_ldm

    .type f_tail, %function
f_tail:
    add r0, r0, #1
    b leaf
    .size f_tail, .-f_tail

    .type swi_handler, %function
swi_handler:
    stmfd sp!, {r0, lr}
    bl leaf
    ldmfd sp!, {r0, pc}^
    .size swi_handler, .-swi_handler
)";

TEST(CoreProfile, FollowsEveryKindOfCallAndReturn) {
    const std::string dir = ::testing::TempDir();
    const std::string src = dir + "tavu-calls.S", elf = dir + "tavu-calls.elf";
    std::ofstream(src) << kCallsProgram;
    const std::string cc =
        "arm-none-eabi-gcc -mcpu=arm7tdmi -marm -nostdlib -e main -Wl,-Ttext=0x0C100000 "
        "-Wl,--no-warn-rwx-segments -o '" +
        elf + "' '" + src + "'";
    ASSERT_EQ(std::system(cc.c_str()), 0) << cc;
    sim::BoardOptions o = testBoardOptions();
    o.boot = sim::BootMode::Loader;
    Board b(o);
    ASSERT_TRUE(b.load(elf)) << b.error();
    Profile profile(b);
    b.runFor(10 * kMs);

    // The call paths: from main, where the program starts, or from the
    // interrupt's root.
    std::set<std::string> stacks;
    std::istringstream in(profile.folded());
    for (std::string line; std::getline(in, line);) stacks.insert(line.substr(0, line.rfind(' ')));
    const std::set<std::string> expected = {
        "main",
        "main;f_bx",
        "main;f_bx;leaf",
        "main;f_mov",
        "main;f_pop",
        "main;f_pop;leaf",
        "main;f_ldm",
        "main;f_ldm;leaf",
        "main;f_tail",
        "main;f_tail;leaf",
        "swi;vectors",
        "swi;vectors;swi_handler",
        "swi;vectors;swi_handler;leaf",
    };
    EXPECT_EQ(stacks, expected);

    struct Calls {
        const char* function;
        std::uint64_t calls, instructions;
    };
    const Calls calls[] = {
        {"main", 1, 0},
        {"leaf", 18, 36},  // 2 instructions a call
        {"f_bx", 6, 6 * 4 + 6 * 2},
        {"f_mov", 3, 6},
        {"f_pop", 3, 15},
        {"f_ldm", 3, 15},
        {"f_tail", 3, 12},
        {"swi_handler", 3, 15},
        {"swi", 3, 3 + 15},  // the vector's branch
    };
    for (const Calls& c : calls) {
        SCOPED_TRACE(c.function);
        const auto f = profile.function(c.function);
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->calls, c.calls);
        if (c.instructions) {
            EXPECT_EQ(f->instructions, c.instructions);
        }
    }
    std::remove(src.c_str());
    std::remove(elf.c_str());
}

// Recursion DEPTH deep, then ten calls of a leaf, then a hand-written
// function without a .size (its loop at a label of its own) that calls
// another one.
constexpr const char* kDeepProgram = R"(    .text
    .arm
    .global main
    .type main, %function
main:
    ldr sp, =0x0C7FF000
    ldr r0, =DEPTH
    bl rec
    mov r4, #10
1:  bl leaf
    subs r4, r4, #1
    bne 1b
    bl hand
2:  b 2b
    .ltorg
    .size main, .-main

    .type rec, %function
rec:
    push {r0, lr}
    subs r0, r0, #1
    blne rec
    pop {r0, pc}
    .size rec, .-rec

    .type leaf, %function
leaf:
    mov r0, r0
    bx lr
    .size leaf, .-leaf

    .global hand
    .type hand, %function
hand:
    push {lr}
    mov r1, #3
hand_loop:
    subs r1, r1, #1
    bne hand_loop
    bl hand2
    pop {pc}
    .type hand2, %function
hand2:
    mov r0, r0
    bx lr
)";

// Every call counts however deep; stacks deeper than the profile keeps say
// so in the table and in the folded stacks, which still add up to every
// instruction. Functions without a .size reach up to the next symbol.
TEST(CoreProfile, CountsEveryCallHoweverDeepAndSaysWhereStacksAreCut) {
    const std::string dir = ::testing::TempDir();
    const std::string src = dir + "tavu-deep.S", elf = dir + "tavu-deep.elf";
    std::ofstream(src) << kDeepProgram;
    for (const unsigned depth : {200u, 300u, 5000u}) {
        SCOPED_TRACE(depth);
        const std::string cc =
            "arm-none-eabi-gcc -mcpu=arm7tdmi -marm -nostdlib -e main -DDEPTH=" + std::to_string(depth) +
            " -Wl,-Ttext=0x0C100000 -Wl,--no-warn-rwx-segments -o '" + elf + "' '" + src + "'";
        ASSERT_EQ(std::system(cc.c_str()), 0) << cc;
        sim::BoardOptions o = testBoardOptions();
        o.boot = sim::BootMode::Loader;
        Board b(o);
        ASSERT_TRUE(b.load(elf)) << b.error();
        Profile profile(b);
        b.runFor(10 * kMs);

        const auto rec = profile.function("rec");
        ASSERT_TRUE(rec.has_value());
        EXPECT_EQ(rec->calls, depth);
        EXPECT_EQ(rec->instructions, 4u * depth) << "push, subs, blne, pop each";
        const auto leaf = profile.function("leaf");
        ASSERT_TRUE(leaf.has_value());
        EXPECT_EQ(leaf->calls, 10u);
        const bool deep = depth > 256;
        EXPECT_EQ(profile.cutCalls() > 0, deep);
        EXPECT_EQ(profile.table().find("# stacks cut at 256 frames") != std::string::npos, deep);

        std::istringstream in(profile.folded());
        std::uint64_t sum = 0, cut = 0;
        for (std::string line; std::getline(in, line);) {
            const std::uint64_t n = std::stoull(line.substr(line.rfind(' ') + 1));
            sum += n;
            if (line.find(std::string(";") + Profile::kCutName + " ") != std::string::npos) cut += n;
        }
        EXPECT_EQ(sum, b.stats().instructions);
        EXPECT_EQ(cut > 0, deep);

        // push, mov, 3 rounds of subs and bne, bl, pop; hand2 two of its own.
        const auto hand = profile.function("hand");
        const auto hand2 = profile.function("hand2");
        ASSERT_TRUE(hand && hand2);
        EXPECT_EQ(hand->calls, 1u);
        EXPECT_EQ(hand->selfInstructions, 10u);
        EXPECT_EQ(hand->instructions, 12u);
        EXPECT_EQ(hand2->instructions, 2u);
        EXPECT_FALSE(profile.function("(no symbol)").has_value()) << profile.table();
    }
    std::remove(src.c_str());
    std::remove(elf.c_str());
}

TEST(CoreProfile, WritesTheTableAndTheFoldedStacks) {
    Board b{testBoardOptions()};
    std::string error;
    ASSERT_TRUE(startRide(b, error)) << error;
    Profile profile(b);
    b.runFor(2 * kSec);
    const std::string path = ::testing::TempDir() + "tavu-profile-" + std::to_string(getpid());
    ASSERT_TRUE(profile.write(path, error)) << error;
    std::ifstream table(path), folded(path + ".folded");
    std::stringstream t, f;
    t << table.rdbuf();
    f << folded.rdbuf();
    EXPECT_EQ(t.str(), profile.table());
    EXPECT_EQ(f.str(), profile.folded());
    EXPECT_NE(t.str().find(" isr_rtc\n"), std::string::npos);
    std::remove(path.c_str());
    std::remove((path + ".folded").c_str());
    EXPECT_FALSE(profile.write("/nonexistent-dir/p", error));
    EXPECT_NE(error.find("/nonexistent-dir/p"), std::string::npos);
}

}  // namespace
}  // namespace robust
