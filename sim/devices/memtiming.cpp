// The memory controller's access times and the cache's hits, misses and write buffer.
#include "devices/memtiming.h"

#include <algorithm>

#include "devices/state.h"

namespace sim {

namespace {

// Works out how many cycles a memory access lasts. The controller's registers are decoded into one
// set of beat lengths per bank, and sync() repeats that decoding when the register store's change
// count has moved. access() then sends each request to the cache lookup, the write buffer or the
// bank itself, and adds any wait for queued writes or a refresh. The write queue and the refresh
// bookkeeping hold absolute cycle numbers, so the `now` values passed in must all come from one
// clock.
constexpr std::uint32_t kSfrBegin = 0x01C00000, kSfrEnd = 0x02000000;
constexpr std::uint32_t kBank6Base = 0x0C000000, kBanksEnd = 0x10000000;
constexpr std::uint32_t kNcachbe0 = kSyscfg + 4, kNcachbe1 = kSyscfg + 8;
constexpr std::uint32_t kRefresh = kBwscon + 0x24, kBanksize = kBwscon + 0x28;
constexpr std::uint32_t kMrsrb6 = kBwscon + 0x2C;

// The manual's codes, in clocks.
constexpr unsigned kSetupHold[4] = {0, 1, 2, 4};             // Tacs, Tcos, Tcoh, Tah
constexpr unsigned kAccess[8] = {1, 2, 3, 4, 6, 8, 10, 14};  // Tacc
constexpr unsigned kPageAccess[4] = {2, 3, 4, 6};            // Tacp
constexpr unsigned kPageData[4] = {1, 4, 8, 16};             // PMC
constexpr unsigned kSdramTrcd[4] = {2, 3, 4, 4};
constexpr unsigned kSdramTrp[4] = {2, 3, 4, 4};
constexpr unsigned kDramTrp[4] = {2, 3, 4, 5};  // 1.5-4.5, rounded up
constexpr unsigned kCasLatency[8] = {1, 3, 2, 3, 3, 3, 3, 3};

// bits must stay below 32 for the shift to be defined; field(0x700, 8, 3) gives 7.
unsigned field(std::uint32_t v, unsigned shift, unsigned bits) {
    return v >> shift & ((1u << bits) - 1);
}
// Whatever is not 1 or 2 counts as 4, so the result is a power of two, which the alignment masks
// and the division into beats rely on.
unsigned sized(unsigned size) {
    return size == 1 || size == 2 ? size : 4;
}

}  // namespace

MemTiming::MemTiming(const SysRegs& sys, CacheMemory& cache, unsigned bank0Width)
    : sys_(sys), cache_(cache), bank0Width_(sized(bank0Width)), seen_(sys.changes()) {
    // seen_ already equals the current change count, so sync() would not decode until a later
    // register write; the tables have to be filled here.
    decode();
}

void MemTiming::reset() {
    queued_ = head_ = 0;
    // A period number no real clock reaches, so with refresh counted the first access to each DRAM
    // or SDRAM bank finds its row closed.
    period_.fill(~0ULL);
    stats_ = Stats{};
}

void MemTiming::decode() {
    seen_ = sys_.changes();
    const std::uint32_t bwscon = sys_.word(kBwscon);
    const std::uint32_t refresh = sys_.word(kRefresh);
    const unsigned trp = field(refresh, 20, 2);
    for (unsigned n = 0; n < banks_.size(); ++n) {
        Bank& b = banks_[n];
        const std::uint32_t con = sys_.word(kBwscon + 4 + 4 * n);
        // Bank 0 ignores its BWSCON field. For bank 3 the code is in bits 12-13: 1 gives 2 bytes,
        // and 3 is cut to 2, giving 4.
        const unsigned dw = n == 0 ? bank0Width_ : 1u << std::min(field(bwscon, 4 * n, 2), 2u);
        b = Bank{};
        b.width = dw;
        const unsigned mt = n >= 6 ? field(con, 15, 2) : 0;
        if (mt == 0) {
            // With BANKCON 0x0700 the Tacc code is 7 and the other codes are 0, so a whole beat
            // lasts 14 clocks.
            b.full = kSetupHold[field(con, 13, 2)] + kSetupHold[field(con, 11, 2)] +
                     kAccess[field(con, 8, 3)] + kSetupHold[field(con, 6, 2)] + kSetupHold[field(con, 4, 2)];
            const unsigned pmc = field(con, 0, 2);
            // Zero doubles as the mark for no page mode, which beat(), beats() and uniform() test.
            b.page = pmc ? kPageAccess[field(con, 2, 2)] : 0;
            b.pageBytes = kPageData[pmc] * dw;
        } else if (mt == 3) {
            b.type = Type::Sdram;
            const unsigned cl = kCasLatency[field(sys_.word(kMrsrb6 + 4 * (n - 6)), 4, 3)];
            const unsigned open = kSdramTrp[trp] + kSdramTrcd[field(con, 2, 2)];
            // With Trp 2, Trcd 2 and CL 2, opening a row costs 7 for a read and 5 for a write, and
            // a read in the open row costs 3. burst keeps its default of 1.
            b.openRead = open + cl + 1;
            b.openWrite = open + 1;
            b.rowRead = cl + 1;
            b.rowWrite = 1;
            b.rowBytes = (1u << (8 + std::min(field(con, 0, 2), 2u))) * dw;
        } else {
            b.type = Type::Dram;
            const unsigned tcas = field(con, 3, 1) + 1, tcp = field(con, 2, 1) + 1;
            b.openRead = b.openWrite = kDramTrp[trp] + field(con, 4, 2) + 1 + tcas;
            b.rowRead = b.rowWrite = b.burst = tcp + tcas;
            b.rowBytes = (1u << (8 + field(con, 0, 2))) * dw;
        }
    }

    const unsigned map = field(sys_.word(kBanksize), 0, 3);
    // Code 4 gives 2 MB and code 7 gives 16 MB. At the largest size, 32 MB, bank 7 ends exactly at
    // kBanksEnd, so neither bank can reach past it.
    const std::uint32_t size = map >= 4 ? (2u << 20) << (map - 4) : 32u << 20;
    bank7Base_ = kBank6Base + size;
    bank7End_ = bank7Base_ + size;

    const std::uint32_t syscfg = sys_.word(kSyscfg);
    const unsigned cm = field(syscfg, 1, 2);
    ways_ = cm == 0 ? 0 : cm == 1 ? 2 : 4;
    writeBuffer_ = field(syscfg, 3, 1) != 0;
    const std::uint32_t nc[2] = {sys_.word(kNcachbe0), sys_.word(kNcachbe1)};
    for (unsigned i = 0; i < 2; ++i) {
        // 0x20001000 gives the area from 0x01000000 up to 0x02000000. Equal halves give an empty
        // area that matches no address.
        nc_[i][0] = (nc[i] & 0xFFFF) << 12;
        nc_[i][1] = (nc[i] >> 16) << 12;
    }

    const bool autoRefresh = field(refresh, 23, 1) && !field(refresh, 22, 1);
    // A count of 1000 gives 1049 cycles. The largest count, 2047, still gives 2, which leaves 0
    // free to mean no refresh.
    refreshPeriod_ = autoRefresh ? 2048 - field(refresh, 0, 11) + 1 : 0;
    // Period numbers depend on the period's length, so they start over from cycle 0 and
    // refreshWait() finds the current one again.
    slot_ = 0;
    slotStart_ = 0;
    refreshBusy_ = 4 + field(refresh, 18, 2);
}

int MemTiming::bankAt(std::uint32_t addr) {
    sync();
    return bankOf(addr);
}

int MemTiming::bankOf(std::uint32_t addr) const {
    // The subtraction is unsigned, so addresses below the SFRs wrap to large values and one
    // comparison tests both ends. Shifting by 25 divides by 32 MB, giving 0 to 5 here.
    if (addr < kBank6Base) return addr - kSfrBegin < kSfrEnd - kSfrBegin ? -1 : static_cast<int>(addr >> 25);
    if (addr >= kBanksEnd) return -1;
    return addr < bank7Base_ ? 6 : addr < bank7End_ ? 7 : -1;
}

unsigned MemTiming::width(unsigned bank) {
    sync();
    // The mask keeps the index inside the table, but it would also turn bankAt()'s -1 into 7, so
    // callers must rule that out first.
    return banks_[bank & 7].width;
}

MemTiming::Type MemTiming::type(unsigned bank) {
    sync();
    return banks_[bank & 7].type;
}

unsigned MemTiming::ways() {
    sync();
    return ways_;
}

bool MemTiming::uniform(unsigned bank) {
    sync();
    const Bank& b = banks_[bank & 7];
    return b.type == Type::Sdram || (b.type == Type::Static && !b.page);
}

std::uint64_t MemTiming::refreshPeriod() {
    sync();
    return countRefresh_ ? refreshPeriod_ : 0;
}

bool MemTiming::cacheable(std::uint32_t addr) {
    sync();
    return bankOf(addr) >= 0 && !uncachedArea(addr);
}

bool MemTiming::uncachedArea(std::uint32_t addr) const {
    for (const auto& area : nc_)
        if (addr >= area[0] && addr < area[1]) return true;
    return false;
}

// One beat of a bank; `later` for the second and next beats of one access
// or fill, which follow their first on the same page or row.
unsigned MemTiming::beat(const Bank& b, std::uint32_t addr, bool seq, bool later, bool write) const {
    if (b.type == Type::Static) {
        // With 8-byte pages a sequential read at 0x104 takes the page time, while one at 0x108
        // starts a new page and takes the whole beat.
        const bool inPage = seq && b.page && !write && addr % b.pageBytes != 0;
        return inPage ? b.page : b.full;
    }
    // The row test comes before `later`, so an access that runs over a row's end pays for opening
    // the next one. Static banks, whose rowBytes is 0, have returned by now.
    if (!seq || addr % b.rowBytes == 0) return write ? b.openWrite : b.openRead;
    if (later) return b.burst;
    return write ? b.rowWrite : b.rowRead;
}

unsigned MemTiming::beats(const Bank& b, std::uint32_t addr, unsigned size, bool seq, bool write) const {
    const unsigned count = size > b.width ? size / b.width : 1;
    // Every beat costs the same here, so the product equals what the loop would add up.
    if (b.type == Type::Static && (!b.page || write)) return b.full * count;
    unsigned cycles = 0;
    for (unsigned i = 0; i < count; ++i) cycles += beat(b, addr + i * b.width, seq || i > 0, i > 0, write);
    return cycles;
}

unsigned MemTiming::busCycles(std::uint32_t addr, unsigned size, bool seq, bool write) {
    size = sized(size);
    addr &= ~(size - 1);
    const int bank = bankAt(addr);
    if (bank >= 0) return beats(banks_[bank], addr, size, seq, write);
    if (addr - kSfrBegin < kSfrEnd - kSfrBegin) return kSfrCycles;
    if (addr - CacheMemory::kBase < CacheMemory::kWindow) return kSramCycles;
    return kNoBankCycles;
}

unsigned MemTiming::refreshWait(unsigned n, std::uint64_t now, bool& closed) {
    closed = false;
    if (n < 6 || banks_[n].type == Type::Static || !refreshPeriod_ || !countRefresh_) return 0;
    // The period now is in: the next one, or a division after a jump.
    if (now - slotStart_ >= refreshPeriod_) {
        // With a period of 1049 and slotStart_ 0, cycle 1100 only steps to period 1, while cycle
        // 5000 divides to period 4, starting at 4196. A clock that has gone back also takes the
        // division.
        if (now >= slotStart_ && now - slotStart_ < 2 * refreshPeriod_) {
            slotStart_ += refreshPeriod_;
            ++slot_;
        } else {
            slot_ = now / refreshPeriod_;
            slotStart_ = slot_ * refreshPeriod_;
        }
    }
    const std::uint64_t phase = now - slotStart_;
    const unsigned wait = phase < refreshBusy_ ? static_cast<unsigned>(refreshBusy_ - phase) : 0;
    // Must be read before period_ is overwritten: only the bank's first access in a new period
    // finds its row closed.
    closed = period_[n - 6] != slot_;
    period_[n - 6] = slot_;
    stats_.refreshWaits += wait;
    return wait;
}

// Waits for the write buffer to empty.
unsigned MemTiming::drain(std::uint64_t now) {
    if (!queued_) return 0;
    // Writes finish in queue order, so the newest entry's end is when the whole buffer is empty.
    // If that is cycle 120 and now is 100, the wait is 20.
    const std::uint64_t last = queue_[(head_ + queued_ - 1) % kWriteBufferDepth];
    queued_ = head_ = 0;
    if (last <= now) return 0;
    stats_.bufferWaits += last - now;
    return static_cast<unsigned>(last - now);
}

unsigned MemTiming::bufferWrite(unsigned bank, const MemAccess& a, std::uint64_t now) {
    while (queued_ && queue_[head_] <= now) {
        head_ = (head_ + 1) % kWriteBufferDepth;
        --queued_;
    }
    unsigned wait = 0;
    if (queued_ == kWriteBufferDepth) {
        // The loop above removed every entry finished by now, so the oldest one ends later and the
        // difference is positive.
        wait = static_cast<unsigned>(queue_[head_] - now);
        head_ = (head_ + 1) % kWriteBufferDepth;
        --queued_;
        stats_.bufferWaits += wait;
    }
    // It goes to the bank as it enters, once the writes before it have.
    std::uint64_t start = now + wait;
    if (queued_) start = std::max(start, queue_[(head_ + queued_ - 1) % kWriteBufferDepth]);
    // The entry stores the finishing cycle. If the last queued write ends at 108 and this one
    // takes 5, it ends at 113, yet at cycle 100 with a free entry the caller pays only kHitCycles.
    queue_[(head_ + queued_) % kWriteBufferDepth] = start + beats(banks_[bank], a.addr, a.size, a.seq, true);
    ++queued_;
    ++stats_.buffered;
    return wait + kHitCycles;
}

// An access on the bank itself, after the write buffer and any refresh.
unsigned MemTiming::external(unsigned bank, std::uint32_t addr, unsigned size, bool seq, bool write,
                             std::uint64_t now) {
    unsigned wait = drain(now);
    bool closed = false;
    // The refresh is looked up at the cycle the drain ends, since that wait can carry the access
    // into another period.
    wait += refreshWait(bank, now + wait, closed);
    return wait + beats(banks_[bank], addr, size, seq && !closed, write);
}

unsigned MemTiming::lookup(unsigned bank, const MemAccess& a, std::uint64_t now) {
    const unsigned line = a.addr >> 4 & (CacheMemory::kLines - 1);
    const std::uint32_t tag = a.addr & ~0x7FFu;
    std::uint32_t& lru = cache_.lru(line);
    for (unsigned w = 0; w < ways_; ++w) {
        const std::uint32_t entry = cache_.tag(w, line);
        if ((entry & 1) && (entry & ~0x7FFu) == tag) {
            ++stats_.hits;
            lru = lruTouch(lru, w);
            if (a.write)
                return writeBuffer_ ? bufferWrite(bank, a, now)
                                    : external(bank, a.addr, a.size, a.seq, true, now);
            return kHitCycles;
        }
    }
    ++stats_.misses;
    if (a.write)
        return writeBuffer_ ? bufferWrite(bank, a, now) : external(bank, a.addr, a.size, a.seq, true, now);
    // The victim is picked by age alone, so a valid line may be replaced while another way is
    // still invalid.
    const unsigned way = lruVictim(lru, ways_);
    cache_.tag(way, line) = tag | 1;
    lru = lruTouch(lru, way);
    // The fill starts at the line's first byte and is never sequential, whatever the access asked
    // for.
    return external(bank, a.addr & ~(kLineBytes - 1), kLineBytes, false, false, now);
}

unsigned MemTiming::access(const MemAccess& in, std::uint64_t now) {
    sync();
    // Field by field: a copy of the whole reads the flags, stored a byte
    // each, as one word, a store-forwarding stall a call.
    const unsigned size = sized(in.size);
    const MemAccess a{in.addr & ~(size - 1), size, in.seq, in.fetch, in.write};
    const int bank = bankOf(a.addr);
    // Registers, SRAM and undriven addresses leave here, so they neither drain the buffer nor meet
    // a refresh.
    if (bank < 0) return busCycles(a.addr, a.size, a.seq, a.write);
    // Tested before the write buffer because a cacheable write must still look up its tag and
    // update the LRU; lookup() then queues it itself.
    if (ways_ && !uncachedArea(a.addr)) return lookup(static_cast<unsigned>(bank), a, now);
    if (a.write && writeBuffer_) return bufferWrite(static_cast<unsigned>(bank), a, now);
    return external(static_cast<unsigned>(bank), a.addr, a.size, a.seq, a.write, now);
}

namespace {
// The LRU entry's bit of the pair of ways i < j.
constexpr unsigned kPairBit[4][4] = {{0, 0, 1, 2}, {0, 0, 3, 4}, {0, 0, 0, 5}, {0, 0, 0, 0}};
// Only pairs with i < j have a bit, so the opposite question is answered by inverting it.
bool usedAfter(std::uint32_t entry, unsigned i, unsigned j) {
    return i < j ? (entry >> kPairBit[i][j] & 1) : !(entry >> kPairBit[j][i] & 1);
}
}  // namespace

unsigned MemTiming::lruVictim(std::uint32_t entry, unsigned ways) {
    for (unsigned w = 0; w < ways; ++w) {
        bool oldest = true;
        for (unsigned o = 0; o < ways; ++o)
            if (o != w && !usedAfter(entry, o, w)) oldest = false;
        if (oldest) return w;
    }
    // Reached when the entry describes no order, such as four ways each used after the next in a
    // circle.
    return 0;
}

// The way used after each other: its pairs with a higher way set, with a
// lower one cleared.
std::uint32_t MemTiming::lruTouch(std::uint32_t entry, unsigned way) {
    // From a cleared entry, touching way 0 gives 0x07 and the next victim is 1; touching 1 gives
    // 0x1E and the victim is 2; touching 2 gives 0x34 and the victim is 3.
    static constexpr std::uint32_t kSet[4] = {0x07, 0x18, 0x20, 0x00};
    static constexpr std::uint32_t kClear[4] = {0x00, 0x01, 0x0A, 0x34};
    return (entry | kSet[way]) & ~kClear[way];
}

// One routine serves saving and loading, so the order of the calls is the snapshot's layout. slot_
// and slotStart_ are left out because refreshWait() derives them from the cycle it is given.
void MemTiming::fields(StateIo& io) {
    std::uint32_t queued = queued_, head = head_;
    io.u32(queued);
    io.u32(head);
    for (std::uint64_t& t : queue_) io.u64(t);
    for (std::uint64_t& p : period_) io.u64(p);
    io.u64(stats_.hits);
    io.u64(stats_.misses);
    io.u64(stats_.buffered);
    io.u64(stats_.bufferWaits);
    io.u64(stats_.refreshWaits);
    queued_ = queued;
    head_ = head;
}

void MemTiming::saveState(StateWriter& out) const {
    StateIo io(out);
    const_cast<MemTiming*>(this)->fields(io);
}

bool MemTiming::restoreState(StateReader& in) {
    // The reference members rule out assigning the whole object back, so a failed load restores
    // the members that fields() touches one by one.
    const MemTiming kept = *this;
    StateIo io(in);
    fields(io);
    // head_ indexes queue_ directly, and queued_ may equal the depth when the buffer is full.
    if (queued_ > kWriteBufferDepth || head_ >= kWriteBufferDepth) in.fail();
    if (!in.ok()) {
        queue_ = kept.queue_;
        queued_ = kept.queued_;
        head_ = kept.head_;
        period_ = kept.period_;
        stats_ = kept.stats_;
    }
    return in.ok();
}

}  // namespace sim
