// The board in a web page: the run loop of the web front end, which serves
// the page (web_server.h) and applies what its tabs ask between slices.
#pragma once

#include <cstdio>

#include "frontends/frontend.h"
#include "frontends/web_server.h"

namespace sim::frontend {

// Runs the board under the pages of `server` (already listening) until
// simulated time reaches `stopAt` or `check` says to stop; the board runs
// on with no tab open. As runFrontend otherwise.
int runWeb(Board& board, web::WebServer& server, double speed, Time stopAt, std::FILE* uartOut,
           const SliceCheck& check, GdbServer* gdb);

}  // namespace sim::frontend
