// What the snapshot tests share: files in the test's temporary directory,
// a recorder of what the board shows, and a board in the middle of a ride.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/board.h"
#include "support/test_board.h"

namespace snaprig {

std::string tempPath(const std::string& name);
std::vector<std::uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Everything the board shows, stamped with the simulated time.
struct Recorder : sim::Probe {
    explicit Recorder(sim::Board& b);
    ~Recorder() override;
    void signal(const std::string& name, std::uint32_t value, unsigned) override;
    void uartTx(std::uint8_t byte) override;
    sim::Board& board;
    std::vector<std::string> events;
};

// Keys and buttons that chatter for up to 4 ms.
sim::BoardOptions chattering();

// A ride under way (a 20-inch wheel chosen, then the ride started) and a
// button pressed a moment before: its contact still chatters, timers and
// the RTC count, the UART has input queued. False, with why, without an
// image.
bool boardMidRide(sim::Board& b, std::string& why);

}  // namespace snaprig
