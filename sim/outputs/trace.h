// A JSON Lines trace of what the board shows: LEDs, the 8-segment latch,
// interrupts and exceptions the CPU takes, UART0's lines and, when asked,
// the accesses to device registers, each stamped with the simulated time in
// microseconds (three decimals).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/board.h"

namespace sim {

// Subscribes to the board on construction and unsubscribes on destruction.
// A last UART0 line without its line feed (a fatal-error message) is written
// at destruction, marked "partial":true; so is each 4096 bytes of a line that
// goes on longer.
//
// Lines reach the file whole, so a reader of a killed run's trace finds
// whole events: a line shorter than a page (4096 bytes) never crosses a
// page of the file, the line before it padded with blanks where needed. The file stays within
// `maxBytes`: the line that would go past it is replaced by a closing one,
// {"t":...,"event":"cut","max":N}, and nothing follows.
class TraceWriter : public Probe {
public:
    static constexpr std::uint64_t kDefaultMax = std::uint64_t{1} << 30;
    static constexpr std::uint64_t kMinMax = 1024;

    TraceWriter(Board& board, const std::string& path, std::uint64_t maxBytes = kDefaultMax);
    ~TraceWriter() override;
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    bool ok() const { return fd_ >= 0; }
    // The size limit was reached: the trace ends with its closing line.
    bool cut() const { return cut_; }
    // Hands what was written so far to the system, so that a kill leaves it
    // in the file: 0, or the errno of a write that failed, now or earlier.
    int flush();
    // Writes the end of the trace and closes it, as flush() says; the
    // destructor does it when nobody did.
    int close();
    // Adds an event for each access to the registers `select` names (see
    // Board::onRegisterAccess).
    void traceRegisters(const std::vector<std::string>& select);
    void signal(const std::string& name, std::uint32_t value, unsigned width) override;
    void uartTx(std::uint8_t byte) override;

private:
    static constexpr std::size_t kChunk = 4096;   // lines gathered before a write
    static constexpr std::uint64_t kPage = 4096;  // what the system copies into a file at once
    void emit(const std::string& fields);
    void append(const std::string& line);
    void writeOut();
    bool writeAt(const char* p, std::size_t n, std::uint64_t at);

    Board& board_;
    int fd_ = -1;
    bool paged_ = false;         // a regular file (not a pipe or a device)
    std::string pending_;        // whole lines not yet written
    std::uint64_t written_ = 0;  // bytes in the file
    std::uint64_t size_ = 0;     // of the file, pending lines and padding included
    std::uint64_t max_;
    bool cut_ = false;
    bool registers_ = false;
    int error_ = 0;
    bool left_ = false;
    bool right_ = false;
    std::string line_;  // UART0 bytes since the last line feed
    static constexpr std::size_t kLineMax = 4096;
};

// The text as the contents of a JSON string (without the quotes). Bytes
// above 0x7F are taken as Latin-1, the firmware's character set.
std::string jsonEscape(const std::string& text);

}  // namespace sim
