// The files a run writes: one path for two uses refused, streams flushed
// and their write errors caught, the pictures of the last frame saved whole.
#include "frontends/outputs.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "board/outfile.h"
#include "outputs/png.h"

namespace sim {

namespace {

// Looks after the files a run writes, from the checks on their paths to the last write. The
// constructor lists each path with the option or script line that names it; check() compares that
// list with itself and with the files the run reads, and open() then creates the streams and
// attaches coverage and profile. flush() serves the end of a slice and finish() the end of the
// run. Errors from both end up in failure_, which keeps the first one and makes flush() report
// failure from then on.
std::string quoted(const std::string& path) {
    return "'" + shown(path) + "'";
}

}  // namespace

std::string shown(const std::string& path) {
    std::string out;
    // Taken as unsigned so that bytes from 0x80 up, as in UTF-8 names, pass through; signed ones
    // could be negative and fall under 0x20. A newline comes out as \x0a.
    for (unsigned char c : path) {
        if (c >= 0x20 && c != 0x7F) {
            out += static_cast<char>(c);
            continue;
        }
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        out += buf;
    }
    return out;
}

void UartEcho::uartTx(std::uint8_t byte) {
    // Cleared so that an old errno is not blamed for this write; EIO is recorded when the failing
    // call sets none.
    errno = 0;
    if ((std::fputc(byte, out_) == EOF || (byte == '\n' && std::fflush(out_) != 0)) && error_ == 0)
        error_ = errno ? errno : EIO;
}

Outputs::Outputs(const OutputPaths& paths, const Script& script) : paths_(paths) {
    add("--uart", paths.uart);
    add("--trace", paths.trace);
    add("--vcd", paths.vcd);
    add("--fb-dump", paths.fbDump);
    add("--screenshot", paths.screenshot);
    add("--coverage", paths.coverage);
    add("--profile", paths.profile);
    // The profile makes two files, so the second path is claimed as well and check() can refuse
    // another output there.
    if (!paths.profile.empty()) add("--profile", paths.profile + ".folded");
    // Listed under the script's name and line, and flagged as the script's so that check() lets
    // two of them share a file.
    for (const ScriptCommand& c : script.commands)
        if (c.op == ScriptCommand::Op::Shot || c.op == ScriptCommand::Op::FbDump)
            add(script.name + ":" + std::to_string(c.line), c.text, true);
}

Outputs::~Outputs() {
    if (uart_) std::fclose(uart_);
}

bool Outputs::check(std::string& error) const {
    std::vector<std::pair<std::string, std::string>> named;  // identity, use
    named.push_back({fileIdentity(paths_.image), "the image"});
    if (!paths_.script.empty()) named.push_back({fileIdentity(paths_.script), "--script"});
    if (!paths_.uartIn.empty() && paths_.uartIn != "-")
        named.push_back({fileIdentity(paths_.uartIn), "--uart-in"});
    if (!paths_.symbols.empty()) named.push_back({fileIdentity(paths_.symbols), "--symbols"});
    std::vector<std::pair<std::string, const Output*>> seen;
    for (const Output& o : outputs_) {
        const std::string id = fileIdentity(o.path);
        if (id.empty()) continue;  // a device or a FIFO takes any number of writers
        for (const auto& [other, use] : named)
            if (other == id) {
                error = quoted(o.path) + " is both " + use + " and the output of " + shown(o.use);
                return false;
            }
        for (const auto& [other, out] : seen)
            // A script may save the same file twice, the last one stays.
            if (other == id && !(out->script && o.script)) {
                error = quoted(o.path) + " is the output of both " + shown(out->use) + " and " + shown(o.use);
                return false;
            }
        seen.push_back({id, &o});
    }
    // Files written whole are probed here; for the streams, open() finds out when it creates them.
    for (const Output& o : outputs_)
        if (o.whole && !checkWritable(o.path, error)) {
            error = shown(error);
            return false;
        }
    return true;
}

bool Outputs::open(Board& board, std::string& error) {
    // Reads errno, so it has to come straight after the step that failed.
    const auto cannot = [&](const std::string& path) {
        error = "cannot write " + quoted(path) + ": " + std::strerror(errno);
        return false;
    };
    if (!paths_.uart.empty()) {
        uart_ = std::fopen(paths_.uart.c_str(), "wb");
        if (!uart_) return cannot(paths_.uart);
    }
    if (!paths_.trace.empty()) {
        // Names are checked before the trace is opened, so an unknown one ends here without
        // touching the trace file.
        if (paths_.traceRegs)
            for (const std::string& name : *paths_.traceRegs)
                if (!board.registerNameKnown(name)) {
                    error = "--trace-regs: no device, register or block is named '" + shown(name) + "'";
                    return false;
                }
        trace_.emplace(board, paths_.trace, paths_.traceMax);
        if (!trace_->ok()) return cannot(paths_.trace);
        if (paths_.traceRegs) trace_->traceRegisters(*paths_.traceRegs);
    }
    if (!paths_.vcd.empty()) {
        vcd_.emplace(board, paths_.vcd);
        if (!vcd_->ok()) return cannot(paths_.vcd);
    }
    if (!paths_.coverage.empty()) {
        auto lines = std::make_shared<LineTable>();
        if (!lines->load(paths_.image)) {
            error = "--coverage: " + shown(lines->error());
            return false;
        }
        coverage_.emplace(std::move(lines));
        // The board now refers to the object inside coverage_; finish() detaches it before writing
        // the report.
        board.addCodeObserver(&*coverage_);
    }
    if (!paths_.profile.empty()) profile_.emplace(board);
    return true;
}

bool Outputs::flush() {
    if (!failure_.empty()) return false;
    // The echo's errno is noted first because the first note wins, and it tells of an earlier
    // write than this flush.
    if (echo_) note(uartName(), echo_->error());
    note(uartName(), flushStream(uart(), -1));
    if (trace_) note(quoted(paths_.trace), trace_->flush());
    if (vcd_) note(quoted(paths_.vcd), vcd_->flush());
    return failure_.empty();
}

bool Outputs::finish(Board& board) {
    if (trace_) note(quoted(paths_.trace), trace_->close());
    if (vcd_) note(quoted(paths_.vcd), vcd_->close());
    if (echo_) note(uartName(), echo_->error());
    note(uartName(), flushStream(uart(), -1));
    if (uart_) {
        note(uartName(), closeStream(uart_, -1));
        // Cleared so that the destructor does not close it a second time; from here uart() gives
        // standard output.
        uart_ = nullptr;
    }
    const std::vector<std::uint8_t> frame = board.frame();
    std::string why;
    // The write stands ahead of the failure_.empty() test, so the file is still written after an
    // earlier error, whose message is kept.
    if (!paths_.fbDump.empty() && !writeFileBytes(paths_.fbDump, frame, &why) && failure_.empty())
        failure_ = shown(why);
    if (!paths_.screenshot.empty() && !writeFileBytes(paths_.screenshot, lcdPng(frame), &why) &&
        failure_.empty())
        failure_ = shown(why);
    if (coverage_) {
        board.removeCodeObserver(&*coverage_);
        if (!coverage_->write(paths_.coverage, why) && failure_.empty()) failure_ = shown(why);
    }
    if (profile_ && !profile_->write(paths_.profile, why) && failure_.empty()) failure_ = shown(why);
    return failure_.empty();
}

void Outputs::add(const std::string& use, const std::string& path, bool fromScript) {
    if (path.empty()) return;
    const bool whole = fromScript || use == "--fb-dump" || use == "--screenshot" || use == "--coverage" ||
                       use == "--profile";
    outputs_.push_back({use, path, fromScript, whole});
}

// A positive err is an errno and adds its text; a negative one gives the message without a reason.
// Once failure_ is set, later errors are dropped.
void Outputs::note(const std::string& what, int err) {
    if (err == 0 || !failure_.empty()) return;
    failure_ = "cannot write " + what;
    if (err > 0) failure_ += std::string(": ") + std::strerror(err);
}

std::string Outputs::uartName() const {
    return paths_.uart.empty() ? "standard output" : quoted(paths_.uart);
}

}  // namespace sim
