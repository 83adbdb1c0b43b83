// A board's state as a file of the snapshot format's first version, which
// kept every part's state in one "devs" section and the memory whole: what
// the board wrote before its parts had sections of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/board.h"

namespace snaprig {

// Empty, with why, when the board cannot be saved.
std::vector<std::uint8_t> formatOneFile(sim::Board& b, std::string& why);

}  // namespace snaprig
