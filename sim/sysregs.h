// The SFRs nobody models (memory controller, SYSCFG, SBUSCON, the blocks
// this board does not use): stored as written and read back, acting on
// nothing (no wait states, no cache, no UART1, IIC, ADC or DMA).
#pragma once

#include <cstdint>
#include <unordered_map>

#include "device.h"

namespace sim {

constexpr std::uint32_t kSyscfg = 0x01C00000;
constexpr std::uint32_t kSbuscon = 0x01C40000;
constexpr std::uint32_t kBwscon = 0x01C80000;   // then BANKCON0..7, REFRESH, BANKSIZE, MRSRB6/7
constexpr unsigned kMemconRegs = 13;

class SysRegs : public Device {
public:
    const char* name() const override { return "sysregs"; }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    void reset() override;
    // The word at addr as stored (0 when never written and without a reset value).
    std::uint32_t word(std::uint32_t addr) const;

private:
    std::unordered_map<std::uint32_t, std::uint32_t> words_;
public:
    // Snapshots (state.h): the model's whole state, its events included,
    // and back. False, with the reader failed, for a value out of range.
    void saveState(StateWriter& out) const;
    bool restoreState(StateReader& in);
};

}  // namespace sim
