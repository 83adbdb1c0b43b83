// The board snapshot file: a header naming the format's version and the
// image the board ran, then tagged sections, each with its own version,
// its checksum, and its payload stored as it is or deflated (zlib), then
// the checksum of the whole file.
//
//   header  "TAVUSNAP", u32 format version, u32 section count,
//           u64 image identity, u32 CRC-32 of the 24 bytes before it,
//           u32 zero                                              (32 bytes)
//   section 4-byte tag, u32 version, u32 storage (0 as it is, 1 deflated),
//           u64 stored length, u64 length, u32 CRC-32 of the stored bytes,
//           stored bytes
//   trailer u32 CRC-32 of every byte before it
//
// Integers are little-endian. A reader takes nothing on trust: it refuses a
// file larger than kMaxFileBytes before reading it, sections that would
// inflate past kMaxStateBytes, and a file of another format, version or
// image, or a damaged one, with a message that names the cause.
//
// Format version 1, written by the board before its parts had sections of
// their own, is still read: header as above, then sections of a 4-byte
// tag, u64 length, u32 CRC-32 and the bytes, each taken as version 1.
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
    // host input up to 16 MiB each) fits with room to spare, stored or
    // inflated.
    static constexpr std::size_t kMaxFileBytes = 64u << 20;
    static constexpr std::size_t kMaxStateBytes = 64u << 20;

    struct Section {
        std::string tag;  // four characters
        std::vector<std::uint8_t> bytes;
        std::uint32_t version = 1;  // of what the bytes hold
    };

    std::uint64_t image = 0;          // imageIdentity() of what the board ran; 0 for none
    std::uint32_t format = kVersion;  // of the file it was read from
    std::vector<Section> sections;

    // The section with this tag, or null.
    const Section* find(const std::string& tag) const;
};

// FNV-1a over the bytes the image places in memory and its entry point.
std::uint64_t imageIdentity(const std::vector<std::uint8_t>& bytes, std::uint32_t entry);

std::vector<std::uint8_t> encodeSnapshot(const Snapshot& s);
// False with `error` naming the cause (not a snapshot, another version,
// another image, truncated, damaged). Every section in `required` must be
// there, once; no other may be. A file of format version 1 is read only
// when `required1` lists its sections, likewise.
bool decodeSnapshot(const std::vector<std::uint8_t>& bytes, std::uint64_t image,
                    const std::vector<std::string>& required, Snapshot& out, std::string& error,
                    const std::vector<std::string>& required1 = {});

bool writeSnapshotFile(const std::string& path, const Snapshot& s, std::string& error);
// The message names the file.
bool readSnapshotFile(const std::string& path, std::uint64_t image, const std::vector<std::string>& required,
                      Snapshot& out, std::string& error, const std::vector<std::string>& required1 = {});

}  // namespace sim
