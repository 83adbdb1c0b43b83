// Loading images and booting them; the firmware's symbols; durations.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "board/board.h"
#include "support/elf_writer.h"
#include "support/chip.h"
#include "support/guest_asm.h"
#include "support/test_board.h"

namespace sim {
namespace {

// A minimal ELF32 executable: its load segments, their file contents
// following the headers in order.
struct Seg {
    std::uint32_t addr;                // where it runs (p_vaddr)
    std::vector<std::uint32_t> words;  // its file contents
    // Counted on top of the words, not as the total size: one word with 16 here occupies 20 bytes.
    std::uint32_t memSize = 0;         // beyond the file contents
    std::uint32_t load = 0;            // where its contents go (p_paddr); 0: addr
};
struct ElfSpec {
    std::uint16_t machine = 40;                // EM_ARM
    std::uint16_t type = 2;                    // ET_EXEC
    std::uint8_t elfClass = 1, byteOrder = 1;  // 32-bit, little-endian
    std::uint32_t entry = 0x0C100000;
    // One segment is there from the start, without words, because with() and several tests fill in
    // segs[0] directly.
    std::vector<Seg> segs = {{0x0C100000, {}}};
    std::size_t cut = 0;  // the file ends there, when not 0
};

std::string writeFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    // The process id keeps test processes running side by side from overwriting each other's
    // files. Within one process the same name is simply written again.
    const std::string path = ::testing::TempDir() + std::to_string(getpid()) + "-" + name;
    // The stream is a temporary that closes at the end of this statement, so the contents are
    // flushed before the path is handed to a loader.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Copies the fields over without checking them, so that a spec that is wrong on purpose reaches
// the file as it is.
std::string writeElf(const ElfSpec& s, const std::string& name) {
    elfw::Spec e;
    e.machine = s.machine;
    e.type = s.type;
    e.elfClass = s.elfClass;
    e.byteOrder = s.byteOrder;
    e.entry = s.entry;
    e.cut = s.cut;
    for (const Seg& g : s.segs) e.segs.push_back(elfw::words(g.addr, g.words, g.memSize, g.load));
    return writeFile(name, elfw::build(e));
}

// r0 = 42, then `b .`.
const std::vector<std::uint32_t>& answerThenSpin() {
    // Assembled once and kept for the life of the process, which lets callers hold pointers into
    // it. The two words are 0xE3A0002A at 0 and the branch to itself at 4.
    static const std::vector<std::uint32_t> code = gasm::assemble(0, R"(
        mov r0, #42
        b .
    )");
    return code;
}

// A one-segment image at 0x0C100000 of answerThenSpin, changed.
ElfSpec with(const std::function<void(ElfSpec&)>& change) {
    ElfSpec s;
    // Filled in before the change is applied, so a change can replace the words or drop the
    // segment altogether.
    s.segs[0].words = answerThenSpin();
    change(s);
    return s;
}

TEST(CoreBoardLoad, RefusesWhatIsNotAnImageForThisBoard) {
    struct Case {
        const char* what;
        ElfSpec spec;
        // A part of the message that must appear in it, not the whole text.
        const char* error;
    };
    // The cuts follow the ELF32 layout: a 52-byte header, then 32 bytes for the one program
    // header. 52 + 32 + 4 therefore stops halfway through the 8 bytes of contents, 60 stops inside
    // the program header and 30 inside the ELF header.
    const Case cases[] = {
        {"another machine", with([](ElfSpec& s) { s.machine = 3; }), "not an ARM executable (machine 3)"},
        {"a relocatable object", with([](ElfSpec& s) { s.type = 1; }), "not an executable"},
        {"64-bit", with([](ElfSpec& s) { s.elfClass = 2; }), "64-bit"},
        {"big-endian", with([](ElfSpec& s) { s.byteOrder = 2; }), "big-endian"},
        {"between ROM and SDRAM", with([](ElfSpec& s) { s.segs[0].addr = 0x08000000; }),
         "a segment outside ROM and SDRAM (a segment at 0x08000000)"},
        {"running past the SDRAM", with([](ElfSpec& s) {
             // Six words from here end at 0x0C800008, 8 bytes too far.
             s.segs[0] = {0x0C7FFFF0, {1, 2, 3, 4, 5, 6}};
         }),
         "outside ROM and SDRAM"},
        {"its .bss past the SDRAM", with([](ElfSpec& s) {
             // The single word fits; the 16 bytes of .bss after it reach 0x0C800004, so the check
             // must use the size in memory and not that in the file.
             s.segs[0] = {0x0C7FFFF0, {1}, 16};
         }),
         "outside ROM and SDRAM"},
        {"into the board's last words of ROM", with([](ElfSpec& s) {
             // These words end at 0x001FFFFC, still short of 2 MiB, yet are refused because the
             // board keeps the end of ROM for itself.
             s.segs[0] = {0x001FFFF0, {1, 2, 3}};
         }),
         "outside ROM and SDRAM"},
        {"loaded outside memory, run in SDRAM", with([](ElfSpec& s) { s.segs[0].load = 0x04000000; }),
         "outside ROM and SDRAM"},
        {"overlapping contents", with([](ElfSpec& s) {
             // The first segment covers 0x0C100000 to 0x0C100007, so the new one starts on its
             // second word.
             s.segs.push_back({0x0C100004, {7, 8}});
         }),
         "segments overlap at 0x0c100004"},
        {"overlapping in ROM, apart where they run", with([](ElfSpec& s) {
             // The second segment runs in SDRAM but is stored at 8, inside the 12 bytes of the
             // first. Overlap has to be judged by load address as well.
             s.segs = {{0, {1, 2, 3}}, {0x0C000000, {4}, 0, 8}};
         }),
         "segments overlap at 0x00000008"},
        {"a .bss over the next segment", with([](ElfSpec& s) {
             // The first segment takes 4 + 64 bytes and ends at 0x0C100044, beyond the start of
             // the second at 0x0C100020, though their file contents are apart.
             s.segs = {{0x0C100000, {1}, 64}, {0x0C100020, {2}}};
         }),
         "segments overlap"},
        {"no load segment", with([](ElfSpec& s) { s.segs.clear(); }), "no load segment"},
        {"truncated in a segment", with([](ElfSpec& s) { s.cut = 52 + 32 + 4; }), "truncated"},
        {"truncated in the program headers", with([](ElfSpec& s) { s.cut = 60; }), "truncated"},
        {"truncated in the header", with([](ElfSpec& s) { s.cut = 30; }), "truncated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new board for each case, so that an error text cannot be left over from the case
        // before.
        Board b{testBoardOptions()};
        std::string path = writeElf(c.spec, "core_refused.elf");
        EXPECT_FALSE(b.load(path));
        EXPECT_NE(b.error().find(c.error), std::string::npos) << b.error();
        // Searching backwards from position 0 can match only at the start, so this asks that the
        // message begins with the path.
        EXPECT_EQ(b.error().rfind(path, 0), 0u) << b.error();  // it names the file
    }
    // One board takes all of the following failures in turn, so each failed call has to replace
    // the error text of the last.
    Board b{testBoardOptions()};
    EXPECT_FALSE(b.load(::testing::TempDir() + "no_such_image.elf"));
    EXPECT_NE(b.error().find("no_such_image.elf"), std::string::npos) << b.error();
    std::string text = ::testing::TempDir() + "core_text.elf";
    std::ofstream(text) << "not an image\n";
    EXPECT_FALSE(b.load(text));
    EXPECT_NE(b.error().find("not an ELF"), std::string::npos) << b.error();
    EXPECT_FALSE(b.load(writeFile("core_empty.bin", {})));
    EXPECT_NE(b.error().find("empty"), std::string::npos) << b.error();
    // 2 MiB of contents would also cover the words at the end of ROM that an image may not use.
    EXPECT_FALSE(b.load(writeFile("core_huge.bin", std::vector<std::uint8_t>(2u << 20, 0xE1))));
    EXPECT_NE(b.error().find("larger than"), std::string::npos) << b.error();
    EXPECT_FALSE(b.loadSymbols(text));
    EXPECT_NE(b.error().find("not an ELF"), std::string::npos) << b.error();

    BoardOptions loader = testBoardOptions();
    loader.boot = BootMode::Loader;
    Board l(loader);
    // A raw binary carries no addresses, so it does not say where in SDRAM its contents belong.
    // The reset boot accepts one, placed at 0.
    EXPECT_FALSE(l.load(writeFile("core_flash.bin", {0x2A, 0x00, 0xA0, 0xE3})));
    EXPECT_NE(l.error().find("raw binary"), std::string::npos) << l.error();
    // An image linked for SDRAM that ROM cannot hold needs the loader.
    const std::string big = writeElf(with([](ElfSpec& s) {
                                         // The segments lie 3 MiB apart, and a ROM copy has to
                                         // include the gap between them.
                                         s.segs.push_back({0x0C400000, {1}});
                                     }),
                                     "core_big.elf");
    EXPECT_TRUE(l.load(big)) << l.error();
    EXPECT_FALSE(b.load(big));
    EXPECT_NE(b.error().find("larger than ROM"), std::string::npos) << b.error();
}

// Both boots put the image in ROM; only the loader places it in SDRAM, and
// only its file contents, as a loader writing tavu.bin would.
TEST(CoreBoardLoad, BootModesPlaceTheImageAndStartTheCore) {
    ElfSpec spec;
    // These instructions do not depend on their address, so the same words run from SDRAM, where
    // they are linked, and from the ROM copy at 0.
    spec.segs[0].words = gasm::assemble(0x0C100000, R"(
        mov r0, #42
        bx lr
        b .
    )");
    spec.entry = 0x0C100000;
    spec.segs[0].memSize = 64;
    const std::string path = writeElf(spec, "core_boot.elf");
    for (BootMode mode : {BootMode::Reset, BootMode::Loader}) {
        const bool loader = mode == BootMode::Loader;
        SCOPED_TRACE(loader ? "loader" : "reset");
        BoardOptions o = instructionTimed();  // the idle loop's time by its instructions
        o.boot = mode;
        Board b(o);
        ASSERT_TRUE(b.load(path)) << b.error();
        EXPECT_EQ(b.read32(0), 0xE3A0002Au);
        EXPECT_EQ(b.read32(12), 0xFFFFFFFFu);  // erased flash after the image
        // One comparison serves both modes: the code must be in SDRAM after a loader boot and must
        // not be there after a reset.
        EXPECT_EQ(b.read32(0x0C100000) == 0xE3A0002Au, loader);
        // These 16 words are the 64 bytes of .bss right behind the three words of code. They must
        // not read as all zero, because clearing them is the start-up code's work and a board that
        // did it would hide start-up code that forgot.
        std::uint32_t bss[16];
        ASSERT_TRUE(b.readMemory(0x0C10000C, bss, sizeof bss));
        EXPECT_NE(std::vector<std::uint32_t>(bss, bss + 16), std::vector<std::uint32_t>(16, 0));
        // Supervisor mode, 0x13, with IRQ and FIQ both masked, 0xC0, and the T bit clear for ARM
        // state.
        EXPECT_EQ(b.reg(CPSR) & 0xFF, 0xD3u);
        std::uint32_t pll = 0, wtcon = 0;
        ASSERT_TRUE(b.busRead(chip::PLLCON, 4, pll));
        ASSERT_TRUE(b.busRead(chip::WTCON, 4, wtcon));
        EXPECT_EQ(pll, loader ? 0x38021u : 0x38080u);
        EXPECT_EQ(wtcon, loader ? 0u : 0x8021u);
        if (loader) {
            EXPECT_EQ(b.reg(PC), spec.entry);
            EXPECT_EQ(b.reg(SP), 0x0C7FF100u);
            // main returns into an idle loop that keeps time going.
            b.runFor(1 * kMs);
            EXPECT_EQ(b.reg(R0), 42u);
            // The bx lr has gone through the LR that the load set up. An unchanged PC after
            // another millisecond shows the core parked there, while the clock still has to
            // advance by exactly the time asked for.
            const std::uint32_t idle = b.reg(PC);
            b.runFor(1 * kMs);
            EXPECT_EQ(b.reg(PC), idle);
            EXPECT_EQ(b.now(), 2 * kMs);
        } else {
            EXPECT_EQ(b.reg(PC), 0u);
            // Nothing has called this code after a reset, so LR needs a place for bx lr to go.
            b.setReg(LR, 8);  // the ROM copy's b .
            b.runFor(1 * kMs);
            EXPECT_EQ(b.reg(R0), 42u);
            EXPECT_EQ(b.reg(PC), 8u);
        }
    }
}

// Images linked for ROM, for SDRAM with a gap, for both, with a Thumb
// entry, and raw flash contents, in either boot.
TEST(CoreBoardLoad, EachLayoutIsPlacedWhereItIsLinked) {
    // The load sits at 4, where PC reads as 12, and 12 + 0xF4 is 0x100.
    const std::vector<std::uint32_t> romCode = gasm::assemble(0, R"(
        mov r0, #42
        ldr r1, [pc, #0xF4]     @ the word at 0x100
        b .
    )");
    ASSERT_EQ(romCode.size(), 3u);
    ElfSpec rom;  // .data run in SDRAM, its copy in ROM after the code
    rom.entry = 0;
    rom.segs = {{0, romCode}, {0x0C000000, {0x0DA7A000}, 16, 0x100}};
    ElfSpec both;  // a segment loaded straight into SDRAM too
    both.entry = 0;
    both.segs = {{0, romCode}, {0x0C000000, {0x5EED}}};
    ElfSpec gap;  // linked for SDRAM, not at 0x0C100000, two segments apart
    gap.entry = 0x0C000000;
    gap.segs = {{0x0C000000, answerThenSpin()}, {0x0C000100, {0xB0B0}}};
    // Bit 0 of the entry asks for Thumb state and is not part of the address, so PC is expected at
    // 0x0C100000.
    ElfSpec thumb;
    thumb.entry = 0x0C100001;
    thumb.segs[0].words = gasm::assemble(0x0C100000, R"(
        .thumb
        movs r0, #42
        b .
    )");
    const std::string romPath = writeElf(rom, "core_rom.elf"), bothPath = writeElf(both, "core_both.elf");
    const std::string gapPath = writeElf(gap, "core_gap.elf"), thumbPath = writeElf(thumb, "core_thumb.elf");
    // Points into the static vector of answerThenSpin, which outlives it. The words are written as
    // they lie in host memory, which matches the target on a little-endian host.
    const auto* spin = reinterpret_cast<const std::uint8_t*>(answerThenSpin().data());
    const std::string rawPath =
        writeFile("core_flash.bin", std::vector<std::uint8_t>(spin, spin + 4 * answerThenSpin().size()));

    for (BootMode mode : {BootMode::Reset, BootMode::Loader}) {
        const bool loader = mode == BootMode::Loader;
        SCOPED_TRACE(loader ? "loader" : "reset");
        BoardOptions o = testBoardOptions();
        o.boot = mode;
        // The same board takes four images in a row, so each load has to replace the ROM contents
        // and the registers of the one before.
        Board b(o);
        ASSERT_TRUE(b.load(romPath)) << b.error();
        EXPECT_EQ(b.read32(4), romCode[1]);
        EXPECT_EQ(b.read32(0x100), 0x0DA7A000u);       // the ROM copy of .data
        // Holds for the loader boot too: contents with a load address in ROM stay there, whatever
        // address they run at.
        EXPECT_NE(b.read32(0x0C000000), 0x0DA7A000u);  // for the start-up code to copy
        // Between segments placed in ROM by their own addresses the flash stays erased. The image
        // with a gap, further down, differs: it is copied to ROM as one block, and its gap reads
        // as 0.
        EXPECT_EQ(b.read32(0xFC), 0xFFFFFFFFu);
        // The entry is 0, so both boots start at the same place.
        EXPECT_EQ(b.reg(PC), 0u);
        b.runFor(1 * kMs);
        EXPECT_EQ(b.reg(R0), 42u);
        EXPECT_EQ(b.reg(R0 + 1), 0x0DA7A000u);
        EXPECT_EQ(b.reg(PC), 8u);

        ASSERT_TRUE(b.load(bothPath)) << b.error();
        EXPECT_EQ(b.read32(0), romCode[0]);
        // Expected in both modes, since this segment's own load address is in SDRAM.
        EXPECT_EQ(b.read32(0x0C000000), 0x5EEDu);

        ASSERT_TRUE(b.load(gapPath)) << b.error();
        EXPECT_EQ(b.read32(0), 0xE3A0002Au);  // ROM from 0, the gap zero-filled
        EXPECT_EQ(b.read32(0x80), 0u);
        EXPECT_EQ(b.read32(0x100), 0xB0B0u);
        EXPECT_EQ(b.read32(0x104), 0xFFFFFFFFu);
        EXPECT_EQ(b.read32(0x0C000100) == 0xB0B0u, loader);
        EXPECT_EQ(b.read32(0x0C000000) == 0xE3A0002Au, loader);
        EXPECT_NE(b.read32(0x0C000080), 0u);  // the gap in SDRAM untouched
        EXPECT_EQ(b.reg(PC), loader ? 0x0C000000u : 0u);

        ASSERT_TRUE(b.load(thumbPath)) << b.error();
        // After a reset the core starts at 0 in ARM state whatever the entry says, so Thumb state
        // is expected from the loader alone.
        EXPECT_EQ(b.reg(CPSR) & 0x20, loader ? 0x20u : 0u);
        if (loader) {
            EXPECT_EQ(b.reg(PC), 0x0C100000u);
            b.runFor(1 * kMs);
            EXPECT_EQ(b.reg(R0), 42u);
            EXPECT_EQ(b.reg(PC), 0x0C100002u);
        }
    }

    Board b{testBoardOptions()};
    ASSERT_TRUE(b.load(rawPath)) << b.error();
    EXPECT_EQ(b.read32(0), 0xE3A0002Au);
    EXPECT_EQ(b.read32(8), 0xFFFFFFFFu);
    EXPECT_TRUE(b.symbols().empty());
    b.runFor(1 * kMs);
    EXPECT_EQ(b.reg(R0), 42u);
    EXPECT_EQ(b.reg(PC), 4u);
    // Its names come from the ELF it was made from.
    if (b.loadSymbols(TAVU_ELF)) {
        EXPECT_TRUE(b.symbol("wheelTick"));
        EXPECT_EQ(b.read32(0), 0xE3A0002Au);  // the image stays
    }
}

TEST(CoreBoardSymbols, FindsTheFirmwaresNamesAsWritten) {
    Board b{testBoardOptions()};
    // Without a firmware image the test is skipped and not failed, so a missing build shows up as
    // a skip.
    if (!b.load(TAVU_ELF)) GTEST_SKIP() << "no firmware image: " << b.error();
    auto tick = b.symbol("wheelTick");
    ASSERT_TRUE(tick);
    // A file-local variable of one byte, which checks that data and local symbols are kept along
    // with global functions.
    EXPECT_FALSE(tick->function);
    EXPECT_TRUE(tick->local);
    EXPECT_EQ(tick->size, 1u);

    auto puts = b.symbol("lcd_puts");
    ASSERT_TRUE(puts);
    EXPECT_TRUE(puts->function);
    // The stored name includes the parameter list, yet the bare name finds it. Both spellings have
    // to lead to the same address.
    EXPECT_EQ(puts->name.rfind("lcd_puts(", 0), 0u) << puts->name;
    EXPECT_EQ(b.symbol(puts->name)->addr, puts->addr);  // the full name too
    // An address within the function, not just its first, has to resolve to it.
    auto inside = b.symbolAt(puts->addr + 4);
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->name, puts->name);

    auto end = b.symbol("_image_end");  // from the linker script
    ASSERT_TRUE(end);
    EXPECT_GT(end->addr, 0x0C100000u);
    EXPECT_FALSE(b.symbol("no_such_function"));
}

TEST(CoreBoardDurations, ParseExactlyOrNotAtAll) {
    struct Case {
        const char* text;
        bool ok;
        Time value;
    };
    // The smallest row makes 0.000000000001s equal to 1, so Time counts picoseconds. That sets the
    // upper limit: 18446744 s is 1.8446744e19 and fits in 64 bits, while 18446745 s is more than
    // 2^64 and must be refused rather than wrap. A fraction may leave out the digits before the
    // point but not those after it.
    const Case cases[] = {
        {"250ms", true, 250 * kMs},
        {"1.5s", true, 1500 * kMs},
        {"20us", true, 20 * kUs},
        {"7ns", true, 7 * kNs},
        {"0s", true, 0},
        {"0.000000000001s", true, 1},
        {".5ms", true, 500 * kUs},
        {"18446744s", true, 18446744 * kSec},
        {"", false, 0},
        {"10", false, 0},
        {"-1s", false, 0},
        {"1.s", false, 0},
        {"ms", false, 0},
        {"1 ms", false, 0},
        {"1ms ", false, 0},
        {"1e3ms", false, 0},
        {"1min", true, 60 * kSec},
        {"18446745s", false, 0},
        {"+1s", false, 0},
    };
    for (const Case& c : cases) {
        // Starts at a value no row expects, so "0s" passes only if the parser really writes its
        // result. After a refusal the value is not examined.
        Time t = 12345;
        EXPECT_EQ(parseDuration(c.text, t), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(t, c.value) << c.text;
        }
    }
}

}  // namespace
}  // namespace sim
