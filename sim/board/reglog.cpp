// Which register accesses the register-access log shows.
#include "board/reglog.h"

#include <algorithm>
#include <cctype>

namespace sim {

namespace {

std::string upper(std::string s) {
    // toupper is undefined for a negative int, which a plain char above 0x7F can become, hence the
    // cast.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

RegisterSelection::RegisterSelection(std::vector<std::string> names) : names_(std::move(names)) {
    for (std::string& n : names_) n = upper(n);
}

// The cache is keyed by address alone, so an address must keep belonging to the same device for
// its remembered answer to hold.
bool RegisterSelection::wants(const Device& device, std::uint32_t addr) {
    if (names_.empty()) return true;
    auto it = judged_.find(addr);
    if (it != judged_.end()) return it->second;
    // Registers are looked up by word: an access at offset 0x12 is judged by the register at 0x10.
    const RegInfo info = device.regInfo(addr & ~3u);
    // A null name matches nothing, and must be caught before upper() makes a string of it.
    auto named = [&](const char* n) {
        return n && std::find(names_.begin(), names_.end(), upper(n)) != names_.end();
    };
    const bool yes = named(device.name()) || named(info.name) || named(info.block);
    // A guest sweeping the register window is judged afresh past this.
    if (judged_.size() < 4096) judged_.emplace(addr, yes);
    return yes;
}

// Compares the same three kinds of name as wants(), but over whole tables, with no address needed.
bool RegisterSelection::known(const std::vector<const Device*>& devices, const std::string& name) {
    const std::string n = upper(name);
    for (const Device* d : devices) {
        if (upper(d->name()) == n) return true;
        const RegTable t = d->registers();
        for (std::size_t i = 0; i < t.count; ++i)
            if (upper(t.regs[i].name) == n) return true;
        for (const char* block : d->blocks())
            if (upper(block) == n) return true;
    }
    return false;
}

}  // namespace sim
