// The unmodelled SFRs' store, with the reset values the loader relies on.
#include "devices/sysregs.h"

#include <algorithm>
#include <vector>

#include "devices/state.h"

namespace sim {

namespace {

// addr goes into the map unmasked at reset, so it must be word-aligned or word() would never find
// it.
struct ResetValue {
    std::uint32_t addr, value;
};
// The chip's reset values of the registers that have one worth keeping.
constexpr ResetValue kResetValues[] = {
    {kSyscfg, 0x00000001},  // cache and write buffer off
    {kSbuscon, 0x80001B1B},       {kBwscon, 0x00000000},        {kBwscon + 0x04, 0x00000700},
    {kBwscon + 0x08, 0x00000700}, {kBwscon + 0x0C, 0x00000700}, {kBwscon + 0x10, 0x00000700},
    {kBwscon + 0x14, 0x00000700}, {kBwscon + 0x18, 0x00000700}, {kBwscon + 0x1C, 0x00018008},
    {kBwscon + 0x20, 0x00018008}, {kBwscon + 0x24, 0x00AC0000},  // REFRESH
    {kBwscon + 0x28, 0x00000000},                                // BANKSIZE
};

struct Block {
    std::uint32_t base, size;
    const char* name;
};
constexpr Block kBlocks[] = {
    {0x01D04000, 0x4000, "UART1"}, {0x01D14000, 0x4000, "SIO"},  {0x01D18000, 0x4000, "IIS"},
    {0x01D40000, 0x10000, "ADC"},  {0x01D60000, 0x10000, "IIC"}, {0x01E80000, 0x80000, "ZDMA"},
    {0x01F80000, 0x80000, "BDMA"},
};

}  // namespace

RegInfo SysRegs::regInfo(std::uint32_t addr) const {
    RegInfo info = Device::regInfo(addr);
    if (info.exists) return info;
    // The unsigned subtraction wraps for an address below base, so one comparison tests both ends:
    // 0x01D00000 less UART1's base gives 0xFFFFC000, which is not below 0x4000.
    for (const Block& b : kBlocks)
        if (addr - b.base < b.size) {
            info = RegInfo{};
            info.block = b.name;
            return info;
        }
    return info;
}

std::vector<const char*> SysRegs::blocks() const {
    std::vector<const char*> names;
    for (const Block& b : kBlocks) names.push_back(b.name);
    return names;
}

// Clearing first drops every written word, so a register missing from the table, such as NCACHBE0,
// reads 0 again.
void SysRegs::reset() {
    ++changes_;
    words_.clear();
    for (const ResetValue& r : kResetValues) words_[r.addr] = r.value;
}

std::uint32_t SysRegs::word(std::uint32_t addr) const {
    // Any byte address finds its word: 0x01C80006 looks up 0x01C80004.
    auto it = words_.find(addr & ~3u);
    return it == words_.end() ? 0 : it->second;
}

std::uint32_t SysRegs::read(std::uint32_t addr, unsigned) {
    return word(addr);
}

void SysRegs::write(std::uint32_t addr, std::uint32_t value, unsigned) {
    ++changes_;
    words_[addr & ~3u] = value;
}

namespace {
// The SFR window, where the stored registers are.
constexpr std::uint32_t kWindowBase = 0x01C00000, kWindowSize = 0x00400000;
}  // namespace

void SysRegs::fields(StateIo& io) {
    // In address order: the same registers give the same bytes.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sorted(words_.begin(), words_.end());
    std::sort(sorted.begin(), sorted.end());
    const std::uint32_t n = io.count(sorted.size(), kWindowSize / 4);
    // On a restore the pairs start as the present registers; the resize fits them to the
    // snapshot's count, and the loop overwrites each one.
    if (!io.saving()) sorted.resize(n);
    for (auto& [addr, value] : sorted) {
        io.u32(addr);
        io.u32(value);
    }
    if (io.saving()) return;
    words_.clear();
    for (const auto& [addr, value] : sorted) words_[addr] = value;
}

void SysRegs::saveState(StateWriter& out) const {
    StateIo io(out);
    // The cast is needed because fields() serves both directions; when saving it returns before
    // touching words_.
    const_cast<SysRegs*>(this)->fields(io);
}

bool SysRegs::restoreState(StateReader& in) {
    StateIo io(in);
    fields(io);
    // Counted even if the check below fails, because words_ has already been replaced and a
    // decoded copy would be stale.
    ++changes_;
    // An address below the window wraps to a large offset and fails too; an unaligned key could
    // never be looked up.
    for (const auto& word : words_)
        if (word.first - kWindowBase >= kWindowSize || (word.first & 3)) in.fail();
    return in.ok();
}

}  // namespace sim
