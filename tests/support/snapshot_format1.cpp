// The snapshot file of the first format, written as that board wrote it.
#include "support/snapshot_format1.h"

#include <zlib.h>

#include "board/snapshot.h"
#include "devices/bus.h"

namespace snaprig {

namespace {

// The parts' sections in the order that format kept them in "devs".
const char* const kParts[] = {"clk ", "intc", "wdt ", "sys ", "segs", "tmrs", "rtc ",
                              "urt0", "port", "keys", "btns", "lcd ", "stak"};

// Appends the low n bytes of v, lowest byte first: put(f, 1, 4) adds 1, 0, 0, 0. n may be at most
// 8, the width of v.
void put(std::vector<std::uint8_t>& f, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) f.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// CRC-32 by zlib over the first n bytes of b, so n must not exceed b.size(). The inner call with
// Z_NULL gives the starting value.
std::uint32_t crcOf(const std::vector<std::uint8_t>& b, std::size_t n) {
    return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), b.data(), static_cast<uInt>(n)));
}

}  // namespace

std::vector<std::uint8_t> formatOneFile(sim::Board& b, std::string& why) {
    sim::Snapshot s;
    if (!b.saveState(s)) {
        why = b.error();
        return {};
    }
    // A missing section sets why and yields no bytes, so the gathering below runs on and one test
    // of why at its end settles the outcome. The caller's why must therefore be empty on entry.
    const auto bytesOf = [&s, &why](const std::string& tag) {
        const sim::Snapshot::Section* sec = s.find(tag);
        if (!sec) why = "no section '" + tag + "'";
        return sec ? sec->bytes : std::vector<std::uint8_t>{};
    };
    std::vector<std::uint8_t> devs;
    for (const char* tag : kParts) {
        const std::vector<std::uint8_t> bytes = bytesOf(tag);
        devs.insert(devs.end(), bytes.begin(), bytes.end());
    }
    std::vector<std::uint8_t> rom(sim::kRomSize), ram(sim::kRamSize);
    if (!b.readMemory(sim::kRomBase, rom.data(), rom.size()) ||
        !b.readMemory(sim::kRamBase, ram.data(), ram.size()))
        why = "memory cannot be read";
    const std::pair<const char*, std::vector<std::uint8_t>> sections[] = {{"opts", bytesOf("opts")},
                                                                          {"time", bytesOf("time")},
                                                                          {"core", bytesOf("core")},
                                                                          {"devs", devs},
                                                                          {"uart", bytesOf("uart")},
                                                                          {"rom ", rom},
                                                                          {"ram ", ram}};
    // Must come after the sections table, whose bytesOf calls can still set why.
    if (!why.empty()) return {};
    std::vector<std::uint8_t> f;
    for (char c : std::string("TAVUSNAP")) f.push_back(static_cast<std::uint8_t>(c));
    put(f, 1, 4);
    put(f, std::size(sections), 4);
    put(f, s.image, 8);
    // The CRC covers the 24 bytes written so far (8 + 4 + 4 + 8) and is taken before it is
    // appended itself; with the zero word after it the header is 32 bytes.
    put(f, crcOf(f, f.size()), 4);
    put(f, 0, 4);
    for (const auto& [tag, bytes] : sections) {
        // Copies exactly four characters, which is why short tags are padded with blanks. Length
        // and CRC follow, so each section's bytes start 16 after its tag.
        f.insert(f.end(), tag, tag + 4);
        put(f, bytes.size(), 8);
        put(f, crcOf(bytes, bytes.size()), 4);
        f.insert(f.end(), bytes.begin(), bytes.end());
    }
    return f;
}

}  // namespace snaprig
