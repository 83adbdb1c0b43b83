// Board snapshots refused: a file of another image, version or board, a
// damaged or truncated one, a state the board could not have been in, a
// save that could not be loaded back; the board is left as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/snapshot.h"
#include "support/chip.h"
#include "support/elf_writer.h"
#include "support/snapshot_rig.h"

namespace sim {
namespace {

using namespace snaprig;

// The sections of a file as the board writes it, in its order.
const std::vector<std::string> kTags = {"opts", "time", "core", "clk ", "intc", "wdt ", "sys ", "cach",
                                        "mtim", "segs", "tmrs", "rtc ", "urt0", "port", "keys", "btns",
                                        "lcd ", "stak", "cycl", "uart", "rom ", "ram "};

// Where a section's stored bytes start in a file (its 32-byte head before them).
std::size_t storedAt(const std::vector<std::uint8_t>& file, const std::string& tag) {
    // Walks from head to head. A head holds the tag at 0 and the 64-bit stored length at 12, so
    // the next head lies 32 plus that length further on; the length at 20 is the inflated one and
    // would miss it for a deflated section. The loop's bound keeps the head's reads inside the
    // file.
    std::size_t at = Snapshot::kHeaderBytes;
    while (at + 32 <= file.size()) {
        std::uint64_t stored = 0;
        std::memcpy(&stored, file.data() + at + 12, 8);
        if (std::string(reinterpret_cast<const char*>(file.data() + at), 4) == tag) return at + 32;
        at += 32 + static_cast<std::size_t>(stored);
    }
    ADD_FAILURE() << "no section " << tag;
    return 0;
}

// A minimal ARM executable for this board: `b .` at the image base.
std::string otherImage() {
    // 0xEAFFFFFE branches back two words from a PC that reads 8 bytes ahead, which lands on the
    // instruction itself.
    elfw::Spec e;
    e.segs = {elfw::words(0x0C100000, {0xEAFFFFFE})};
    const std::string path = tempPath("core_snapshot_other.elf");
    writeFile(path, elfw::build(e));
    return path;
}

// The loading board is built anew for each case and saved before and after the attempt; equal
// files show that the refusal changed nothing a snapshot holds.
TEST(CoreSnapshot, AFileNotOfThisBoardIsRefusedAndTheBoardKept) {
    Board source{testBoardOptions()};
    if (!source.load(TAVU_ELF)) GTEST_SKIP() << "no firmware image: " << source.error();
    source.runUntil(300 * kMs);
    const std::string good = tempPath("core_snapshot_good.snap");
    ASSERT_TRUE(source.saveState(good)) << source.error();
    const std::vector<std::uint8_t> bytes = readFile(good);
    // Both are offsets of stored bytes, past the head, so `clock - 32` is where the time section's
    // head begins.
    const std::size_t ram = storedAt(bytes, "ram "), clock = storedAt(bytes, "time");
    // The edits at `ram + 500` must fall inside the section's stored bytes. It is the last
    // section, so what follows `ram` is its pages and the file's closing checksum.
    ASSERT_GT(bytes.size() - ram, 1000u) << "SDRAM's pages are there";

    using Edit = std::function<void(std::vector<std::uint8_t>&)>;
    struct Case {
        const char* what;
        Edit edit;
        // What the loading board holds: the image the snapshot was made with, the one from
        // otherImage(), or nothing loaded.
        enum { Same, Other, None } image;
        BoardOptions options;
        const char* error;
    };
    // Flips one bit, so the byte is sure to differ. The errors expected below also fix the order
    // of the checks: byte 17 lies in the image number at 16 to 23, yet the header's checksum must
    // be named and not another image. `clock - 32 + 4` is the version in the section's head, where
    // the file's checksum must catch the change.
    const auto flip = [](std::size_t at) { return [at](std::vector<std::uint8_t>& f) { f[at] ^= 0x10; }; };
    BoardOptions bouncing;
    bouncing.bounce = 5 * kMs;
    BoardOptions loader;
    loader.boot = BootMode::Loader;
    const Case cases[] = {
        {"another file",
         [](std::vector<std::uint8_t>& f) {
             // The literal is split because a hex escape takes as many hex digits as follow: in
             // one piece, the E of ELF would be read as part of \x7F.
             std::memcpy(f.data(),
                         "\x7F"
                         "ELF",
                         4);
         },
         Case::Same,
         {},
         "wrong magic"},
        {"empty", [](std::vector<std::uint8_t>& f) { f.clear(); }, Case::Same, {}, "truncated"},
        {"a later version",
         [](std::vector<std::uint8_t>& f) { f[8] = 3; },
         Case::Same,
         {},
         "format version 3"},
        {"another image", nullptr, Case::Other, {}, "another image"},
        {"no image", nullptr, Case::None, {}, "this one has none"},
        {"another boot", nullptr, Case::Same, loader, "booted from reset"},
        {"another bounce", nullptr, Case::Same, bouncing, "bounce of 0 us"},
        {"truncated in the header",
         [](std::vector<std::uint8_t>& f) { f.resize(20); },
         Case::Same,
         {},
         "truncated"},
        {"truncated in the memory",
         [ram](std::vector<std::uint8_t>& f) { f.resize(ram + 500); },
         Case::Same,
         {},
         "truncated: section 'ram '"},
        {"a byte added",
         [](std::vector<std::uint8_t>& f) { f.push_back(0); },
         Case::Same,
         {},
         "after the last section"},
        {"larger than any board's",
         [](std::vector<std::uint8_t>& f) { f.resize(Snapshot::kMaxFileBytes + 1); },
         Case::Same,
         {},
         "larger than 64 MiB"},
        {"a flipped byte in the header", flip(17), Case::Same, {}, "header's checksum"},
        {"a flipped byte in SDRAM", flip(ram + 500), Case::Same, {}, "section 'ram '"},
        {"a flipped byte in the clock", flip(clock + 8), Case::Same, {}, "checksum of section"},
        {"a flipped byte in a section's head", flip(clock - 32 + 4), Case::Same, {}, "the file's checksum"},
        {"a flipped byte in the file's checksum",
         flip(bytes.size() - 1),
         Case::Same,
         {},
         "the file's checksum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board b(testBoardOptions(c.options));
        if (c.image != Case::None) {
            ASSERT_TRUE(b.load(c.image == Case::Other ? otherImage() : std::string(TAVU_ELF)));
        }
        // The snapshot was taken at 300 ms, so a board standing at 100 ms would show even a load
        // that was half applied.
        b.runUntil(100 * kMs);
        const std::string before = tempPath("core_snapshot_before.snap");
        ASSERT_TRUE(b.saveState(before)) << b.error();
        std::vector<std::uint8_t> damaged = bytes;
        // Without an edit the file is the good one, and the refusal must come from the board's
        // image or options alone.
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
    // mkfifo fails if the name exists, so a pipe left by an earlier run has to go first.
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Board waiting{testBoardOptions()};
    EXPECT_FALSE(waiting.loadState(fifo));
    EXPECT_NE(waiting.error().find("not a file"), std::string::npos) << waiting.error();
    std::remove(fifo.c_str());
    std::remove(good.c_str());
    std::remove(tempPath("core_snapshot_other.elf").c_str());
}

// A save that could not be loaded back, or not written, is refused with its
// cause, and the board goes on as it was; one through a link writes the file
// the link names.
TEST(CoreSnapshot, ASaveThatCannotBeMadeIsRefused) {
    // `input` is the number of bytes queued on the UART before the save; 0 queues none.
    struct Case {
        const char* what;
        std::size_t input;
        const char* path;
        const char* error;
    };
    // (16 << 20) + 1 is 16777217, one byte over the 16 MiB limit.
    const Case cases[] = {
        {"more input waiting than a snapshot keeps", (16u << 20) + 1, "core_snapshot_input.snap",
         "16 MiB of input"},
        {"a directory that is not there", 0, "core_snapshot_no_such_dir/x.snap", "cannot write snapshot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board b{testBoardOptions()};
        if (!b.load(TAVU_ELF)) GTEST_SKIP() << "no firmware image: " << b.error();
        b.runUntil(100 * kMs);
        // The board does not run between this and the save, so the firmware has no chance to take
        // a byte and bring the queue back under the limit.
        if (c.input) b.uartInput(std::string(c.input, 'x'));
        const std::string path = tempPath(c.path);
        // A file left by an earlier run would look like one the refused save had written.
        std::remove(path.c_str());
        EXPECT_FALSE(b.saveState(path));
        EXPECT_NE(b.error().find(c.error), std::string::npos) << b.error();
        EXPECT_TRUE(readFile(path).empty()) << "no file left behind";
        // In the first case the input is still queued here: a refused save must not stop the board
        // from running.
        EXPECT_EQ(b.runFor(10 * kMs), StopReason::Time);
    }
    // Saved through a link: the file it names gets the snapshot, the link stays.
    Board b{testBoardOptions()};
    ASSERT_TRUE(b.load(TAVU_ELF));
    const std::string kept = tempPath("core_snapshot_kept.snap");
    ASSERT_TRUE(b.saveState(kept)) << b.error();
    const std::vector<std::uint8_t> before = readFile(kept);
    // Moves the board on so that the second save differs from the first; otherwise the comparison
    // below could not tell whether the linked file was rewritten.
    b.runUntil(50 * kMs);
    const std::string link = tempPath("core_snapshot_link.snap");
    // Removes a link from an earlier run, not the file it names; create_symlink throws if the name
    // is taken.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(kept, link);
    ASSERT_TRUE(b.saveState(link)) << b.error();
    // is_symlink looks at the link without following it, so this fails if the save put a regular
    // file in its place.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_FALSE(readFile(kept) == before);
    EXPECT_TRUE(b.loadState(kept)) << b.error();
    std::filesystem::remove(link);
    std::remove(kept.c_str());
}

// A file cut anywhere is refused as truncated, never read past its end.
TEST(CoreSnapshot, EveryCutOfAFileIsRefusedAsTruncated) {
    // The empty third section puts a head with no bytes after it among the places where the file
    // is cut.
    const std::vector<std::string> tags = {"one ", "two ", "emp "};
    Snapshot s;
    s.image = 0x1234;
    s.sections = {
        {"one ", std::vector<std::uint8_t>(9, 1)}, {"two ", std::vector<std::uint8_t>(300, 2)}, {"emp ", {}}};
    const std::vector<std::uint8_t> whole = encodeSnapshot(s);
    Snapshot out;
    std::string why;
    // The whole file has to load first, or the refusals below would prove nothing about the cuts.
    ASSERT_TRUE(decodeSnapshot(whole, 0x1234, tags, out, why)) << why;
    EXPECT_EQ(out.find("two ")->bytes, s.sections[1].bytes);
    // Runs from the empty file to one byte short of the whole, so cuts fall in the header, in
    // heads, between sections and in the closing checksum.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        SCOPED_TRACE(n);
        const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(decodeSnapshot(cut, 0x1234, tags, out, why));
        // A cut file has lost its closing checksum too, but the shortage must be named, not a
        // checksum that fails because of it.
        EXPECT_NE(why.find("truncated"), std::string::npos) << why;
    }
}

// A saved file taken apart and put back together with its checksums right,
// so that what is tested is the board's own check of what it is given.
struct Crafted {
    // The image number is taken from the file itself, at 16, so decoding cannot fail for the wrong
    // image. The file must have at least 24 bytes. If decoding fails for another reason, `ok`
    // stays false and callers must check it before they use the sections.
    explicit Crafted(const std::vector<std::uint8_t>& file) {
        std::memcpy(&image, file.data() + 16, 8);
        std::string why;
        ok = decodeSnapshot(file, image, kTags, snap, why);
    }
    // Gives the section's inflated bytes by reference, so edits land in `snap` and go into the
    // next encodeSnapshot(). A missing tag fails the test and yields the first section, as a
    // reference has to name something.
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

// Overwrites in place and does not grow the section; past the end it fails the test and writes
// nothing. T sets the width: a plain 0 would be an int and clear 4 bytes of an 8-byte time, hence
// the explicit std::uint64_t where a literal is poked.
template <typename T>
void poke(std::vector<std::uint8_t>& bytes, std::size_t at, T value) {
    ASSERT_LE(at + sizeof value, bytes.size());
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// Past the end it gives 0 without failing the test, since gtest's ASSERT macros need a function
// that returns void.
template <typename T>
T peekAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    T v{};
    if (at + sizeof v <= bytes.size()) std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

// The time section: the clock, the next sequence number, then each pending
// event's name, due time and sequence number.
constexpr std::size_t kNow = 0, kNextSeq = 8, kEventCount = 16, kFirstEvent = 20;
// A name is stored as a 64-bit length and then its letters, so the due time's place depends on the
// name. With a name of 5 letters it is at 20 + 8 + 5 = 33, and the sequence number at 41.
std::size_t firstEventDue(const std::vector<std::uint8_t>& time) {
    return kFirstEvent + 8 + static_cast<std::size_t>(peekAt<std::uint64_t>(time, kFirstEvent));
}
// The watchdog's section: 3 words, its base and tick, its event (pending
// flag, due time, sequence number).
constexpr std::size_t kWatchdog = 0;
// The words take 0 to 11, the base 12 to 19, the tick 20 to 27 and the pending flag byte 28, so
// the due time starts at 29, unaligned; poke and peekAt copy bytes and can reach it.
constexpr std::size_t kWatchdogTick = kWatchdog + 12 + 8, kWatchdogDue = kWatchdog + 12 + 16 + 1;

TEST(CoreSnapshot, AStateTheBoardCouldNotHaveBeenInIsRefused) {
    Board source(chattering());
    std::string why;
    if (!boardMidRide(source, why)) GTEST_SKIP() << "no firmware image: " << why;
    // The firmware stops the watchdog; started again, it has its expiry queued.
    ASSERT_TRUE(source.busWrite(chip::WTCON, 4, 0x8020));
    source.runFor(kMs);
    const std::string good = tempPath("core_snapshot_craft_good.snap");
    ASSERT_TRUE(source.saveState(good)) << source.error();
    const std::vector<std::uint8_t> bytes = readFile(good);
    Crafted base(bytes);
    ASSERT_TRUE(base.ok);
    // The clock edits below change the first event's entry, so there must be real ones to change.
    ASSERT_GT(peekAt<std::uint32_t>(base.section("time"), kEventCount), 2u);
    // The byte before the due time is the pending flag. With no expiry queued, changing the due
    // time would test nothing.
    ASSERT_EQ(peekAt<std::uint8_t>(base.section("wdt "), kWatchdogDue - 1), 1) << "the watchdog runs";

    using Edit = std::function<void(Crafted&)>;
    struct Case {
        const char* what;
        Edit edit;
        const char* error;
    };
    // The edits keep the file well formed, so the errors come from the board's checks and not from
    // the decoder. Flipping 0x20 at `kFirstEvent + 8` changes the first letter of an event's name,
    // leaving its length and times as they were.
    const Case cases[] = {
        {"an event long overdue",
         [](Crafted& c) { poke<std::uint64_t>(c.section("time"), firstEventDue(c.section("time")), 0); },
         "is long overdue"},
        {"an event scheduled after the clock's last",
         [](Crafted& c) {
             // Sequence numbers already given out are below the next one. If the next is 40, a
             // pending event may have 39 at most, and this one gets 40.
             auto& t = c.section("time");
             poke(t, firstEventDue(t) + 8, peekAt<std::uint64_t>(t, kNextSeq));
         },
         "out of order"},
        {"one event more than there are",
         [](Crafted& c) {
             // Raises the count without adding an entry, so the section ends before the last event
             // it promises.
             auto& t = c.section("time");
             poke(t, kEventCount, peekAt<std::uint32_t>(t, kEventCount) + 1);
         },
         "the core or the clock cannot be restored"},
        {"an event no device has", [](Crafted& c) { c.section("time")[kFirstEvent + 8] ^= 0x20; },
         "not those their devices hold"},
        {"the clock before the events' owners began",
         [](Crafted& c) { poke<std::uint64_t>(c.section("time"), kNow, 0); }, "cannot be restored"},
        {"a core in no mode",
         [](Crafted& c) {
             // The section ends with CPSR, low byte first. `end()[-4]` is the byte with the mode
             // bits, and 0 there names no mode, as ARMv4T's modes have bit 4 set; `back()` is the
             // byte with the condition flags.
             c.section("core").back() = 0;
             c.section("core").end()[-4] = 0;
         },
         "the core or the clock cannot be restored"},
        {"a core a register short",
         [](Crafted& c) { c.section("core").resize(c.section("core").size() - 4); },
         "the core or the clock cannot be restored"},
        {"the watchdog a byte short", [](Crafted& c) { c.section("wdt ").pop_back(); }, "cannot be restored"},
        {"the watchdog a byte over", [](Crafted& c) { c.section("wdt ").push_back(0); },
         "the state of watchdog"},
        {"a watchdog ticking at another rate",
         [](Crafted& c) {
             // The watchdog's three words stay as they were, so the halved tick no longer fits
             // them.
             auto& d = c.section("wdt ");
             poke(d, kWatchdogTick, peekAt<std::uint64_t>(d, kWatchdogTick) / 2);
         },
         "the state of watchdog"},
        {"a watchdog due at another time",
         [](Crafted& c) {
             // The clock's own entry for this event keeps the old due time, so the two sections
             // disagree by one unit.
             auto& d = c.section("wdt ");
             poke(d, kWatchdogDue, peekAt<std::uint64_t>(d, kWatchdogDue) + 1);
         },
         "the state of watchdog"},
        {"SDRAM a byte short", [](Crafted& c) { c.section("ram ").pop_back(); },
         "the memory is not this board's"},
        {"ROM twice its size", [](Crafted& c) { c.section("rom ").resize(2 * c.section("rom ").size()); },
         "the memory is not this board's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Decoded afresh for each case, so one edit does not carry over into the next.
        Crafted crafted(bytes);
        c.edit(crafted);
        const std::string bad = tempPath("core_snapshot_craft_bad.snap");
        writeFile(bad, encodeSnapshot(crafted.snap));

        Board b(chattering());
        ASSERT_TRUE(b.load(TAVU_ELF));
        b.runUntil(100 * kMs);
        // Attached after the run, so its list starts empty and what it records comes from the
        // saves or the load. A refusal has to be settled before observers hear of the new state.
        Recorder seen(b);
        const std::string before = tempPath("core_snapshot_craft_before.snap");
        ASSERT_TRUE(b.saveState(before)) << b.error();
        EXPECT_FALSE(b.loadState(bad));
        EXPECT_NE(b.error().find(c.error), std::string::npos) << b.error();
        EXPECT_EQ(seen.events, std::vector<std::string>{})
            << "the refused state reached the board's observers";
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
    // One board serves the whole sweep: after a damaged state is taken and run, the next load
    // starts from whatever that left.
    Board b(chattering());
    ASSERT_TRUE(b.load(TAVU_ELF));
    int refused = 0, taken = 0;
    const Crafted whole(bytes);
    ASSERT_TRUE(whole.ok);
    // The number beside a tag is roughly how many bytes of that section are tried; the sections
    // added below get 3.
    std::vector<std::pair<std::string, int>> sweep = {{"time", 12}, {"core", 8}};
    for (const std::string& tag : kTags)
        if (tag != "opts" && tag != "time" && tag != "core" && tag != "uart" && tag != "rom " &&
            tag != "ram ")
            sweep.emplace_back(tag, 3);
    for (const auto& [tag, tries] : sweep) {
        const std::size_t size = whole.snap.find(tag)->bytes.size();
        if (size == 0) continue;
        // Spreads the tries over the section. The core's 148 bytes with 8 tries give a stride of
        // 18 and offsets 0 to 144, nine in all. The floor of 1 keeps the loop moving when a
        // section has fewer bytes than tries.
        const std::size_t stride = std::max<std::size_t>(1, size / tries);
        for (std::size_t at = 0; at < size; at += stride) {
            SCOPED_TRACE(tag + " byte " + std::to_string(at));
            Crafted crafted = whole;
            // Flips a single bit, chosen by the offset: byte 18 has bit 2 flipped, byte 144 bit 0.
            crafted.section(tag.c_str())[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
            writeFile(bad, encodeSnapshot(crafted.snap));
            const Time was = b.now();
            if (!b.loadState(bad)) {
                ++refused;
                EXPECT_EQ(b.now(), was);
                EXPECT_NE(b.error().find("is refused"), std::string::npos) << b.error();
                continue;
            }
            ++taken;
            // Read after the load, which sets the clock to the snapshot's time; `was` belongs to
            // the state before it.
            const Time from = b.now();
            const StopReason stop = b.runFor(20 * kMs);
            // A damaged register or device may well lead the firmware into a fault. That is
            // accepted as long as the board gives a cause; other stops are not.
            if (stop == StopReason::Fault) EXPECT_FALSE(b.error().empty());
            else EXPECT_EQ(stop, StopReason::Time);
            if (stop == StopReason::Time) {
                // At least, not exactly: the run may end a little past the time asked for.
                EXPECT_GE(b.now(), from + 20 * kMs);
            }
        }
    }
    // Both kinds happen: the sweep reaches values that matter and values that do not.
    EXPECT_GT(refused, 0);
    EXPECT_GT(taken, 0);
    std::remove(bad.c_str());
    std::remove(good.c_str());
}

}  // namespace
}  // namespace sim
