// The 8 KB of the unified cache at 0x10000000: internal SRAM where SYSCFG's
// cache mode leaves it, and the tag and LRU areas after it.
//
// The four 2 KB sets lie at 0x10000000, 0x10000800, 0x10001000 and
// 0x10001800. SYSCFG's CM (bits 2:1) decides which of them are SRAM: 00,
// the cache off (the reset value), all four, 0x10000000-0x10001FFF; 01,
// half the cache on, sets 2 and 3, 0x10001000-0x10001FFF, sets 0 and 1
// caching; 11, the whole cache on, none. 10 is reserved: the board takes it
// as 11. The board models no caching (every access goes to memory, in the
// same time), so a set that caches is no memory for the program: a read of
// it gives 0, a write is dropped, as where nothing answers (absent() says
// why, for the note).
//
// Each set has 128 lines of 16 bytes: its tags lie at 0x10002000 + 0x800·n
// (set n), one every 16 bytes, and the LRU entries, one a line index, at
// 0x10004000-0x100047F0. A program clears them (tags invalid) before it
// turns the cache on; the manual gives no width of an entry, so the board
// keeps each as the word written, the same for the four words of a line
// (address bits 3:0 are not decoded).
// The run models no caching: only the cache's timing (memtiming.h), which
// looks lines up in them and fills them, changes them besides a program.
// The rest
// of the board's window, 0x10004800-0x10004FFF, answers nothing.
//
// Power-on leaves the sets, tags and LRU entries at 0 (the chip's are
// undefined); the chip's reset keeps them, as it keeps the SDRAM.
#pragma once

#include <cstdint>
#include <vector>

#include "devices/device.h"
#include "devices/sysregs.h"

namespace sim {

class CacheMemory : public Device {
public:
    static constexpr std::uint32_t kBase = 0x10000000;
    static constexpr std::uint32_t kSetSize = 0x800;
    static constexpr unsigned kSets = 4;
    static constexpr std::uint32_t kSize = kSets * kSetSize;  // 8 KB
    static constexpr std::uint32_t kTagBase = 0x10002000;
    static constexpr std::uint32_t kLruBase = 0x10004000;
    static constexpr unsigned kLines = kSetSize / 16;  // a set's lines
    static constexpr std::uint32_t kWindow = 0x5000;   // the board's window, whole pages

    explicit CacheMemory(const SysRegs& sys);

    const char* name() const override { return "cache"; }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    void reset() override {}
    // Back to the power-on state.
    void clear();

    // SYSCFG's cache mode (CM, bits 2:1).
    unsigned mode() const { return sys_.word(kSyscfg) >> 1 & 3; }
    // Where the SRAM the mode leaves starts; it ends at kBase + kSize
    // (kBase + kSize itself: there is none).
    std::uint32_t sramBase() const;
    // The bytes of the sets, set 0 first.
    std::uint8_t* sets() { return sets_.data(); }
    const std::uint8_t* sets() const { return sets_.data(); }
    // Why nothing answers at addr of the window in this mode, or null.
    const char* absent(std::uint32_t addr) const;
    // Set n's tag entry and the LRU entry of a line index, shared with the
    // cache's timing (memtiming.h), which looks lines up in them and fills
    // them, so that what a program reads or clears there is the cache's.
    std::uint32_t& tag(unsigned set, unsigned line) { return tags_[set][line]; }
    std::uint32_t& lru(unsigned line) { return lru_[line]; }

private:
    std::uint32_t* entry(std::uint32_t addr);

    const SysRegs& sys_;
    std::vector<std::uint8_t> sets_;
    std::uint32_t tags_[kSets][kLines] = {};
    std::uint32_t lru_[kLines] = {};

public:
    // Snapshots (state.h): the sets, the tags and the LRU entries (a byte
    // when all are 0).
    void saveState(StateWriter& out) const;
    bool restoreState(StateReader& in);

private:
    // Its fields in a snapshot, in their order, for both ways (StateIo).
    void fields(StateIo& io);
};

}  // namespace sim
