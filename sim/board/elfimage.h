// An image for the board: an ARM executable's load segments, entry point
// and symbols (demangled), or a raw binary as the flash contents.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Where the firmware is linked to run, in SDRAM.
constexpr std::uint32_t kImageBase = 0x0C100000;

struct Symbol {
    std::string name;  // demangled, as in the source ("wheelTick", "lcd_puts")
    std::uint32_t addr = 0;
    std::uint32_t size = 0;
    bool function = false;
    bool thumb = false;  // a function in Thumb code (bit 0 of its ELF value)
    bool local = false;  // internal linkage
};

struct Segment {
    std::uint32_t addr = 0;  // where its bytes are loaded (the ELF's p_paddr)
    std::uint32_t memSize = 0;
    std::vector<std::uint8_t> bytes;  // the file contents (p_filesz)
};

class ElfImage {
public:
    // A 32-bit little-endian ARM executable whose load segments lie in ROM
    // (below its last 8 bytes, which are the board's) or SDRAM, without
    // overlapping; or any other file, not named *.elf, as the flash
    // contents from ROM address 0 (a raw binary). False with error() naming
    // the cause for anything else.
    bool load(const std::string& path);
    // The symbols of another ELF replace the image's (a raw binary's
    // names). For a raw binary the ELF's loadable bytes, placed in flash as
    // the board would place them, must be the binary's: else false, with
    // the difference in error().
    bool loadSymbols(const std::string& path);
    const std::string& error() const { return error_; }

    std::uint32_t entry() const { return entry_; }
    const std::vector<Segment>& segments() const { return segments_; }  // by address
    bool raw() const { return raw_; }
    // Whether any segment is loaded into ROM (an image linked for flash).
    bool inRom() const;
    // The bytes from the first segment to the end of the last one's file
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
    bool loadRaw(int fd, const std::string& path, std::uint64_t size);
    bool loadElf(int fd, const std::string& path, bool withSegments);
    // Whether this ELF's flash bytes are `flash`'s (from ROM address 0);
    // else why not.
    bool sameFlash(const std::vector<std::uint8_t>& flash, std::string& why) const;

    std::string error_;
    bool raw_ = false;
    std::uint32_t entry_ = 0;
    std::vector<Segment> segments_;
    std::vector<Symbol> symbols_;  // sorted by address
};

}  // namespace sim
