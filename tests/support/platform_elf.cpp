/*
 * Reads symbols and section contents out of an ELF file with libelf. One walker opens the file and
 * hands each section to a visitor; the two public functions supply visitors that fill a local
 * result, so a file that cannot be opened or parsed gives an empty result rather than an error.
 */
#include "support/platform_elf.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

namespace platform {

namespace {

// Calls visit(elf, section, header) for every section of the file.
template <typename Visit>
void forEachSection(const std::string& path, Visit visit) {
    // libelf needs the version agreed before its other calls, so this comes ahead of elf_begin.
    if (elf_version(EV_CURRENT) == EV_NONE) return;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    if (Elf* elf = elf_begin(fd, ELF_C_READ, nullptr)) {
        for (Elf_Scn* scn = nullptr; (scn = elf_nextscn(elf, scn)) != nullptr;) {
            GElf_Shdr sh;
            if (gelf_getshdr(scn, &sh)) visit(elf, scn, sh);
        }
        elf_end(elf);
    }
    close(fd);
}

}  // namespace

std::map<std::string, std::uint32_t> elfSymbols(const std::string& path) {
    std::map<std::string, std::uint32_t> out;
    forEachSection(path, [&](Elf* elf, Elf_Scn* scn, const GElf_Shdr& sh) {
        if (sh.sh_type != SHT_SYMTAB) return;
        Elf_Data* data = elf_getdata(scn, nullptr);
        // Missing data or a zero entry size counts as no symbols, which also keeps the division
        // from a zero divisor.
        const std::size_t count = data && sh.sh_entsize ? sh.sh_size / sh.sh_entsize : 0;
        for (std::size_t i = 0; i < count; ++i) {
            GElf_Sym sym;
            if (!gelf_getsym(data, static_cast<int>(i), &sym) || sym.st_shndx == SHN_UNDEF) continue;
            const char* name = elf_strptr(elf, sh.sh_link, sym.st_name);
            // A name that occurs twice keeps the value of its later entry.
            if (name && *name) out[name] = static_cast<std::uint32_t>(sym.st_value);
        }
    });
    return out;
}

std::string elfSection(const std::string& path, const std::string& name) {
    std::string out;
    forEachSection(path, [&](Elf* elf, Elf_Scn* scn, const GElf_Shdr& sh) {
        std::size_t strtab = 0;
        if (elf_getshdrstrndx(elf, &strtab) != 0) return;
        const char* n = elf_strptr(elf, strtab, sh.sh_name);
        // A NOBITS section takes no room in the file, so it has no contents to copy.
        if (!n || name != n || sh.sh_type == SHT_NOBITS) return;
        if (Elf_Data* data = elf_getdata(scn, nullptr))
            out.assign(static_cast<const char*>(data->d_buf), data->d_size);
    });
    return out;
}

}  // namespace platform
