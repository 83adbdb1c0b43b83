// What the debugger asks of the board: data watchpoints on memory and on
// device registers, stopped right after the access with time and counts
// exact, and range stepping, with small hand-assembled programs in SDRAM on
// a board without an image; the stub's answers to those packets and to bad
// ones; the server's interrupt byte, disconnects and ports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "debug/gdbserver.h"
#include "debug/gdbstub.h"
#include "support/chip.h"
#include "support/guest_asm.h"
#include "support/test_board.h"
#include "support/workbench_support.h"

namespace sim {
namespace {

constexpr std::uint32_t kCode = 0x0C000000;
constexpr std::uint32_t kVar = 0x0C001000;

// A stop reply without the registers and the thread it carries for gdb:
// "T05watch:0c001004;0f:...;thread:1;" -> "T05watch:0c001004;".
std::string stopOf(const std::string& reply) {
    if (reply.size() < 3 || reply[0] != 'T') return reply;
    std::string out = reply.substr(0, 3);
    for (std::size_t at = 3; at < reply.size();) {
        const std::size_t end = std::min(reply.find(';', at), reply.size());
        const std::string field = reply.substr(at, end - at);
        const std::string key = field.substr(0, field.find(':'));
        const bool reg = key.size() == 2 && std::isxdigit(static_cast<unsigned char>(key[0])) &&
                         std::isxdigit(static_cast<unsigned char>(key[1]));
        if (!reg && key != "thread") out += field + ";";
        at = end + 1;
    }
    return out;
}

class CoreGdb : public ::testing::Test {
protected:
    void SetUp() override { b.setReg(SP, 0x0C7FF100); }
    void place(const std::vector<std::uint32_t>& code) {
        ASSERT_FALSE(code.empty());
        ASSERT_TRUE(b.writeMemory(kCode, code.data(), code.size() * 4));
        b.setReg(PC, kCode);
    }
    Board b{testBoardOptions()};
};

// r1 = kVar; a loop that counts in r0, stores it at kVar+4 on its 5th
// round, reads kVar+8 on every round and writes INTMSK on its 7th.
std::vector<std::uint32_t> program() {
    return gasm::assemble(kCode, {{"kVar", kVar}, {"INTMSK", chip::INTMSK}}, R"(
        ldr r1, var             @ 00
        ldr r3, intmsk          @ 04
        mov r0, #0              @ 08
loop:   add r0, r0, #1          @ 0C
        ldr r2, [r1, #8]        @ 10
        cmp r0, #5              @ 14
        streq r0, [r1, #4]      @ 18
        cmp r0, #7              @ 1C
        streq r0, [r3]          @ 20
        cmp r0, #100            @ 24
        bne loop                @ 28
        b .                     @ 2C
        .word 0, 0              @ 30, 34
var:    .word kVar              @ 38
intmsk: .word INTMSK            @ 3C
    )");
}

TEST_F(CoreGdb, WatchpointsStopRightAfterTheAccessOnMemoryAndRegisters) {
    place(program());
    ASSERT_TRUE(b.setWatchpoint(kVar + 4, 4, WatchKind::Write));
    ASSERT_TRUE(b.setWatchpoint(chip::INTMSK, 4, WatchKind::Access));
    ASSERT_EQ(b.runFor(1 * kMs), StopReason::Watchpoint);
    EXPECT_EQ(b.reg(PC), kCode + 0x1C) << "right after the store";
    EXPECT_EQ(b.reg(0), 5u);
    EXPECT_EQ(b.read32(kVar + 4), 5u) << "the store was made";
    EXPECT_EQ(b.watchHit().addr, kVar + 4);
    EXPECT_EQ(b.watchHit().kind, WatchKind::Write);
    // 3 + 4 rounds of 8 + the 5th round's 4: the count is just what ran.
    EXPECT_EQ(b.stats().instructions, 3u + 4 * 8 + 4);

    ASSERT_EQ(b.runFor(1 * kMs), StopReason::Watchpoint);
    EXPECT_EQ(b.reg(PC), kCode + 0x24);
    EXPECT_EQ(b.watchHit().addr, chip::INTMSK);
    EXPECT_EQ(b.watchHit().kind, WatchKind::Access);

    // A read watchpoint on a byte inside the word read; the write ones gone.
    ASSERT_TRUE(b.clearWatchpoint(kVar + 4, 4, WatchKind::Write));
    ASSERT_TRUE(b.clearWatchpoint(chip::INTMSK, 4, WatchKind::Access));
    EXPECT_FALSE(b.clearWatchpoint(kVar + 4, 4, WatchKind::Write));
    ASSERT_TRUE(b.setWatchpoint(kVar + 10, 1, WatchKind::Read));
    ASSERT_EQ(b.runFor(1 * kMs), StopReason::Watchpoint);
    EXPECT_EQ(b.reg(PC), kCode + 0x14);
    EXPECT_EQ(b.reg(0), 8u);
    EXPECT_EQ(b.watchHit().addr, kVar + 10) << "the watched byte, not the word's start";
    // Stepping onto it reports it too.
    b.setReg(PC, kCode + 0x10);
    EXPECT_EQ(b.step(), StopReason::Watchpoint);
    EXPECT_EQ(b.reg(PC), kCode + 0x14);
    ASSERT_TRUE(b.clearWatchpoint(kVar + 10, 1, WatchKind::Read));
    EXPECT_EQ(b.runFor(1 * kMs), StopReason::Time);
    EXPECT_EQ(b.reg(0), 100u);
}

TEST_F(CoreGdb, AWatchpointInThumbCodeStopsRightAfterTheStore) {
    const std::vector<std::uint16_t> thumb = {
        0x2005,  // 00 movs r0, #5
        0x6008,  // 02 str r0, [r1]
        0x3001,  // 04 adds r0, #1
        0xE7FE,  // 06 b .
    };
    ASSERT_TRUE(b.writeMemory(kCode, thumb.data(), thumb.size() * 2));
    b.setReg(1, kVar);
    b.setReg(CPSR, b.reg(CPSR) | 0x20);  // Thumb state
    b.setReg(PC, kCode);
    ASSERT_TRUE(b.setWatchpoint(kVar, 4, WatchKind::Write));
    ASSERT_EQ(b.runFor(1 * kMs), StopReason::Watchpoint);
    EXPECT_EQ(b.reg(PC), kCode + 4);
    EXPECT_EQ(b.reg(0), 5u);
    EXPECT_EQ(b.stats().instructions, 2u);
    EXPECT_TRUE(b.reg(CPSR) & 0x20) << "still in Thumb state";
    EXPECT_EQ(b.runFor(1 * kMs), StopReason::Time);
    EXPECT_EQ(b.reg(0), 6u);
}

TEST_F(CoreGdb, WatchpointsRefuseUnmappedEmptyAndTooMany) {
    EXPECT_FALSE(b.setWatchpoint(0x20000000, 4, WatchKind::Write)) << "nothing there";
    EXPECT_FALSE(b.setWatchpoint(kVar, 0, WatchKind::Write));
    EXPECT_FALSE(b.setWatchpoint(0x0C7FFFFE, 4, WatchKind::Write)) << "runs past SDRAM";
    EXPECT_FALSE(b.setWatchpoint(0xFFFFFFFF, 2, WatchKind::Write));
    EXPECT_TRUE(b.setWatchpoint(0, 4, WatchKind::Read)) << "ROM's first word";
    EXPECT_TRUE(b.clearWatchpoint(0, 4, WatchKind::Read));
    for (std::size_t i = 0; i < Board::kMaxWatchpoints; ++i)
        EXPECT_TRUE(b.setWatchpoint(kVar + 4 * static_cast<std::uint32_t>(i), 4, WatchKind::Write));
    EXPECT_FALSE(b.setWatchpoint(kVar + 0x100, 4, WatchKind::Write));
}

TEST_F(CoreGdb, RangeSteppingRunsTheLoopAndStopsWhereThePcLeavesIt) {
    place(program());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(b.step(), StopReason::Step);
    // The loop's body without its branch back: the stop is at the branch.
    b.setStepRange(kCode + 0x0C, kCode + 0x28);
    EXPECT_EQ(b.runFor(1 * kMs), StopReason::Step);
    EXPECT_EQ(b.reg(PC), kCode + 0x28);
    EXPECT_EQ(b.reg(0), 1u);
    // The whole loop: the stop is at its exit, after 100 rounds.
    b.setStepRange(kCode + 0x0C, kCode + 0x2C);
    EXPECT_EQ(b.runFor(1 * kMs), StopReason::Step);
    EXPECT_EQ(b.reg(PC), kCode + 0x2C);
    EXPECT_EQ(b.reg(0), 100u);
    b.setStepRange(0, 0);
    EXPECT_EQ(b.runFor(1 * kMs), StopReason::Time);
}

// Packets as the stub answers them, in order, with the loop program loaded.
TEST_F(CoreGdb, StubAnswersWatchpointsRangeStepsAndMonitorCommandsAndRefusesBadOnes) {
    place(program());
    struct Case {
        const char* packet;
        const char* reply;
    };
    const Case cases[] = {
        {"Z0,c000001,4", "E01"},   // odd address
        {"Z0,20000000,4", "E01"},  // nothing there
        {"Z2,20000000,4", "E01"},
        {"Z2,c001000,0", "E01"},  // empty
        {"Z2,7ffffffe,4", "E01"},
        {"z2,c001000,4", "OK"},  // not set: nothing to do
        {"Z9,c001000,4", ""},    // no such kind
        {"Z2,c001004,4", "OK"},
        {"Z2,c001004,4", "E01"},      // twice
        {"c", "T05watch:0c001004;"},  // the store of round 5
        {"z2,c001004,4", "OK"},
        {"Z3,1e0000c,4", "OK"},  // INTMSK, a device register
        {"z3,1e0000c,4", "OK"},
        {"vCont;r", "E01"},
        {"vCont;rzz", "E01"},
        {"vCont;x", "E01"},
        {"vCont;rc00000c,c00002c", "T05"},  // the loop runs to its exit
        {"pf", "2c00000c"},
        {"m0c7ffff0,20", "E14"},  // runs past SDRAM
        {"mffffff00,200", "E14"},
        {"M20000000,4:00000000", "E14"},
        {"Mc001000,4:0000", "E01"},  // fewer bytes than said
        {"Xc001000,1:ab", "E01"},    // more
        {"qRcmd,zz", "E01"},
        {"qRcmd,6b7965", "O6d6f6e69746f723a20756e6b6e6f776e20636f6d6d616e6420276b7965270a"},  // "kye"
        {"j", ""},
    };
    std::vector<std::string> packets;
    for (const Case& c : cases) packets.push_back(c.packet);
    const std::vector<std::string> replies = answerGdbPackets(b, packets, b.now() + 100 * kMs);
    std::size_t r = 0;
    for (const Case& c : cases) {
        ASSERT_LT(r, replies.size()) << c.packet;
        EXPECT_EQ(stopOf(replies[r++]), c.reply) << c.packet;
        // A monitor command's output (O and hex) comes before its answer:
        // an error for an unknown command.
        if (std::string(c.reply).size() > 2 && c.reply[0] == 'O') {
            EXPECT_EQ(r < replies.size() ? replies[r++] : "", "E01") << c.packet;
        }
    }
    EXPECT_EQ(r, replies.size());
    EXPECT_EQ(b.reg(0), 100u);
}

// bs and bc as gdb sends them: the start of the history before anything
// ran, a step back, back to the store of round 5 (before it, r0 = 5), and
// back to the start again.
TEST_F(CoreGdb, StubStepsAndContinuesBackwards) {
    place(program());
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"bs", "T05replaylog:begin;"},
        {"s", "T05"},
        {"s", "T05"},
        {"s", "T05"},
        {"pf", "0c00000c"},
        {"bs", "T05"},
        {"pf", "0800000c"},
        {"Z2,c001004,4", "OK"},
        {"c", "T05watch:0c001004;"},
        {"p0", "05000000"},
        {"bc", "T05watch:0c001004;"},
        {"pf", "1800000c"},
        {"p0", "05000000"},
        {"bc", "T05replaylog:begin;"},
        {"pf", "0000000c"},
        {"c", "T05watch:0c001004;"},  // forward from there: the same store
        {"bc", "T05watch:0c001004;"},
    };
    std::vector<std::string> packets = {"qSupported:multiprocess+;swbreak+"};
    for (const auto& c : cases) packets.push_back(c.first);
    const std::vector<std::string> replies = answerGdbPackets(b, packets, b.now() + 100 * kMs);
    ASSERT_EQ(replies.size(), packets.size());
    EXPECT_NE(replies[0].find(";ReverseStep+;ReverseContinue+"), std::string::npos) << replies[0];
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(stopOf(replies[i + 1]), cases[i].second) << i << ": " << cases[i].first;
}

// monitor COMMAND as gdb sends it: the console output it printed (the O
// packets, decoded) and the last reply.
std::pair<std::string, std::string> monitorAnswer(Board& b, const std::string& command) {
    std::string packet = "qRcmd,";
    for (unsigned char c : command) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", c);
        packet += hex;
    }
    const std::vector<std::string> replies = answerGdbPackets(b, {packet}, b.now() + kMs);
    std::string console;
    for (std::size_t i = 0; i + 1 < replies.size(); ++i)
        for (std::size_t k = 1; k + 1 < replies[i].size(); k += 2)
            console += static_cast<char>(std::stoi(replies[i].substr(k, 2), nullptr, 16));
    return {console, replies.empty() ? "" : replies.back()};
}

// A monitor command that fails says why as console output and answers an
// error, so that gdb -batch or a breakpoint's commands stop there; one that
// works answers OK.
TEST_F(CoreGdb, AFailedMonitorCommandAnswersAnErrorAfterItsMessage) {
    const std::string truncated = wb::tempPath("gdb-short-snap");
    std::FILE* f = std::fopen(truncated.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs("TAVU", f);
    std::fclose(f);
    struct Case {
        std::string command, said, reply;
    };
    const Case cases[] = {
        {"save /dev/full", "cannot write", "E01"},
        {"shot /dev/full", "cannot write", "E01"},
        {"fbdump /dev/full", "cannot write", "E01"},
        {"load " + truncated, "refused", "E01"},
        {"expect uart \"zzz\"", "expect failed", "E01"},
        {"peek 0x20000000", "nothing answers", "E01"},
        {"speed x", "speed takes a number", "E01"},
        {"kye 5", "unknown command 'kye'", "E01"},
        {"uart \"help\\r\\n\"", "uart", "OK"},
        {"time", " s\n", "OK"},
        {"", "Monitor commands", "OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const auto [console, reply] = monitorAnswer(b, c.command);
        EXPECT_NE(console.find(c.said), std::string::npos) << console;
        EXPECT_EQ(reply, c.reply);
    }
    std::remove(truncated.c_str());
}

// monitor info registers: the core's, or a model's registers by the names
// the register log gives them, with their values now; monitor quit ends
// the run as QEMU's does, answering nothing after it.
TEST_F(CoreGdb, MonitorShowsRegistersByNameAndQuitEndsTheRun) {
    ASSERT_TRUE(b.busWrite(chip::TCFG0, 4, 0x00000F01));
    b.setReg(4, 0x1234abcd);
    const auto [timers, timersReply] = monitorAnswer(b, "info registers timers");
    EXPECT_EQ(timersReply, "OK");
    EXPECT_EQ(timers.rfind("timers:\n", 0), 0u) << timers;
    EXPECT_NE(timers.find("  TCFG0      0x01d50000  0x00000f01\n"), std::string::npos) << timers;
    EXPECT_NE(timers.find("TCNTO5"), std::string::npos) << timers;
    EXPECT_EQ(timers.find("INTMSK"), std::string::npos) << timers;

    const auto [two, twoReply] = monitorAnswer(b, "info registers INTMSK, utxh0");
    EXPECT_EQ(twoReply, "OK");
    EXPECT_NE(two.find("uart0:\n  UTXH0      0x01d00020  (write-only)\n"), std::string::npos) << two;
    EXPECT_NE(two.find("intc:\n  INTMSK     0x01e0000c  0x07ffffff\n"), std::string::npos) << two;

    const auto [core, coreReply] = monitorAnswer(b, "info registers");
    EXPECT_EQ(coreReply, "OK");
    EXPECT_NE(core.find("r4   0x1234abcd"), std::string::npos) << core;
    EXPECT_NE(core.find("cpsr 0x"), std::string::npos) << core;

    for (const char* bad : {"info registers nosuch", "info frobs", "info registers IIC"}) {
        const auto [said, reply] = monitorAnswer(b, bad);
        EXPECT_EQ(reply, "E01") << bad << ": " << said;
        EXPECT_EQ(said.rfind("monitor: ", 0), 0u) << said;
    }

    std::string quit = "qRcmd,";
    for (char c : std::string("quit")) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
        quit += hex;
    }
    const std::vector<std::string> replies = answerGdbPackets(b, {quit, "g"}, b.now() + kMs);
    ASSERT_EQ(replies.size(), 2u) << "its message and OK; nothing after it";
    EXPECT_EQ(replies[1], "OK");
}

// A stop reply carries every register gdb would read next with g (r0-r15,
// then cpsr as 25), with the values g gives, so that a step costs one packet.
TEST_F(CoreGdb, AStopReplyCarriesTheRegistersGAnswers) {
    place(program());
    const std::vector<std::string> replies = answerGdbPackets(b, {"s", "g", "?"}, b.now() + 100 * kMs);
    ASSERT_EQ(replies.size(), 3u);
    const std::string& g = replies[1];
    ASSERT_EQ(g.size(), 17u * 8);
    for (const std::string& stop : {replies[0], replies[2]}) {
        SCOPED_TRACE(stop);
        EXPECT_EQ(stopOf(stop), "T05");
        for (int r = 0; r < 17; ++r) {
            char key[8];
            std::snprintf(key, sizeof key, ";%02x:", r < 16 ? r : 25);
            const std::size_t at = ("T05" + std::string(";") + stop.substr(3)).find(key);
            ASSERT_NE(at, std::string::npos) << key;
            EXPECT_EQ(stop.substr(at + 3, 8), g.substr(8 * r, 8)) << key;
        }
        EXPECT_NE(stop.find("thread:1;"), std::string::npos);
    }
    EXPECT_EQ(g.substr(15 * 8, 8), "0400000c") << "one instruction on";
}

// A server on a board that idles: the interrupt byte while halted, a
// debugger gone mid-packet, a port in use.
class CoreGdbServer : public CoreGdb {
protected:
    void SetUp() override {
        CoreGdb::SetUp();
        place(gasm::assemble(kCode, "b ."));
        std::string error;
        ASSERT_TRUE(server.listen("127.0.0.1", 0, true, error)) << error;
        board = std::thread([this] {
            while (!stop) {
                if (server.serve(std::chrono::milliseconds(10)) != GdbServer::State::Running) continue;
                const StopReason why = b.runFor(10 * kMs);
                if (why != StopReason::Time) server.stopped(why);
            }
        });
    }
    void TearDown() override {
        stop = true;
        if (board.joinable()) board.join();
    }
    GdbServer server{b};
    std::atomic<bool> stop{false};
    std::thread board;
};

TEST_F(CoreGdbServer, KeepsAnInterruptThatComesWhileHaltedForTheNextResume) {
    using namespace std::chrono_literals;
    wb::RspClient gdb;
    ASSERT_TRUE(gdb.connect(server.port(), 2000ms));
    EXPECT_EQ(stopOf(gdb.ask("?").value_or("")), "T05");
    gdb.sendInterrupt();
    EXPECT_EQ(gdb.receive(200ms), std::nullopt) << "halted: nothing to stop yet";
    EXPECT_EQ(stopOf(gdb.ask("c").value_or("")), "T02") << "the interrupt, at once";
    EXPECT_EQ(stopOf(gdb.ask("s").value_or("")), "T05") << "and only once";
    gdb.send("c");
    EXPECT_EQ(gdb.receive(200ms), std::nullopt) << "running";
    gdb.sendInterrupt();
    EXPECT_EQ(stopOf(gdb.receive(2000ms).value_or("")), "T02");
}

// The socket changes hands at every resume and stop: an interrupt byte
// sent right behind the continue, or in the same write, is never lost.
TEST_F(CoreGdbServer, AnInterruptRightBehindAContinueAlwaysStopsIt) {
    using namespace std::chrono_literals;
    wb::RspClient gdb;
    ASSERT_TRUE(gdb.connect(server.port(), 2000ms));
    ASSERT_EQ(gdb.ask("QStartNoAckMode"), "OK");
    gdb.stopAcks();
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        if (i % 2) gdb.sendRaw("$c#63\x03");
        else {
            gdb.send("c");
            gdb.sendInterrupt();
        }
        ASSERT_EQ(stopOf(gdb.receive(2000ms).value_or("")), "T02");
        ASSERT_EQ(stopOf(gdb.ask("s").value_or("")), "T05") << "the interrupt counted once";
    }
}

TEST_F(CoreGdbServer, ADebuggerGoneMidPacketLeavesTheBoardRunningForTheNext) {
    using namespace std::chrono_literals;
    {
        wb::RspClient gdb;
        ASSERT_TRUE(gdb.connect(server.port(), 2000ms));
        EXPECT_EQ(stopOf(gdb.ask("?").value_or("")), "T05");
        gdb.sendRaw("$m0c00");
    }
    for (int i = 0; i < 200 && server.detaches() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server.detaches(), 1);
    const Time before = b.now();
    for (int i = 0; i < 200 && b.now() == before; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GT(b.now(), before) << "the board runs on";
    wb::RspClient again;
    ASSERT_TRUE(again.connect(server.port(), 2000ms));
    const auto pc = again.ask("pf");
    ASSERT_TRUE(pc);
    EXPECT_EQ(pc->size(), 8u);
    EXPECT_EQ(again.ask("pf"), pc) << "the next debugger finds it halted";
}

// A debugger that asks and never reads its answers fills the socket: the
// board is not held up for good, the debugger is taken as gone.
TEST_F(CoreGdbServer, ADebuggerThatReadsNothingIsLetGo) {
    using namespace std::chrono_literals;
    wb::RspClient gdb;
    ASSERT_TRUE(gdb.connect(server.port(), 2000ms));
    ASSERT_EQ(gdb.ask("QStartNoAckMode"), "OK");
    gdb.stopAcks();
    std::string asks;
    for (int i = 0; i < 40; ++i) asks += "$m0c000000,1000#0d";
    for (int i = 0; i < 100 && server.detaches() == 0; ++i) {  // 4000 answers of 8 KiB
        gdb.sendRaw(asks);
        std::this_thread::sleep_for(2ms);
    }
    // Its 5 s without a read, however slow a loaded (or sanitized) host is.
    for (int i = 0; i < 1200 && server.detaches() == 0; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server.detaches(), 1);
}

TEST_F(CoreGdbServer, APortInUseOrAnAddressNotHereIsRefused) {
    GdbServer other(b);
    std::string error;
    EXPECT_FALSE(other.listen("127.0.0.1", server.port(), false, error));
    EXPECT_NE(error.find(std::to_string(server.port())), std::string::npos) << error;
    // An address of no interface here (TEST-NET-1): nothing to bind.
    EXPECT_FALSE(other.listen("192.0.2.1", 1234, false, error));
    EXPECT_NE(error.find("192.0.2.1:1234"), std::string::npos) << error;
}

}  // namespace
}  // namespace sim
