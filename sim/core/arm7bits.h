// The bit arithmetic the core's ARM and Thumb executors share.
#pragma once

#include <cstdint>

namespace sim::arm7bits {

inline std::uint32_t ror(std::uint32_t v, unsigned n) {
    n &= 31;
    return n ? (v >> n) | (v << (32 - n)) : v;
}

// A loaded byte or halfword sign-extended to a word, in unsigned arithmetic.
constexpr std::uint32_t signExtend8(std::uint32_t v) {
    return ((v & 0xFFu) ^ 0x80u) - 0x80u;
}
constexpr std::uint32_t signExtend16(std::uint32_t v) {
    return ((v & 0xFFFFu) ^ 0x8000u) - 0x8000u;
}
static_assert(signExtend8(0x80) == 0xFFFFFF80u && signExtend8(0x7F) == 0x7Fu);
static_assert(signExtend16(0x8000) == 0xFFFF8000u && signExtend16(0x7FFF) == 0x7FFFu);

}  // namespace sim::arm7bits
