// Small ELF32 executables made by the tests.
#include "support/elf_writer.h"

#include <cstring>

namespace elfw {

// Three words with 8 bytes beyond give 12 file bytes and a memSize of 20. The words are copied in
// the host's byte order.
Segment words(std::uint32_t addr, const std::vector<std::uint32_t>& words, std::uint32_t beyond,
              std::uint32_t load) {
    Segment s{addr, std::vector<std::uint8_t>(words.size() * 4),
              static_cast<std::uint32_t>(words.size() * 4) + beyond, load};
    if (!words.empty()) std::memcpy(s.bytes.data(), words.data(), s.bytes.size());
    return s;
}

// Grows the file in order: ELF header, program headers, segment contents, then the optional
// tables. The current size of f serves as the offset of whatever is appended next, so offsets must
// be taken before the insert.
std::vector<std::uint8_t> build(const Spec& s) {
    std::vector<std::uint8_t> f(52 + 32 * s.segs.size(), 0);
    auto put16 = [&](std::size_t at, std::uint32_t v) {
        const std::uint16_t w = static_cast<std::uint16_t>(v);
        std::memcpy(&f[at], &w, 2);
    };
    // Indexes f afresh on each call, since appending may move its storage.
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&f[at], &v, 4); };
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', s.elfClass, s.byteOrder, 1};
    std::memcpy(f.data(), ident, sizeof ident);
    put16(16, s.type);
    put16(18, s.machine);
    put32(20, 1);  // version
    put32(24, s.entry);
    put32(28, s.segs.empty() ? 0 : 52);  // program headers
    put16(40, 52);                       // header size
    put16(42, 32);                       // program header size
    // 0xFFFF (PN_XNUM) sends a reader to the info field of section 0 for the real count.
    put16(44, s.phnumXnum ? 0xFFFF : s.segs.size());
    put16(46, 40);  // section header size
    for (std::size_t i = 0; i < s.segs.size(); ++i) {
        const Segment& g = s.segs[i];
        const std::size_t ph = 52 + 32 * i;
        put32(ph + 0, 1);  // PT_LOAD
        put32(ph + 4, static_cast<std::uint32_t>(f.size()));
        put32(ph + 8, g.addr);
        put32(ph + 12, g.load ? g.load : g.addr);
        put32(ph + 16, static_cast<std::uint32_t>(g.bytes.size()));
        put32(ph + 20, g.memSize);
        // Readable, writable and executable; the next field is the alignment.
        put32(ph + 24, 7);
        put32(ph + 28, 4);
        f.insert(f.end(), g.bytes.begin(), g.bytes.end());
    }
    if (s.sections) {
        // Offset 0 of a string table is the empty name, and entry 0 of the symbol table is the
        // 16-byte null symbol.
        std::string strtab(1, '\0');
        std::vector<std::uint8_t> symtab(16, 0);
        for (const std::string& name : s.symbols) {
            std::uint8_t sym[16] = {};
            // Taken before the name is appended: with a first name of "main" it is 1, and 6 for
            // the second.
            const std::uint32_t nameAt = static_cast<std::uint32_t>(strtab.size());
            std::memcpy(sym, &nameAt, 4);
            std::memcpy(sym + 4, &s.entry, 4);
            sym[12] = 0x12;  // global function
            sym[14] = 1;     // in section 1
            symtab.insert(symtab.end(), sym, sym + 16);
            strtab += name + '\0';
        }
        // The explicit length keeps the NULs inside; the names start at 1, 9 and 17, which the
        // section calls below use.
        const std::string shstrtab = std::string("\0.strtab\0.symtab\0.shstrtab\0", 27);
        const std::uint32_t strAt = static_cast<std::uint32_t>(f.size());
        f.insert(f.end(), strtab.begin(), strtab.end());
        const std::uint32_t symAt = static_cast<std::uint32_t>(f.size());
        f.insert(f.end(), symtab.begin(), symtab.end());
        const std::uint32_t shstrAt = static_cast<std::uint32_t>(f.size());
        f.insert(f.end(), shstrtab.begin(), shstrtab.end());
        // Aligns the section headers to 4: 301 becomes 304.
        f.resize((f.size() + 3) & ~std::size_t{3}, 0);
        const std::uint32_t shoff = static_cast<std::uint32_t>(f.size());
        f.resize(f.size() + 4 * 40, 0);
        auto section = [&](int i, std::uint32_t name, std::uint32_t type, std::uint32_t off, std::size_t size,
                           std::uint32_t link, std::uint32_t info, std::uint32_t entsize) {
            const std::size_t at = shoff + 40 * i;
            put32(at, name);
            put32(at + 4, type);
            put32(at + 16, off);
            put32(at + 20, static_cast<std::uint32_t>(size));
            put32(at + 24, link);
            put32(at + 28, info);
            put32(at + 36, entsize);
        };
        section(0, 0, 0, 0, 0, 0, s.phnumXnum, 0);
        section(1, 1, 3, strAt, strtab.size(), 0, 0, 0);
        // Link 1 names .strtab for the symbol names; info 1 is the first non-local symbol.
        section(2, 9, 2, symAt, symtab.size(), 1, 1, 16);
        section(3, 17, 3, shstrAt, shstrtab.size(), 0, 0, 0);
        put32(32, shoff);
        put16(48, 4);
        put16(50, 3);
    }
    // Cuts last, so the headers still describe the full file.
    if (s.cut) f.resize(s.cut);
    return f;
}

}  // namespace elfw
