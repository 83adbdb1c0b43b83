// Small ELF32 executables made by the tests: load segments with their file
// contents after the headers, and a symbol table of functions when asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace elfw {

struct Segment {
    std::uint32_t addr;               // where it runs (p_vaddr)
    std::vector<std::uint8_t> bytes;  // its file contents
    std::uint32_t memSize;            // p_memsz
    std::uint32_t load = 0;           // where its contents go (p_paddr); 0: addr
};

// Words as a segment's contents, `beyond` bytes of memory after them.
Segment words(std::uint32_t addr, const std::vector<std::uint32_t>& words, std::uint32_t beyond = 0,
              std::uint32_t load = 0);

struct Spec {
    std::uint16_t machine = 40;                // EM_ARM
    std::uint16_t type = 2;                    // ET_EXEC
    std::uint8_t elfClass = 1, byteOrder = 1;  // 32-bit, little-endian
    std::uint32_t entry = 0x0C100000;
    std::vector<Segment> segs;
    // With sections: .strtab, .symtab (these names as global functions at
    // the entry) and .shstrtab.
    bool sections = false;
    std::vector<std::string> symbols;
    std::uint32_t phnumXnum = 0;  // e_phnum PN_XNUM, the count in section 0 (sections only)
    std::size_t cut = 0;          // the file ends there, when not 0
};

std::vector<std::uint8_t> build(const Spec& spec);

}  // namespace elfw
