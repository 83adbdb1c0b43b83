#include "elfimage.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus.h"

namespace sim {

namespace {

struct ElfFile {
    int fd = -1;
    Elf* elf = nullptr;
    ~ElfFile() {
        if (elf) elf_end(elf);
        if (fd >= 0) close(fd);
    }
};

}  // namespace

std::string ElfImage::demangle(const std::string& name) {
    if (name.rfind("_Z", 0) != 0) return name;
    int status = 0;
    char* out = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !out) return name;
    std::string result(out);
    std::free(out);
    return result;
}

std::string ElfImage::shortName(const std::string& demangled) {
    static const std::string anon = "(anonymous namespace)::";
    std::string s = demangled;
    for (std::size_t p; (p = s.find(anon)) != std::string::npos;) s.erase(p, anon.size());
    std::size_t paren = s.find('(');
    if (paren != std::string::npos && paren > 0) s.erase(paren);
    return s;
}

bool ElfImage::load(const std::string& path) {
    segments_.clear();
    symbols_.clear();
    entry_ = 0;
    error_.clear();
    if (elf_version(EV_CURRENT) == EV_NONE) {
        error_ = "libelf: " + std::string(elf_errmsg(-1));
        return false;
    }
    ElfFile f;
    f.fd = open(path.c_str(), O_RDONLY);
    if (f.fd < 0) {
        error_ = path + ": " + std::strerror(errno);
        return false;
    }
    f.elf = elf_begin(f.fd, ELF_C_READ, nullptr);
    if (!f.elf || elf_kind(f.elf) != ELF_K_ELF) {
        error_ = path + ": not an ELF file";
        return false;
    }
    GElf_Ehdr eh;
    if (!gelf_getehdr(f.elf, &eh) || gelf_getclass(f.elf) != ELFCLASS32) {
        error_ = path + ": not a 32-bit ELF file";
        return false;
    }
    if (eh.e_machine != EM_ARM) {
        error_ = path + ": not an ARM executable";
        return false;
    }
    if (eh.e_type != ET_EXEC) {
        error_ = path + ": not an executable";
        return false;
    }
    entry_ = static_cast<std::uint32_t>(eh.e_entry);

    std::size_t phnum = 0;
    elf_getphdrnum(f.elf, &phnum);
    std::size_t fileSize = 0;
    char* raw = elf_rawfile(f.elf, &fileSize);
    for (std::size_t i = 0; i < phnum; ++i) {
        GElf_Phdr ph;
        if (!gelf_getphdr(f.elf, static_cast<int>(i), &ph) || ph.p_type != PT_LOAD) continue;
        if (ph.p_memsz == 0) continue;
        if (!raw || ph.p_offset + ph.p_filesz > fileSize) {
            error_ = path + ": truncated ELF file";
            return false;
        }
        Segment s;
        s.addr = static_cast<std::uint32_t>(ph.p_vaddr);
        s.memSize = static_cast<std::uint32_t>(ph.p_memsz);
        s.bytes.assign(raw + ph.p_offset, raw + ph.p_offset + ph.p_filesz);
        if (ph.p_vaddr < kImageBase || ph.p_vaddr + ph.p_memsz > kRamBase + kRamSize) {
            char where[64];
            std::snprintf(where, sizeof where, " (a segment at 0x%08x)", s.addr);
            error_ = path + ": not linked for this board" + where;
            return false;
        }
        segments_.push_back(std::move(s));
    }
    std::sort(segments_.begin(), segments_.end(),
              [](const Segment& a, const Segment& b) { return a.addr < b.addr; });
    if (segments_.empty() || segments_.front().addr != kImageBase) {
        error_ = path + ": not linked for this board (no load segment at 0x0c100000)";
        segments_.clear();
        return false;
    }

    for (Elf_Scn* scn = nullptr; (scn = elf_nextscn(f.elf, scn));) {
        GElf_Shdr sh;
        if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB) continue;
        Elf_Data* data = elf_getdata(scn, nullptr);
        if (!data) continue;
        std::size_t count = sh.sh_entsize ? sh.sh_size / sh.sh_entsize : 0;
        for (std::size_t i = 0; i < count; ++i) {
            GElf_Sym sym;
            if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
            int type = GELF_ST_TYPE(sym.st_info);
            // Linker-script symbols (_image_end, _code_size) have no type.
            if (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE) continue;
            if (sym.st_shndx == SHN_UNDEF) continue;
            const char* name = elf_strptr(f.elf, sh.sh_link, sym.st_name);
            if (!name || !*name || *name == '$') continue;  // ARM mapping symbols
            Symbol s;
            s.name = demangle(name);
            s.function = type == STT_FUNC;
            // Thumb functions carry their state in bit 0.
            s.addr = static_cast<std::uint32_t>(sym.st_value) & (s.function ? ~1u : ~0u);
            s.size = static_cast<std::uint32_t>(sym.st_size);
            s.local = GELF_ST_BIND(sym.st_info) == STB_LOCAL;
            symbols_.push_back(std::move(s));
        }
    }
    std::stable_sort(symbols_.begin(), symbols_.end(),
                     [](const Symbol& a, const Symbol& b) { return a.addr < b.addr; });
    return true;
}

std::vector<std::uint8_t> ElfImage::binary() const {
    std::vector<std::uint8_t> out;
    for (const Segment& s : segments_) {
        if (s.bytes.empty()) continue;
        std::size_t off = s.addr - kImageBase;
        if (out.size() < off + s.bytes.size()) out.resize(off + s.bytes.size(), 0);
        std::copy(s.bytes.begin(), s.bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(off));
    }
    return out;
}

std::optional<Symbol> ElfImage::find(const std::string& name) const {
    for (const Symbol& s : symbols_)
        if (s.name == name) return s;
    const Symbol* local = nullptr;
    for (const Symbol& s : symbols_) {
        if (shortName(s.name) != name) continue;
        if (!s.local) return s;
        if (!local) local = &s;
    }
    if (local) return *local;
    return std::nullopt;
}

std::optional<Symbol> ElfImage::containing(std::uint32_t addr) const {
    // A function or object that spans addr wins over a bare label there.
    const Symbol* best = nullptr;
    const Symbol* label = nullptr;
    for (const Symbol& s : symbols_) {
        if (s.addr > addr) break;
        if (s.size && addr - s.addr < s.size && (!best || s.addr >= best->addr)) best = &s;
        if (!s.size && s.addr == addr && !label) label = &s;
    }
    if (best) return *best;
    if (label) return *label;
    return std::nullopt;
}

}  // namespace sim
