// Pictures of the LCD: PNG screenshots (raw frame dumps are the frame itself).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// A PNG file of an 8-bit greyscale image, `pixels` row by row, top first.
std::vector<std::uint8_t> encodePngGrey(unsigned width, unsigned height, const std::uint8_t* pixels);

// The PNG of a 320x240 LCD frame laid out as Board::frame() returns it:
// grey level g (0 white .. 15 black) becomes luminance 255 - 17 g.
std::vector<std::uint8_t> lcdPng(const std::vector<std::uint8_t>& frame);

}  // namespace sim
