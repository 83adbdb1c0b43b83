// PNG encoding of LCD frames: 8-bit greyscale rows, deflated by zlib.
#include "outputs/png.h"

#include <zlib.h>

#include "outputs/lcdtext.h"

namespace sim {

namespace {

// Builds a complete PNG in memory from 8-bit grey pixels. lcdPng first spreads the packed 4-bit
// frame to one byte a pixel, then encodePngGrey writes the signature and the header, data and end
// chunks in that order. Each chunk gets its length and checksum as big-endian words.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void chunk(std::vector<std::uint8_t>& out, const char type[4], const std::vector<std::uint8_t>& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    // An index, not a pointer, because the inserts may move the buffer.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers the type and the data, not the length.
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, out.data() + start, static_cast<uInt>(out.size() - start));
    put32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::vector<std::uint8_t> encodePngGrey(unsigned width, unsigned height, const std::uint8_t* pixels) {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> out(kSignature, kSignature + 8);

    std::vector<std::uint8_t> ihdr;
    put32(ihdr, width);
    put32(ihdr, height);
    ihdr.push_back(8);  // bit depth
    ihdr.push_back(0);  // colour type: greyscale
    ihdr.push_back(0);  // deflate
    ihdr.push_back(0);  // adaptive filtering
    ihdr.push_back(0);  // no interlace
    chunk(out, "IHDR", ihdr);

    // Every row starts with filter type 0 (none).
    std::vector<std::uint8_t> raw;
    // One extra byte a row for the filter type: 321 * 240 = 77040 for the LCD.
    raw.reserve(static_cast<std::size_t>(width + 1) * height);
    for (unsigned y = 0; y < height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), pixels + static_cast<std::size_t>(y) * width,
                   pixels + static_cast<std::size_t>(y + 1) * width);
    }
    // The worst-case size, so the output fits. compress2 replaces it with the length really used,
    // and the resize then drops the tail.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packedSize);
    compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION);
    packed.resize(packedSize);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", {});
    return out;
}

std::vector<std::uint8_t> lcdPng(const std::vector<std::uint8_t>& frame) {
    // Starting from white leaves the pixels a short frame does not cover white.
    std::vector<std::uint8_t> grey(kLcdWidth * kLcdHeight, 255);
    for (std::size_t i = 0; i < kFrameBytes && i < frame.size(); ++i) {
        // The high half is the left pixel: 0x0F gives 255, then 0.
        grey[2 * i] = static_cast<std::uint8_t>(255 - 17 * (frame[i] >> 4));
        grey[2 * i + 1] = static_cast<std::uint8_t>(255 - 17 * (frame[i] & 0xF));
    }
    return encodePngGrey(kLcdWidth, kLcdHeight, grey.data());
}

}  // namespace sim
