// Writing and reading the snapshot file, every field and checksum checked.
#include "board/snapshot.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "board/outfile.h"

namespace sim {

namespace {

// Eight bytes with no terminating zero, so they are compared with memcmp over exactly 8 bytes and
// never as a C string.
constexpr char kMagic[8] = {'T', 'A', 'V', 'U', 'S', 'N', 'A', 'P'};
// The fields add up to 4 + 4 + 4 + 8 + 8 + 4 = 32 bytes. Both the size estimate in encodeSnapshot
// and the offsets in decodeSnapshot rest on this sum.
constexpr std::size_t kSectionHead = 32;   // tag, version, storage, lengths, checksum
constexpr std::size_t kSectionHead1 = 16;  // format 1: tag, length, checksum
constexpr std::size_t kTrailer = 4;
constexpr std::uint32_t kStored = 0, kDeflated = 1;
// Smaller sections are stored as they are: deflating them saves nothing.
constexpr std::size_t kDeflateFrom = 64;

// Carries the running CRC-32 from piece to piece, so the result equals one pass over all n bytes.
// With n of 0 the loop is skipped and the initial value, 0, is returned.
std::uint32_t crc(const std::uint8_t* p, std::size_t n) {
    uLong c = crc32(0L, Z_NULL, 0);
    // zlib takes at most a uInt at a time.
    while (n > 0) {
        // Pieces of at most 1 GiB keep the cast to uInt from losing high bits of a larger size_t.
        const uInt piece = n > (1u << 30) ? (1u << 30) : static_cast<uInt>(n);
        c = crc32(c, p, piece);
        p += piece;
        n -= piece;
    }
    return static_cast<std::uint32_t>(c);
}

// Shifting rather than copying memory fixes the byte order whatever the host's own: 0x01020304 is
// appended as 04 03 02 01.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Starts from the highest byte, so p[0] ends up lowest, the inverse of put32. The caller must have
// checked that four bytes are there.
std::uint32_t get32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

std::uint64_t get64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

std::string hex(std::uint64_t v) {
    char buf[24];
    // Sixteen digits and the terminator take 17 of the 24 bytes. Leading zeros are kept so that
    // two identities in a message line up.
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// A tag as it can be shown: four printable characters, or their codes.
std::string shownTag(const std::uint8_t* p) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        // Bytes outside printable ASCII become \x and two hex digits, so a damaged tag cannot put
        // control characters into the error message.
        if (p[i] < 0x20 || p[i] > 0x7E) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", p[i]);
            s += buf;
        } else {
            s += static_cast<char>(p[i]);
        }
    }
    return "'" + s + "'";
}

}  // namespace

// Compares all characters of the tag, padding included, and returns the first match. The pointer
// goes into the sections vector, so adding a section may leave it dangling.
const Snapshot::Section* Snapshot::find(const std::string& tag) const {
    for (const Section& s : sections)
        if (s.tag == tag) return &s;
    return nullptr;
}

// Hashes the bytes in order and then the entry point, so the same bytes with another entry count
// as another image. The result is stored in each snapshot: changing the constants or the order
// here makes existing files be refused as saved from another image.
std::uint64_t imageIdentity(const std::vector<std::uint8_t>& bytes, std::uint32_t entry) {
    std::uint64_t h = 0xCBF29CE484222325ULL;
    auto mix = [&h](std::uint8_t b) {
        h ^= b;
        h *= 0x100000001B3ULL;
    };
    for (std::uint8_t b : bytes) mix(b);
    // The entry is fed in low byte first by shifting, which gives the same identity on hosts of
    // either byte order.
    for (int i = 0; i < 4; ++i) mix(static_cast<std::uint8_t>(entry >> (8 * i)));
    return h;
}

namespace {

// The section's bytes deflated, or empty when that saves nothing.
std::vector<std::uint8_t> deflated(const std::vector<std::uint8_t>& bytes) {
    // An empty result is the signal for storing the bytes as they are. encodeSnapshot tests for it
    // to choose the storage field, so a failure of zlib also ends in a plain stored section.
    if (bytes.size() < kDeflateFrom) return {};
    // compressBound gives the worst case, so the output buffer is large enough for any input.
    // compress2 then replaces size with the length it really made, which is compared and used for
    // the final resize.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::vector<std::uint8_t> out(size);
    if (compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), Z_DEFAULT_COMPRESSION) !=
            Z_OK ||
        size >= bytes.size())
        return {};
    out.resize(size);
    return out;
}

}  // namespace

// Works in two passes: the first deflates the sections and adds up the file's size, the second
// writes header, sections and trailer into one buffer reserved at that size. Without sections the
// total is 32 + 4 = 36 bytes.
std::vector<std::uint8_t> encodeSnapshot(const Snapshot& s) {
    std::vector<std::vector<std::uint8_t>> packed;
    std::size_t total = Snapshot::kHeaderBytes + kTrailer;
    for (const auto& sec : s.sections) {
        packed.push_back(deflated(sec.bytes));
        total += kSectionHead + (packed.back().empty() ? sec.bytes.size() : packed.back().size());
    }
    std::vector<std::uint8_t> out;
    out.reserve(total);
    for (char c : kMagic) out.push_back(static_cast<std::uint8_t>(c));
    put32(out, Snapshot::kVersion);
    put32(out, static_cast<std::uint32_t>(s.sections.size()));
    put64(out, s.image);
    // At this point out holds 8 + 4 + 4 + 8 = 24 bytes, just what the header's checksum covers.
    // The argument is worked out before put32 appends, so the checksum does not include itself.
    put32(out, crc(out.data(), out.size()));
    // Fills the header up to kHeaderBytes. The reader insists on zero here, since these four bytes
    // lie outside the header's checksum.
    put32(out, 0);
    for (std::size_t i = 0; i < s.sections.size(); ++i) {
        const Snapshot::Section& sec = s.sections[i];
        const bool deflate = !packed[i].empty();
        const std::vector<std::uint8_t>& stored = deflate ? packed[i] : sec.bytes;
        // A short tag is padded with spaces and a long one cut at four characters. A tag of three
        // letters therefore reads back with a space at its end, and must be listed that way in the
        // reader's required tags.
        for (std::size_t c = 0; c < 4; ++c)
            out.push_back(c < sec.tag.size() ? static_cast<std::uint8_t>(sec.tag[c]) : ' ');
        put32(out, sec.version);
        put32(out, deflate ? kDeflated : kStored);
        put64(out, stored.size());
        put64(out, sec.bytes.size());
        // The checksum covers the bytes as stored, not as inflated, so the reader can verify them
        // before handing them to zlib.
        put32(out, crc(stored.data(), stored.size()));
        out.insert(out.end(), stored.begin(), stored.end());
    }
    put32(out, crc(out.data(), out.size()));
    return out;
}

// Checks from the outside in: magic, length, version, header checksum, image, then section by
// section, trailer and completeness. Everything is built in a local Snapshot that is moved to out
// at the very end, so a refusal leaves out as it was and sets only error.
bool decodeSnapshot(const std::vector<std::uint8_t>& bytes, std::uint64_t image,
                    const std::vector<std::string>& required, Snapshot& out, std::string& error,
                    const std::vector<std::string>& required1) {
    const std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
    // Tested before the length, so that a short file of another kind is named as such. Below 8
    // bytes there is no whole magic to compare, and the file is reported as truncated.
    if (n >= 8 && std::memcmp(p, kMagic, 8) != 0) {
        error = "not a board snapshot (wrong magic)";
        return false;
    }
    if (n < Snapshot::kHeaderBytes) {
        error = "truncated: " + std::to_string(n) + " bytes, less than the " +
                std::to_string(Snapshot::kHeaderBytes) + "-byte header";
        return false;
    }
    const std::uint32_t version = get32(p + 8);
    // Format 1 is accepted only if the caller named its sections; with an empty required1 such a
    // file gets the version message.
    const bool first = version == 1 && !required1.empty();
    if (version != Snapshot::kVersion && !first) {
        error = "a snapshot of format version " + std::to_string(version) + "; this board reads version" +
                (required1.empty() ? " " : "s 1 and ") + std::to_string(Snapshot::kVersion);
        return false;
    }
    // Comes after the version test, so a file of another format is reported by its version rather
    // than as damaged.
    if (get32(p + 24) != crc(p, 24) || get32(p + 28) != 0) {
        error = "damaged: the header's checksum does not match";
        return false;
    }
    // Zero stands for no image on either side, so two boards without one match each other.
    const std::uint64_t saved = get64(p + 16);
    if (saved != image) {
        if (saved == 0) error = "saved from a board with no image; this one has one";
        else if (image == 0) error = "saved from a board running an image; this one has none";
        else
            error = "saved from another image (identity " + hex(saved) + "; the loaded image is " +
                    hex(image) + ")";
        return false;
    }
    const std::vector<std::string>& tags = first ? required1 : required;
    const std::size_t head = first ? kSectionHead1 : kSectionHead;
    // The count only bounds the loop and is never used to allocate. A huge count in a small file
    // ends with a missing section as soon as the bytes run out.
    const std::uint32_t count = get32(p + 12);
    Snapshot s;
    s.image = saved;
    s.format = version;
    std::size_t at = Snapshot::kHeaderBytes;
    std::uint64_t inflated = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The loop keeps at <= n, from the header check on, so this subtraction cannot wrap
        // around.
        if (n - at < head) {
            error = "truncated: section " + std::to_string(i + 1) + " of " + std::to_string(count) +
                    " is missing";
            return false;
        }
        const std::uint8_t* h = p + at;
        const std::string tag = shownTag(h);
        Snapshot::Section sec;
        sec.tag.assign(reinterpret_cast<const char*>(h), 4);
        std::uint32_t storage = kStored, sum = 0;
        std::uint64_t stored = 0, length = 0;
        if (first) {
            // Format 1 has a single length and no deflating. Setting both lengths to it lets the
            // section pass the later checks as a plainly stored one, while sec.version keeps its
            // default of 1.
            stored = length = get64(h + 4);
            sum = get32(h + 12);
        } else {
            sec.version = get32(h + 4);
            storage = get32(h + 8);
            stored = get64(h + 12);
            length = get64(h + 20);
            sum = get32(h + 28);
        }
        at += head;
        // Compares with what is left instead of adding stored to at, because a 64-bit length from
        // the file could make that sum overflow.
        if (stored > n - at) {
            error = "truncated: section " + tag + " needs " + std::to_string(stored) + " bytes, " +
                    std::to_string(n - at) + " are left";
            return false;
        }
        if (crc(p + at, static_cast<std::size_t>(stored)) != sum) {
            error = "damaged: the checksum of section " + tag + " does not match";
            return false;
        }
        // Unknown and repeated tags are refused here and absent ones after the loop. Together
        // these checks leave exactly the listed sections, each once, in whatever order the file
        // has them.
        bool known = false;
        for (const std::string& r : tags) known = known || r == sec.tag;
        if (!known || s.find(sec.tag)) {
            error =
                "damaged: section " + tag + (known ? " appears twice" : " is not one this version writes");
            return false;
        }
        if ((storage != kStored && storage != kDeflated) || (storage == kStored && stored != length)) {
            error = "damaged: section " + tag + " is stored in no way this board reads";
            return false;
        }
        // The length is also tested alone because the sum may wrap: with 10 bytes so far, a length
        // of 2^64 - 1 makes the sum 9, and only the first test catches it. Both come before the
        // allocation below.
        inflated += length;
        if (length > Snapshot::kMaxStateBytes || inflated > Snapshot::kMaxStateBytes) {
            error = "damaged: section " + tag + " would hold more than any board's state";
            return false;
        }
        if (storage == kStored) {
            sec.bytes.assign(p + at, p + at + stored);
        } else {
            sec.bytes.resize(static_cast<std::size_t>(length));
            // Both variables go in as limits and come back as amounts used. Too much output makes
            // uncompress2 fail, too little shows in made, and bytes left over behind the deflated
            // stream show in taken.
            uLongf made = static_cast<uLongf>(length);
            uLong taken = static_cast<uLong>(stored);
            if (uncompress2(sec.bytes.data(), &made, p + at, &taken) != Z_OK || made != length ||
                taken != stored) {
                error = "damaged: section " + tag + " does not inflate to its length";
                return false;
            }
        }
        at += static_cast<std::size_t>(stored);
        s.sections.push_back(std::move(sec));
    }
    if (!first) {
        if (n - at < kTrailer) {
            error = "truncated: the file's checksum is missing";
            return false;
        }
        // Compared only when exactly the trailer is left. With more bytes than that, at stays put
        // and the test below reports the surplus: 10 bytes left in format 2 are 6 after the last
        // section.
        if (n - at == kTrailer && get32(p + at) != crc(p, at)) {
            error = "damaged: the file's checksum does not match";
            return false;
        }
        if (n - at == kTrailer) at += kTrailer;
    }
    if (at != n) {
        error =
            "damaged: " + std::to_string(n - at - (first ? 0 : kTrailer)) + " bytes after the last section";
        return false;
    }
    for (const std::string& r : tags) {
        if (!s.find(r)) {
            error = "damaged: no section '" + r + "'";
            return false;
        }
    }
    out = std::move(s);
    return true;
}

bool writeSnapshotFile(const std::string& path, const Snapshot& s, std::string& error) {
    std::string why;
    if (!writeFileBytes(path, encodeSnapshot(s), &why)) {
        error = "cannot write snapshot '" + path + "': " + why.substr(why.rfind(": ") + 2);
        return false;
    }
    return true;
}

bool readSnapshotFile(const std::string& path, std::uint64_t image, const std::vector<std::string>& required,
                      Snapshot& out, std::string& error, const std::vector<std::string>& required1) {
    // Only a file: a pipe or a device could keep the reader waiting forever.
    std::error_code ec;
    // A path that does not exist passes this test on purpose, so that opening it below gives the
    // system's own reason.
    if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) {
        error = "snapshot '" + path + "' is refused: not a file";
        return false;
    }
    // If the size cannot be had, ec is set and the check is skipped; the bound in the read loop
    // still holds.
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > Snapshot::kMaxFileBytes) {
        error = "snapshot '" + path + "' is refused: larger than " +
                std::to_string(Snapshot::kMaxFileBytes >> 20) + " MiB";
        return false;
    }
    // Cleared so that the messages below cannot quote an error left by an earlier call.
    errno = 0;
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = "cannot read snapshot '" + path + "': " + (errno ? std::strerror(errno) : "cannot be opened");
        return false;
    }
    // Read a piece at a time: never more than the bound in memory, should
    // the file grow meanwhile.
    std::vector<std::uint8_t> bytes;
    constexpr std::size_t kPiece = 1u << 20;
    // A pass starts with at most 64 MiB and adds at most 1 MiB, so the buffer's size stays within
    // 65 MiB. Going over the limit by even one byte ends the loop and is refused below.
    while (f && bytes.size() <= Snapshot::kMaxFileBytes) {
        const std::size_t had = bytes.size();
        bytes.resize(had + kPiece);
        f.read(reinterpret_cast<char*>(bytes.data() + had), static_cast<std::streamsize>(kPiece));
        // Cuts the buffer back to the bytes really read; the last piece is usually short.
        bytes.resize(had + static_cast<std::size_t>(f.gcount()));
    }
    // Reaching the end of the file sets eof and fail but not bad, so this catches only real read
    // errors.
    if (f.bad()) {
        error = "cannot read snapshot '" + path + "': " + (errno ? std::strerror(errno) : "a read failed");
        return false;
    }
    if (bytes.size() > Snapshot::kMaxFileBytes) {
        error = "snapshot '" + path + "' is refused: larger than " +
                std::to_string(Snapshot::kMaxFileBytes >> 20) + " MiB";
        return false;
    }
    std::string why;
    if (!decodeSnapshot(bytes, image, required, out, why, required1)) {
        error = "snapshot '" + path + "' is refused: " + why;
        return false;
    }
    return true;
}

}  // namespace sim
