// Board snapshots: a run after a load is the run after the save, to the
// picosecond; a file that is not this board's is refused and the board left
// as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "board.h"
#include "snapshot.h"
#include "vcd.h"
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
        enum { Same, Other, None } image;
        BoardOptions options;
        const char* error;
    };
    const auto flip = [](std::size_t at) { return [at](std::vector<std::uint8_t>& f) { f[at] ^= 0x10; }; };
    BoardOptions bouncing;
    bouncing.bounce = 5 * kMs;
    BoardOptions loader;
    loader.boot = BootMode::Loader;
    const Case cases[] = {
        {"another file", [](std::vector<std::uint8_t>& f) { std::memcpy(f.data(), "\x7F" "ELF", 4); }, Case::Same, {},
         "wrong magic"},
        {"empty", [](std::vector<std::uint8_t>& f) { f.clear(); }, Case::Same, {}, "truncated"},
        {"a later version", [](std::vector<std::uint8_t>& f) { f[8] = 2; }, Case::Same, {}, "format version 2"},
        {"another image", nullptr, Case::Other, {}, "another image"},
        {"no image", nullptr, Case::None, {}, "this one has none"},
        {"another boot", nullptr, Case::Same, loader, "booted from reset"},
        {"another bounce", nullptr, Case::Same, bouncing, "bounce of 0 us"},
        {"truncated in the header", [](std::vector<std::uint8_t>& f) { f.resize(20); }, Case::Same, {}, "truncated"},
        {"truncated in the memory", [](std::vector<std::uint8_t>& f) { f.resize(f.size() - 4096); }, Case::Same, {},
         "truncated: section 'ram '"},
        {"a byte added", [](std::vector<std::uint8_t>& f) { f.push_back(0); }, Case::Same, {}, "after the last section"},
        {"larger than any board's", [](std::vector<std::uint8_t>& f) { f.resize(Snapshot::kMaxFileBytes + 1); },
         Case::Same, {}, "larger than 64 MiB"},
        {"a flipped byte in the header", flip(17), Case::Same, {}, "header's checksum"},
        {"a flipped byte in SDRAM", flip(bytes.size() - 1000), Case::Same, {}, "section 'ram '"},
        {"a flipped byte in the clock", flip(32 + 16 + 9 + 16 + 8), Case::Same, {}, "checksum of section"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board b(c.options);
        if (c.image != Case::None) ASSERT_TRUE(b.load(c.image == Case::Other ? otherImage() : std::string(TAVU_ELF)));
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
    // What is not there, or not a file, is refused before it is read: a pipe
    // nobody writes to would keep the board waiting.
    EXPECT_FALSE(Board().loadState(tempPath("core_snapshot_missing.snap")));
    const std::string fifo = tempPath("core_snapshot_fifo.snap");
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Board waiting;
    EXPECT_FALSE(waiting.loadState(fifo));
    EXPECT_NE(waiting.error().find("not a file"), std::string::npos) << waiting.error();
    std::remove(fifo.c_str());
    std::remove(good.c_str());
}

// A save that could not be loaded back, or not written, is refused with its
// cause, and the board goes on as it was; one through a link writes the file
// the link names.
TEST(CoreSnapshot, ASaveThatCannotBeMadeIsRefused) {
    struct Case {
        const char* what;
        std::size_t input;
        const char* path;
        const char* error;
    };
    const Case cases[] = {
        {"more input waiting than a snapshot keeps", (16u << 20) + 1, "core_snapshot_input.snap", "16 MiB of input"},
        {"a directory that is not there", 0, "core_snapshot_no_such_dir/x.snap", "cannot write snapshot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board b;
        if (!b.load(TAVU_ELF)) GTEST_SKIP() << "no firmware image: " << b.error();
        b.runUntil(100 * kMs);
        if (c.input) b.uartInput(std::string(c.input, 'x'));
        const std::string path = tempPath(c.path);
        std::remove(path.c_str());
        EXPECT_FALSE(b.saveState(path));
        EXPECT_NE(b.error().find(c.error), std::string::npos) << b.error();
        EXPECT_TRUE(readFile(path).empty()) << "no file left behind";
        EXPECT_EQ(b.runFor(10 * kMs), StopReason::Time);
    }
    // Saved through a link: the file it names gets the snapshot, the link stays.
    Board b;
    ASSERT_TRUE(b.load(TAVU_ELF));
    const std::string kept = tempPath("core_snapshot_kept.snap");
    ASSERT_TRUE(b.saveState(kept)) << b.error();
    const std::vector<std::uint8_t> before = readFile(kept);
    b.runUntil(50 * kMs);
    const std::string link = tempPath("core_snapshot_link.snap");
    std::filesystem::remove(link);
    std::filesystem::create_symlink(kept, link);
    ASSERT_TRUE(b.saveState(link)) << b.error();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_FALSE(readFile(kept) == before);
    EXPECT_TRUE(b.loadState(kept)) << b.error();
    std::filesystem::remove(link);
    std::remove(kept.c_str());
}

// A file cut anywhere is refused as truncated, never read past its end.
TEST(CoreSnapshot, EveryCutOfAFileIsRefusedAsTruncated) {
    const std::vector<std::string> tags = {"one ", "two ", "emp "};
    Snapshot s;
    s.image = 0x1234;
    s.sections = {{"one ", std::vector<std::uint8_t>(9, 1)}, {"two ", std::vector<std::uint8_t>(300, 2)},
                  {"emp ", {}}};
    const std::vector<std::uint8_t> whole = encodeSnapshot(s);
    Snapshot out;
    std::string why;
    ASSERT_TRUE(decodeSnapshot(whole, 0x1234, tags, out, why)) << why;
    EXPECT_EQ(out.find("two ")->bytes, s.sections[1].bytes);
    for (std::size_t n = 0; n < whole.size(); ++n) {
        SCOPED_TRACE(n);
        const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(decodeSnapshot(cut, 0x1234, tags, out, why));
        EXPECT_NE(why.find("truncated"), std::string::npos) << why;
    }
}

// A saved file taken apart and put back together with its checksums right,
// so that what is tested is the board's own check of what it is given.
struct Crafted {
    explicit Crafted(const std::vector<std::uint8_t>& file) {
        std::memcpy(&image, file.data() + 16, 8);
        std::string why;
        ok = decodeSnapshot(file, image, {"opts", "time", "core", "devs", "uart", "rom ", "ram "}, snap, why);
    }
    std::vector<std::uint8_t>& section(const char* tag) {
        for (auto& sec : snap.sections)
            if (sec.tag == tag) return sec.bytes;
        ADD_FAILURE() << "no section " << tag;
        return snap.sections.front().bytes;
    }
    bool ok = false;
    std::uint64_t image = 0;
    Snapshot snap;
};

template <typename T>
void poke(std::vector<std::uint8_t>& bytes, std::size_t at, T value) {
    ASSERT_LE(at + sizeof value, bytes.size());
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

template <typename T>
T peekAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    T v{};
    if (at + sizeof v <= bytes.size()) std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

// The time section: the clock, the next sequence number, then each pending
// event's name, due time and sequence number.
constexpr std::size_t kNow = 0, kNextSeq = 8, kEventCount = 16, kFirstEvent = 20;
std::size_t firstEventDue(const std::vector<std::uint8_t>& time) {
    return kFirstEvent + 8 + static_cast<std::size_t>(peekAt<std::uint64_t>(time, kFirstEvent));
}
// The devices' section opens with the clock (4 words), the interrupt
// controller (10 words), then the watchdog: 3 words, its base and tick, its
// event (pending flag, due time, sequence number).
constexpr std::size_t kWatchdog = 4 * 4 + 10 * 4;
constexpr std::size_t kWatchdogTick = kWatchdog + 12 + 8, kWatchdogDue = kWatchdog + 12 + 16 + 1;

TEST(CoreSnapshot, AStateTheBoardCouldNotHaveBeenInIsRefused) {
    Board source(chattering());
    std::string why;
    if (!boardMidRide(source, why)) GTEST_SKIP() << "no firmware image: " << why;
    // The firmware stops the watchdog; started again, it has its expiry queued.
    ASSERT_TRUE(source.busWrite(0x01D30000, 4, 0x8020));
    source.runFor(kMs);
    const std::string good = tempPath("core_snapshot_craft_good.snap");
    ASSERT_TRUE(source.saveState(good)) << source.error();
    const std::vector<std::uint8_t> bytes = readFile(good);
    Crafted base(bytes);
    ASSERT_TRUE(base.ok);
    ASSERT_GT(peekAt<std::uint32_t>(base.section("time"), kEventCount), 2u);
    ASSERT_EQ(peekAt<std::uint8_t>(base.section("devs"), kWatchdogDue - 1), 1) << "the watchdog runs";

    using Edit = std::function<void(Crafted&)>;
    struct Case {
        const char* what;
        Edit edit;
        const char* error;
    };
    const Case cases[] = {
        {"an event long overdue",
         [](Crafted& c) { poke<std::uint64_t>(c.section("time"), firstEventDue(c.section("time")), 0); },
         "is long overdue"},
        {"an event scheduled after the clock's last",
         [](Crafted& c) {
             auto& t = c.section("time");
             poke(t, firstEventDue(t) + 8, peekAt<std::uint64_t>(t, kNextSeq));
         },
         "out of order"},
        {"one event more than there are",
         [](Crafted& c) {
             auto& t = c.section("time");
             poke(t, kEventCount, peekAt<std::uint32_t>(t, kEventCount) + 1);
         },
         "the core or the clock cannot be restored"},
        {"an event no device has",
         [](Crafted& c) { c.section("time")[kFirstEvent + 8] ^= 0x20; },
         "not those their devices hold"},
        {"the clock before the events' owners began",
         [](Crafted& c) { poke<std::uint64_t>(c.section("time"), kNow, 0); },
         "cannot be restored"},
        {"a core in no mode", [](Crafted& c) { c.section("core").back() = 0; c.section("core").end()[-4] = 0; },
         "the core or the clock cannot be restored"},
        {"a core a register short", [](Crafted& c) { c.section("core").resize(c.section("core").size() - 4); },
         "the core or the clock cannot be restored"},
        {"the devices a byte short", [](Crafted& c) { c.section("devs").pop_back(); }, "cannot be restored"},
        {"the devices a byte over", [](Crafted& c) { c.section("devs").push_back(0); }, "the end of the devices"},
        {"a watchdog ticking at another rate",
         [](Crafted& c) {
             auto& d = c.section("devs");
             poke(d, kWatchdogTick, peekAt<std::uint64_t>(d, kWatchdogTick) / 2);
         },
         "the state of watchdog"},
        {"a watchdog due at another time",
         [](Crafted& c) {
             auto& d = c.section("devs");
             poke(d, kWatchdogDue, peekAt<std::uint64_t>(d, kWatchdogDue) + 1);
         },
         "the state of watchdog"},
        {"SDRAM a byte short", [](Crafted& c) { c.section("ram ").pop_back(); }, "the memory is not this board's"},
        {"ROM twice its size",
         [](Crafted& c) { c.section("rom ").resize(2 * c.section("rom ").size()); }, "the memory is not this board's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Crafted crafted(bytes);
        c.edit(crafted);
        const std::string bad = tempPath("core_snapshot_craft_bad.snap");
        writeFile(bad, encodeSnapshot(crafted.snap));

        Board b(chattering());
        ASSERT_TRUE(b.load(TAVU_ELF));
        b.runUntil(100 * kMs);
        Recorder seen(b);
        const std::string before = tempPath("core_snapshot_craft_before.snap");
        ASSERT_TRUE(b.saveState(before)) << b.error();
        EXPECT_FALSE(b.loadState(bad));
        EXPECT_NE(b.error().find(c.error), std::string::npos) << b.error();
        EXPECT_EQ(seen.events, std::vector<std::string>{}) << "the refused state reached the board's observers";
        const std::string after = tempPath("core_snapshot_craft_after.snap");
        ASSERT_TRUE(b.saveState(after)) << b.error();
        EXPECT_TRUE(readFile(after) == readFile(before));
        for (const std::string& p : {before, bad, after}) std::remove(p.c_str());
    }
    std::remove(good.c_str());
}

// A byte of the state changed here and there, checksums made right: the
// board either refuses it, untouched, or takes it and runs on.
TEST(CoreSnapshot, ADamagedStateIsRefusedOrRunsOn) {
    Board source(chattering());
    std::string why;
    if (!boardMidRide(source, why)) GTEST_SKIP() << "no firmware image: " << why;
    const std::string good = tempPath("core_snapshot_sweep_good.snap");
    ASSERT_TRUE(source.saveState(good)) << source.error();
    const std::vector<std::uint8_t> bytes = readFile(good);
    const std::string bad = tempPath("core_snapshot_sweep_bad.snap");
    Board b(chattering());
    ASSERT_TRUE(b.load(TAVU_ELF));
    int refused = 0, taken = 0;
    const Crafted whole(bytes);
    ASSERT_TRUE(whole.ok);
    for (const auto& [tag, tries] : {std::pair{"time", 12}, {"core", 8}, {"devs", 32}}) {
        const std::size_t size = whole.snap.find(tag)->bytes.size();
        const std::size_t stride = std::max<std::size_t>(1, size / tries);
        for (std::size_t at = 0; at < size; at += stride) {
            SCOPED_TRACE(std::string(tag) + " byte " + std::to_string(at));
            Crafted crafted = whole;
            crafted.section(tag)[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
            writeFile(bad, encodeSnapshot(crafted.snap));
            const Time was = b.now();
            if (!b.loadState(bad)) {
                ++refused;
                EXPECT_EQ(b.now(), was);
                EXPECT_NE(b.error().find("is refused"), std::string::npos) << b.error();
                continue;
            }
            ++taken;
            const Time from = b.now();
            const StopReason stop = b.runFor(20 * kMs);
            if (stop == StopReason::Fault) EXPECT_FALSE(b.error().empty());
            else EXPECT_EQ(stop, StopReason::Time);
            if (stop == StopReason::Time) EXPECT_GE(b.now(), from + 20 * kMs);
        }
    }
    // Both kinds happen: the sweep reaches values that matter and values that do not.
    EXPECT_GT(refused, 0);
    EXPECT_GT(taken, 0);
    std::remove(bad.c_str());
    std::remove(good.c_str());
}

// Saved at many moments of a ride with chattering contacts, each file loads
// and holds all of the board: saved again at once, it is the same file.
TEST(CoreSnapshot, EveryMomentOfARideLoads) {
    Board b(chattering());
    std::string why;
    if (!boardMidRide(b, why)) GTEST_SKIP() << "no firmware image: " << why;
    const std::string first = tempPath("core_snapshot_moment.snap");
    const std::string second = tempPath("core_snapshot_moment_again.snap");
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        if (i % 7 == 0) b.buttonDown(i % 2 ? Button::Right : Button::Left);
        if (i % 7 == 3) b.buttonUp(i % 2 ? Button::Left : Button::Right);
        if (i % 5 == 1) b.uartInput("x");
        b.runFor(71 * kMs + 12345 * static_cast<Time>(i));
        ASSERT_TRUE(b.saveState(first)) << b.error();
        ASSERT_TRUE(b.loadState(first)) << b.error();
        ASSERT_TRUE(b.saveState(second)) << b.error();
        ASSERT_TRUE(readFile(first) == readFile(second));
    }
    std::remove(first.c_str());
    std::remove(second.c_str());
}

// Saved where a breakpoint stopped the board (as a debugger's monitor
// command would save it): after the load, going on leaves the breakpoint
// and stops at its next hits, at the times the board first stopped there.
TEST(CoreSnapshot, SavedAtABreakpointGoesOnFromIt) {
    Board b(chattering());
    std::string why;
    if (!boardMidRide(b, why)) GTEST_SKIP() << "no firmware image: " << why;
    const auto handler = b.symbol("isr_rtc");
    ASSERT_TRUE(handler) << "no isr_rtc in the image";
    b.setBreakpoint(handler->addr);
    ASSERT_EQ(b.runFor(2 * kSec), StopReason::Breakpoint);
    const std::string snap = tempPath("core_snapshot_breakpoint.snap");
    ASSERT_TRUE(b.saveState(snap)) << b.error();
    auto nextStops = [&b] {
        std::vector<Time> at;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(b.runFor(2 * kSec), StopReason::Breakpoint);
            at.push_back(b.now());
        }
        return at;
    };
    const Time saved = b.now();
    const std::vector<Time> first = nextStops();
    EXPECT_GT(first.front(), saved) << "the first run went on from the breakpoint";
    ASSERT_TRUE(b.loadState(snap)) << b.error();
    EXPECT_EQ(b.reg(PC), handler->addr);
    EXPECT_EQ(nextStops(), first);
    std::remove(snap.c_str());
}

// A source of UART input is the host's: set on the board before a load of a
// snapshot saved without one, it is still asked for bytes afterwards.
TEST(CoreSnapshot, AUartSourceGoesOnFeedingAfterALoad) {
    Board a;
    if (!a.load(TAVU_ELF)) GTEST_SKIP() << "no firmware image: " << a.error();
    a.runUntil(kSec);  // the receiver is on, nothing waits for it
    const std::string snap = tempPath("core_snapshot_source.snap");
    ASSERT_TRUE(a.saveState(snap)) << a.error();

    Board b;
    ASSERT_TRUE(b.load(TAVU_ELF));
    bool open = false, given = false;
    b.uartInputFrom([&](std::string& out, std::size_t) {
        if (open && !given) {
            out += "hello\r";
            given = true;
        }
        return true;
    });
    b.runUntil(1200 * kMs);
    ASSERT_TRUE(b.loadState(snap)) << b.error();
    open = true;
    b.runFor(20 * kMs);
    EXPECT_TRUE(given) << "the source was not asked again";
    std::uint32_t ufstat = 0;
    ASSERT_TRUE(b.busRead(0x01D00018, 4, ufstat));
    EXPECT_EQ(ufstat & 0xF, 6u) << "UFSTAT0's receive count";
    std::remove(snap.c_str());
}

// A value-change dump across a load back in time stays a dump: its times
// only go forward, the jump is noted, and it lasts as long as the session.
TEST(CoreSnapshot, AValueChangeDumpGoesOnAcrossALoad) {
    Board b(chattering());
    std::string why;
    if (!boardMidRide(b, why)) GTEST_SKIP() << "no firmware image: " << why;
    const std::string snap = tempPath("core_snapshot_vcd.snap"), dump = tempPath("core_snapshot.vcd");
    const Time t0 = b.now();
    {
        VcdWriter vcd(b, dump);
        ASSERT_TRUE(vcd.ok());
        b.runUntil(t0 + 300 * kMs);
        ASSERT_TRUE(b.saveState(snap)) << b.error();
        b.runUntil(t0 + 1300 * kMs);
        ASSERT_TRUE(b.loadState(snap)) << b.error();
        b.runUntil(t0 + 1300 * kMs);
    }
    const std::vector<std::uint8_t> bytes = readFile(dump);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::uint64_t last = 0, stamps = 0;
    int comments = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("$comment board loaded", 0) == 0) ++comments;
        if (line.empty() || line[0] != '#') continue;
        const std::uint64_t t = std::stoull(line.substr(1));
        if (stamps++ > 0) EXPECT_GT(t, last) << line;
        last = t;
    }
    EXPECT_EQ(comments, 1);
    EXPECT_GT(stamps, 20u);
    // Two runs of a second after the save: the dump lasts past the board's
    // own time, by both less the quiet between the last change before the
    // load and the first after it.
    EXPECT_LE(last, (t0 + 2300 * kMs) / kNs);
    EXPECT_GT(last, (t0 + 2000 * kMs) / kNs);
    std::remove(snap.c_str());
    std::remove(dump.c_str());
}

}  // namespace
}  // namespace sim
