// Writing the trace's events as JSON Lines as the board reports them.
#include "outputs/trace.h"

#include <cerrno>
#include <cinttypes>

#include "board/outfile.h"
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

TraceWriter::TraceWriter(Board& board, const std::string& path) : board_(board) {
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) return;
    left_ = board_.ledLit(Button::Left);
    right_ = board_.ledLit(Button::Right);
    board_.addProbe(this);
}

TraceWriter::~TraceWriter() { close(); }

int TraceWriter::flush() {
    if (!file_) return error_;
    const int err = flushStream(file_, EIO);
    if (error_ == 0) error_ = err;
    return error_;
}

void TraceWriter::traceRegisters(const std::vector<std::string>& select) {
    if (!file_) return;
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
    if (!file_) return error_;
    board_.removeProbe(this);
    if (registers_) board_.onRegisterAccess({}, {});
    if (!line_.empty()) emit("\"event\":\"uart\",\"line\":\"" + jsonEscape(line_) + "\",\"partial\":true");
    flush();
    const int err = closeStream(file_, EIO);
    if (error_ == 0) error_ = err;
    file_ = nullptr;
    return error_;
}

void TraceWriter::emit(const std::string& fields) {
    const Time t = board_.now();
    // Picoseconds to microseconds with nanosecond resolution, without a
    // detour through floating point.
    std::fprintf(file_, "{\"t\":%" PRIu64 ".%03" PRIu64 ",%s}\n", t / kUs, (t % kUs) / kNs,
                 fields.c_str());
}

void TraceWriter::signal(const std::string& name, std::uint32_t value, unsigned) {
    if (!file_) return;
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
            emit("\"event\":\"irq\",\"source\":\"" + jsonEscape(name.substr(sig::kTakenPrefix.size())) + "\"");
    } else if (sig::startsWith(name, sig::kExceptionPrefix)) {
        if (value)
            emit("\"event\":\"exception\",\"kind\":\"" + jsonEscape(name.substr(sig::kExceptionPrefix.size())) +
                 "\"");
    }
}

void TraceWriter::uartTx(std::uint8_t byte) {
    if (!file_) return;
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
