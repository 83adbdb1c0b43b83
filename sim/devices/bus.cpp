// Decoding of the memory map and the lanes of narrow accesses to word registers.
#include "devices/bus.h"

#include <algorithm>
#include <cstring>

namespace sim {

// Routes register accesses to the device at their address, and gives the host plain access to
// memory. attach() fills a slot table for the SFR window and single pointers for the other
// windows, and deviceAt() looks them up. read() and write() record the access with begin(), from
// which accessPc() can work out the PC on demand, and turn narrow SFR accesses into whole words.
// memoryAt() serves ROM, SDRAM and the cache's SRAM without side effects. The activity flags add
// up until takeActivity() clears them.
Bus::Bus() : rom_(kRomSize, 0xFF), ram_(kRamSize, 0) {}

void Bus::attach(Device& device, std::uint32_t base, std::uint32_t size) {
    if (base >= kSfrBase && base - kSfrBase < kSfrSize) {
        // A device claims whole 16 KB slots, and a later one replaces an earlier one there: offset
        // 0x8000 with size 0x4000 is slot 2 alone. size must not be 0, or the end is computed
        // below the start.
        std::uint32_t first = (base - kSfrBase) >> kSfrSlotShift;
        std::uint32_t last = (base - kSfrBase + size - 1) >> kSfrSlotShift;
        for (std::uint32_t i = first; i <= last && i < sfr_.size(); ++i) sfr_[i] = &device;
    } else if (base == kSegsBase) {
        segs_ = &device;
    } else if (base == kKeypadBase) {
        keypad_ = &device;
    } else if (base == kCacheBase) {
        // A device of another type gives null here, and the window then stays unanswered.
        cache_ = dynamic_cast<CacheMemory*>(&device);
    }
}

void Bus::setSfrFallback(Device& device) {
    fallback_ = &device;
}

bool Bus::isDeviceWindow(std::uint32_t addr) {
    // The subtraction is unsigned, so an address below a base wraps to a huge offset and one
    // comparison tests both ends. The cache's window is not counted, though deviceAt() answers
    // there.
    return (addr - kSfrBase < kSfrSize) || (addr - kSegsBase < kDevicePage) ||
           (addr - kKeypadBase < kDevicePage);
}

Device* Bus::deviceAt(std::uint32_t addr) const {
    if (addr - kSfrBase < kSfrSize) {
        Device* d = sfr_[(addr - kSfrBase) >> kSfrSlotShift];
        return d ? d : fallback_;
    }
    if (addr - kSegsBase < kDevicePage) return segs_;
    if (addr - kKeypadBase < kDevicePage) return keypad_;
    // absent() returns a reason, or null when something is there.
    if (addr - kCacheBase < kCacheWindow && cache_ && !cache_->absent(addr)) return cache_;
    return nullptr;
}

const char* Bus::nothingThere(std::uint32_t addr) const {
    return addr - kCacheBase < kCacheWindow && cache_ ? cache_->absent(addr) : nullptr;
}

std::vector<AddrRange> Bus::unanswered() {
    // The ranges must stay in ascending order, since the loop walks them once. ROM ends at
    // 0x00200000 and the SFRs start at 0x01C00000, so the first gap is 0x01A00000 bytes long.
    const AddrRange answered[] = {
        {kRomBase, kRomSize},       {kSfrBase, kSfrSize}, {kSegsBase, kDevicePage},
        {kKeypadBase, kDevicePage}, {kRamBase, kRamSize}, {kCacheBase, kCacheWindow},
    };
    std::vector<AddrRange> gaps;
    // 64 bits wide, because the end of the address space, 0x100000000, does not fit in 32.
    std::uint64_t at = 0;
    for (const AddrRange& r : answered) {
        if (r.base > at) gaps.push_back({static_cast<std::uint32_t>(at), r.base - at});
        at = std::max<std::uint64_t>(at, std::uint64_t{r.base} + r.size);
    }
    if (at < 0x100000000ull) gaps.push_back({static_cast<std::uint32_t>(at), 0x100000000ull - at});
    return gaps;
}

// Once a word and kind, as the other notes.
void Bus::unansweredAccess(std::uint32_t addr, bool store, const char* why) {
    if (!log_) return;
    // read() and write() come here before their own begin(), and accessPc() below needs this
    // access recorded.
    begin(addr, store);
    std::string what = store ? "a write, lost" : "a read, given 0";
    if (why) what += std::string(" (") + why + ")";
    log_->note(store ? UnmodelledLog::Kind::NothingWrites : UnmodelledLog::Kind::NothingReads, addr & ~3u,
               accessPc(), what);
}

namespace {

// The lanes a byte or halfword access uses of its word (little-endian bus).
unsigned laneShift(std::uint32_t addr, unsigned size) {
    // A byte at an address ending in 2 is shifted by 16. For a halfword only bit 1 counts, so the
    // shift is 0 or 16.
    return (addr & (4 - size)) * 8;
}
std::uint32_t laneMask(unsigned size) {
    // A full word is handled apart because shifting a 32-bit value by 32 is undefined.
    return size >= 4 ? ~0u : (1u << (size * 8)) - 1;
}

}  // namespace

std::uint32_t Bus::accessPc() {
    // pcOf_ is asked at most once an access, however many listeners and notes want the PC.
    if (!accessPcKnown_) {
        accessPc_ = pcOf_ ? pcOf_(accessAddr_, accessStore_) : 0;
        accessPcKnown_ = true;
    }
    return accessPc_;
}

void Bus::logUnmodelled(UnmodelledLog* log) {
    log_ = log;
    // Setting a log forgets what was already checked. Without one the tables are empty, so check()
    // may be called only while log_ is set.
    for (std::vector<std::uint8_t>& bits : checked_) bits.assign(log ? kSfrSize / 4 / 8 : 0, 0);
}

// The first access of each kind to a word of the SFR window is checked
// against what the chip has there.
void Bus::check(Device& d, std::uint32_t addr, Access access) {
    const std::uint32_t word = (addr - kSfrBase) >> 2;
    // Offset 0x2C is word 11: byte 1, bit 3. Reads, word writes and narrow writes each have their
    // own table.
    std::uint8_t& bits = checked_[access][word >> 3];
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << (word & 7));
    if (bits & bit) return;
    // Marked before the verdict, so a register with nothing to report is not looked up again
    // either.
    bits |= bit;
    const std::uint32_t at = addr & ~3u;
    const RegInfo info = d.regInfo(at);
    using Kind = UnmodelledLog::Kind;
    const char* op = access == kRead ? "read" : "write";
    Kind kind;
    std::string what = info.name ? std::string(info.name) : std::string("a register of ") + d.name();
    // The first case that fits wins: a narrow write to a read-only register is noted as ReadOnly,
    // not as NarrowStore.
    if (info.block) {
        kind = Kind::Block;
        what = std::string(op) + " of " + info.block;
    } else if (!info.exists) {
        kind = Kind::NoRegister;
        what = std::string(op) + " in the range of " + d.name();
    } else if (access == kRead && !info.readable) {
        kind = Kind::WriteOnly;
    } else if (access != kRead && !info.writable) {
        kind = Kind::ReadOnly;
    } else if (access == kNarrowWrite && info.wordOnly) {
        kind = Kind::NarrowStore;
    } else {
        return;
    }
    log_->note(kind, at, accessPc(), what);
}

// The chip's registers are words: a narrower access reads the whole word, or
// writes its own lanes into the word, as the chip's peripheral bus does.
std::uint32_t Bus::read(std::uint32_t addr, unsigned size) {
    Device* d = deviceAt(addr);
    touched = true;
    if (!d) {
        unansweredAccess(addr, false, nothingThere(addr));
        return 0;
    }
    std::uint32_t v;
    if (log_ || access_) begin(addr, false);
    if (addr - kSfrBase >= kSfrSize) {
        if (d->readVaries(addr)) varyingRead = true;
        v = d->read(addr, size);
    } else {
        std::uint32_t word = addr & ~3u;
        if (log_) check(*d, addr, kRead);
        if (d->readVaries(word)) varyingRead = true;
        v = d->read(word, 4);
        // With 0x11223344 in the word, a byte read at offset 1 shifts by 8 and gives 0x33.
        if (size < 4) v = (v >> laneShift(addr, size)) & laneMask(size);
    }
    if (access_) access_(*d, addr, v, size, false);
    return v;
}

void Bus::write(std::uint32_t addr, std::uint32_t value, unsigned size) {
    wrote = true;
    touched = true;
    Device* d = deviceAt(addr);
    if (!d) {
        unansweredAccess(addr, true, nothingThere(addr));
        return;
    }
    if (log_ || access_) begin(addr, true);
    if (access_) access_(*d, addr, size < 4 ? value & laneMask(size) : value, size, true);
    if (addr - kSfrBase >= kSfrSize) {
        d->write(addr, value, size);
        return;
    }
    std::uint32_t word = addr & ~3u;
    if (log_) check(*d, addr, size < 4 ? kNarrowWrite : kWrite);
    if (size < 4) {
        unsigned shift = laneShift(addr, size);
        std::uint32_t mask = laneMask(size) << shift;
        // A byte 0xAB written at offset 2 over a base of 0x11223344 makes 0x11AB3344. The other
        // lanes come from writeBase(), not from a register read.
        value = (d->writeBase(word) & ~mask) | ((value << shift) & mask);
    }
    d->write(word, value, 4);
}

void Bus::romStore(std::uint32_t addr) {
    wrote = true;
    touched = true;
    if (!log_) return;
    begin(addr, true);
    log_->note(UnmodelledLog::Kind::RomWrites, addr & ~3u, accessPc(),
               "ignored, the flash takes only its command sequences");
}

const std::uint8_t* Bus::memoryAt(std::uint32_t addr, std::size_t n) const {
    auto inside = [&](std::uint32_t base, std::uint32_t size) {
        // Compared by subtraction, since addr + n could wrap. Eight bytes at 0x001FFFFC are
        // refused: only four are left in ROM.
        return addr >= base && addr - base <= size && n <= size - (addr - base);
    };
    if (inside(kRomBase, kRomSize)) return rom_.data() + (addr - kRomBase);
    if (inside(kRamBase, kRamSize)) return ram_.data() + (addr - kRamBase);
    const std::uint32_t sram = sramBase();
    // The SRAM starts where the cache mode says, but sets() starts at kCacheBase, so the offset is
    // taken from there.
    if (cache_ && inside(sram, kCacheBase + CacheMemory::kSize - sram))
        return cache_->sets() + (addr - kCacheBase);
    return nullptr;
}

std::uint8_t* Bus::memoryAt(std::uint32_t addr, std::size_t n) {
    return const_cast<std::uint8_t*>(static_cast<const Bus*>(this)->memoryAt(addr, n));
}

bool Bus::readMemory(std::uint32_t addr, void* dst, std::size_t n) const {
    const std::uint8_t* p = memoryAt(addr, n);
    if (!p) return false;
    if (n) std::memcpy(dst, p, n);  // dst may be null then
    return true;
}

bool Bus::writeMemory(std::uint32_t addr, const void* src, std::size_t n) {
    // This reaches ROM too, unlike a guest's store. A range that runs out of its memory is refused
    // whole, with nothing written.
    std::uint8_t* p = memoryAt(addr, n);
    if (!p) return false;
    if (n) std::memcpy(p, src, n);  // src may be null then (an empty segment)
    return true;
}

}  // namespace sim
