// make bench's web front end row: what the simulator and the page cost a
// core at x1 on the idle main menu, one tab open.
#pragma once

#include <string>

namespace bench {

struct WebIdle {
    double simulator = 0;  // per cent of one core
    double page = 0;       // Chromium, every process it started
    double seconds = 0;    // measured over
};

bool webIdle(WebIdle& out, std::string& error);

}  // namespace bench
