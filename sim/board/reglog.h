// The register-access log's choice of registers: by the name of a device
// model, of a register as the chip's manual gives it, or of a block the
// board does not model; each address judged once.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "devices/device.h"

namespace sim {

class RegisterSelection {
public:
    // Names in any case; none selects every register.
    explicit RegisterSelection(std::vector<std::string> names);
    bool wants(const Device& device, std::uint32_t addr);
    // Whether name is one the selection can match among these devices.
    static bool known(const std::vector<const Device*>& devices, const std::string& name);

private:
    std::vector<std::string> names_;  // upper case
    std::unordered_map<std::uint32_t, bool> judged_;
};

}  // namespace sim
