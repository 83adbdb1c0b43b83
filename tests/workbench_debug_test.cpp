// Debugging the cycle computer as a developer does: the simulator started
// with --gdb (and a script), gdb-multiarch in batch mode on the real image,
// monitor commands to press keys, breakpoints in the tick handler, a
// watchpoint on the ride's distance, `next` over the keypad's wait, and
// back in time with the reverse commands.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/text_search.h"
#include "support/workbench_support.h"

namespace {

using namespace std::chrono_literals;

// The number of the line of the ride application's source that reads
// exactly `text`, plus `after`: the frames gdb prints are matched on what
// the lines say rather than on numbers that any edit moves.
std::string lineOf(const std::string& text, int after = 0) {
    std::ifstream in(std::string(TAVU_SOURCE_DIR) + "/proyecto/proyecto.cpp");
    std::string line;
    for (int n = 1; std::getline(in, line); ++n)
        if (line == text) return std::to_string(n + after);
    ADD_FAILURE() << "no line \"" << text << "\" in proyecto.cpp";
    return "0";
}

// A frame of `function` at the line that reads `text`, or `after` lines on.
std::regex frameAt(const std::string& prefix, const std::string& function, const std::string& text,
                   int after = 0) {
    return std::regex(prefix + function + " \\(\\) at [^\n]*proyecto.cpp:" + lineOf(text, after) +
                      "(?![0-9])");
}

const std::string kWheelFirst = "    wheelTick = TRUE;";
const std::string kWheelStore = "        distancia = distancia + di;";
const std::string kWheelLast = "    I_ISPC = BIT_WHEELEMULATOR;";
const std::string kTickVmax = "    dibujarCampo(RUTA_VMAX, vMax);";
const std::string kTickDistance = "    if (dibujarCampo(RUTA_DISTANCIA, distancia / 100) > 7)";

class WorkbenchDebug : public ::testing::Test {
protected:
    void SetUp() override {
        if (!wb::haveTool("gdb-multiarch")) GTEST_SKIP() << "gdb-multiarch is not installed";
    }
    void TearDown() override {
        if (sim > 0) simStatus = wb::reap(sim, 10s);
        std::remove(simOut.c_str());
        if (!script.empty()) std::remove(script.c_str());
    }

    // The simulator, headless and flat out, halted for a debugger; true
    // once it listens.
    bool startSim(std::vector<std::string> extra = {}) {
        port = wb::freePort();
        std::vector<std::string> argv = {TAVU_SIM, TAVU_ELF, "--gdb", std::to_string(port), "--speed", "0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        simOut = wb::tempPath("dbg-sim");
        sim = wb::spawn(argv, simOut);
        for (int i = 0; i < 200 && sim > 0; ++i) {
            if (wb::readFile(simOut).find("gdb") != std::string::npos) return true;
            std::this_thread::sleep_for(25ms);
        }
        return false;
    }
    std::string withScript(const std::string& text) {
        script = wb::tempPath("dbg-script");
        std::ofstream(script) << text;
        return script;
    }

    // gdb-multiarch on the image, attached, running `commands`; with
    // interruptAfter, Ctrl-C (SIGINT to gdb) a second after its output
    // first matches that pattern.
    std::string gdb(const std::vector<std::string>& commands, const std::string& interruptAfter = "") {
        std::vector<std::string> argv = {"gdb-multiarch", "-nx",
                                         "-batch",        TAVU_ELF,
                                         "-ex",           "set pagination off",
                                         "-ex",           "target remote 127.0.0.1:" + std::to_string(port)};
        for (const std::string& c : commands) {
            argv.push_back("-ex");
            argv.push_back(c);
        }
        const std::string out = wb::tempPath("dbg-gdb");
        const pid_t pid = wb::spawn(argv, out);
        if (!interruptAfter.empty() && pid > 0) {
            const std::regex seen(interruptAfter);
            for (int i = 0; i < 600 && !std::regex_search(wb::readFile(out), seen); ++i)
                std::this_thread::sleep_for(50ms);
            std::this_thread::sleep_for(1s);
            kill(pid, SIGINT);
        }
        gdbStatus = wb::reap(pid, 60s);
        std::string text = wb::readFile(out);
        std::remove(out.c_str());
        return text;
    }

    int port = -1;
    pid_t sim = -1;
    int simStatus = -1, gdbStatus = -1;
    std::string simOut, script;
};

// Simulated seconds that `monitor time` printed, the n-th time (from 0);
// -1 when it did not print that many.
double monitorTime(const std::string& out, int n) {
    static const std::regex line("(^|\n)([0-9]+\\.[0-9]{6}) s\n");
    int i = 0;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
         ++it, ++i)
        if (i == n) return std::stod((*it)[2].str());
    return -1;
}

TEST_F(WorkbenchDebug, MonitorKeysStartARideAndBreakIsrRtcStopsInItWithABacktrace) {
    ASSERT_TRUE(startSim()) << wb::readFile(simOut);
    // At the main menu's wait for a key (about 0.97 s in), key 2 starts the
    // ride and its one-second tick.
    const std::string out = gdb({"break keypad_getchar", "continue", "delete", "monitor time",
                                 "monitor kye 2", "monitor speed fast", "monitor key 2 hold 150ms",
                                 "break isr_rtc", "continue", "bt", "monitor time", "kill"});
    EXPECT_EQ(gdbStatus, 0) << out;
    EXPECT_NE(out.find("monitor: unknown command 'kye'"), std::string::npos) << out;
    EXPECT_NE(out.find("monitor: speed takes a number"), std::string::npos) << out;
    EXPECT_NE(out.find("Breakpoint 2, isr_rtc ()"), std::string::npos) << out;
    EXPECT_NE(out.find("#0  isr_rtc ()"), std::string::npos) << out;
    EXPECT_NE(out.find("#1  "), std::string::npos) << "a frame below the handler\n" << out;
    const double menu = monitorTime(out, 0), tick = monitorTime(out, 1);
    EXPECT_GT(tick, menu + 0.9) << out;
    EXPECT_LT(tick, menu + 1.5) << out;
    TearDown();
    sim = -1;
    EXPECT_EQ(simStatus, 0) << wb::readFile(simOut);
}

// As a QEMU user would: -S -gdb tcp::PORT, the device registers by name,
// a gdb command file that stops at a monitor command that failed, and
// monitor quit ending the run.
TEST_F(WorkbenchDebug, QemuHabitsRegistersByNameAFailedMonitorCommandStopsAScriptAndQuitEnds) {
    port = wb::freePort();
    simOut = wb::tempPath("dbg-sim");
    sim = wb::spawn({TAVU_SIM, "-S", "-gdb", "tcp::" + std::to_string(port), "-nographic", "-kernel",
                     TAVU_ELF, "--speed", "0"},
                    simOut);
    for (int i = 0; i < 200 && wb::readFile(simOut).find("gdb") == std::string::npos; ++i)
        std::this_thread::sleep_for(25ms);
    ASSERT_NE(wb::readFile(simOut).find("waiting for gdb on 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << wb::readFile(simOut);
    script = wb::tempPath("dbg-cmds");
    std::ofstream(script) << "monitor info registers INTMSK,wtcon\nmonitor save /dev/full\nmonitor time\n";
    const std::string out = gdb({"source " + script, "monitor quit"});
    EXPECT_NE(out.find("INTMSK     0x01e0000c  0x07ffffff"), std::string::npos) << out;
    EXPECT_NE(out.find("WTCON      0x01d30000  0x00008021"), std::string::npos) << out;
    EXPECT_NE(out.find("cannot write snapshot '/dev/full'"), std::string::npos) << out;
    EXPECT_EQ(monitorTime(out, 0), -1) << "the file stopped at the failed command\n" << out;
    EXPECT_NE(out.find("quit: the run ends"), std::string::npos) << out;
    simStatus = wb::reap(sim, 10s);
    sim = -1;
    EXPECT_EQ(simStatus, 0) << wb::readFile(simOut);
}

// Settings, wheel size, 26 inch, confirm, back; then the ride.
std::string rideScript() {
    std::string text = "wait 1100ms\n";  // the boot, calibration included: 0.97 s
    for (const char* key : {"1", "2", "3", "A", "F"})
        text += std::string("key ") + key + " hold 150ms\nwait 400ms\n";
    return text + "key 2 hold 150ms\n";
}

TEST_F(WorkbenchDebug, AScriptStartsARideAndWatchDistanciaStopsAtTheWheelHandlersStore) {
    ASSERT_TRUE(startSim({"--script", withScript(rideScript())})) << wb::readFile(simOut);
    // First the start-up code clearing .bss (from ROM at 0, where the
    // image has no symbols), then the ride.
    const std::string out = gdb({"watch distancia", "continue", "printf \"STARTUP=%x\\n\", $pc", "continue",
                                 "bt 1", "print di", "kill"});
    EXPECT_EQ(gdbStatus, 0) << out;
    EXPECT_NE(out.find("atchpoint 1: distancia"), std::string::npos) << out;
    const std::string startup = textsearch::firstGroup(out, "STARTUP=([0-9a-f]+)");
    ASSERT_FALSE(startup.empty()) << out;
    EXPECT_LT(std::stoul(startup, nullptr, 16), 0x1000u) << out;
    EXPECT_NE(out.find("New value = 0\n"), std::string::npos) << out;
    // The first revolution: the distance goes from 0 to one wheel's worth.
    const std::string di = textsearch::firstGroup(out, "\\$1 = ([0-9]+)");
    ASSERT_FALSE(di.empty()) << out;
    EXPECT_NE(di, "0") << out;
    EXPECT_NE(out.find("Old value = 0\nNew value = " + di + "\n"), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("#0  (0x[0-9a-f]+ in )?wheelTickHandler \\(\\)"))) << out;
}

// Stepped out of the wheel's handler into the code it interrupted, then
// back into it: reverse-stepi to its last instruction, reverse-step to the
// line before, reverse-finish out to where it was entered; forward again
// from there, the same handler.
TEST_F(WorkbenchDebug, ReverseStepsGoBackIntoTheWheelHandlerAfterItReturned) {
    ASSERT_TRUE(startSim({"--script", withScript(rideScript())})) << wb::readFile(simOut);
    const std::string out =
        gdb({"break wheelTickHandler", "continue", "delete",
             "python exec('while gdb.selected_frame().name() == \"wheelTickHandler\": gdb.execute(\"stepi\", "
             "to_string=True)')",
             "bt 1", "echo REVERSE\\n", "reverse-stepi", "bt 1", "reverse-step", "reverse-step", "bt 1",
             "reverse-finish", "printf \"ENTRY=%x\\n\", $pc", "stepi", "bt 1", "kill"});
    EXPECT_EQ(gdbStatus, 0) << out;
    const std::size_t reversed = out.find("REVERSE\n");
    ASSERT_NE(reversed, std::string::npos) << out;
    const std::string back = out.substr(reversed);
    // Out in the ride's menu loop first.
    EXPECT_TRUE(
        std::regex_search(out.substr(0, reversed), std::regex("#0  (0x[0-9a-f]+ in )?menuPrincipal \\(\\)")))
        << out;
    // The handler's closing brace, then (back to that line's start first)
    // its last statement.
    EXPECT_TRUE(std::regex_search(back, frameAt("#0  0x[0-9a-f]+ in ", "wheelTickHandler", kWheelLast, 1)))
        << out;
    EXPECT_TRUE(std::regex_search(back, frameAt("#0  (0x[0-9a-f]+ in )?", "wheelTickHandler", kWheelLast)))
        << out;
    // Before its first instruction: the start-up code's dispatch in ROM,
    // which steps into it again.
    const std::string entry = textsearch::firstGroup(back, "ENTRY=([0-9a-f]+)");
    ASSERT_FALSE(entry.empty()) << out;
    EXPECT_LT(std::stoul(entry, nullptr, 16), 0x1000u) << out;
    EXPECT_TRUE(
        std::regex_search(back.substr(back.find("ENTRY=")), frameAt("#0  ", "wheelTickHandler", kWheelFirst)))
        << out;
}

// In the ride's one-second tick: next over four field refreshes, then
// reverse-next back over them, reverse-step back into the refresh before
// (at its end), reverse-finish out to its call.
TEST_F(WorkbenchDebug, ReverseNextStepAndFinishInTheRideTick) {
    ASSERT_TRUE(startSim({"--script", withScript(rideScript())})) << wb::readFile(simOut);
    const std::string out = gdb({"break isr_rtc", "continue", "delete", "next", "next", "next", "next",
                                 "echo REVERSE\\n", "reverse-next", "reverse-next", "bt 1", "reverse-step",
                                 "bt 1", "reverse-finish", "bt 1", "kill"});
    EXPECT_EQ(gdbStatus, 0) << out;
    const std::size_t reversed = out.find("REVERSE\n");
    ASSERT_NE(reversed, std::string::npos) << out;
    EXPECT_NE(out.substr(0, reversed).find("dibujarCampo(RUTA_CRONO, tiempo);"), std::string::npos) << out;
    const std::string back = out.substr(reversed);
    EXPECT_TRUE(std::regex_search(back, frameAt("#0  (0x[0-9a-f]+ in )?", "isr_rtc", kTickDistance))) << out;
    EXPECT_TRUE(std::regex_search(back, std::regex("#0  (0x[0-9a-f]+ in )?dibujarCampo \\("))) << out;
    EXPECT_TRUE(std::regex_search(back, frameAt("#0  (0x[0-9a-f]+ in )?", "isr_rtc", kTickVmax))) << out;
}

// The distance's stores met going forward (the start-up code's clearing,
// the ride's first two revolutions), then met again going back, each with
// its value undone, down to the start of the history; forward once more,
// the first store again.
TEST_F(WorkbenchDebug, ReverseContinueGoesBackThroughTheStoresToDistancia) {
    ASSERT_TRUE(startSim({"--script", withScript(rideScript())})) << wb::readFile(simOut);
    const std::string out =
        gdb({"watch distancia", "continue", "continue", "continue", "print di", "echo REVERSE\\n",
             "reverse-continue", "print distancia", "bt 1", "reverse-continue", "print distancia",
             "reverse-continue", "reverse-continue", "echo FORWARD\\n", "continue", "kill"});
    EXPECT_EQ(gdbStatus, 0) << out;
    const std::string di = textsearch::firstGroup(out, "\\$1 = ([0-9]+)");
    ASSERT_FALSE(di.empty()) << out;
    const std::string twice = std::to_string(2 * std::stoul(di));
    const std::size_t reversed = out.find("REVERSE\n"), forward = out.find("FORWARD\n");
    ASSERT_NE(reversed, std::string::npos) << out;
    ASSERT_NE(forward, std::string::npos) << out;
    const std::string back = out.substr(reversed, forward - reversed);
    EXPECT_NE(out.substr(0, reversed).find("Old value = " + di + "\nNew value = " + twice + "\n"),
              std::string::npos)
        << out;
    // Back before each store: the value it overwrote.
    EXPECT_NE(back.find("Old value = " + twice + "\nNew value = " + di + "\n"), std::string::npos) << out;
    EXPECT_NE(back.find("$2 = " + di + "\n"), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(back, frameAt("#0  0x[0-9a-f]+ in ", "wheelTickHandler", kWheelStore)))
        << out;
    EXPECT_NE(back.find("Old value = " + di + "\nNew value = 0\n"), std::string::npos) << out;
    EXPECT_NE(back.find("$3 = 0\n"), std::string::npos) << out;
    EXPECT_NE(back.find("No more reverse-execution history."), std::string::npos) << out;
    // From the start of the history, the start-up code's store again.
    EXPECT_NE(out.substr(forward).find("New value = 0\n"), std::string::npos) << out;
}

TEST_F(WorkbenchDebug, NextOverTheKeypadWaitIsStoppedByAnInterruptAndFinishesWhenAKeyIsPressed) {
    ASSERT_TRUE(startSim()) << wb::readFile(simOut);
    // The first `next` waits for a key that never comes, at the board's
    // speed, until Ctrl-C; the second goes on once a key is down.
    const std::string out =
        gdb({"break read_press", "continue", "delete", "monitor time", "next", "monitor time",
             "monitor key 2 hold 300ms", "next", "next", "next", "monitor time", "kill"},
            "\\n0\\.[0-9]{6} s\\n");
    EXPECT_EQ(gdbStatus, 0) << out;
    EXPECT_NE(out.find("Program received signal SIGINT"), std::string::npos) << out;
    const double atWait = monitorTime(out, 0), interrupted = monitorTime(out, 1),
                 released = monitorTime(out, 2);
    EXPECT_GT(interrupted, atWait + 10) << "the wait ran at the board's speed, not step by step\n" << out;
    // The key is read, then the wait for its release lasts its hold.
    EXPECT_NE(out.find("debounced_scan();"), std::string::npos) << out;
    EXPECT_NE(out.find("wait_up();"), std::string::npos) << out;
    EXPECT_NE(out.find("sw_delay_ms(KEYPAD_KEYUP_DELAY);"), std::string::npos) << out;
    EXPECT_GT(released, interrupted + 0.29) << out;
    EXPECT_LT(released, interrupted + 0.5) << out;
}

TEST_F(WorkbenchDebug, TheTerminalFrontEndSaysHaltedAndTakesKeysWhileGdbHoldsTheBoard) {
    if (!wb::haveTool("tmux")) GTEST_SKIP() << "tmux is not installed";
    port = wb::freePort();
    wb::Tmux tmux;
    ASSERT_TRUE(tmux.start(160, 50,
                           std::string("'") + TAVU_SIM + "' '" + TAVU_ELF + "' --ui term --gdb " +
                               std::to_string(port) + "; echo \"exit $?\"; sleep 60"));
    // Waiting for a debugger, before the first instruction.
    EXPECT_TRUE(tmux.waitFor([](const std::string& t) {
        return t.find("t 0.00 s  x1  halted") != std::string::npos;
    })) << tmux.screen();
    // Stopped at the main menu's wait: the menu is drawn, time stands
    // still, and a key typed then is pressed when the board goes on: the
    // ride starts and its tick comes.
    std::string screen;
    std::thread watch([&] {
        tmux.waitFor([](const std::string& t) { return t.find("t 0.97 s  x1  halted") != std::string::npos; },
                     30s);
        std::this_thread::sleep_for(500ms);
        screen = tmux.screen();
        tmux.keys("2");
    });
    const std::string out = gdb(
        {"break keypad_getchar", "continue", "delete", "shell sleep 3", "break isr_rtc", "continue", "kill"});
    watch.join();
    EXPECT_EQ(gdbStatus, 0) << out;
    EXPECT_NE(out.find("Breakpoint 1, keypad_getchar ()"), std::string::npos) << out;
    EXPECT_NE(out.find("Breakpoint 2, isr_rtc ()"), std::string::npos) << "the key typed while halted\n"
                                                                       << out;
    EXPECT_NE(screen.find("t 0.97 s  x1  halted"), std::string::npos) << screen;
    EXPECT_NE(screen.find(std::string(43, '*')), std::string::npos) << "the UART banner drawn\n" << screen;
    EXPECT_TRUE(tmux.waitFor([](const std::string& t) { return t.find("exit 0") != std::string::npos; }))
        << "killed by the debugger, the run ends\n"
        << tmux.screen();
}

TEST_F(WorkbenchDebug, TheWindowBesideGdbSaysHaltedInItsTitleWhileGdbHoldsTheBoard) {
    if (!wb::haveTool("Xvfb") || !wb::haveTool("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    wb::Xvfb x;
    ASSERT_TRUE(x.start());
    port = wb::freePort();
    simOut = wb::tempPath("dbg-sdl");
    sim = wb::spawn({"sh", "-c",
                     "DISPLAY='" + x.display() + "' exec '" + TAVU_SIM + "' '" + TAVU_ELF +
                         "' --ui sdl --gdb " + std::to_string(port)},
                    simOut);
    const auto title = [&] {
        std::string out;
        wb::run({"sh", "-c", "DISPLAY='" + x.display() + "' xdotool search --name Tavu getwindowname"}, 5s,
                &out);
        return out;
    };
    std::string before;
    for (int i = 0; i < 100 && before.find("halted") == std::string::npos; ++i) {
        std::this_thread::sleep_for(100ms);
        before = title();
    }
    EXPECT_NE(before.find("Tavu S3CEV40 - halted - t 0.0 s"), std::string::npos) << before;
    const std::string out = gdb(
        {"break keypad_getchar", "continue",
         "shell sleep 0.5; DISPLAY='" + x.display() + "' xdotool search --name Tavu getwindowname", "kill"});
    EXPECT_EQ(gdbStatus, 0) << out;
    EXPECT_NE(out.find("Tavu S3CEV40 - halted - t 0.9 s"), std::string::npos)
        << "the title follows the board's time while gdb holds it\n"
        << out;
}

// Time held by the debugger is not time the host fell behind: the title
// says the speed again as soon as the board runs on after a long halt.
TEST_F(WorkbenchDebug, TheWindowIsNotBehindAfterADebuggerHalt) {
    if (!wb::haveTool("Xvfb") || !wb::haveTool("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    wb::Xvfb x;
    ASSERT_TRUE(x.start());
    port = wb::freePort();
    simOut = wb::tempPath("dbg-sdl");
    sim = wb::spawn({"sh", "-c",
                     "DISPLAY='" + x.display() + "' exec '" + TAVU_SIM + "' '" + TAVU_ELF +
                         "' --ui sdl --gdb " + std::to_string(port)},
                    simOut);
    for (int i = 0; i < 100 && wb::readFile(simOut).find("waiting for gdb") == std::string::npos; ++i)
        std::this_thread::sleep_for(50ms);
    const std::string titles = wb::tempPath("dbg-titles");
    const std::string out = gdb({"break keypad_getchar", "continue", "shell sleep 2", "delete",
                                 "shell (sleep 0.6; DISPLAY='" + x.display() +
                                     "' xdotool search --name Tavu getwindowname > '" + titles + "') &",
                                 "echo RESUMING\\n", "continue", "kill"},
                                "RESUMING");
    EXPECT_EQ(gdbStatus, 0) << out;
    const std::string title = wb::readFile(titles);
    std::remove(titles.c_str());
    EXPECT_NE(title.find("Tavu S3CEV40 - x1 - t "), std::string::npos) << title;
    EXPECT_EQ(title.find("behind"), std::string::npos) << title;
}

}  // namespace
