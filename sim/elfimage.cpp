// Reading and checking an image with libelf: segments, entry, symbols.
#include "elfimage.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

// <cstring> declares basename() already; libiberty would again.
#define HAVE_DECL_BASENAME 1
#include <libiberty/demangle.h>

#include "bus.h"

namespace sim {

namespace {

// Bounds that keep any file's load small in memory and time.
constexpr std::size_t kMaxSegments = 256;
// Limits the sum of all segment sizes, not just each one.
constexpr std::uint64_t kImageSpan = kRamBase + kRamSize - kImageBase;  // what the board can hold
constexpr std::size_t kMaxSymbols = 1u << 18;
constexpr std::size_t kMaxMangled = 1024;    // the demangler's stack grows with the name
constexpr std::size_t kMaxDemangled = 4096;  // back-references can expand a name exponentially

// Owns the descriptor and the libelf handle, so every early return in load releases both. The
// handle goes first because it still refers to the descriptor.
struct ElfFile {
    int fd = -1;
    Elf* elf = nullptr;
    ~ElfFile() {
        if (elf) elf_end(elf);
        if (fd >= 0) close(fd);
    }
};

}  // namespace

namespace {

// Passed through the demangler as its opaque pointer. The jump target is valid only while the
// demangle call that set it is still running.
struct DemangleSink {
    std::string text;
    std::jmp_buf tooLong;
};

// Receives the demangled name in pieces. The size is tested before appending, so text never passes
// kMaxDemangled.
void collect(const char* s, std::size_t n, void* opaque) {
    auto* sink = static_cast<DemangleSink*>(opaque);
    // The callback form keeps all the demangler's state on its stack, so
    // leaving it early frees nothing and leaks nothing.
    if (sink->text.size() + n > kMaxDemangled) std::longjmp(sink->tooLong, 1);
    sink->text.append(s, n);
}

}  // namespace

// Turns a mangled name such as _Z3fooi into foo(int). A name without the _Z prefix, too long, or
// rejected by the demangler comes back unchanged, so callers always have something to show.
std::string ElfImage::demangle(const std::string& name) {
    if (name.rfind("_Z", 0) != 0 || name.size() > kMaxMangled) return name;
    DemangleSink sink;
    // Reserving the full limit now means no append in collect has to allocate, so no exception can
    // start beneath the demangler's C frames.
    sink.text.reserve(kMaxDemangled);
    // Returns 0 when first passed; a jump from collect lands here again with 1, and the partial
    // text is dropped.
    if (setjmp(sink.tooLong) != 0) return name;
    if (!cplus_demangle_v3_callback(name.c_str(), DMGL_PARAMS | DMGL_ANSI, collect, &sink)) return name;
    return sink.text;
}

// Reduces (anonymous namespace)::foo(int) to foo. The namespace marker must go first, since its
// own parenthesis would otherwise be taken for the start of the parameters. A name that begins
// with a parenthesis is kept whole.
std::string ElfImage::shortName(const std::string& demangled) {
    static const std::string anon = "(anonymous namespace)::";
    std::string s = demangled;
    for (std::size_t p; (p = s.find(anon)) != std::string::npos;) s.erase(p, anon.size());
    std::size_t paren = s.find('(');
    if (paren != std::string::npos && paren > 0) s.erase(paren);
    return s;
}

// Clears the previous image, checks the file header, then gathers the load segments and finally
// the symbols. On failure it returns false with the reason in error_.
bool ElfImage::load(const std::string& path) {
    segments_.clear();
    symbols_.clear();
    entry_ = 0;
    error_.clear();
    // libelf requires this version handshake before its other calls.
    if (elf_version(EV_CURRENT) == EV_NONE) {
        error_ = "libelf: " + std::string(elf_errmsg(-1));
        return false;
    }
    ElfFile f;
    // Non-blocking, so that a FIFO or a device is refused rather than waited on.
    f.fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (f.fd < 0) {
        error_ = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    // Asks the open descriptor rather than the path, so the file checked is the one read.
    if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ = path + ": not a regular file";
        return false;
    }
    f.elf = elf_begin(f.fd, ELF_C_READ_MMAP, nullptr);
    if (!f.elf || elf_kind(f.elf) != ELF_K_ELF) {
        error_ = path + ": not an ELF file";
        return false;
    }
    GElf_Ehdr eh;
    // The size divisions and 32-bit casts below rely on this class check.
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
    std::size_t fileSize = 0;
    // The raw bytes belong to the libelf handle, so segment contents are copied out before it
    // closes.
    char* raw = elf_rawfile(f.elf, &fileSize);
    // With PN_XNUM the count comes from section 0 and can be anything: the
    // headers must fit in the file.
    if (elf_getphdrnum(f.elf, &phnum) != 0 || !raw || eh.e_phoff > fileSize ||
        phnum > (fileSize - eh.e_phoff) / sizeof(Elf32_Phdr)) {
        error_ = path + ": truncated ELF file (program headers)";
        return false;
    }
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < phnum; ++i) {
        GElf_Phdr ph;
        if (!gelf_getphdr(f.elf, static_cast<int>(i), &ph)) {
            error_ = path + ": bad program header";
            return false;
        }
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
        // Testing the offset first keeps the subtraction from wrapping: in a file of 0x1000 bytes,
        // offset 0xF00 leaves room for 0x100.
        if (ph.p_offset > fileSize || ph.p_filesz > fileSize - ph.p_offset) {
            error_ = path + ": truncated ELF file";
            return false;
        }
        char where[64];
        std::snprintf(where, sizeof where, " (a segment at 0x%08x)", static_cast<std::uint32_t>(ph.p_vaddr));
        if (ph.p_filesz > ph.p_memsz) {
            error_ = path + ": a segment holds more file bytes than memory" + where;
            return false;
        }
        // The header fields are widened to 64 bits, so the sum cannot wrap: 0xFFFFF000 + 0x2000
        // gives 0x100001000 and is refused.
        if (ph.p_vaddr < kImageBase || ph.p_vaddr + ph.p_memsz > kRamBase + kRamSize) {
            error_ = path + ": not linked for this board" + where;
            return false;
        }
        // Segments that overlap each pass the range test, so their sizes are added up to bound the
        // total as well.
        total += ph.p_memsz;
        if (segments_.size() == kMaxSegments || total > kImageSpan) {
            error_ = path + (total > kImageSpan ? ": load segments larger than the board's memory"
                                                : ": more than 256 load segments");
            segments_.clear();
            return false;
        }
        Segment s;
        s.addr = static_cast<std::uint32_t>(ph.p_vaddr);
        s.memSize = static_cast<std::uint32_t>(ph.p_memsz);
        // Only file bytes are copied; where memSize is larger, the rest is memory without contents
        // in the file.
        s.bytes.assign(raw + ph.p_offset, raw + ph.p_offset + ph.p_filesz);
        segments_.push_back(std::move(s));
    }
    // Puts the lowest segment first for the base address test that follows.
    std::sort(segments_.begin(), segments_.end(),
              [](const Segment& a, const Segment& b) { return a.addr < b.addr; });
    if (segments_.empty() || segments_.front().addr != kImageBase) {
        error_ = path + ": not linked for this board (no load segment at 0x0c100000)";
        segments_.clear();
        return false;
    }

    // Symbols are optional: a file without a symbol table, or with unreadable entries, still
    // loads.
    for (Elf_Scn* scn = nullptr; (scn = elf_nextscn(f.elf, scn));) {
        GElf_Shdr sh;
        if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB) continue;
        Elf_Data* data = elf_getdata(scn, nullptr);
        if (!data) continue;
        std::size_t count = data->d_size / sizeof(Elf32_Sym);
        for (std::size_t i = 0; i < count; ++i) {
            GElf_Sym sym;
            if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
            int type = GELF_ST_TYPE(sym.st_info);
            // Linker-script symbols (_image_end, _code_size) have no type.
            if (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE) continue;
            if (sym.st_shndx == SHN_UNDEF) continue;
            const char* name = elf_strptr(f.elf, sh.sh_link, sym.st_name);
            if (!name || !*name || *name == '$') continue;  // ARM mapping symbols
            if (symbols_.size() == kMaxSymbols) {
                error_ = path + ": too many symbols";
                segments_.clear();
                symbols_.clear();
                return false;
            }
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
    // containing() relies on address order. The stable sort keeps symbols at the same address in
    // table order.
    std::stable_sort(symbols_.begin(), symbols_.end(),
                     [](const Symbol& a, const Symbol& b) { return a.addr < b.addr; });
    return true;
}

// Builds a flat image whose offset 0 is kImageBase. Gaps between segments are zero, and memory
// past the last file byte is left out: 0x100 bytes at the base and 0x10 bytes at base + 0x200 give
// 0x210 bytes.
std::vector<std::uint8_t> ElfImage::binary() const {
    std::vector<std::uint8_t> out;
    for (const Segment& s : segments_) {
        if (s.bytes.empty()) continue;
        std::size_t off = s.addr - kImageBase;
        // Grows only, so a short segment lying inside an earlier one does not cut the image.
        if (out.size() < off + s.bytes.size()) out.resize(off + s.bytes.size(), 0);
        std::copy(s.bytes.begin(), s.bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(off));
    }
    return out;
}

// An exact match on the full name wins over any short one. Otherwise foo matches foo(int), with
// the first non-local symbol preferred and the first local one kept as a fallback.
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
        // Sorted order allows the early stop, and it also keeps the subtraction below from going
        // negative.
        if (s.addr > addr) break;
        // Among spans that cover addr, the one starting last wins. With 0x40 bytes at 0x100 and 8
        // bytes at 0x110, address 0x114 gives the second and 0x120 the first.
        if (s.size && addr - s.addr < s.size && (!best || s.addr >= best->addr)) best = &s;
        if (!s.size && s.addr == addr && !label) label = &s;
    }
    if (best) return *best;
    if (label) return *label;
    return std::nullopt;
}

}  // namespace sim
