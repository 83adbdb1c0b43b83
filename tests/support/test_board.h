// The options every board of the tests is made with: under make coverage
// (TAVU_COVERAGE set) they carry the hook that counts the image's lines.
#pragma once

#include "board/board.h"

// `options` as given, the coverage hook added when the run counts lines.
sim::BoardOptions testBoardOptions(sim::BoardOptions options = {});
