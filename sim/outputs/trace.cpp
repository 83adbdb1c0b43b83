// Writing the trace's events as JSON Lines as the board reports them.
#include "outputs/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "devices/signals.h"

namespace sim {

std::string jsonEscape(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

TraceWriter::TraceWriter(Board& board, const std::string& path, std::uint64_t maxBytes)
    : board_(board), max_(maxBytes) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return;
    struct stat st {};
    paged_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    left_ = board_.ledLit(Button::Left);
    right_ = board_.ledLit(Button::Right);
    board_.addProbe(this);
}

TraceWriter::~TraceWriter() {
    close();
}

bool TraceWriter::writeAt(const char* p, std::size_t n, std::uint64_t at) {
    while (n > 0 && error_ == 0) {
        const ssize_t w = paged_ ? ::pwrite(fd_, p, n, static_cast<off_t>(at)) : ::write(fd_, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            error_ = w < 0 ? errno : EIO;
            break;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        at += static_cast<std::uint64_t>(w);
    }
    return error_ == 0;
}

// The system copies a write into the file a page at a time and a kill
// may come between two pages: each write stays within one page of the
// file, and a line that would cross into the next starts that page, the
// line before it padded with blanks (JSON allows them) to the page's end.
// (A line longer than a page cannot help crossing.)
void TraceWriter::writeOut() {
    // After a failed write nothing more is written: a gap would mislead.
    std::size_t off = 0;
    while (off < pending_.size() && error_ == 0) {
        std::size_t n = pending_.size() - off;
        if (paged_) n = std::min<std::uint64_t>(n, kPage - written_ % kPage);
        if (!writeAt(pending_.data() + off, n, written_)) break;
        off += n;
        written_ += n;
    }
    pending_.clear();
}

void TraceWriter::append(const std::string& line) {
    const std::uint64_t at = written_ + pending_.size();
    const std::uint64_t room = kPage - at % kPage;
    if (paged_ && room < kPage && line.size() > room && line.size() <= kPage && at > 0) {
        if (!pending_.empty()) {
            pending_.insert(pending_.size() - 1, room, ' ');
        } else if (error_ == 0) {
            // The line before is written: its line feed becomes a blank and
            // the page ends with one, in one write within the page.
            const std::string pad = std::string(room, ' ') + "\n";
            if (writeAt(pad.data(), pad.size(), written_ - 1)) written_ += room;
        }
        size_ += room;
    }
    size_ += line.size();
    pending_ += line;
    if (pending_.size() >= kChunk || cut_) writeOut();
}

int TraceWriter::flush() {
    if (fd_ < 0) return error_;
    writeOut();
    return error_;
}

void TraceWriter::traceRegisters(const std::vector<std::string>& select) {
    if (fd_ < 0) return;
    registers_ = true;
    board_.onRegisterAccess(select, [this](const Board::RegisterAccess& a) {
        char fields[192];
        std::snprintf(
            fields, sizeof fields,
            "\"event\":\"reg\",\"op\":\"%s\",\"pc\":\"0x%08x\",\"addr\":\"0x%08x\",\"device\":\"%s\",",
            a.write ? "write" : "read", a.pc, a.addr, a.device);
        std::string line = fields;
        if (a.reg) line += std::string("\"reg\":\"") + a.reg + "\",";
        if (a.block) line += std::string("\"block\":\"") + a.block + "\",";
        std::snprintf(fields, sizeof fields, "\"value\":\"0x%0*x\",\"size\":%u", static_cast<int>(2 * a.size),
                      a.value, a.size);
        emit(line + fields);
    });
}

int TraceWriter::close() {
    if (fd_ < 0) return error_;
    board_.removeProbe(this);
    if (registers_) board_.onRegisterAccess({}, {});
    if (!line_.empty()) emit("\"event\":\"uart\",\"line\":\"" + jsonEscape(line_) + "\",\"partial\":true");
    writeOut();
    if (::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
    return error_;
}

void TraceWriter::emit(const std::string& fields) {
    if (cut_) return;
    const Time t = board_.now();
    // Picoseconds to microseconds with nanosecond resolution, without a
    // detour through floating point.
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "{\"t\":%" PRIu64 ".%03" PRIu64 ",", t / kUs, (t % kUs) / kNs);
    std::string line = stamp + fields + "}\n";
    // Room is kept for the closing line (a later one's stamp may be a few
    // digits longer), so that the limit holds with it.
    const std::string closing =
        std::string(stamp) + "\"event\":\"cut\",\"max\":" + std::to_string(max_) + "}\n";
    // (The padding of a page may take a page more.)
    if (size_ + line.size() + closing.size() + 16 + (paged_ ? kPage : 0) > max_) {
        line = closing;
        cut_ = true;
    }
    append(line);
}

void TraceWriter::signal(const std::string& name, std::uint32_t value, unsigned) {
    if (fd_ < 0) return;
    if (name == sig::kLedLeft || name == sig::kLedRight) {
        bool& led = name == sig::kLedLeft ? left_ : right_;
        if (led == (value != 0)) return;
        led = value != 0;
        emit(std::string("\"event\":\"led\",\"left\":") + (left_ ? "true" : "false") +
             ",\"right\":" + (right_ ? "true" : "false"));
    } else if (name == sig::kSegs) {
        emit("\"event\":\"segs\",\"value\":" + std::to_string(value));
    } else if (sig::startsWith(name, sig::kTakenPrefix)) {
        if (value)
            emit("\"event\":\"irq\",\"source\":\"" + jsonEscape(name.substr(sig::kTakenPrefix.size())) +
                 "\"");
    } else if (sig::startsWith(name, sig::kExceptionPrefix)) {
        if (value)
            emit("\"event\":\"exception\",\"kind\":\"" +
                 jsonEscape(name.substr(sig::kExceptionPrefix.size())) + "\"");
    }
}

void TraceWriter::uartTx(std::uint8_t byte) {
    if (fd_ < 0) return;
    if (byte != '\n') {
        line_ += static_cast<char>(byte);
        // A guest that never sends a line feed: written out in pieces.
        if (line_.size() >= kLineMax) {
            emit("\"event\":\"uart\",\"line\":\"" + jsonEscape(line_) + "\",\"partial\":true");
            line_.clear();
        }
        return;
    }
    emit("\"event\":\"uart\",\"line\":\"" + jsonEscape(line_) + "\"");
    line_.clear();
}

}  // namespace sim
