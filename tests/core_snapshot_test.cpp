// Board snapshots: a run after a load is the run after the save, to the
// picosecond; a file that is not this board's is refused and the board left
// as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "board.h"
#include "support/chip.h"

namespace sim {
namespace {

std::string tempPath(const std::string& name) { return ::testing::TempDir() + name; }

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Everything the board shows, stamped with the simulated time.
struct Recorder : Probe {
    explicit Recorder(Board& b) : board(b) { board.addProbe(this); }
    ~Recorder() override { board.removeProbe(this); }
    void signal(const std::string& name, std::uint32_t value, unsigned) override {
        events.push_back(std::to_string(board.now()) + " " + name + "=" + std::to_string(value));
    }
    void uartTx(std::uint8_t byte) override {
        events.push_back(std::to_string(board.now()) + " tx " + std::to_string(byte));
    }
    Board& board;
    std::vector<std::string> events;
};

// What a run leaves: the trace, the frame, the UART output, the core.
struct Outcome {
    std::vector<std::string> trace;
    std::vector<std::uint8_t> frame;
    std::string uart;
    std::vector<std::uint32_t> regs;
    Time now = 0;
    std::uint64_t instructions = 0;
    std::uint32_t stackPeak = 0;
};

// From a saved moment: the rest of the ride's inputs, then on to `until`.
Outcome runOn(Board& b, Time until) {
    Recorder rec(b);
    const Time from = b.now();
    b.runUntil(from + 3 * kMs);
    b.buttonUp(Button::Left);  // released while its press may still chatter
    b.uartInput("tavu\r");
    b.runUntil(from + 2500 * kMs);
    b.keyDown(0);  // the end of the ride
    b.runUntil(from + 2650 * kMs);
    b.keyUp(0);
    b.runUntil(until);
    Outcome o;
    o.trace = rec.events;
    o.frame = b.frame();
    o.uart = b.uartOutput();
    for (int r = 0; r <= CPSR; ++r) o.regs.push_back(b.reg(r));
    o.now = b.now();
    o.instructions = b.stats().instructions;
    o.stackPeak = b.stackPeak(0x12);
    return o;
}

BoardOptions chattering() {
    BoardOptions o;
    o.bounce = 4 * kMs;
    return o;
}

// A ride under way (a 20-inch wheel chosen, then the ride started) and a
// button pressed a moment before the save: its contact still chatters,
// timers and the RTC count, the UART has input queued.
bool boardMidRide(Board& b, std::string& why) {
    if (!b.load(TAVU_ELF)) {
        why = b.error();
        return false;
    }
    b.runUntil(2 * kSec);
    for (int key : {1, 2, 0xA, 0xF, 2}) {
        b.keyDown(key);
        b.runFor(150 * kMs);
        b.keyUp(key);
        b.runFor(300 * kMs);
    }
    b.uartInput("snapshot\r");
    b.buttonDown(Button::Left);
    b.runFor(1234567);  // on no event's time
    return true;
}

TEST(CoreSnapshot, ARunAfterALoadIsTheRunAfterTheSave) {
    Board live(chattering());
    std::string why;
    if (!boardMidRide(live, why)) GTEST_SKIP() << "no firmware image: " << why;
    const std::string path = tempPath("core_snapshot_ride.snap");
    ASSERT_TRUE(live.saveState(path)) << live.error();
    const Time t1 = live.now(), t2 = t1 + 4 * kSec;

    const Outcome first = runOn(live, t2);
    // The ride's wheel, the clock's tick and the LCD all had a part.
    const std::string trace = ::testing::PrintToString(first.trace);
    for (const char* seen : {"irq.TIMER4", "irq.TICK", "led.left", "pb.left"})
        EXPECT_NE(trace.find(seen), std::string::npos) << seen;

    // Back in time on the same board...
    ASSERT_TRUE(live.loadState(path)) << live.error();
    EXPECT_EQ(live.now(), t1);
    const Outcome again = runOn(live, t2);
    // ...and on a board that never ran: everything is in the file.
    Board fresh(chattering());
    ASSERT_TRUE(fresh.load(TAVU_ELF));
    fresh.runUntil(700 * kMs);
    ASSERT_TRUE(fresh.loadState(path)) << fresh.error();
    // Saved again at once, it gives the same file: nothing is left out.
    const std::string resaved = tempPath("core_snapshot_again.snap");
    ASSERT_TRUE(fresh.saveState(resaved)) << fresh.error();
    EXPECT_TRUE(readFile(resaved) == readFile(path));
    std::remove(resaved.c_str());
    const Outcome cold = runOn(fresh, t2);

    for (const Outcome* o : {&again, &cold}) {
        EXPECT_EQ(o->now, first.now);
        EXPECT_EQ(o->trace, first.trace);
        EXPECT_TRUE(o->frame == first.frame);
        EXPECT_EQ(o->uart, first.uart);
        EXPECT_EQ(o->regs, first.regs);
        EXPECT_EQ(o->instructions, first.instructions);
        EXPECT_EQ(o->stackPeak, first.stackPeak);
    }
    std::remove(path.c_str());
}

// Distinct values in every banked register, the core left in each mode in
// turn (USR among them, which cannot leave its mode by writing CPSR).
TEST(CoreSnapshot, EveryModesRegistersComeBack) {
    const std::uint32_t modes[] = {0x10, 0x11, 0x12, 0x13, 0x17, 0x1B, 0x1F};
    for (std::uint32_t current : modes) {
        SCOPED_TRACE(current);
        Board b;
        auto fill = [&b](std::uint32_t salt) {
            for (std::uint32_t m : {0x1Fu, 0x11u, 0x12u, 0x13u, 0x17u, 0x1Bu}) {
                b.setReg(CPSR, m | 0xC0);
                for (int r = 0; r < 15; ++r) b.setReg(r, salt ^ (m << 8) ^ static_cast<std::uint32_t>(r));
                if (m != 0x1F) b.setReg(SPSR, salt ^ m ^ 0x60000000u);
            }
        };
        auto read = [&b]() {
            std::vector<std::uint32_t> v;
            const std::uint32_t cpsr = b.reg(CPSR);
            for (std::uint32_t m : {0x1Fu, 0x11u, 0x12u, 0x13u, 0x17u, 0x1Bu}) {
                b.setReg(CPSR, m | 0xC0);
                for (int r = 0; r < 15; ++r) v.push_back(b.reg(r));
                if (m != 0x1F) v.push_back(b.reg(SPSR));
            }
            b.setReg(CPSR, cpsr);
            v.push_back(cpsr);
            return v;
        };
        fill(0x11110000);
        b.setReg(CPSR, current | 0x20000000);
        b.setReg(PC, 0x0C001000);
        const std::vector<std::uint32_t> saved = read();
        const std::string path = tempPath("core_snapshot_regs.snap");
        ASSERT_TRUE(b.saveState(path)) << b.error();
        EXPECT_EQ(read(), saved) << "saving changed the registers";
        b.setReg(CPSR, 0x13 | 0xC0);
        fill(0x22220000);
        ASSERT_TRUE(b.loadState(path)) << b.error();
        EXPECT_EQ(b.reg(CPSR), saved.back());
        EXPECT_EQ(b.reg(PC), 0x0C001000u);
        EXPECT_EQ(read(), saved);
        std::remove(path.c_str());
    }
}

// A minimal ARM executable for this board: `b .` at the image base.
std::string otherImage() {
    std::vector<std::uint8_t> f(0x104, 0);
    auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&f[at], &v, 2); };
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&f[at], &v, 4); };
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::memcpy(f.data(), ident, sizeof ident);
    put16(16, 2);            // ET_EXEC
    put16(18, 40);           // EM_ARM
    put32(20, 1);
    put32(24, 0x0C100000);   // entry
    put32(28, 52);           // program headers
    put16(40, 52);
    put16(42, 32);
    put16(44, 1);
    put16(46, 40);
    put32(52, 1);            // PT_LOAD
    put32(56, 0x100);
    put32(60, 0x0C100000);
    put32(64, 0x0C100000);
    put32(68, 4);
    put32(72, 4);
    put32(76, 7);
    put32(80, 4);
    put32(0x100, 0xEAFFFFFE);
    const std::string path = tempPath("core_snapshot_other.elf");
    writeFile(path, f);
    return path;
}

TEST(CoreSnapshot, AFileNotOfThisBoardIsRefusedAndTheBoardKept) {
    Board source;
    if (!source.load(TAVU_ELF)) GTEST_SKIP() << "no firmware image: " << source.error();
    source.runUntil(300 * kMs);
    const std::string good = tempPath("core_snapshot_good.snap");
    ASSERT_TRUE(source.saveState(good)) << source.error();
    const std::vector<std::uint8_t> bytes = readFile(good);
    ASSERT_GT(bytes.size(), 10u << 20);

    using Edit = std::function<void(std::vector<std::uint8_t>&)>;
    struct Case {
        const char* what;
        Edit edit;
        bool otherImage;
        BoardOptions options;
        const char* error;
    };
    const auto flip = [](std::size_t at) { return [at](std::vector<std::uint8_t>& f) { f[at] ^= 0x10; }; };
    BoardOptions bouncing;
    bouncing.bounce = 5 * kMs;
    BoardOptions loader;
    loader.boot = BootMode::Loader;
    const Case cases[] = {
        {"another file", [](std::vector<std::uint8_t>& f) { std::memcpy(f.data(), "\x7F" "ELF", 4); }, false, {},
         "wrong magic"},
        {"empty", [](std::vector<std::uint8_t>& f) { f.clear(); }, false, {}, "truncated"},
        {"a later version", [](std::vector<std::uint8_t>& f) { f[8] = 2; }, false, {}, "format version 2"},
        {"another image", nullptr, true, {}, "another image"},
        {"another boot", nullptr, false, loader, "booted from reset"},
        {"another bounce", nullptr, false, bouncing, "bounce of 0 us"},
        {"truncated in the header", [](std::vector<std::uint8_t>& f) { f.resize(20); }, false, {}, "truncated"},
        {"truncated in the memory", [](std::vector<std::uint8_t>& f) { f.resize(f.size() - 4096); }, false, {},
         "truncated: section 'ram '"},
        {"a byte added", [](std::vector<std::uint8_t>& f) { f.push_back(0); }, false, {}, "after the last section"},
        {"a flipped byte in the header", flip(17), false, {}, "header's checksum"},
        {"a flipped byte in SDRAM", flip(bytes.size() - 1000), false, {}, "section 'ram '"},
        {"a flipped byte in the clock", flip(32 + 16 + 9 + 16 + 8), false, {}, "checksum of section"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board b(c.options);
        ASSERT_TRUE(b.load(c.otherImage ? otherImage() : std::string(TAVU_ELF)));
        b.runUntil(100 * kMs);
        const std::string before = tempPath("core_snapshot_before.snap");
        ASSERT_TRUE(b.saveState(before)) << b.error();
        std::vector<std::uint8_t> damaged = bytes;
        if (c.edit) c.edit(damaged);
        const std::string bad = tempPath("core_snapshot_bad.snap");
        writeFile(bad, damaged);

        EXPECT_FALSE(b.loadState(bad));
        EXPECT_NE(b.error().find(c.error), std::string::npos) << b.error();
        EXPECT_NE(b.error().find(bad), std::string::npos) << "the message names the file: " << b.error();
        // Untouched: saved again, the board gives the same file.
        const std::string after = tempPath("core_snapshot_after.snap");
        ASSERT_TRUE(b.saveState(after)) << b.error();
        EXPECT_TRUE(readFile(after) == readFile(before));
        for (const std::string& p : {before, bad, after}) std::remove(p.c_str());
    }
    EXPECT_FALSE(Board().loadState(tempPath("core_snapshot_missing.snap")));
    std::remove(good.c_str());
}

}  // namespace
}  // namespace sim
