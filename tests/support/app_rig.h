// The cycle computer's image on a virtual board, with the few moves its
// tests repeat: booting to the main menu, pressing keys, reading the ride
// state, setting the clock, and noting when chosen firmware functions run.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "support/test_board.h"

namespace app {

using sim::kMs;
using sim::kSec;
using sim::kUs;
using sim::Time;

// The clock's fields as rtc_time_t holds them.
struct Clock {
    unsigned sec = 0, min = 0, hour = 0, mday = 0, wday = 0, mon = 0, year = 0;
};

// What one refresh of the ride screen drew.
struct Refresh {
    std::uint32_t vAct = 0, vMed = 0, vMax = 0, distancia = 0, tiempo = 0;
    Clock clock;
};

struct Hit {
    Time at;
    std::string function;
    std::vector<std::uint8_t> frame;  // the frame buffer at that moment, when asked for
};

class Rig {
public:
    Rig();

    // Loads the image and runs it until the main menu waits for a key.
    bool boot(std::string& error);

    sim::Board board{testBoardOptions()};

    // A key held for `hold`, then `after` for the firmware to take it (the
    // keypad waits 100 ms after a release).
    void press(int key, Time hold = 50 * kMs, Time after = 200 * kMs);
    // Keys named by hexadecimal digits; blanks are skipped.
    void keys(const std::string& sequence);

    // A variable of the image by name, of 1, 2 or 4 bytes.
    std::uint32_t var(const std::string& name) const;
    std::uint32_t addressOf(const std::string& name) const;

    // Calls a firmware function and then lets the interrupted program go on
    // as if nothing had happened: the core registers are put back.
    std::optional<std::uint32_t> call(const std::string& function,
                                      std::initializer_list<std::uint32_t> args = {});

    // Sets the clock through the RTC driver.
    void setClock(const Clock& c);
    // A BCD register of the clock, read from the bus.
    std::uint32_t bcd(std::uint32_t addr);

    // Runs until `function` is entered (before it executes), within `limit`.
    bool runToEntry(const std::string& function, Time limit = 3 * kSec);

    // While watching, run() notes the entry of every watched function; for
    // those in `withFrame` it also keeps what the firmware had drawn by then
    // (the frame buffer: a screen that stands for less than a frame of the
    // panel never reaches the display).
    void watch(const std::vector<std::string>& functions, const std::vector<std::string>& withFrame = {});
    void unwatch();
    void run(Time until);
    std::vector<Hit> hits;
    std::vector<Time> hitsOf(const std::string& function) const;
    // The frame buffer at the first noted entry of `function` (empty when
    // none).
    std::vector<std::uint8_t> frameAt(const std::string& function) const;

    // Runs to the next ride-screen refresh and returns what it drew.
    bool nextRefresh(Refresh& out, Time limit = 2 * kSec);

private:
    void resume();
    bool isWatched(std::uint32_t addr) const;
    bool runNoting(Time until);
    void note(std::uint32_t pc);
    std::vector<std::uint8_t> frameBuffer() const;

    struct Watched {
        std::uint32_t addr;
        std::string function;
        bool frame;
    };
    std::vector<Watched> watched_;
    std::uint32_t parkedAt_ = 0;  // the breakpoint the board last stopped at
    std::uint32_t scratch_ = 0;
};

}  // namespace app
