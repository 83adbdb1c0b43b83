// The cache's 8 KB as SRAM in each SYSCFG cache mode, and its tag and LRU areas.
#include <gtest/gtest.h>

#include "devices/cachemem.h"
#include "devices/state.h"
#include "devices/sysregs.h"

namespace sim {
namespace {

struct DevCacheMem : ::testing::Test {
    SysRegs sys;
    CacheMemory cache{sys};
    void setMode(std::uint32_t syscfg) { sys.write(kSyscfg, syscfg, 4); }
    // A word written and read back where the cache has something; false
    // where nothing answers (a read gives 0, the write is lost).
    bool holds(std::uint32_t addr, std::uint32_t value) {
        cache.write(addr, value, 4);
        const std::uint32_t got = cache.read(addr, 4);
        EXPECT_EQ(cache.absent(addr) == nullptr, got == value) << std::hex << addr;
        return got == value;
    }
};

// SYSCFG's CM: 00 all four sets SRAM, 01 sets 2 and 3, 11 (and the
// reserved 10) none. The first and last word of each set.
TEST_F(DevCacheMem, TheSetsThatAreSramFollowTheCacheMode) {
    struct Case {
        const char* what;
        std::uint32_t syscfg, sramBase;
        bool sets[4];
    };
    const Case cases[] = {
        {"reset value: cache off, 8 KB SRAM", 0x01, 0x10000000, {true, true, true, true}},
        {"SYSCFG 0, as the start-up code writes", 0x00, 0x10000000, {true, true, true, true}},
        {"write buffer on, cache off", 0x08, 0x10000000, {true, true, true, true}},
        {"half cache: 4 KB SRAM at 0x10001000", 0x02, 0x10001000, {false, false, true, true}},
        {"full cache: none", 0x06, 0x10002000, {false, false, false, false}},
        {"reserved mode, taken as full", 0x04, 0x10002000, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setMode(c.syscfg);
        EXPECT_EQ(cache.sramBase(), c.sramBase);
        for (unsigned set = 0; set < 4; ++set) {
            const std::uint32_t first = CacheMemory::kBase + set * CacheMemory::kSetSize;
            EXPECT_EQ(holds(first, 0xA5000000 | set), c.sets[set]) << "set " << set;
            EXPECT_EQ(holds(first + CacheMemory::kSetSize - 4, 0x5A000000 | set), c.sets[set])
                << "set " << set;
        }
    }
}

TEST_F(DevCacheMem, SramTakesBytesAndHalfwordsLittleEndian) {
    cache.write(0x10000100, 0x11223344, 4);
    cache.write(0x10000101, 0xAB, 1);
    cache.write(0x10000102, 0xCDEF, 2);
    EXPECT_EQ(cache.read(0x10000100, 4), 0xCDEFAB44u);
    EXPECT_EQ(cache.read(0x10000103, 1), 0xCDu);
    EXPECT_EQ(cache.read(0x10000100, 2), 0xAB44u);
    EXPECT_EQ(cache.sets()[0x101], 0xAB);
}

// Set n's tags at 0x10002000 + 0x800·n and the LRU entries at 0x10004000,
// one a 16-byte line: 128 each, kept in every cache mode.
TEST_F(DevCacheMem, TagAndLruAreasHoldOneEntryALine) {
    for (std::uint32_t syscfg : {0x0u, 0x6u}) {
        SCOPED_TRACE(syscfg);
        setMode(syscfg);
        for (unsigned set = 0; set < 4; ++set) {
            const std::uint32_t tags = CacheMemory::kTagBase + set * CacheMemory::kSetSize;
            EXPECT_TRUE(holds(tags, 0x100 + set));
            EXPECT_TRUE(holds(tags + 127 * 16, 0x200 + set));
        }
        EXPECT_TRUE(holds(CacheMemory::kLruBase, 0x3F));
        EXPECT_TRUE(holds(CacheMemory::kLruBase + 127 * 16, 0x15));
        EXPECT_FALSE(holds(CacheMemory::kLruBase + 128 * 16, 1)) << "past the LRU area";
        EXPECT_FALSE(holds(CacheMemory::kBase + CacheMemory::kWindow - 4, 1));
    }
    // The sets' tags are apart; the words of a line are one entry.
    EXPECT_EQ(cache.read(CacheMemory::kTagBase, 4), 0x100u);
    EXPECT_EQ(cache.read(CacheMemory::kTagBase + 0x800, 4), 0x101u);
    EXPECT_EQ(cache.read(CacheMemory::kTagBase + 0x10, 4), 0u);
    EXPECT_EQ(cache.read(CacheMemory::kTagBase + 0xC, 4), 0x100u);
    cache.write(CacheMemory::kLruBase + 2, 0x7, 1);
    EXPECT_EQ(cache.read(CacheMemory::kLruBase, 4), 0x7003Fu);
    // Clearing them, as before the cache goes on.
    for (std::uint32_t a = CacheMemory::kTagBase; a < CacheMemory::kLruBase + 128 * 16; a += 16)
        cache.write(a, 0, 4);
    EXPECT_EQ(cache.read(CacheMemory::kTagBase + 0x1800 + 127 * 16, 4), 0u);
    EXPECT_EQ(cache.read(CacheMemory::kLruBase, 4), 0u);
}

TEST_F(DevCacheMem, ASnapshotKeepsTheSetsTagsAndLru) {
    cache.write(0x10001FFC, 0xDEADBEEF, 4);
    cache.write(CacheMemory::kTagBase + 0x1000 + 0x40, 0x1234, 4);
    cache.write(CacheMemory::kLruBase + 0x7F0, 0x2A, 4);
    StateWriter out;
    cache.saveState(out);
    CacheMemory other{sys};
    StateReader in(out.data());
    ASSERT_TRUE(other.restoreState(in));
    EXPECT_TRUE(in.done());
    EXPECT_EQ(other.read(0x10001FFC, 4), 0xDEADBEEFu);
    EXPECT_EQ(other.read(CacheMemory::kTagBase + 0x1000 + 0x40, 4), 0x1234u);
    EXPECT_EQ(other.read(CacheMemory::kLruBase + 0x7F0, 4), 0x2Au);
    std::vector<std::uint8_t> cut = out.data();
    cut.pop_back();
    StateReader shortIn(cut);
    EXPECT_FALSE(other.restoreState(shortIn));
    EXPECT_EQ(other.read(0x10001FFC, 4), 0xDEADBEEFu) << "a refused state changes nothing";

    // As power-on leaves it, one byte; restored, it clears what was there.
    cache.clear();
    StateWriter blank;
    cache.saveState(blank);
    EXPECT_EQ(blank.data().size(), 1u);
    StateReader blankIn(blank.data());
    ASSERT_TRUE(other.restoreState(blankIn));
    EXPECT_EQ(other.read(0x10001FFC, 4), 0u);
    EXPECT_EQ(other.read(CacheMemory::kLruBase + 0x7F0, 4), 0u);
}

}  // namespace
}  // namespace sim
