// Value-change dump of the board's signals, one nanosecond per time unit.
#include "outputs/vcd.h"

#include "devices/irqnames.h"
#include "devices/signals.h"
#include "board/outfile.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace sim {

namespace {

// Turns the board's signal changes into a text waveform file. The constructor declares a fixed set
// of signals, dumps their starting values and only then subscribes as a probe. From there signal()
// drops reports that change nothing, stamps the others and either writes them or holds them back
// in a sorted list. flushUpTo() empties that list ahead of a later change or at close(), so the
// time stamps in the file never run backwards.
constexpr Time kUnit = kNs;
constexpr std::uint32_t kIntpnd = 0x01E00004;

// Printable ASCII but '#' and '$', which some readers take for a time or a
// keyword wherever they appear.
std::string shortId(unsigned n) {
    static constexpr char kCodes[] =
        "!\"%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
    // The terminating NUL is not a code, which leaves 92. Digits come out lowest first: 0 gives
    // `!`, 91 gives `~`, and 92 gives `!"`.
    constexpr unsigned kBase = sizeof kCodes - 1;
    std::string id;
    do {
        id += kCodes[n % kBase];
        n /= kBase;
    } while (n > 0);
    return id;
}

}  // namespace

VcdWriter::VcdWriter(Board& board, const std::string& path) : board_(board) {
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) return;

    std::uint32_t pending = 0;
    // A failed read starts every interrupt bit at 0.
    if (!board.busRead(kIntpnd, 4, pending)) pending = 0;
    bool anyKey = false;
    for (int k = 0; k < 16; ++k) anyKey = anyKey || board.keyHeld(k);

    // Declared up front, as VCD needs; the dotted names become scopes.
    std::vector<std::pair<std::string, std::pair<unsigned, std::uint32_t>>> decl = {
        {sig::kLedLeft, {1, board.ledLit(Button::Left) ? 1u : 0u}},
        {sig::kLedRight, {1, board.ledLit(Button::Right) ? 1u : 0u}},
        {sig::kSegs, {8, board.segs()}},
        {sig::kPg1, {1, anyKey ? 0u : 1u}},
        {sig::kPbLeft, {1, 1}},
        {sig::kPbRight, {1, 1}},
        {sig::kTimer4Tick, {1, 0}},
    };
    for (unsigned bit = 0; bit < kIrqSources; ++bit)
        decl.push_back({sig::pending(bit), {1, (pending >> bit) & 1u}});

    std::fprintf(file_, "$version Tavu virtual S3CEV40 board $end\n$timescale 1ns $end\n");
    std::fprintf(file_, "$scope module board $end\n");
    std::string scope;
    unsigned n = 0;
    for (const auto& [name, wv] : decl) {
        // Only the first dot splits: "int.KEYPAD" becomes leaf KEYPAD in module int. Names sharing
        // a prefix must stay adjacent in `decl`, or their scope is opened twice.
        std::size_t dot = name.find('.');
        std::string outer = dot == std::string::npos ? "" : name.substr(0, dot);
        std::string leaf = dot == std::string::npos ? name : name.substr(dot + 1);
        if (outer != scope) {
            if (!scope.empty()) std::fprintf(file_, "$upscope $end\n");
            if (!outer.empty()) std::fprintf(file_, "$scope module %s $end\n", outer.c_str());
            scope = outer;
        }
        Var v{shortId(n++), wv.first, wv.second};
        if (v.width == 1) std::fprintf(file_, "$var wire 1 %s %s $end\n", v.id.c_str(), leaf.c_str());
        else
            std::fprintf(file_, "$var wire %u %s %s [%u:0] $end\n", v.width, v.id.c_str(), leaf.c_str(),
                         v.width - 1);
        // Deferred entries point into this map, whose nodes stay put; nothing is added or removed
        // after construction.
        vars_.emplace(name, std::move(v));
    }
    if (!scope.empty()) std::fprintf(file_, "$upscope $end\n");
    std::fprintf(file_, "$upscope $end\n$enddefinitions $end\n");

    // Set before the first write(), which would otherwise put a second time line inside $dumpvars.
    lastTime_ = board.now() / kUnit;
    std::fprintf(file_, "#%llu\n$dumpvars\n", static_cast<unsigned long long>(lastTime_));
    for (auto& [name, v] : vars_) {
        write(lastTime_, v, v.value);
        v.stamp = lastTime_;
    }
    std::fprintf(file_, "$end\n");
    board_.addProbe(this);
}

VcdWriter::~VcdWriter() {
    close();
}

int VcdWriter::flush() {
    if (!file_) return error_;
    const int err = flushStream(file_, EIO);
    if (error_ == 0) error_ = err;
    return error_;
}

int VcdWriter::close() {
    if (!file_) return error_;
    board_.removeProbe(this);
    // Held-back edges must go out before the end stamp is compared, as one may lie a unit past the
    // board's present.
    flushUpTo(kNever);
    // The dump lasts to the end of the run, not to its last change.
    Time end = board_.now() / kUnit + offset_;
    if (end > lastTime_) std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(end));
    flush();
    const int err = closeStream(file_, EIO);
    if (error_ == 0) error_ = err;
    file_ = nullptr;
    return error_;
}

void VcdWriter::signal(const std::string& name, std::uint32_t value, unsigned) {
    if (!file_) return;
    auto it = vars_.find(name);
    if (it == vars_.end() && sig::startsWith(name, sig::kPendingPrefix)) {
        // A source by its board name ("int.KEYPAD") is the chip's bit.
        int bit = irqBitByName(name.substr(sig::kPendingPrefix.size()));
        if (bit >= 0) it = vars_.find(sig::pending(static_cast<unsigned>(bit)));
    }
    if (it == vars_.end()) return;
    Var& v = it->second;
    // Shifting by the full 32 bits would be undefined, hence the guard; width 8 masks with 0xFF.
    if (v.width < 32) value &= (1u << v.width) - 1;
    // Compares with the latest value even if it is still deferred, so the falling edge of a pulse
    // is not lost.
    if (value == v.value) return;

    Time now = board_.now() / kUnit + offset_;
    if (now < lastTime_) {
        // The board went back to a snapshot: the dump's time goes on, the
        // jump is noted where it happened.
        std::fprintf(file_, "$comment board loaded from a snapshot: %llu ns on the board $end\n",
                     static_cast<unsigned long long>(board_.now() / kUnit));
        // With the dump at 5000 and the board back at 2000, the offset grows by 3000; a change at
        // board time 2100 then lands at 5100.
        offset_ += lastTime_ - now;
        now = lastTime_;
    }
    flushUpTo(now);
    // A signal that rises and falls at 100 gets stamps 100 and 101; a third change at 100 gets
    // 102.
    Time at = std::max(now, v.stamp + 1);
    v.value = value;
    v.stamp = at;
    if (at == now) {
        write(now, v, value);
    } else {
        deferred_.push_back({at, &v, value});
        std::stable_sort(deferred_.begin(), deferred_.end(),
                         [](const Deferred& a, const Deferred& b) { return a.stamp < b.stamp; });
    }
}

void VcdWriter::flushUpTo(Time stamp) {
    std::size_t done = 0;
    // The list is sorted by stamp, so the first later entry ends the scan.
    while (done < deferred_.size() && deferred_[done].stamp <= stamp) {
        write(deferred_[done].stamp, *deferred_[done].var, deferred_[done].value);
        ++done;
    }
    deferred_.erase(deferred_.begin(), deferred_.begin() + static_cast<std::ptrdiff_t>(done));
}

void VcdWriter::write(Time stamp, const Var& var, std::uint32_t value) {
    if (stamp != lastTime_) {
        std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(stamp));
        lastTime_ = stamp;
    }
    if (var.width == 1) {
        std::fprintf(file_, "%u%s\n", value & 1u, var.id.c_str());
        return;
    }
    // Room for 32 digits and the NUL, highest bit first: 5 in 8 bits is written as b00000101.
    char bits[33];
    for (unsigned i = 0; i < var.width; ++i) bits[i] = ((value >> (var.width - 1 - i)) & 1u) ? '1' : '0';
    bits[var.width] = '\0';
    std::fprintf(file_, "b%s %s\n", bits, var.id.c_str());
}

}  // namespace sim
