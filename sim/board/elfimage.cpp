// Reading and checking an image: an ELF with libelf (segments, entry, symbols) or a raw binary.
#include "board/elfimage.h"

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

#include "devices/bus.h"

namespace sim {

namespace {

// Bounds that keep any file's load small in memory and time.
constexpr std::size_t kMaxSegments = 256;
// Caps the sum of the load segments' memory sizes, zero-filled tails included, so many segments
// that each fit still cannot together exceed the board.
constexpr std::uint64_t kImageSpan = kRomSize + kRamSize;  // what the board can hold
constexpr std::size_t kMaxSymbols = 1u << 18;
constexpr std::size_t kMaxMangled = 1024;    // the demangler's stack grows with the name
constexpr std::size_t kMaxDemangled = 4096;  // back-references can expand a name exponentially

// Owns the descriptor and the libelf handle, so every early return in loadElf releases both. The
// handle must end first, while the descriptor it was opened on is still open.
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

// Passed to the demangler as its opaque pointer: the text gathered so far, and the place to jump
// back to when it grows past the limit.
struct DemangleSink {
    std::string text;
    std::jmp_buf tooLong;
};

// Called by the demangler with each piece of output. The size is tested before the append, so the
// text stays within the capacity demangle() reserved; the append then does not allocate, and no
// exception can start inside the C library's frames.
void collect(const char* s, std::size_t n, void* opaque) {
    auto* sink = static_cast<DemangleSink*>(opaque);
    // The callback form keeps all the demangler's state on its stack, so
    // leaving it early frees nothing and leaks nothing.
    if (sink->text.size() + n > kMaxDemangled) std::longjmp(sink->tooLong, 1);
    sink->text.append(s, n);
}

}  // namespace

// Returns the name unchanged if it is not a C++ mangled one, is too long, cannot be demangled or
// expands past the limit, so callers always have something to show.
std::string ElfImage::demangle(const std::string& name) {
    if (name.rfind("_Z", 0) != 0 || name.size() > kMaxMangled) return name;
    // Built and reserved before setjmp, so a jump back lands where the sink is still alive and its
    // destructor runs on return as usual.
    DemangleSink sink;
    sink.text.reserve(kMaxDemangled);
    if (setjmp(sink.tooLong) != 0) return name;
    // DMGL_PARAMS keeps the parameter list, which tells overloads apart in the symbol table;
    // shortName() strips it for looser lookups.
    if (!cplus_demangle_v3_callback(name.c_str(), DMGL_PARAMS | DMGL_ANSI, collect, &sink)) return name;
    return sink.text;
}

// Reduces a demangled name to what a user would type: "(anonymous namespace)::Foo::bar(int)"
// becomes "Foo::bar". The anonymous markers must go first, since the cut at the first parenthesis
// would otherwise fall on them.
std::string ElfImage::shortName(const std::string& demangled) {
    static const std::string anon = "(anonymous namespace)::";
    std::string s = demangled;
    for (std::size_t p; (p = s.find(anon)) != std::string::npos;) s.erase(p, anon.size());
    std::size_t paren = s.find('(');
    // A name that starts with a parenthesis is left alone, as the cut would leave nothing of it.
    if (paren != std::string::npos && paren > 0) s.erase(paren);
    return s;
}

namespace {

// Where an image's bytes may go: ROM below the board's two words at its
// top, and SDRAM.
bool inMemory(std::uint64_t addr, std::uint64_t size) {
    // Each test checks addr against the top before subtracting, so the room left cannot wrap and
    // no addr + size is formed that could overflow. An empty range exactly at the top passes.
    const std::uint64_t romTop = kRomBase + kRomSize - 8;
    if (addr >= kRomBase && addr <= romTop && size <= romTop - addr) return true;
    return addr >= kRamBase && addr <= kRamBase + kRamSize && size <= kRamBase + kRamSize - addr;
}

std::string hex(std::uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(v));
    return text;
}

// Opens a regular file without waiting on it (a FIFO or a device is
// refused, not waited on).
int openRegular(const std::string& path, std::string& error, std::uint64_t& size) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st;
    // The check is made on the open descriptor, not on the path, so it holds for the very file
    // that will be read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + ": not a regular file";
        close(fd);
        return -1;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return fd;
}

// Uses pread, which leaves the file offset where it was. A file shorter than the four magic bytes
// counts as not ELF.
bool startsAsElf(int fd) {
    char magic[SELFMAG] = {};
    return pread(fd, magic, SELFMAG, 0) == SELFMAG && std::memcmp(magic, ELFMAG, SELFMAG) == 0;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Drops whatever was loaded before, symbols included, then picks the reader by the file's first
// bytes; the name matters only for a file without the ELF magic.
bool ElfImage::load(const std::string& path) {
    segments_.clear();
    symbols_.clear();
    entry_ = 0;
    raw_ = false;
    error_.clear();
    std::uint64_t size = 0;
    const int fd = openRegular(path, error_, size);
    if (fd < 0) return false;
    if (!startsAsElf(fd)) {
        // Flash contents, as a programmer writes them; a file named as an
        // ELF that is not one is a mistake, not flash.
        const bool ok = !endsWith(path, ".elf") && loadRaw(fd, path, size);
        // The error is still empty only when the .elf name kept loadRaw from running; otherwise
        // loadRaw's own message stands.
        if (!ok && error_.empty()) error_ = path + ": not an ELF file";
        close(fd);
        return ok;
    }
    // loadElf closes the descriptor on all its paths, so it must not be closed again here.
    return loadElf(fd, path, true);
}

// Reads the file as one segment at the base of ROM. The descriptor stays the caller's to close,
// and the entry stays 0 as load() set it.
bool ElfImage::loadRaw(int fd, const std::string& path, std::uint64_t size) {
    if (size == 0) {
        error_ = path + ": an empty file";
        return false;
    }
    // The top eight bytes of ROM are the board's own, the same limit inMemory() puts on ELF
    // segments.
    if (size > kRomSize - 8) {
        error_ = path + ": larger than the " + std::to_string(kRomSize - 8) + " bytes of ROM it may fill";
        return false;
    }
    Segment s;
    s.addr = kRomBase;
    s.memSize = static_cast<std::uint32_t>(size);
    s.bytes.resize(size);
    std::size_t got = 0;
    // pread may return fewer bytes than asked, so it is repeated from where the last one ended. A
    // result of 0 before size is reached means the file shrank after it was measured.
    while (got < size) {
        const ssize_t n = pread(fd, s.bytes.data() + got, size - got, static_cast<off_t>(got));
        if (n <= 0) {
            error_ = path + ": " + (n < 0 ? std::strerror(errno) : "truncated while reading");
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    // Added only once the whole file is in, so a failed read leaves no partial segment.
    segments_.push_back(std::move(s));
    raw_ = true;
    return true;
}

// Takes only the symbols from another ELF; the segments and entry of this image stay as they are.
// The ELF is read into a separate object, so a refused file leaves the current symbols in place.
bool ElfImage::loadSymbols(const std::string& path) {
    ElfImage other;
    std::uint64_t size = 0;
    const int fd = openRegular(path, error_, size);
    if (fd < 0) return false;
    if (!startsAsElf(fd)) {
        close(fd);
        error_ = path + ": not an ELF file";
        return false;
    }
    // A raw binary's names are only as good as the ELF it was made from:
    // another program's would read unrelated memory without a word.
    if (!other.loadElf(fd, path, raw_)) {
        error_ = other.error_;
        return false;
    }
    std::string why;
    // Only a raw image is compared with the ELF's bytes, which is also why loadElf was asked for
    // segments only in that case.
    if (raw_ && !other.sameFlash(segments_.front().bytes, why)) {
        error_ = path + ": " + why;
        return false;
    }
    symbols_ = std::move(other.symbols_);
    return true;
}

// Compares only the bytes the ELF would place in flash. Flash that no stretch covers is not looked
// at, so a raw file with extra bytes after the program still matches.
bool ElfImage::sameFlash(const std::vector<std::uint8_t>& flash, std::string& why) const {
    // The stretches of flash this ELF fills, as the board would place it:
    // segments at their ROM addresses, or an image linked for SDRAM from 0.
    struct Stretch {
        std::uint32_t at;
        const std::uint8_t* bytes;
        std::size_t size;
    };
    std::vector<Stretch> stretches;
    // The stretches point into this buffer or into segments_, so it has to outlive them.
    const std::vector<std::uint8_t> bin = inRom() ? std::vector<std::uint8_t>{} : binary();
    if (inRom()) {
        for (const Segment& s : segments_)
            if (s.addr - kRomBase < kRomSize)
                stretches.push_back({s.addr - kRomBase, s.bytes.data(), s.bytes.size()});
    } else {
        stretches.push_back({0, bin.data(), std::min<std::size_t>(bin.size(), kRomSize - 8)});
    }
    std::size_t total = 0, differ = 0;
    std::uint32_t first = 0, end = 0;
    std::uint8_t mineAt = 0;
    for (const Stretch& st : stretches) {
        total += st.size;
        end = std::max<std::uint32_t>(end, st.at + static_cast<std::uint32_t>(st.size));
        for (std::size_t i = 0; i < st.size; ++i) {
            const std::size_t at = st.at + i;
            // A byte past the end of the raw binary counts as a difference, and the size test
            // comes first so that flash is not indexed there.
            if (at < flash.size() && flash[at] == st.bytes[i]) continue;
            // Keeps the lowest differing offset, with the ELF's byte at it for the message.
            if (differ++ == 0 || at < first) {
                first = static_cast<std::uint32_t>(at);
                mineAt = st.bytes[i];
            }
        }
    }
    if (differ == 0) return true;
    why = "not the ELF the raw binary was made from: ";
    // As first is the lowest difference, reaching this branch means all bytes inside the raw
    // binary matched and it is merely too short. With 0x1000 bytes of flash and an ELF filling
    // 0x1200, first is 0x1000. The other branch may therefore index flash[first].
    if (first >= flash.size()) {
        why += "its loadable bytes run to ROM " + hex(end) + ", past the raw binary's end at " +
               hex(flash.size());
    } else {
        char buf[160];
        std::snprintf(buf, sizeof buf,
                      "%zu of its %zu loadable bytes differ, the first at ROM %s "
                      "(0x%02x in the raw binary, 0x%02x in the ELF)",
                      differ, total, hex(first).c_str(), flash[first], mineAt);
        why += buf;
    }
    return false;
}

// Takes fd. Without segments, only the header and the symbols are read.
bool ElfImage::loadElf(int fd, const std::string& path, bool withSegments) {
    // libelf requires this call before any other. The descriptor has no owner yet, hence the
    // explicit close; from ElfFile on, the destructor does it.
    if (elf_version(EV_CURRENT) == EV_NONE) {
        close(fd);
        error_ = "libelf: " + std::string(elf_errmsg(-1));
        return false;
    }
    ElfFile f;
    f.fd = fd;
    f.elf = elf_begin(f.fd, ELF_C_READ_MMAP, nullptr);
    if (!f.elf || elf_kind(f.elf) != ELF_K_ELF) {
        error_ = path + ": truncated ELF file (header)";
        return false;
    }
    std::size_t identSize = 0;
    const char* ident = elf_getident(f.elf, &identSize);
    if (!ident || identSize < EI_NIDENT) {
        error_ = path + ": truncated ELF file (header)";
        return false;
    }
    if (ident[EI_CLASS] != ELFCLASS32) {
        error_ = path + (ident[EI_CLASS] == ELFCLASS64 ? ": a 64-bit ELF file; the board's core is 32-bit"
                                                       : ": not a 32-bit ELF file");
        return false;
    }
    if (ident[EI_DATA] != ELFDATA2LSB) {
        error_ = path + (ident[EI_DATA] == ELFDATA2MSB ? ": a big-endian ELF file; the board is little-endian"
                                                       : ": an ELF file of unknown byte order");
        return false;
    }
    GElf_Ehdr eh;
    if (!gelf_getehdr(f.elf, &eh)) {
        error_ = path + ": truncated ELF file (header)";
        return false;
    }
    if (eh.e_machine != EM_ARM) {
        error_ = path + ": not an ARM executable (machine " + std::to_string(eh.e_machine) + ")";
        return false;
    }
    if (eh.e_type != ET_EXEC) {
        error_ = path + ": not an executable";
        return false;
    }
    entry_ = static_cast<std::uint32_t>(eh.e_entry);

    // Stays 0 when segments are not wanted, because the condition below then stops before asking
    // for the count; the segment loop and the overlap check have nothing to do.
    std::size_t phnum = 0;
    std::size_t fileSize = 0;
    char* raw = elf_rawfile(f.elf, &fileSize);
    // With PN_XNUM the count comes from section 0 and can be anything: the
    // headers must fit in the file.
    if (withSegments && (elf_getphdrnum(f.elf, &phnum) != 0 || !raw || eh.e_phoff > fileSize ||
                         (eh.e_phnum != PN_XNUM && phnum != eh.e_phnum) ||
                         phnum > (fileSize - eh.e_phoff) / sizeof(Elf32_Phdr))) {
        error_ = path + ": truncated ELF file (program headers)";
        return false;
    }
    std::uint64_t total = 0;
    // Run addresses, for the overlap check (the placed bytes are segments_).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    for (std::size_t i = 0; i < phnum; ++i) {
        GElf_Phdr ph;
        if (!gelf_getphdr(f.elf, static_cast<int>(i), &ph)) {
            error_ = path + ": bad program header";
            return false;
        }
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
        // Written as a subtraction after the offset is known to be in range, so huge values cannot
        // wrap round and pass. The copy from the raw file below relies on it.
        if (ph.p_offset > fileSize || ph.p_filesz > fileSize - ph.p_offset) {
            error_ = path + ": truncated ELF file (a segment's bytes)";
            return false;
        }
        const std::string where = " (a segment at " + hex(ph.p_vaddr) + ")";
        if (ph.p_filesz > ph.p_memsz) {
            error_ = path + ": a segment holds more file bytes than memory" + where;
            return false;
        }
        // Its bytes go where it is loaded (p_paddr: for initialised data
        // linked to run in SDRAM, the copy in ROM that the start-up code
        // moves); it runs at p_vaddr. Both must be memory.
        if (!inMemory(ph.p_vaddr, ph.p_memsz) || !inMemory(ph.p_paddr, ph.p_filesz)) {
            error_ = path + ": a segment outside ROM and SDRAM" + where;
            return false;
        }
        // Counts memory sizes, not file bytes, so zero-filled areas are included.
        total += ph.p_memsz;
        // Tested before the push: the 256th segment is accepted and the 257th refused.
        if (segments_.size() == kMaxSegments || total > kImageSpan) {
            error_ = path + (total > kImageSpan ? ": load segments larger than the board's memory"
                                                : ": more than 256 load segments");
            segments_.clear();
            return false;
        }
        Segment s;
        s.addr = static_cast<std::uint32_t>(ph.p_paddr);
        s.memSize = static_cast<std::uint32_t>(ph.p_memsz);
        // Copied, because the raw pointer belongs to the libelf handle, which ends when this
        // function returns.
        s.bytes.assign(raw + ph.p_offset, raw + ph.p_offset + ph.p_filesz);
        segments_.push_back(std::move(s));
        runs.emplace_back(static_cast<std::uint32_t>(ph.p_vaddr), static_cast<std::uint32_t>(ph.p_memsz));
    }
    if (withSegments && segments_.empty()) {
        error_ = path + ": no load segment";
        return false;
    }
    // binary() takes the first segment's address as its base, so the lowest load address must come
    // first.
    std::sort(segments_.begin(), segments_.end(),
              [](const Segment& a, const Segment& b) { return a.addr < b.addr; });
    // Sorted separately from segments_: at the same index the two lists may describe different
    // segments. Each is only compared with its own neighbour below.
    std::sort(runs.begin(), runs.end());
    for (std::size_t i = 1; i < segments_.size(); ++i) {
        const Segment& a = segments_[i - 1];
        // Load addresses are checked over file bytes and run addresses over memory sizes.
        // Initialised data stored in ROM right after the code but run in SDRAM thus passes, while
        // two segments sharing either kind of space are refused.
        const bool bytes = a.addr + a.bytes.size() > segments_[i].addr;
        const bool ranges = runs[i - 1].first + runs[i - 1].second > runs[i].first;
        if (bytes || ranges) {
            error_ = path + ": segments overlap at " + hex(bytes ? segments_[i].addr : runs[i].first);
            segments_.clear();
            return false;
        }
    }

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
            // An undefined symbol is only a reference to something defined elsewhere, so it has no
            // address here.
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
            // For a function with value 0x101 the address becomes 0x100 and thumb is set. An
            // object at an odd address keeps it, since bit 0 means state only for functions.
            s.thumb = s.function && (sym.st_value & 1);
            s.size = static_cast<std::uint32_t>(sym.st_size);
            s.local = GELF_ST_BIND(sym.st_info) == STB_LOCAL;
            symbols_.push_back(std::move(s));
        }
    }
    // containing() stops at the first symbol above its address and so depends on this order. Being
    // stable, the sort keeps symbols at one address in the table's order, which settles which of
    // them a lookup meets first.
    std::stable_sort(symbols_.begin(), symbols_.end(),
                     [](const Symbol& a, const Symbol& b) { return a.addr < b.addr; });
    return true;
}

bool ElfImage::inRom() const {
    // One unsigned comparison covers both ends: an address below ROM wraps to a large value and
    // fails. A single segment loaded in ROM is enough.
    for (const Segment& s : segments_)
        if (s.addr - kRomBase < kRomSize) return true;
    return false;
}

// Lays the segments' file bytes out from the lowest load address, with zeros in the gaps: 4 bytes
// at the base and 4 more at base + 8 give 12 bytes, the middle four zero. Memory beyond a
// segment's file bytes is not included.
std::vector<std::uint8_t> ElfImage::binary() const {
    std::vector<std::uint8_t> out;
    if (segments_.empty()) return out;
    const std::uint32_t base = segments_.front().addr;
    for (const Segment& s : segments_) {
        if (s.bytes.empty()) continue;
        std::size_t off = s.addr - base;
        if (out.size() < off + s.bytes.size()) out.resize(off + s.bytes.size(), 0);
        std::copy(s.bytes.begin(), s.bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(off));
    }
    return out;
}

// An exact match on the full demangled name wins, so "f(int)" can select one overload. Otherwise
// short names are compared, where a global symbol beats a local one and, among equals, the lowest
// address is returned.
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

// Finds the symbol to name an address by. Where sized symbols nest, the one starting latest wins:
// with A at 0x100 of size 0x40 and B at 0x110 of size 0x10, address 0x114 gives B and 0x124 gives
// A.
std::optional<Symbol> ElfImage::containing(std::uint32_t addr) const {
    // A function or object that spans addr wins over a bare label there.
    const Symbol* best = nullptr;
    const Symbol* label = nullptr;
    for (const Symbol& s : symbols_) {
        if (s.addr > addr) break;
        // The break above ensures s.addr is not past addr, so the subtraction cannot wrap, and no
        // end address is computed that could overflow.
        if (s.size && addr - s.addr < s.size && (!best || s.addr >= best->addr)) best = &s;
        // A symbol without a size matches only its exact address, and the first one there is kept.
        if (!s.size && s.addr == addr && !label) label = &s;
    }
    if (best) return *best;
    if (label) return *label;
    return std::nullopt;
}

}  // namespace sim
