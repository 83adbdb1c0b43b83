// The tests' assembler of guest programs: what it makes, and a program that
// does not assemble failing its test with the assembler's own words rather
// than running nothing.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/guest_asm.h"

namespace {

TEST(GuestAsm, LinksAtItsAddressAndPairsThumbHalfwords) {
    // The branch and the literal are resolved for the address given.
    EXPECT_EQ(gasm::assemble(0x0C000000, {{"TARGET", 0x0C000100}}, R"(
        b TARGET
        .word here
here:
    )"),
              (std::vector<std::uint32_t>{0xEA00003E, 0x0C000008}));
    // Three halfwords: the last word padded with zeros; the bytes unpadded.
    EXPECT_EQ(gasm::assemble(0, ".thumb\n movs r0, #1\n adds r0, #2\n b ."),
              (std::vector<std::uint32_t>{0x30022001, 0x0000E7FE}));
    EXPECT_EQ(gasm::assembleBytes(0, ".thumb\n movs r0, #1\n adds r0, #2\n b .").size(), 6u);
}

TEST(GuestAsm, AProgramThatDoesNotAssembleFailsWithTheAssemblersMessage) {
    std::vector<std::uint32_t> words = {1};
    EXPECT_NONFATAL_FAILURE(words = gasm::assemble(0, "mov r0, #0x101"), "invalid constant");
    EXPECT_TRUE(words.empty());
    EXPECT_NONFATAL_FAILURE(words = gasm::assemble(0, "b nowhere"), "nowhere");
    EXPECT_TRUE(words.empty());
}

}  // namespace
