// The core's time: each code region's fetch and data figures from the memory controller, the slow paths and exception entries.
#include "core/arm7tdmi.h"

namespace sim {

namespace {

constexpr std::uint32_t kRegionBase[] = {kRomBase, kRamBase, kCacheBase};

}  // namespace

void Arm7::setTiming(MemTiming* timing) {
    timing_ = timing;
    retime();
}

void Arm7::setCycles(std::uint64_t c) {
    cycles_ = c;
    if (refresh_) refreshNext_ = 0;  // found again at the next access to SDRAM
}

void Arm7::saveTiming(StateWriter& out) const {
    out.u64(cycles_);
    out.u64(refreshNext_);
}

bool Arm7::restoreTiming(StateReader& in) {
    const std::uint64_t c = in.u64(), next = in.u64();
    if (!in.ok()) return false;
    cycles_ = c;
    refreshNext_ = next;  // the next block's figures follow from it
    return true;
}

// The figures of every region, from the registers as they are now. A
// region whose accesses cannot keep one figure (the cache on, page mode,
// DRAM; writes through the write buffer) is timed access by access.
void Arm7::retime() {
    for (auto& region : fetchTable_)
        for (Fetch& f : region) f = Fetch{};
    for (Data& d : dataTable_) d = Data{};
    const std::uint64_t period = refresh_;
    refresh_ = 0;
    if (!timing_) {
        timingSeen_ = ~0ULL;
        refreshNext_ = ~0ULL;
        return;
    }
    timingSeen_ = timing_->changes();
    const bool cacheOn = timing_->ways() != 0, buffered = timing_->writeBuffered();
    // The chip's registers and where nothing answers: MemTiming's each time.
    dataTable_[kRegionOther].slow[0] = dataTable_[kRegionOther].slow[1] = true;
    for (unsigned r = kRegionRom; r <= kRegionSram; ++r) {
        const std::uint32_t base = kRegionBase[r];
        const int bank = timing_->bankAt(base);
        const bool slow =
            bank >= 0 && (cacheOn || buffered || !timing_->uniform(static_cast<unsigned>(bank)));
        for (unsigned thumb = 0; thumb < 2; ++thumb) {
            const unsigned size = thumb ? 2 : 4;
            Fetch& f = fetchTable_[r][thumb];
            f.slow = slow;
            f.s = timing_->busCycles(base + size, size, true, false);
            f.n = timing_->busCycles(base, size, false, false);
        }
        Data& d = dataTable_[r];
        d.slow[0] = slow;
        d.slow[1] = slow || (bank >= 0 && buffered);
        for (unsigned w = 0; w < 2; ++w)
            for (unsigned seq = 0; seq < 2; ++seq)
                for (unsigned i = 0; i < 3; ++i) {
                    const unsigned size = 1u << i;
                    const unsigned c = timing_->busCycles(base + (seq ? 4 : 0), size, seq != 0, w != 0);
                    d.c[w][seq][i] = static_cast<std::uint8_t>(c < 255 ? c : 255);
                    if (c >= 255) d.slow[w] = true;
                }
        if (r == kRegionRam && bank >= 0 && timing_->type(static_cast<unsigned>(bank)) != MemTiming::Type::Static)
            refresh_ = timing_->refreshPeriod();
    }
    // A new period counts from cycle 0 again, as MemTiming counts it.
    if (!refresh_) refreshNext_ = ~0ULL;
    else if (refresh_ != period) refreshNext_ = 0;
}

void Arm7::retimeBlock() {
    retime();
    const std::uint64_t start = blockStart_;
    timeBlock(pc_, s_.cpsr & kCpsrT);
    blockStart_ = start;
}

unsigned Arm7::timedFetch(std::uint32_t addr, bool thumb, bool seq) {
    if (!timing_) return 1;
    const unsigned size = thumb ? 2 : 4;
    return timing_->access(MemAccess{addr & ~(size - 1), size, seq, true, false}, cycles_);
}

// The first access to SDRAM in a refresh period was timed through
// MemTiming: the next one due in the next period.
void Arm7::refreshMet() {
    refreshNext_ = (cycles_ / refresh_ + 1) * refresh_;
    if (!blockSlow_ && fetchCheck_ != ~0ULL) fetchCheck_ = refreshNext_;
}

// Every fetch of a block the cache, the write buffer or a bank's page mode
// times; or the first fetch from SDRAM in a new refresh period, timed as
// MemTiming has it (the wait for the refresh, the row opened again).
void Arm7::slowFetch() {
    const bool thumb = s_.cpsr & kCpsrT;
    const std::uint32_t at = pc_ + (thumb ? 4 : 8);
    if (blockSlow_) {
        cycles_ += timedFetch(at, thumb, true);
        return;
    }
    cycles_ -= fetch_;
    cycles_ += timedFetch(at, thumb, true);
    refreshMet();
}

void Arm7::slowData(std::uint32_t addr, unsigned size, bool write) {
    if (!timing_) {
        cycles_ += 1;
        return;
    }
    const bool refresh = regionOf(addr) == kRegionRam && cycles_ >= refreshNext_;
    cycles_ += timing_->access(MemAccess{addr, size, dataSeq_, false, write}, cycles_);
    if (refresh) refreshMet();
}

unsigned Arm7::slowRefill(std::uint32_t to) {
    const bool thumb = s_.cpsr & kCpsrT;
    const unsigned n = timedFetch(to, thumb, false);
    return n + timedFetch(to + (thumb ? 2 : 4), thumb, true);
}

void Arm7::ownFetchCycle() {
    retimeIfChanged();
    const bool thumb = s_.cpsr & kCpsrT;
    const std::uint32_t pc = s_.r[15];
    const Fetch& f = fetchTable_[regionOf(pc)][thumb ? 1 : 0];
    cycles_ += f.slow ? timedFetch(pc, thumb, true) : f.s;
}

void Arm7::entryCycles(std::uint32_t vector) {
    retimeIfChanged();
    cycles_ += refillCycles(vector);
}

}  // namespace sim
