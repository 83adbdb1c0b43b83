// Reading UART0's input file without blocking the board.
#include "script/uartin.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {

UartInputFile::~UartInputFile() {
    if (own_ && fd_ >= 0) ::close(fd_);
}

bool UartInputFile::open(const std::string& path, std::string& error) {
    // Kept for the messages of later read errors in pull() too.
    name_ = path == "-" ? "standard input" : "'" + path + "'";
    if (path == "-") {
        fd_ = STDIN_FILENO;
    } else {
        // Not blocking in open: a FIFO with no writer yet.
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            error = "cannot read " + name_ + ": " + std::strerror(errno);
            return false;
        }
        // Set before the checks below, so the destructor also closes a file that they refuse.
        own_ = true;
    }
    struct stat st {};
    // A directory can be opened for reading, so it has to be refused here.
    if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
        error = "cannot read " + name_ + ": " + (S_ISDIR(st.st_mode) ? "a directory" : std::strerror(errno));
        return false;
    }
    return true;
}

bool UartInputFile::pull(std::string& out, std::size_t max) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // The zero timeout makes poll return at once. Standard input is not put in non-blocking mode
    // here, so a read without this check could stall the board.
    const int ready = ::poll(&p, 1, 0);
    // True with nothing appended means no bytes yet, not the end.
    if (ready == 0 || (ready < 0 && errno == EINTR)) return true;
    char buf[512];
    // One call takes at most 512 bytes, even for a larger `max`.
    const ssize_t n = ::read(fd_, buf, std::min(max, sizeof buf));
    if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    // At the end of the file n is 0 and error_ is left alone.
    if (n < 0) error_ = "cannot read " + name_ + ": " + std::strerror(errno);
    return false;
}

}  // namespace sim
