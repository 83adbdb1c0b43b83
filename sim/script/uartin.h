// UART0 input from a file or standard input, read as the receiver takes it.
#pragma once

#include <cstddef>
#include <string>

namespace sim {

// The far end of UART0 as a file. Reads happen only when the receiver wants
// more (Board::uartInputFrom), never block, and take what is there: a regular
// file feeds the same bytes at the same simulated times on every run; a pipe
// or a terminal feeds what has arrived by then.
class UartInputFile {
public:
    UartInputFile() = default;
    UartInputFile(const UartInputFile&) = delete;
    UartInputFile& operator=(const UartInputFile&) = delete;
    ~UartInputFile();

    // "-" is standard input. False with the reason when it cannot be read.
    bool open(const std::string& path, std::string& error);
    // As Uart::Source: appends up to `max` bytes there now; false at the end
    // of the file or after a read error (error() then tells).
    bool pull(std::string& out, std::size_t max);
    const std::string& error() const { return error_; }

private:
    int fd_ = -1;
    bool own_ = false;  // closed by us: not standard input
    std::string name_, error_;
};

}  // namespace sim
