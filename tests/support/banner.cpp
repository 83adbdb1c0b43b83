/*
 * Builds a regular expression for the firmware's start-up banner out of the ELF under test. Sizes
 * and addresses come from linker symbols, and compilerVersion() reads the version from the
 * .comment section for callers to hand to expectedBanner(), along with the clock in MHz. Fixed
 * text is escaped and joined around a pattern for the build date and time.
 */
#include "support/banner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "support/platform_elf.h"
#include "support/text_search.h"

namespace platform {
namespace {

const std::string kStars(43, '*');

// Lower case without padding: 0x0C000000 gives c000000, and the caller writes the 0x.
std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

}  // namespace

// A symbol the linker script defines (_code_size, _image_end, ...).
std::uint32_t linkSymbol(const std::string& name) {
    // The symbol table is read on the first call and kept for the later ones.
    static const auto symbols = elfSymbols(TAVU_ELF);
    const auto it = symbols.find(name);
    // A missing name records a failure but does not stop the test, which goes on with 0.
    EXPECT_NE(it, symbols.end()) << "no symbol " << name << " in " << TAVU_ELF;
    return it == symbols.end() ? 0 : it->second;
}

// The version of the compiler that built the image, from its .comment
// ("GCC: (<package>) 12.2.1 20221205").
std::string compilerVersion() {
    const std::string comment = elfSection(TAVU_ELF, ".comment");
    return textsearch::firstGroup(comment, R"(GCC: \([^)]*\) ([0-9]+\.[0-9]+\.[0-9]+))");
}

// The banner as the firmware must print it for this image, as a regular
// expression: only the build date and time are left open.
std::string expectedBanner(const std::string& compiler, unsigned mhz) {
    const std::uint32_t total = linkSymbol("_total_size");
    const std::uint32_t code = linkSymbol("_code_size");
    const std::uint32_t data = linkSymbol("_data_size");
    const std::string text_before_date =
        kStars + "\n" + "\nTavu Firmware 0.01" + "\nTavu developers\n" + "\nCompilado: ";
    // Divisions truncate: a total of 100000 B reads 97KB and 1% of the 8 MB. The end symbols count
    // as one past the last byte, hence the -1 before printing.
    const std::string text_after_date =
        "\n- Compilador ......... gcc " + compiler +
        "\n- Plataforma ......... Embest S3CEV40"
        "\n- CPU ................ S3C44B0X (ARM7TDMI)"
        "\n- Memoria ROM ........ 2 MB"
        "\n- Memoria RAM ........ 8 MB"
        "\n- Memoria Cache ...... desactivada"
        "\n- Reloj .............. " +
        std::to_string(mhz) + " MHz\n" + "\nMemoria total usada: " + std::to_string(total / 1024) + "KB (" +
        std::to_string(total) + " B, " + std::to_string(std::uint64_t{total} * 100 / (8u << 20)) + "%)" +
        "\n- Programa ........... " + std::to_string(code / 1024) + "KB (" + std::to_string(code) + " B)" +
        "\n    Dir. de inicio ... 0x" + hex(linkSymbol("_code_start")) + "\n    Dir. de fin ...... 0x" +
        hex(linkSymbol("_code_end") - 1) + "\n- Datos globales ..... " + std::to_string(data / 1024) +
        "KB (" + std::to_string(data) + " B)" + "\n    Dir. de inicio ... 0x" +
        hex(linkSymbol("_data_start")) + "\n    Dir. de fin ...... 0x" + hex(linkSymbol("_data_end") - 1) +
        "\n" + kStars + "\n";
    // The dots, stars and parentheses of the fixed text would act as operators if left unescaped.
    // A one-digit day is matched with a space in front, as in " 5".
    return textsearch::escaped(text_before_date) +
           "[A-Z][a-z][a-z] [ 1-3][0-9] [0-9]{4} \\([0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\)" +
           textsearch::escaped(text_after_date);
}

}  // namespace platform
