// Assembly of the tests' guest programs with arm-none-eabi-gcc, linked at
// their address and cut down to the bytes of their code.
#include "support/guest_asm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/workbench_support.h"

namespace gasm {

std::vector<std::uint8_t> assembleBytes(std::uint32_t at, const Defs& defs, const std::string& source) {
    const std::string gcc = TAVU_ARM_GCC;
    if (gcc.empty()) {
        ADD_FAILURE() << "no arm-none-eabi-gcc to assemble the guest program";
        return {};
    }
    // Replaces the last "gcc" in the path, so a directory of that name stays:
    // x/gcc/arm-none-eabi-gcc gives x/gcc/arm-none-eabi-objcopy.
    const std::string objcopy = gcc.substr(0, gcc.rfind("gcc")) + "objcopy";
    const std::string stem = wb::tempPath("guest");
    const std::string src = stem + ".S", elf = stem + ".elf", bin = stem + ".bin";
    {
        // The block closes the stream, so the source is written out before gcc reads it.
        std::ofstream out(src);
        out << "\t.syntax unified\n\t.arch armv4t\n";
        for (const auto& [name, value] : defs) out << "\t.equ " << name << ", " << value << "\n";
        out << "\t.text\n\t.arm\n" << source << "\n";
    }
    std::ostringstream text;
    text << "-Wl,-Ttext=0x" << std::hex << at;
    std::string messages;
    const auto limit = std::chrono::seconds(30);
    // objcopy runs only after gcc has returned 0. With -nostdlib there is no start-up code, and
    // the entry of 0 spares the source a _start.
    const bool ok = wb::run({gcc, "-march=armv4t", "-nostdlib", text.str(), "-Wl,-e,0",
                             "-Wl,--no-warn-rwx-segments", "-o", elf, src},
                            limit, &messages) == 0 &&
                    wb::run({objcopy, "-O", "binary", "-j", ".text", elf, bin}, limit, &messages) == 0;
    std::vector<std::uint8_t> bytes;
    if (!ok) {
        ADD_FAILURE() << "the guest program does not assemble:\n" << messages << "\n" << source;
    } else {
        std::ifstream in(bin, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Source made only of directives assembles without error but leaves nothing to run, so it
        // fails too.
        if (bytes.empty()) ADD_FAILURE() << "the guest program makes no code:\n" << source;
    }
    // Runs after a failure as well; removing a file that was not made does nothing.
    for (const std::string& p : {src, elf, bin}) std::remove(p.c_str());
    return bytes;
}

std::vector<std::uint8_t> assembleBytes(std::uint32_t at, const std::string& source) {
    return assembleBytes(at, {}, source);
}

std::vector<std::uint32_t> assemble(std::uint32_t at, const Defs& defs, const std::string& source) {
    const std::vector<std::uint8_t> bytes = assembleBytes(at, defs, source);
    // Rounded up to whole zeroed words, which gives the padding: 6 bytes make 2 words, and bytes
    // 01 02 03 make 0x00030201.
    std::vector<std::uint32_t> words((bytes.size() + 3) / 4);
    for (std::size_t i = 0; i < bytes.size(); ++i) words[i / 4] |= std::uint32_t(bytes[i]) << (8 * (i % 4));
    return words;
}

std::vector<std::uint32_t> assemble(std::uint32_t at, const std::string& source) {
    return assemble(at, {}, source);
}

}  // namespace gasm
