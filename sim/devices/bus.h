// The board's memory map: ROM, SDRAM, the cache's SRAM and the
// memory-mapped device windows, and what an access where nothing answers
// does.
//
// The memory controller decodes eight banks of 32 MB from 0 (the SFRs take
// 0x01C00000-0x01FFFFFF of bank 0's); the S3CEV40 fills parts of banks 0
// (ROM), 1 and 3 (the display latch, the keypad) and 6 (SDRAM), and the
// chip has its cache's window at 0x10000000. Nothing drives the core's
// abort input: an access where nothing answers runs its bus cycle and is
// done, a write lost, a read given whatever the undriven data bus holds,
// which the board makes 0. The board does not mirror a memory across the
// rest of its bank; it takes the rest of each bank, and every address
// beyond 0x10005000, as answered by nothing. Each such access is noted
// once a word and kind, with its PC. A fetch there is still a prefetch
// abort: the core cannot run code from where nothing answers. A store to
// ROM raises no abort either: the flash takes only its command sequences
// (not modelled) and ignores a plain write cycle, so ROM keeps its bytes,
// and the store is noted once a word. With setAbortUnanswered(true)
// (--abort-unanswered) the core raises a data abort for all of these
// instead, the board's strict mode for debugging (the
// cache's window, mapped in whole pages, answers even then from
// 0x10004800 to 0x10004FFF).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "devices/cachemem.h"
#include "devices/device.h"
#include "devices/unmodelled.h"

namespace sim {

constexpr std::uint32_t kRomBase = 0x00000000;
constexpr std::uint32_t kRomSize = 2u << 20;
constexpr std::uint32_t kRamBase = 0x0C000000;
constexpr std::uint32_t kRamSize = 8u << 20;
// On-chip special function registers.
constexpr std::uint32_t kSfrBase = 0x01C00000;
constexpr std::uint32_t kSfrSize = 0x00400000;
// Board devices on external banks 1 and 3, one page each.
constexpr std::uint32_t kSegsBase = 0x02140000;
constexpr std::uint32_t kKeypadBase = 0x06000000;
constexpr std::uint32_t kDevicePage = 0x1000;
// The cache's window: its sets (SRAM where SYSCFG says), tags and LRU.
constexpr std::uint32_t kCacheBase = CacheMemory::kBase;
constexpr std::uint32_t kCacheWindow = CacheMemory::kWindow;

// A range of addresses, in whole pages; size up to 4 GB.
struct AddrRange {
    std::uint32_t base;
    std::uint64_t size;
};

class Bus : public MemoryPort {
public:
    Bus();

    // A device answers for [base, base+size) of a device window. Within the
    // SFR window, whatever no device claims goes to the fallback device.
    void attach(Device& device, std::uint32_t base, std::uint32_t size);
    void setSfrFallback(Device& device);
    // The cache's sets, tags and LRU, at kCacheBase (attach()ed there).
    CacheMemory* cache() const { return cache_; }
    // Where the SRAM the cache mode leaves starts (it ends at kCacheBase +
    // CacheMemory::kSize; there is none without a cache attached).
    std::uint32_t sramBase() const { return cache_ ? cache_->sramBase() : kCacheBase + CacheMemory::kSize; }
    // The ranges no memory and no device window covers, in whole pages.
    static std::vector<AddrRange> unanswered();
    // Whether the core raises a data abort where nothing answers (the
    // board's strict mode) rather than doing as the chip does.
    void setAbortUnanswered(bool on) { abortUnanswered_ = on; }
    bool abortUnanswered() const { return abortUnanswered_; }
    Device* deviceAt(std::uint32_t addr) const;
    // Whether addr lies in a device window (even one nobody answers).
    static bool isDeviceWindow(std::uint32_t addr);

    // Where the PC of a register access comes from (given its address and
    // whether it stores): the logs below show it.
    using PcOf = std::function<std::uint32_t(std::uint32_t addr, bool store)>;
    void setPcOf(PcOf pc) { pcOf_ = std::move(pc); }
    // The log of the register accesses the board cannot honour as the chip
    // would (SFR window: once per word and kind of access); none when null.
    void logUnmodelled(UnmodelledLog* log);

    // Told of every register access, after it (a read with the value it
    // gave), at the guest's address and width; none when empty. accessPc()
    // answers inside it.
    using AccessListener = std::function<void(const Device&, std::uint32_t addr, std::uint32_t value,
                                              unsigned size, bool write)>;
    void onAccess(AccessListener listener) { access_ = std::move(listener); }
    // The PC of the register access in progress.
    std::uint32_t accessPc();

    // Register accesses with their side effects; where nothing answers 0,
    // or ignored, and noted.
    std::uint32_t read(std::uint32_t addr, unsigned size);
    void write(std::uint32_t addr, std::uint32_t value, unsigned size);
    // A guest store to ROM: ignored, as the flash ignores it, and noted.
    void romStore(std::uint32_t addr);

    // Host-side access to ROM, SDRAM and the SRAM (no device, no protection).
    bool readMemory(std::uint32_t addr, void* dst, std::size_t n) const override;
    bool writeMemory(std::uint32_t addr, const void* src, std::size_t n);
    // Pointer to n bytes of backing memory, or null.
    std::uint8_t* memoryAt(std::uint32_t addr, std::size_t n);
    const std::uint8_t* memoryAt(std::uint32_t addr, std::size_t n) const;

    std::vector<std::uint8_t>& rom() { return rom_; }
    std::vector<std::uint8_t>& ram() { return ram_; }

    // What register accesses happened since the last call: the run loop
    // takes it once a block.
    struct Activity {
        bool touched = false;      // any register access
        bool wrote = false;        // any register write
        bool varyingRead = false;  // a read of a register that changes without an event
    };
    Activity takeActivity() {
        Activity a{touched, wrote, varyingRead};
        touched = wrote = varyingRead = false;
        return a;
    }

private:
    // Noted by read() and write().
    bool varyingRead = false;
    bool wrote = false;
    bool touched = false;

    static constexpr unsigned kSfrSlotShift = 14;  // 16 KB granules
    std::array<Device*, (kSfrSize >> kSfrSlotShift)> sfr_{};
    enum Access : unsigned { kRead, kWrite, kNarrowWrite };
    void check(Device& d, std::uint32_t addr, Access access);
    void unansweredAccess(std::uint32_t addr, bool store, const char* why);
    const char* nothingThere(std::uint32_t addr) const;  // what the cache says of its window
    bool abortUnanswered_ = false;
    CacheMemory* cache_ = nullptr;
    UnmodelledLog* log_ = nullptr;
    PcOf pcOf_;
    std::uint32_t accessAddr_ = 0;  // the access in progress, for accessPc()
    bool accessStore_ = false;
    bool accessPcKnown_ = false;
    std::uint32_t accessPc_ = 0;
    void begin(std::uint32_t addr, bool store) {
        accessAddr_ = addr;
        accessStore_ = store;
        accessPcKnown_ = false;
    }
    std::vector<std::uint8_t> checked_[3];  // a bit a word of the SFR window
    AccessListener access_;
    Device* fallback_ = nullptr;
    Device* segs_ = nullptr;
    Device* keypad_ = nullptr;
    std::vector<std::uint8_t> rom_;
    std::vector<std::uint8_t> ram_;
};

}  // namespace sim
