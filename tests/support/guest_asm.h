// Guest programs of the tests written as assembly source and assembled with
// the cross toolchain when the test runs, so that a reader sees the program
// rather than its instruction words.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace gasm {

using Defs = std::map<std::string, std::uint32_t>;

// Assembles `source` (ARMv4T, unified syntax, ARM state unless it says
// `.thumb`) as code placed at `at`, with each of `defs` as an `.equ`; the
// words it makes, Thumb halfwords paired little-endian and the last word
// padded with zeros. On an error the test fails with the assembler's
// messages and the result is empty.
std::vector<std::uint32_t> assemble(std::uint32_t at, const Defs& defs, const std::string& source);
std::vector<std::uint32_t> assemble(std::uint32_t at, const std::string& source);
// The same as the bytes it makes, unpadded.
std::vector<std::uint8_t> assembleBytes(std::uint32_t at, const Defs& defs, const std::string& source);
std::vector<std::uint8_t> assembleBytes(std::uint32_t at, const std::string& source);

}  // namespace gasm
