// Running a parsed script on the board, in simulated time.
#include "script/script.h"

#include <algorithm>

#include "outputs/lcdtext.h"
#include "board/outfile.h"
#include "outputs/png.h"
#include "script/scripttext.h"

namespace sim {

using namespace scripttext;
using Op = ScriptCommand::Op;

// The script clock starts at the board's present time, so a runner made on a board already at 5 s
// counts its first wait from 5 s. The board and the script are kept by reference and must outlive
// the runner.
ScriptRunner::ScriptRunner(Board& board, const Script& script, std::FILE* out, std::FILE* err)
    : board_(board), script_(script), out_(out), err_(err), due_(board.now()) {}

int ScriptRunner::nextLine() const {
    return pc_ < script_.commands.size() ? script_.commands[pc_].line : 0;
}

// During a hold pc_ still points at the key or button command. After a final wait pc_ is already
// past the end, so only due_ lying ahead of the board's time shows that the wait is still on. A
// wait with commands after it gives 0.
int ScriptRunner::lineInProgress() const {
    if (releasing_ && pc_ < script_.commands.size()) return script_.commands[pc_].line;
    if (pc_ == script_.commands.size() && pc_ > 0 && due_ > board_.now())
        return script_.commands[pc_ - 1].line;
    return 0;
}

ScriptRunner::Status ScriptRunner::advance(Time until) {
    // Finished, Quit, Failed and Fault are final: a later call returns the same status and runs
    // nothing. After Halted the loop goes on from pc_, due_ and releasing_ as they were left.
    if (status_ != Status::Running && status_ != Status::Halted) return status_;
    status_ = Status::Running;
    const std::size_t n = script_.commands.size();
    for (;;) {
        // Every command due by now runs, in order, before the board moves on.
        while (pc_ < n && due_ <= board_.now()) {
            const ScriptCommand& c = script_.commands[pc_];
            // A key or button command passes here twice. With the clock at 100 ms and a hold of 50
            // ms, the first pass presses and moves due_ to 150 ms without moving pc_; the second,
            // at 150 ms, releases and steps on.
            if (releasing_) {
                if (c.op == Op::Key) board_.keyUp(static_cast<int>(c.a));
                else board_.buttonUp(c.button);
                releasing_ = false;
                ++pc_;
                continue;
            }
            // pc_ stays on the failed command, so nextLine() still names it.
            if (!execute(c)) return status_ = Status::Failed;
            if (c.op == Op::Quit) {
                ++pc_;
                return status_ = Status::Quit;
            }
            // The duration is added to due_ and not to the board's time, so a board that stops
            // slightly late adds no drift: two waits of 10 ms from 0 end at 20 ms even if the
            // first was noticed at 10.2 ms. The sum saturates at kNever.
            if (c.op == Op::Wait || c.op == Op::Key || c.op == Op::Button) due_ = later(due_, c.duration);
            if (c.op == Op::Key || c.op == Op::Button) releasing_ = true;
            else ++pc_;
        }
        // A trailing wait or hold must run out before the script counts as finished. Testing this
        // ahead of `until` makes a script that ends exactly at `until` return Finished, not
        // Running.
        if (pc_ == n && due_ <= board_.now()) return status_ = Status::Finished;
        if (board_.now() >= until) return status_;
        // The board runs no further than the next due command or the caller's limit, whichever is
        // first. The reason is kept for stopReason(); one not listed below goes round the loop
        // again.
        switch (stop_ = board_.runUntil(std::min(due_, until))) {
        case StopReason::Fault: return status_ = Status::Fault;
        case StopReason::Halt:
        case StopReason::Breakpoint:
        case StopReason::Watchpoint:
        case StopReason::Step: return status_ = Status::Halted;
        default: break;
        }
    }
}

// The result is false in every case, so execute() can report and fail in one return statement.
bool ScriptRunner::fail(const ScriptCommand& c, const std::string& message) {
    // The message's own line breaks stay; what came from the script or the
    // image is escaped where it was put in.
    std::fprintf(err_, "%s:%d: %s\n", printable(script_.name).c_str(), c.line, message.c_str());
    std::fflush(err_);
    return false;
}

bool ScriptRunner::execute(const ScriptCommand& c) {
    switch (c.op) {
    case Op::Wait:
    case Op::Quit: return true;
    case Op::Poke:
        // Poke and peek access a full 32-bit word.
        if (!board_.busWrite(c.a, 4, c.b)) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "poke: nothing answers at 0x%08x", c.a);
            return fail(c, buf);
        }
        return true;
    case Op::Peek: {
        std::uint32_t v = 0;
        char buf[64];
        if (!board_.busRead(c.a, 4, v)) {
            std::snprintf(buf, sizeof buf, "peek: nothing answers at 0x%08x", c.a);
            return fail(c, buf);
        }
        std::fprintf(out_, "0x%08x = 0x%08x\n", c.a, v);
        std::fflush(out_);
        return true;
    }
    case Op::Print:
    case Op::ExpectVar: {
        const auto sym = board_.symbol(c.text);
        std::uint32_t v = 0;
        // A variable narrower than four bytes is zero-extended, so a byte holding 0xFF prints and
        // compares as 255.
        if (!sym || !readVariable(board_, *sym, v)) return fail(c, "cannot read '" + printable(c.text) + "'");
        if (c.op == Op::Print) {
            std::fprintf(out_, "%s = %u\n", printable(c.text).c_str(), v);
            std::fflush(out_);
            return true;
        }
        if (v == c.b) return true;
        const std::string shown = printable(c.text);
        return fail(c, "expect failed: " + c.source + "\n  expected: " + shown + " = " + std::to_string(c.b) +
                           "\n  found:    " + shown + " = " + std::to_string(v));
    }
    case Op::ExpectUart: {
        const std::string& output = board_.uartOutput();
        // The text may stand anywhere in the output, and a match consumes nothing, so one piece of
        // output can satisfy several expects. The check looks once and does not wait.
        if (output.find(c.text) != std::string::npos) return true;
        // Only the last 600 bytes found are quoted, after "...".
        return fail(c, "expect failed: " + c.source + "\n  expected: " + quote(c.text, Bytes::Uart) +
                           " in the UART0 output\n  found:    " +
                           (output.empty() ? std::string("no output") : quote(output, Bytes::Uart, 600)));
    }
    case Op::ExpectLcd: {
        Font font;
        std::string why;
        if (!readFont(board_, font, &why)) return fail(c, why);
        // One copy of the frame serves both the comparison and the failure message.
        const std::vector<std::uint8_t> frame = board_.frame();
        bool same = true;
        // Each byte of the text is one character cell, kCellWidth pixels right of the one before;
        // the first mismatch ends the loop.
        for (std::size_t i = 0; i < c.text.size() && same; ++i)
            same = cellShows(frame, font, c.a + kCellWidth * static_cast<unsigned>(i), c.b,
                             static_cast<std::uint8_t>(c.text[i]));
        if (same) return true;
        const std::string shown = lcdText(frame, font, c.a, c.b, static_cast<unsigned>(c.text.size()));
        return fail(c, "expect failed: " + c.source +
                           "\n  expected: " + quote(codesToUtf8(c.text), Bytes::Utf8) +
                           "\n  found:    " + quote(shown, Bytes::Utf8));
    }
    case Op::Raise:
        if (!board_.raise(c.text))
            return fail(c, "raise: the board has no source '" + printable(c.text) + "'");
        return true;
    case Op::Key:
    // Key only presses here; advance() releases it when the hold is over.
    case Op::KeyDown: board_.keyDown(static_cast<int>(c.a)); return true;
    case Op::KeyUp: board_.keyUp(static_cast<int>(c.a)); return true;
    case Op::Button:
    case Op::ButtonDown: board_.buttonDown(c.button); return true;
    case Op::ButtonUp: board_.buttonUp(c.button); return true;
    case Op::Uart: board_.uartInput(c.text); return true;
    case Op::Shot:
    case Op::FbDump: {
        std::string why;
        const std::vector<std::uint8_t> frame = board_.frame();
        if (!writeFileBytes(c.text, c.op == Op::Shot ? lcdPng(frame) : frame, &why))
            return fail(c, printable(why));
        return true;
    }
    case Op::Save:
        if (!board_.saveState(c.text)) return fail(c, printable(board_.error()));
        return true;
    case Op::Load:
        // If the clock stayed at 900 ms after loading a state taken at 200 ms, the next command
        // would come 700 ms late.
        if (!board_.loadState(c.text)) return fail(c, printable(board_.error()));
        // The script goes on from its next line, its clock at the board's
        // restored time: a load never sends the script back to its save.
        due_ = board_.now();
        return true;
    }
    return true;
}

}  // namespace sim
