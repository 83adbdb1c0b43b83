// The board snapshot file: a header naming the format's version and the
// image the board ran, then tagged sections, each with its checksum.
//
//   header  "TAVUSNAP", u32 version, u32 section count, u64 image identity,
//           u32 CRC-32 of the 24 bytes before it, u32 zero        (32 bytes)
//   section 4-byte tag, u64 length, u32 CRC-32 of the payload, payload
//
// Integers are little-endian. A reader takes nothing on trust: it refuses a
// file larger than kMaxFileBytes before reading it, and a file of another
// format, version or image, or a damaged one, with a message that names the
// cause.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct Snapshot {
    static constexpr std::uint32_t kVersion = 2;
    static constexpr std::size_t kHeaderBytes = 32;
    // Everything a board holds (10 MiB of memory, the UART's output and its
    // host input up to 16 MiB each) fits with room to spare.
    static constexpr std::size_t kMaxFileBytes = 64u << 20;

    struct Section {
        std::string tag;  // four characters
        std::vector<std::uint8_t> bytes;
    };

    std::uint64_t image = 0;  // imageIdentity() of what the board ran; 0 for none
    std::vector<Section> sections;

    // The section with this tag, or null.
    const Section* find(const std::string& tag) const;
};

// FNV-1a over the bytes the image places in memory and its entry point.
std::uint64_t imageIdentity(const std::vector<std::uint8_t>& bytes, std::uint32_t entry);

std::vector<std::uint8_t> encodeSnapshot(const Snapshot& s);
// False with `error` naming the cause (not a snapshot, another version,
// another image, truncated, damaged). Every section in `required` must be
// there, once; no other may be.
bool decodeSnapshot(const std::vector<std::uint8_t>& bytes, std::uint64_t image,
                    const std::vector<std::string>& required, Snapshot& out, std::string& error);

bool writeSnapshotFile(const std::string& path, const Snapshot& s, std::string& error);
// The message names the file.
bool readSnapshotFile(const std::string& path, std::uint64_t image,
                      const std::vector<std::string>& required, Snapshot& out, std::string& error);

}  // namespace sim
