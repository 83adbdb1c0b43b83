// An ARM executable linked for the board: its load segments, entry point
// and symbols (demangled).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

constexpr std::uint32_t kImageBase = 0x0C100000;

struct Symbol {
    std::string name;      // demangled, as in the source ("wheelTick", "lcd_puts")
    std::uint32_t addr = 0;
    std::uint32_t size = 0;
    bool function = false;
    bool local = false;    // internal linkage
};

struct Segment {
    std::uint32_t addr = 0;
    std::uint32_t memSize = 0;
    std::vector<std::uint8_t> bytes;  // the file contents (p_filesz)
};

class ElfImage {
public:
    // False with error() set for a missing or unreadable file, an ELF that
    // is not an ARM executable, or one not linked at kImageBase.
    bool load(const std::string& path);
    const std::string& error() const { return error_; }

    std::uint32_t entry() const { return entry_; }
    const std::vector<Segment>& segments() const { return segments_; }
    // The bytes from kImageBase to the end of the last segment's file
    // contents, gaps zero-filled: what objcopy -O binary gives.
    std::vector<std::uint8_t> binary() const;

    const std::vector<Symbol>& symbols() const { return symbols_; }
    // By the full demangled name, or by the name without its parameter
    // list and without "(anonymous namespace)::".
    std::optional<Symbol> find(const std::string& name) const;
    std::optional<Symbol> containing(std::uint32_t addr) const;

    // "ns::f(int)" -> "ns::f"; "(anonymous namespace)::x" -> "x".
    static std::string shortName(const std::string& demangled);
    static std::string demangle(const std::string& name);

private:
    std::string error_;
    std::uint32_t entry_ = 0;
    std::vector<Segment> segments_;
    std::vector<Symbol> symbols_;  // sorted by address
};

}  // namespace sim
