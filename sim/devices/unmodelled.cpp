// The notes of what the board does not model, one line each.
#include "devices/unmodelled.h"

namespace sim {

namespace {

// Each new pair of kind and address becomes one text line, which is stored, echoed to the stream
// if there is one, and then announced to the listener. A shared set of keys drops repeats before
// any text is built, so a guest polling the same address costs one lookup per access.
const char* kindText(UnmodelledLog::Kind kind) {
    switch (kind) {
    case UnmodelledLog::Kind::NoRegister: return "no register";
    case UnmodelledLog::Kind::NarrowStore: return "narrow store to a word register";
    case UnmodelledLog::Kind::ReadOnly: return "write to a read-only register";
    case UnmodelledLog::Kind::WriteOnly: return "read of a write-only register";
    case UnmodelledLog::Kind::Block: return "block not modelled";
    case UnmodelledLog::Kind::Setting: return "setting not honoured";
    // These share one text but stay separate keys, so a read, a write and a fetch at one address
    // give three lines.
    case UnmodelledLog::Kind::NothingReads:
    case UnmodelledLog::Kind::NothingWrites:
    case UnmodelledLog::Kind::NothingRuns: return "nothing answers";
    case UnmodelledLog::Kind::RomWrites: return "store to ROM";
    }
    return "";
}

}  // namespace

void UnmodelledLog::note(Kind kind, std::uint32_t addr, std::uint32_t pc, const std::string& what) {
    if (lines_.size() > kMaxNotes) return;
    if (!seen_.insert({static_cast<int>(kind), addr}).second) return;
    char head[96];
    if (lines_.size() == kMaxNotes)
        std::snprintf(head, sizeof head, "unmodelled: more than %zu notes; the rest are not logged",
                      kMaxNotes);
    else std::snprintf(head, sizeof head, "unmodelled: %s at 0x%08x (pc 0x%08x)", kindText(kind), addr, pc);
    std::string line = head;
    if (lines_.size() < kMaxNotes && !what.empty()) line += ": " + what;
    lines_.push_back(line);
    if (echo_) std::fprintf(echo_, "s3cev40: %s\n", line.c_str());
    // Called last, so a listener that looks at lines() finds the new note there.
    if (listener_) listener_();
}

void UnmodelledLog::exceptionLoop(std::uint32_t vector, std::uint32_t pc, const char* name) {
    // Apart from the access kinds, and from their cap: there are five vectors.
    if (!seen_.insert({-1, vector}).second) return;
    char line[160];
    std::snprintf(
        line, sizeof line,
        "exception loop: the %s vector (0x%08x) taken again and again from pc 0x%08x, nothing changing", name,
        vector, pc);
    lines_.push_back(line);
    if (echo_) std::fprintf(echo_, "s3cev40: %s\n", line);
    if (listener_) listener_();
}

}  // namespace sim
