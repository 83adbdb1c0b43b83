// The unmodelled SFRs' store, with the reset values the loader relies on.
#include "sysregs.h"

namespace sim {

namespace {

// Keeps register words in a map keyed by word address, which reset() refills from the table of
// reset values and which reads, writes and snapshots share. A word absent from the map reads as 0.
// A second table names address ranges, for telling which block a word without a register belongs
// to. Restoring builds a new map and swaps it in once the whole record has passed.
struct ResetValue { std::uint32_t addr, value; };
// The chip's reset values of the registers that have one worth keeping.
constexpr ResetValue kResetValues[] = {
    {kSyscfg, 0x00000001},  // cache and write buffer off
    {kSbuscon, 0x80001B1B},
    {kBwscon, 0x00000000},
    {kBwscon + 0x04, 0x00000700}, {kBwscon + 0x08, 0x00000700}, {kBwscon + 0x0C, 0x00000700},
    {kBwscon + 0x10, 0x00000700}, {kBwscon + 0x14, 0x00000700}, {kBwscon + 0x18, 0x00000700},
    {kBwscon + 0x1C, 0x00018008}, {kBwscon + 0x20, 0x00018008},
    {kBwscon + 0x24, 0x00AC0000},  // REFRESH
    {kBwscon + 0x28, 0x00000000},  // BANKSIZE
};

}  // namespace

void SysRegs::reset() {
    words_.clear();
    for (const ResetValue& r : kResetValues) words_[r.addr] = r.value;
}

// Looks up with find(), so that reading an untouched word adds no entry to the map or to a later
// snapshot.
std::uint32_t SysRegs::word(std::uint32_t addr) const {
    auto it = words_.find(addr & ~3u);
    return it == words_.end() ? 0 : it->second;
}

std::uint32_t SysRegs::read(std::uint32_t addr, unsigned) { return word(addr); }

void SysRegs::write(std::uint32_t addr, std::uint32_t value, unsigned) { words_[addr & ~3u] = value; }

}  // namespace sim
