// A JSON Lines trace of what the board shows: LEDs, the 8-segment latch,
// interrupts and exceptions the CPU takes, and UART0's lines, each stamped
// with the simulated time in microseconds (three decimals).
#pragma once

#include <cstdio>
#include <string>

#include "board.h"

namespace sim {

// Subscribes to the board on construction and unsubscribes on destruction.
// A last UART0 line without its line feed (a fatal-error message) is written
// at destruction, marked "partial":true; so is each 4096 bytes of a line that
// goes on longer.
class TraceWriter : public Probe {
public:
    TraceWriter(Board& board, const std::string& path);
    ~TraceWriter() override;
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    bool ok() const { return file_ != nullptr; }
    void signal(const std::string& name, std::uint32_t value, unsigned width) override;
    void uartTx(std::uint8_t byte) override;

private:
    void emit(const std::string& fields);

    Board& board_;
    std::FILE* file_ = nullptr;
    bool left_ = false;
    bool right_ = false;
    std::string line_;  // UART0 bytes since the last line feed
    static constexpr std::size_t kLineMax = 4096;
};

// The text as the contents of a JSON string (without the quotes). Bytes
// above 0x7F are taken as Latin-1, the firmware's character set.
std::string jsonEscape(const std::string& text);

}  // namespace sim
