// Board snapshots by part: a section of its own for each part of the machine
// with its version, memory kept only where power-on does not give it, a
// file of the first format still read, and a core the chip could not hold
// refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/snapshot.h"
#include "devices/bus.h"
#include "support/snapshot_format1.h"
#include "support/snapshot_rig.h"

namespace sim {
namespace {

using namespace snaprig;

Snapshot::Section& sectionOf(Snapshot& s, const std::string& tag) {
    for (Snapshot::Section& sec : s.sections)
        if (sec.tag == tag) return sec;
    ADD_FAILURE() << "no section " << tag;
    return s.sections.front();
}

std::vector<std::uint8_t> stateOf(Board& b) {
    Snapshot s;
    EXPECT_TRUE(b.saveState(s)) << b.error();
    return encodeSnapshot(s);
}

// The state but for the memory timing's and the core's cycle count, which
// a file of the first format does not hold.
std::vector<std::uint8_t> stateButTiming(Board& b) {
    Snapshot s;
    EXPECT_TRUE(b.saveState(s)) << b.error();
    for (Snapshot::Section& sec : s.sections)
        if (sec.tag == "mtim" || sec.tag == "cycl") sec.bytes.clear();
    return encodeSnapshot(s);
}

TEST(CoreSnapshotParts, AFileOfTheFirstFormatStillLoads) {
    Board source(chattering());
    std::string why;
    if (!boardMidRide(source, why)) GTEST_SKIP() << "no firmware image: " << why;
    const std::string old = tempPath("core_snapshot_format1.snap");
    const std::vector<std::uint8_t> file = formatOneFile(source, why);
    ASSERT_FALSE(file.empty()) << why;
    writeFile(old, file);

    Board loaded(chattering()), again(chattering());
    ASSERT_TRUE(loaded.load(TAVU_ELF));
    ASSERT_TRUE(loaded.loadState(old)) << loaded.error();
    EXPECT_EQ(stateButTiming(loaded), stateButTiming(source)) << "the board is the one that was saved";
    // Without the cycle count the memory's refresh falls elsewhere: the run
    // goes on as every load of the file makes it go on.
    ASSERT_TRUE(again.load(TAVU_ELF));
    ASSERT_TRUE(again.loadState(old)) << again.error();
    loaded.runFor(50 * kMs);
    again.runFor(50 * kMs);
    EXPECT_EQ(stateOf(loaded), stateOf(again)) << "and runs on the same from every load";

    // Damaged the old way, it is refused the old way.
    std::vector<std::uint8_t> bad = readFile(old);
    bad[bad.size() - 100] ^= 1;
    writeFile(old, bad);
    EXPECT_FALSE(loaded.loadState(old));
    EXPECT_NE(loaded.error().find("checksum of section 'ram '"), std::string::npos) << loaded.error();
    std::remove(old.c_str());
}

// Each part's section carries its version: one this board cannot read is
// refused by the part's name, the board untouched.
TEST(CoreSnapshotParts, APartOfAVersionThisBoardDoesNotReadIsRefusedByName) {
    Board source{testBoardOptions()};
    if (!source.load(TAVU_ELF)) GTEST_SKIP() << "no firmware image: " << source.error();
    source.runUntil(300 * kMs);
    Snapshot good;
    ASSERT_TRUE(source.saveState(good)) << source.error();
    struct Case {
        const char* tag;
        std::uint32_t version;
        const char* error;
    };
    const Case cases[] = {
        {"tmrs", 2, "the state of timers is of version 2; this board reads versions 1 to 1"},
        {"keys", 0, "the state of keypad is of version 0"},
        {"stak", 7, "the state of stack marks is of version 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        Snapshot s = good;
        sectionOf(s, c.tag).version = c.version;
        Board b{testBoardOptions()};
        ASSERT_TRUE(b.load(TAVU_ELF));
        b.runUntil(100 * kMs);
        const std::vector<std::uint8_t> before = stateOf(b);
        EXPECT_FALSE(b.restoreState(s));
        EXPECT_NE(b.error().find(c.error), std::string::npos) << b.error();
        EXPECT_EQ(stateOf(b), before);
    }
    // A part's section missing is named too.
    Snapshot s = good;
    s.sections.erase(s.sections.begin() + 5);
    Board b{testBoardOptions()};
    ASSERT_TRUE(b.load(TAVU_ELF));
    EXPECT_FALSE(b.restoreState(s));
    EXPECT_NE(b.error().find("no section 'wdt ' (watchdog)"), std::string::npos) << b.error();
}

// The registers an ARM7TDMI cannot hold, written into a snapshot with its
// checksums right, are refused with the cause; those it can hold load.
TEST(CoreSnapshotParts, ACoreTheChipCannotHoldIsRefused) {
    Board source{testBoardOptions()};
    if (!source.load(TAVU_ELF)) GTEST_SKIP() << "no firmware image: " << source.error();
    source.runUntil(300 * kMs);
    Snapshot good;
    ASSERT_TRUE(source.saveState(good)) << source.error();
    // The core's section ends with PC and CPSR.
    const std::size_t kPc = 35 * 4, kCpsr = 36 * 4;
    std::uint32_t pc = 0, cpsr = 0;
    std::memcpy(&pc, sectionOf(good, "core").bytes.data() + kPc, 4);
    std::memcpy(&cpsr, sectionOf(good, "core").bytes.data() + kCpsr, 4);
    ASSERT_EQ(pc & 3, 0u);
    ASSERT_EQ(cpsr & 0x20, 0u) << "saved in ARM state";
    struct Case {
        const char* what;
        std::uint32_t pc, cpsr;
        const char* error;  // null: loads
    };
    const Case cases[] = {
        {"ARM PC off its word by 2", pc + 2, cpsr, "PC 0x"},
        {"ARM PC odd", pc + 1, cpsr, "not word-aligned in ARM state"},
        {"Thumb PC odd", pc + 1, cpsr | 0x20, "not halfword-aligned in Thumb state"},
        {"the reserved CPSR bits", pc, cpsr | 0x0FFFFF00,
         "bits 0x0fffff00 that an ARMv4T core does not have"},
        {"ARMv5's Q bit", pc, cpsr | 0x08000000, "bits 0x08000000"},
        {"the J bit", pc, cpsr | 0x01000000, "bits 0x01000000"},
        {"no mode", pc, (cpsr & ~0x1Fu) | 0x14, "names no mode"},
        {"Thumb PC on a halfword", pc + 2, cpsr | 0x20, nullptr},
        {"the flags and masks", pc, cpsr ^ 0xF00000C0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Snapshot s = good;
        std::memcpy(sectionOf(s, "core").bytes.data() + kPc, &c.pc, 4);
        std::memcpy(sectionOf(s, "core").bytes.data() + kCpsr, &c.cpsr, 4);
        const std::string path = tempPath("core_snapshot_regs.snap");
        std::string why;
        ASSERT_TRUE(writeSnapshotFile(path, s, why)) << why;
        Board b{testBoardOptions()};
        ASSERT_TRUE(b.load(TAVU_ELF));
        const std::vector<std::uint8_t> before = stateOf(b);
        if (!c.error) {
            EXPECT_TRUE(b.loadState(path)) << b.error();
            EXPECT_EQ(b.reg(15), c.pc);
            EXPECT_EQ(b.reg(16), c.cpsr);
        } else {
            EXPECT_FALSE(b.loadState(path));
            EXPECT_NE(b.error().find("the core or the clock cannot be restored"), std::string::npos)
                << b.error();
            EXPECT_NE(b.error().find(c.error), std::string::npos) << b.error();
            EXPECT_EQ(stateOf(b), before);
        }
        std::remove(path.c_str());
    }
}

// Memory goes into a snapshot only by the pages that are not as power-on
// left them; a page the guest or the host wrote is there, one put back as
// it was is not, and a load gives every byte back.
TEST(CoreSnapshotParts, OnlyMemoryPowerOnDoesNotGiveIsKept) {
    Board b{testBoardOptions()};
    if (!b.load(TAVU_ELF)) GTEST_SKIP() << "no firmware image: " << b.error();
    const auto pages = [&b](const char* tag) {
        Snapshot s;
        EXPECT_TRUE(b.saveState(s)) << b.error();
        const auto& bytes = sectionOf(s, tag).bytes;
        return bytes.size() < 4 ? ~std::size_t{0} : (bytes.size() - 4) / (4 + 4096);
    };
    EXPECT_EQ(pages("rom "), 0u) << "the image is in ROM as power-on placed it";
    EXPECT_EQ(pages("ram "), 0u);
    const std::uint32_t word = 0x600DF00D, at = kRamBase + 0x345678;
    std::uint32_t was = 0;
    ASSERT_TRUE(b.readMemory(at, &was, 4));
    ASSERT_TRUE(b.writeMemory(at, &word, 4));
    ASSERT_TRUE(b.writeMemory(kRomBase + 0x1FF000, &word, 4));
    EXPECT_EQ(pages("ram "), 1u);
    EXPECT_EQ(pages("rom "), 1u);
    ASSERT_TRUE(b.writeMemory(at, &was, 4));
    EXPECT_EQ(pages("ram "), 0u) << "a page as power-on left it again";
    ASSERT_TRUE(b.writeMemory(at, &word, 4));

    // A ride's worth of SDRAM in use, the file a small part of the memory.
    b.runUntil(3 * kSec);
    const std::string path = tempPath("core_snapshot_small.snap");
    ASSERT_TRUE(b.saveState(path)) << b.error();
    EXPECT_LT(readFile(path).size(), std::size_t{kRamSize} / 8);
    Board loaded{testBoardOptions()};
    ASSERT_TRUE(loaded.load(TAVU_ELF));
    loaded.runUntil(kSec);  // its memory elsewhere by now
    ASSERT_TRUE(loaded.loadState(path)) << loaded.error();
    std::vector<std::uint8_t> mine(kRamSize), theirs(kRamSize);
    ASSERT_TRUE(b.readMemory(kRamBase, mine.data(), kRamSize));
    ASSERT_TRUE(loaded.readMemory(kRamBase, theirs.data(), kRamSize));
    EXPECT_TRUE(mine == theirs);
    mine.resize(kRomSize);
    theirs.resize(kRomSize);
    ASSERT_TRUE(b.readMemory(kRomBase, mine.data(), kRomSize));
    ASSERT_TRUE(loaded.readMemory(kRomBase, theirs.data(), kRomSize));
    EXPECT_TRUE(mine == theirs);

    // Pages out of order, or past the memory's end, are not this board's.
    Snapshot s;
    ASSERT_TRUE(b.saveState(s));
    const auto edits = {
        std::function<void(std::vector<std::uint8_t>&)>([](std::vector<std::uint8_t>& r) {
            const std::uint32_t beyond = kRamSize / 4096;
            std::memcpy(r.data() + 4, &beyond, 4);
        }),
        std::function<void(std::vector<std::uint8_t>&)>([](std::vector<std::uint8_t>& r) {
            std::uint32_t first = 0;
            std::memcpy(&first, r.data() + 4, 4);
            std::memcpy(r.data() + 4 + 4 + 4096, &first, 4);
        }),
        std::function<void(std::vector<std::uint8_t>&)>([](std::vector<std::uint8_t>& r) { r.pop_back(); }),
    };
    for (const auto& edit : edits) {
        Snapshot bad = s;
        ASSERT_GE(sectionOf(bad, "ram ").bytes.size(), 4 + 2 * (4 + 4096u));
        edit(sectionOf(bad, "ram ").bytes);
        EXPECT_FALSE(loaded.restoreState(bad));
        EXPECT_NE(loaded.error().find("the memory is not this board's"), std::string::npos) << loaded.error();
    }
    std::remove(path.c_str());
}

// A section's head taken at its word nowhere: what it says it inflates to
// is bounded before anything is allocated, and deflated bytes must inflate
// to exactly its length.
TEST(CoreSnapshotParts, ASectionHeadIsCheckedBeforeItsBytesAreTrusted) {
    Snapshot s;
    s.image = 0x1234;
    s.sections = {{"big ", std::vector<std::uint8_t>(4096, 7)}, {"tiny", {1, 2, 3}}};
    const std::vector<std::uint8_t> file = encodeSnapshot(s);
    const std::vector<std::string> tags = {"big ", "tiny"};
    Snapshot out;
    std::string why;
    ASSERT_TRUE(decodeSnapshot(file, 0x1234, tags, out, why)) << why;
    ASSERT_EQ(out.find("big ")->bytes, s.sections[0].bytes);
    // The first section's head: tag, version, storage, stored length, length, checksum.
    const std::size_t head = Snapshot::kHeaderBytes;
    std::uint32_t storage = 0;
    std::memcpy(&storage, file.data() + head + 8, 4);
    ASSERT_EQ(storage, 1u) << "4 KiB of one byte is deflated";
    const auto put64 = [](std::size_t at, std::uint64_t v) {
        return [at, v](std::vector<std::uint8_t>& f) { std::memcpy(f.data() + at, &v, 8); };
    };
    const auto put32 = [](std::size_t at, std::uint32_t v) {
        return [at, v](std::vector<std::uint8_t>& f) { std::memcpy(f.data() + at, &v, 4); };
    };
    const struct {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> edit;
        const char* error;
    } cases[] = {
        {"inflating past any board's state", put64(head + 20, std::uint64_t{1} << 40),
         "more than any board's state"},
        {"inflating to less than it says", put64(head + 20, 4097), "does not inflate to its length"},
        {"inflating to more than it says", put64(head + 20, 4095), "does not inflate to its length"},
        {"a storage no board writes", put32(head + 8, 2), "stored in no way this board reads"},
        {"stored as it is, lengths apart", put32(head + 8, 0), "stored in no way this board reads"},
        {"another version of the format", put32(8, 1), "format version 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bad = file;
        c.edit(bad);
        EXPECT_FALSE(decodeSnapshot(bad, 0x1234, tags, out, why));
        EXPECT_NE(why.find(c.error), std::string::npos) << why;
    }
}

}  // namespace
}  // namespace sim
