// The cache's sets as internal SRAM, and its tag and LRU areas.
#include "devices/cachemem.h"

#include <algorithm>
#include <cstring>

#include "devices/state.h"

namespace sim {

// Keeps the cache's sets, tags and LRU words and answers for them as memory. read() and write()
// first ask absent(), which follows the current cache mode, then copy bytes from sets_ or let
// entry() pick a tag or LRU word. A change of mode moves the start of the SRAM and erases nothing
// here. Saving and restoring share fields(), so both keep the same order.
CacheMemory::CacheMemory(const SysRegs& sys) : sys_(sys), sets_(kSize, 0) {}

void CacheMemory::clear() {
    std::fill(sets_.begin(), sets_.end(), 0);
    for (auto& set : tags_) std::fill(std::begin(set), std::end(set), 0);
    std::fill(std::begin(lru_), std::end(lru_), 0);
}

std::uint32_t CacheMemory::sramBase() const {
    switch (mode()) {
    case 0: return kBase;
    case 1: return kBase + 2 * kSetSize;
    // Any other mode leaves no SRAM: the start equals the end.
    default: return kBase + kSize;
    }
}

const char* CacheMemory::absent(std::uint32_t addr) const {
    const std::uint32_t off = addr - kBase;
    if (off < kSize)
        return addr < sramBase() ? "a set SYSCFG's cache mode gives the cache, not SRAM" : nullptr;
    if (addr >= kTagBase && addr < kLruBase + kLines * 16) return nullptr;
    return "past the cache's LRU area";
}

std::uint32_t* CacheMemory::entry(std::uint32_t addr) {
    // Entries lie 16 bytes apart, so offset 0x24 is entry 2. The address must have passed
    // absent(), as the index is not checked here.
    if (addr >= kLruBase) return &lru_[(addr - kLruBase) >> 4];
    const std::uint32_t off = addr - kTagBase;
    return &tags_[off / kSetSize][(off % kSetSize) >> 4];
}

std::uint32_t CacheMemory::read(std::uint32_t addr, unsigned size) {
    if (absent(addr)) return 0;
    if (addr - kBase < kSize) {
        std::uint32_t v = 0;
        // The copy stops at the end of the sets; bytes beyond it stay 0.
        std::memcpy(&v, &sets_[addr - kBase], std::min<std::uint32_t>(size, kBase + kSize - addr));
        return v;
    }
    const std::uint32_t word = *entry(addr);
    return size >= 4 ? word : word >> (8 * (addr & (4 - size))) & ((1u << (8 * size)) - 1);
}

void CacheMemory::write(std::uint32_t addr, std::uint32_t value, unsigned size) {
    if (absent(addr)) return;
    if (addr - kBase < kSize) {
        std::memcpy(&sets_[addr - kBase], &value, std::min<std::uint32_t>(size, kBase + kSize - addr));
        return;
    }
    std::uint32_t& word = *entry(addr);
    if (size >= 4) {
        word = value;
        return;
    }
    const unsigned shift = 8 * (addr & (4 - size));
    const std::uint32_t mask = ((1u << (8 * size)) - 1) << shift;
    word = (word & ~mask) | (value << shift & mask);
}

// A flag first: 0 for all of it at 0, as power-on leaves it (the firmware
// never uses it, and the debugger's history keeps a state every few
// seconds), 1 for the whole of it following.
void CacheMemory::fields(StateIo& io) {
    const auto zero = [](std::uint32_t w) { return w == 0; };
    // When restoring, io.flag() replaces this value with the saved one.
    bool held = !std::all_of(sets_.begin(), sets_.end(), [](std::uint8_t b) { return b == 0; }) ||
                !std::all_of(&tags_[0][0], &tags_[0][0] + kSets * kLines, zero) ||
                !std::all_of(std::begin(lru_), std::end(lru_), zero);
    io.flag(held);
    if (!held) {
        // The object may hold older contents, which a restored "all 0" has to wipe.
        if (!io.saving()) clear();
        return;
    }
    io.bytes(sets_.data(), sets_.size());
    for (auto& set : tags_) io.u32s(set);
    io.u32s(lru_);
}

void CacheMemory::saveState(StateWriter& out) const {
    StateIo io(out);
    // Casting const away holds because fields() changes members only when restoring.
    const_cast<CacheMemory*>(this)->fields(io);
}

bool CacheMemory::restoreState(StateReader& in) {
    StateIo io(in);
    fields(io);
    return in.ok();
}

}  // namespace sim
