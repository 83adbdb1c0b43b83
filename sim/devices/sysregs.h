// The SFRs nobody models (memory controller, SYSCFG and the non-cacheable
// areas, SBUSCON, the blocks this board does not use): stored as written
// and read back, acting on nothing (no wait states, no caching, no UART1,
// SIO, IIS, IIC, ADC or DMA) but SYSCFG's cache mode, which decides where
// the cache's sets are SRAM (cachemem.h); memtiming.h times accesses and
// the cache from them, the run not using it yet. For the log of what is
// not modelled, the system registers are registers; the blocks' words are
// their blocks', and every other word of the window no register.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "devices/device.h"

namespace sim {

constexpr std::uint32_t kSyscfg = 0x01C00000;
constexpr std::uint32_t kSbuscon = 0x01C40000;
constexpr std::uint32_t kBwscon = 0x01C80000;  // then BANKCON0..7, REFRESH, BANKSIZE, MRSRB6/7
constexpr unsigned kMemconRegs = 13;

class SysRegs : public Device {
public:
    static constexpr Reg kRegs[] = {
        {0x00000, "SYSCFG", kRegRW, false},   {0x00004, "NCACHBE0", kRegRW, false},
        {0x00008, "NCACHBE1", kRegRW, false}, {0x40000, "SBUSCON", kRegRW, false},
        {0x80000, "BWSCON", kRegRW, false},   {0x80004, "BANKCON0", kRegRW, false},
        {0x80008, "BANKCON1", kRegRW, false}, {0x8000C, "BANKCON2", kRegRW, false},
        {0x80010, "BANKCON3", kRegRW, false}, {0x80014, "BANKCON4", kRegRW, false},
        {0x80018, "BANKCON5", kRegRW, false}, {0x8001C, "BANKCON6", kRegRW, false},
        {0x80020, "BANKCON7", kRegRW, false}, {0x80024, "REFRESH", kRegRW, false},
        {0x80028, "BANKSIZE", kRegRW, false}, {0x8002C, "MRSRB6", kRegRW, false},
        {0x80030, "MRSRB7", kRegRW, false},
    };
    static_assert(kSbuscon - kSyscfg == 0x40000 && kBwscon - kSyscfg == 0x80000, "table offsets");

    const char* name() const override { return "sysregs"; }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    void reset() override;
    RegTable registers() const override { return regTable(kSyscfg, kRegs); }
    RegInfo regInfo(std::uint32_t addr) const override;
    std::vector<const char*> blocks() const override;
    // The word at addr as stored (0 when never written and without a reset value).
    std::uint32_t word(std::uint32_t addr) const;
    // Moves on at every write, reset and restore: a reader that keeps a
    // decoded copy of the registers (memtiming.h) looks them up again only
    // when it has moved.
    std::uint64_t changes() const { return changes_; }

private:
    std::unordered_map<std::uint32_t, std::uint32_t> words_;
    std::uint64_t changes_ = 0;

public:
    // Snapshots (state.h): the model's whole state, its events included,
    // and back. False, with the reader failed, for a value out of range.
    void saveState(StateWriter& out) const;
    bool restoreState(StateReader& in);

private:
    // Its fields in a snapshot, in their order, for both ways (StateIo).
    void fields(StateIo& io);
};

}  // namespace sim
