// How many MCLK cycles a memory access lasts on the S3CEV40, from the memory
// controller's registers and SYSCFG's cache and write buffer as the firmware
// wrote them.
//
// The registers are read from the SFR store (sysregs.h) and decoded again
// whenever it has changed, so a write takes effect at the next access, as
// on the chip. The cache's tags and LRU entries are the ones a program sees
// at 0x10002000 and 0x10004000 (cachemem.h): a fill writes them, a program
// that clears them invalidates the lines.
//
// Banks. 0-5 are 32 MB each from 0, the SFRs taking 0x01C00000-0x01FFFFFF
// of bank 0's; bank 6 starts at 0x0C000000 and bank 7 follows it, each
// BANKSIZE's BK76MAP long (2, 4, 8, 16 MB; 000 and the reserved codes 32
// MB). An address of 0x0C000000-0x0FFFFFFF past bank 7 drives no chip
// select. Bank 0's width comes from the boot pins (OM1:0; the S3CEV40 boots
// 16 bits wide), the others' from BWSCON's DWn (00 8, 01 16, 10 32 bits;
// the reserved 11 is taken as 32). An access wider than its bank is as many
// bus beats as it takes, the first of the access's kind, the others
// sequential; a byte or halfword never takes more than one beat on a bank
// as wide.
//
// ROM/SRAM banks (0-5, and 6-7 with BANKCON's MT 00): a beat lasts
// Tacs + Tcos + Tacc + Tcoh + Tah (the manual's 0/1/2/4 and 1/2/3/4/6/8/10/14
// clocks), the strobes of one beat not overlapping the next's. With page
// mode (PMC: 4, 8 or 16 data a page) a sequential read beat inside the page
// the previous beat opened lasts Tacp (2/3/4/6 clocks); the first beat of a
// page and every write take the whole cycle. nWAIT is not driven on this
// board: WSn adds nothing.
//
// SDRAM banks (MT 11). A non-sequential beat, or a sequential one that
// crosses into another row (SCAN's 8/9/10 column bits × the bus width),
// precharges the open row and activates its own: a read lasts
// Trp + Trcd + CL + 1, a write Trp + Trcd + 1 (Trp from REFRESH: 2/3/4, the
// unsupported 11 as 4; Trcd 2/3/4, the reserved 11 as 4; CL from MRSRBn:
// 000 1, 010 2, 011 3, the reserved codes as 3). A sequential access to the
// open row is a new command on it: a read CL + 1, a write 1; the later beats
// of one access or of a line fill follow their command by one clock each.
// FP and EDO DRAM (MT 01, 10), not on this board, are timed alike from
// their own fields: opening a row Trp (1.5-4.5, rounded up) + Trcd (1-4) +
// Tcas (1-2), a beat in the open row (CAN's 8-11 column bits) Tcp + Tcas.
//
// Refresh (REFEN set, auto refresh): one every 2^11 - count + 1 MCLK
// cycles, counted from cycle 0 of the clock the caller gives, keeps a DRAM
// or SDRAM bank busy Trc cycles (4-7); an access to such a bank that starts
// within one waits for its end, and the row it closed is opened again as a
// non-sequential access opens it. Other banks do not wait for it. Self
// refresh (TREFMD 1) is the STOP mode's and is taken as no refresh.
//
// Internal SRAM, the tag and LRU areas: one cycle an access, at any width.
// The chip's registers: kSfrCycles an access (the manual gives no figure;
// the peripheral bus's address and data phases). Where no chip select
// answers: one cycle.
//
// Cache (SYSCFG CM 01: sets 0 and 1, two ways; 11 and the reserved 10: all
// four). 128 lines of 16 bytes a way, a line's index address bits 10:4.
// Unified: fetches and data alike. Cacheable is every bank address but the
// SFRs and the NCACHBE0/1 areas, each [start, end) in 4 KB from its low
// and high halfword. A hit lasts one cycle and makes the way the most
// recent; a read miss waits for the write buffer to drain, then fills the
// least recent of the caching ways with the whole line from its first word
// (its beats as an access's, the first non-sequential) and is done with the
// fill. Writes go through, a hit updating the line, a miss allocating none.
// A tag entry holds the line's address bits 31:11 and its valid bit in bit
// 0; an LRU entry holds, for each pair of ways i < j in the order (0,1),
// (0,2), (0,3), (1,2), (1,3), (2,3), from bit 0, a 1 when way i was used
// after way j, so the cleared entry is an order too, way 0 the least recent.
// The LRU is followed over the caching ways whether or not their lines are
// valid (a cleared cache fills ways 0, 1, 2, 3 in turn).
//
// Write buffer (SYSCFG WE): a write to a bank takes one cycle into it while
// one of its kWriteBufferDepth entries is free, else waits for the oldest to
// drain; each goes to its bank from the cycle it enters, after the ones
// before it, at the bank's write time (refresh not counted). Any other access to a bank (an uncached read, a
// fill, a write with the buffer off) waits for the buffer to empty. SRAM
// and register accesses neither wait nor are buffered. SYSCFG's stall bits
// (SE, RSE) and data-abort bit are not modelled.
//
// An I cycle is the core's own: one MCLK, no memory.
#pragma once

#include <array>
#include <cstdint>

#include "devices/cachemem.h"
#include "devices/sysregs.h"

namespace sim {

// One memory cycle as the core asks for it.
struct MemAccess {
    std::uint32_t addr;
    unsigned size;  // bytes: 1, 2 or 4 (the address is taken aligned to it)
    bool seq;       // an S cycle: the address follows the previous access's
    bool fetch;     // an instruction fetch, else data
    bool write;
};

class MemTiming {
public:
    static constexpr unsigned kSfrCycles = 2;
    static constexpr unsigned kSramCycles = 1;
    static constexpr unsigned kHitCycles = 1;
    static constexpr unsigned kNoBankCycles = 1;
    static constexpr unsigned kWriteBufferDepth = 4;
    static constexpr std::uint32_t kLineBytes = 16;

    enum class Type : std::uint8_t { Static, Dram, Sdram };

    // bank0Width: the bytes of bank 0's bus, from the boot pins.
    MemTiming(const SysRegs& sys, CacheMemory& cache, unsigned bank0Width = 2);

    // The cycles the access lasts when it starts at MCLK cycle `now`, cache,
    // write buffer and refresh included; fills the cache, queues the write.
    unsigned access(const MemAccess& a, std::uint64_t now);
    // The cycles on the memory alone: no cache, write buffer or refresh.
    unsigned busCycles(std::uint32_t addr, unsigned size, bool seq, bool write);

    // The bank whose chip select addr drives, or -1 (SFRs, SRAM, nothing).
    int bankAt(std::uint32_t addr);
    // A bank's bus width in bytes and its memory type.
    unsigned width(unsigned bank);
    Type type(unsigned bank);
    // Whether the cache, when on, keeps addr.
    bool cacheable(std::uint32_t addr);
    // The caching ways: 0 (cache off), 2 or 4.
    unsigned ways();
    // Whether every access of one kind to the bank lasts the same wherever
    // it falls (a static bank without page mode; SDRAM but for its rows'
    // ends), so that a caller may keep its figures.
    bool uniform(unsigned bank);
    // Whether writes to the banks go through the write buffer.
    bool writeBuffered() {
        sync();
        return writeBuffer_;
    }
    // Whether an access waits for a refresh and opens its row again after
    // one (on at first); off, refresh costs no access anything.
    void countRefresh(bool on) { countRefresh_ = on; }
    // MCLK cycles from one auto refresh to the next; 0 without refresh,
    // or with refresh not counted.
    std::uint64_t refreshPeriod();
    // Moves on whenever the registers' figures may have changed.
    std::uint64_t changes() const { return sys_.changes(); }

    struct Stats {
        std::uint64_t hits = 0, misses = 0;  // cacheable accesses with the cache on
        std::uint64_t buffered = 0;          // writes into the write buffer
        std::uint64_t bufferWaits = 0;       // cycles spent waiting for it
        std::uint64_t refreshWaits = 0;      // cycles spent waiting for a refresh
    };
    const Stats& stats() const { return stats_; }
    // The write buffer emptied, the rows closed, the counts cleared (the
    // tags and LRU entries are the cache memory's, kept as the chip keeps
    // them).
    void reset();

private:
    struct Bank {
        Type type = Type::Static;
        unsigned width = 1;
        // Static: a whole beat, a page beat (0 without page mode), the page.
        unsigned full = 1, page = 0;
        std::uint32_t pageBytes = 0;
        // DRAM and SDRAM: opening a row for a read and a write, a new
        // command on the open row, the row's bytes.
        unsigned openRead = 1, openWrite = 1, rowRead = 1, rowWrite = 1, burst = 1;
        std::uint32_t rowBytes = 0;
    };

    void decode();
    int bankOf(std::uint32_t addr) const;
    bool uncachedArea(std::uint32_t addr) const;
    void sync() {
        if (sys_.changes() != seen_) decode();
    }
    unsigned beat(const Bank& b, std::uint32_t addr, bool seq, bool later, bool write) const;
    unsigned beats(const Bank& b, std::uint32_t addr, unsigned size, bool seq, bool write) const;
    // The wait for a refresh an access to bank n starting at now meets,
    // and whether its row was closed since that bank's last access.
    unsigned refreshWait(unsigned n, std::uint64_t now, bool& closed);
    unsigned drain(std::uint64_t now);
    unsigned bufferWrite(unsigned bank, const MemAccess& a, std::uint64_t now);
    unsigned external(unsigned bank, std::uint32_t addr, unsigned size, bool seq, bool write,
                      std::uint64_t now);
    unsigned lookup(unsigned bank, const MemAccess& a, std::uint64_t now);
    static unsigned lruVictim(std::uint32_t entry, unsigned ways);
    static std::uint32_t lruTouch(std::uint32_t entry, unsigned way);

    const SysRegs& sys_;
    CacheMemory& cache_;
    unsigned bank0Width_;
    std::uint64_t seen_;
    std::array<Bank, 8> banks_;
    std::uint32_t bank7Base_ = 0, bank7End_ = 0;
    unsigned ways_ = 0;
    bool writeBuffer_ = false;
    std::uint32_t nc_[2][2] = {};      // NCACHBE0/1: [start, end)
    std::uint64_t refreshPeriod_ = 0;  // 0: none
    unsigned refreshBusy_ = 0;
    bool countRefresh_ = true;
    // The refresh period last met and the cycle it began: now / period
    // without a division a call.
    std::uint64_t slot_ = 0, slotStart_ = 0;

    // The write buffer: when each queued write has drained, oldest first.
    std::array<std::uint64_t, kWriteBufferDepth> queue_{};
    unsigned queued_ = 0, head_ = 0;
    // The refresh period a DRAM or SDRAM bank was last accessed in.
    std::array<std::uint64_t, 2> period_{{~0ULL, ~0ULL}};
    Stats stats_;

public:
    // Snapshots (state.h): the write buffer, the rows' refresh periods and
    // the counts (the registers, tags and LRU entries are their owners').
    // False, with the reader failed, for a value out of range.
    void saveState(StateWriter& out) const;
    bool restoreState(StateReader& in);

private:
    void fields(StateIo& io);
};

}  // namespace sim
