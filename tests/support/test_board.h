// The options every board of the tests is made with: under make coverage
// (TAVU_COVERAGE set) they carry the hook that counts the image's lines.
#pragma once

#include "board/board.h"

// `options` as given, the coverage hook added when the run counts lines.
sim::BoardOptions testBoardOptions(sim::BoardOptions options = {});

// The same with time by 2 MCLK cycles an instruction: for the tests of the
// run loop's mechanics whose expected times follow from instruction counts.
inline sim::BoardOptions instructionTimed(sim::BoardOptions options = {}) {
    options = testBoardOptions(options);
    options.chipTiming = false;
    return options;
}
