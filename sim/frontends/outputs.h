// The files a run writes, kept together: checked before the run, flushed
// after every slice, closed and the pictures saved at its end.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "outputs/coverage.h"
#include "outputs/profile.h"
#include "script/script.h"
#include "outputs/trace.h"
#include "outputs/vcd.h"

namespace sim {

// The path as a message shows it: control bytes (a script may hold any)
// written as \xNN.
std::string shown(const std::string& path);

// Echoes UART0 as it is transmitted, when no front end does.
class UartEcho : public Probe {
public:
    explicit UartEcho(std::FILE* out) : out_(out) {}
    void signal(const std::string&, std::uint32_t, unsigned) override {}
    void uartTx(std::uint8_t byte) override;
    // 0, or the errno of the first write that failed.
    int error() const { return error_; }

private:
    std::FILE* out_;
    int error_ = 0;
};

// What a run reads and writes, by path; empty for none.
struct OutputPaths {
    std::string image, script, uartIn,
        symbols;  // read: no output may be one of them ("-" for uartIn: standard input)
    std::string uart, trace, vcd, fbDump, screenshot;
    std::optional<std::vector<std::string>> traceRegs;  // the registers the trace shows, all when empty
    std::string coverage, profile;  // the profile's folded stacks go to profile + ".folded"
    std::uint64_t traceMax = TraceWriter::kDefaultMax;  // bytes
};

// Every file a run writes. Before the run: no file named for two uses and
// every path writable. During it: the streams flushed after every slice, so
// that a kill leaves what happened up to it, and the run ended at the first
// write that fails. After it: the pictures written whole.
class Outputs {
public:
    // The script's shot and fbdump files count among the outputs.
    Outputs(const OutputPaths& paths, const Script& script);
    ~Outputs();
    Outputs(const Outputs&) = delete;
    Outputs& operator=(const Outputs&) = delete;

    // Before the board is made: a file named twice, a picture that could
    // not be saved. False with the message.
    bool check(std::string& error) const;
    // Opens the streams and attaches coverage and profile, after the image
    // is loaded.
    bool open(Board& board, std::string& error);

    // Where UART0 output goes: the --uart file or standard output.
    std::FILE* uart() const { return uart_ ? uart_ : stdout; }
    // The --uart file; null for standard output.
    std::FILE* uartFile() const { return uart_; }
    // UART0's echo, whose failed writes count as the stream's.
    void watch(const UartEcho* echo) { echo_ = echo; }

    // After every slice; false (the failure kept for failed()) when a write
    // failed.
    bool flush();
    // At the end: the streams closed, the pictures of the last frame, the
    // coverage and the profile saved.
    bool finish(Board& board);
    // The trace reached its size limit and was cut.
    bool traceCut() const { return trace_ && trace_->cut(); }
    // The first write that failed, as a message; empty when none did.
    const std::string& failed() const { return failure_; }

private:
    struct Output {
        std::string use, path;
        bool script = false;
        bool whole = false;  // written at once through a temporary
    };
    void add(const std::string& use, const std::string& path, bool fromScript = false);
    // `what`: a quoted path, or "standard output".
    void note(const std::string& what, int err);
    std::string uartName() const;

    const OutputPaths paths_;
    const UartEcho* echo_ = nullptr;
    std::vector<Output> outputs_;
    std::FILE* uart_ = nullptr;
    std::optional<TraceWriter> trace_;
    std::optional<VcdWriter> vcd_;
    std::optional<Coverage> coverage_;
    std::optional<Profile> profile_;  // attached to the board until the end
    std::string failure_;
};

}  // namespace sim
