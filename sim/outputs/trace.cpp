// Writing the trace's events as JSON Lines as the board reports them.
#include "outputs/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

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
    left_ = board_.ledLit(Button::Left);
    right_ = board_.ledLit(Button::Right);
    board_.addProbe(this);
}

TraceWriter::~TraceWriter() { close(); }

void TraceWriter::writeOut() {
    // After a failed write nothing more is written: a gap would mislead.
    for (std::size_t off = 0; off < pending_.size() && error_ == 0;) {
        const ssize_t n = ::write(fd_, pending_.data() + off, pending_.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : EIO;
            break;
        }
        off += static_cast<std::size_t>(n);
    }
    pending_.clear();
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
        std::snprintf(fields, sizeof fields,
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
    if (size_ + line.size() + closing.size() + 16 > max_) {
        line = closing;
        cut_ = true;
    }
    size_ += line.size();
    pending_ += line;
    if (pending_.size() >= kChunk || cut_) writeOut();
}

void TraceWriter::signal(const std::string& name, std::uint32_t value, unsigned) {
    if (fd_ < 0) return;
    if (name == "led.left" || name == "led.right") {
        bool& led = name == "led.left" ? left_ : right_;
        if (led == (value != 0)) return;
        led = value != 0;
        emit(std::string("\"event\":\"led\",\"left\":") + (left_ ? "true" : "false") +
             ",\"right\":" + (right_ ? "true" : "false"));
    } else if (name == "segs") {
        emit("\"event\":\"segs\",\"value\":" + std::to_string(value));
    } else if (name.rfind("irq.", 0) == 0) {
        if (value) emit("\"event\":\"irq\",\"source\":\"" + jsonEscape(name.substr(4)) + "\"");
    } else if (name.rfind("exception.", 0) == 0) {
        if (value) emit("\"event\":\"exception\",\"kind\":\"" + jsonEscape(name.substr(10)) + "\"");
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
