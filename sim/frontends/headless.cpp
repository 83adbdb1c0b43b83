// The board run without a front end, and the way a run says why it ended.
#include "frontends/headless.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "debug/gdbserver.h"
#include "frontends/frontend.h"
#include "frontends/outputs.h"
#include "script/script.h"

namespace sim {

// Runs a board with no front end and turns the way the run ended into an exit status. Both run
// functions advance simulated time slice by slice, and a failed write ends either of them. The
// setup run drives its script directly; the headless run gives a Pacer a callback that advances
// the script until it finishes and the board alone after that. The callback and the loop around
// the pacer share one status, so a failed script command or a stalled board noticed inside a slice
// becomes the result of the run.
int failure(const std::string& message, int status) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return status;
}

// Reads, for example, "the CPU cannot go on at pc 0x0c000120 (in main), 1.500000 s into the run";
// the brackets are left out when no symbol is found. The first half is copied into message before
// buf is used again.
std::string cpuStop(const Board& board) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "the CPU cannot go on at pc 0x%08x", board.reg(PC));
    std::string message = buf;
    if (const auto fn = board.symbolAt(board.reg(PC))) message += " (in " + fn->name + ")";
    std::snprintf(buf, sizeof buf, ", %.6f s into the run", static_cast<double>(board.now()) / kSec);
    return message + buf;
}

int runSetupScript(Board& board, const Script& script, Time stopAt, Outputs& outputs, bool& quit) {
    quit = false;
    UartEcho echo(outputs.uart());
    board.addProbe(&echo);
    outputs.watch(&echo);
    ScriptRunner runner(board, script, stdout, stderr);
    int status = kOk;
    for (bool more = true; more;) {
        // The slice is clipped to stopAt: with a limit of 250 ms and advances that run their full
        // length, slices end at 100, 200 and 250 ms.
        const ScriptRunner::Status st = runner.advance(std::min(stopAt, board.now() + 100 * kMs));
        more = false;
        // The first test that holds decides. A failed write outranks what the script reports, and
        // a script that finishes right at stopAt counts as finished, not as cut short.
        if (!outputs.flush()) status = kUsage;
        else if (board.stoppedOnUnmodelled()) status = failure(kStrictStop, kBoardStopped);
        else if (st == ScriptRunner::Status::Quit) quit = true;
        else if (st == ScriptRunner::Status::Failed) status = kExpectFailed;
        else if (st == ScriptRunner::Status::Fault) status = failure(cpuStop(board), kBoardStopped);
        else if (st != ScriptRunner::Status::Finished && board.now() >= stopAt) {
            std::fprintf(stderr, "%s: %s: --for ended the run before the script did\n", kProgram,
                         shown(script.name).c_str());
            status = kExpectFailed;
        } else {
            more = st != ScriptRunner::Status::Finished;
        }
    }
    // The echo lives on this stack frame, so both holders of its address must drop it before the
    // return.
    outputs.watch(nullptr);
    board.removeProbe(&echo);
    return status;
}

int runHeadless(Board& board, const Script* script, Time stopAt, double speed,
                const InterruptWatch& interrupt, Outputs& outputs, GdbServer* gdb) {
    std::optional<ScriptRunner> runner;
    if (script) runner.emplace(board, *script, stdout, stderr);
    frontend::Pacer pacer(board, speed, stopAt, gdb, 100 * kMs);
    int status = kOk;
    pacer.setAdvance([&](Time until, StopReason& why) {
        if (runner && runner->status() != ScriptRunner::Status::Finished) {
            const ScriptRunner::Status st = runner->advance(until);
            // With no time limit and no debugger nothing is left to wait for; otherwise the board
            // runs on without the script.
            if (st == ScriptRunner::Status::Finished && stopAt == kNever && !gdb) return false;
            if (st == ScriptRunner::Status::Quit) return false;
            if (st == ScriptRunner::Status::Failed) {
                status = kExpectFailed;
                return false;
            }
            why = st == ScriptRunner::Status::Halted || st == ScriptRunner::Status::Fault
                      ? runner->stopReason()
                      : StopReason::Time;
            return true;
        }
        const Time before = board.now();
        why = board.runUntil(until);
        // A stop for another reason that moved no simulated time could repeat for ever, so it ends
        // the run unless a debugger is attached.
        if (why != StopReason::Time && why != StopReason::Halt && why != StopReason::Fault &&
            board.now() == before && !(gdb && gdb->attached())) {
            status = failure("the board stopped by itself and does not go on", kBoardStopped);
            return false;
        }
        return true;
    });
    while (!interrupt.fired()) {
        const bool more = pacer.slice();
        if (board.stoppedOnUnmodelled()) {
            // A failure the callback has recorded keeps its status and gets no second message.
            if (status == kOk) status = failure(kStrictStop, kBoardStopped);
            break;
        }
        // Returns past the --for message below; the reason stays in outputs.failed().
        if (!outputs.flush()) return kUsage;
        if (pacer.faulted()) {
            status = failure(cpuStop(board), kBoardStopped);
            break;
        }
        if (!more) break;
    }
    // Cut short by --for: before a line, or in one (a hold, the last wait).
    if (runner && status == kOk && !interrupt.fired() && !script->commands.empty() &&
        runner->status() != ScriptRunner::Status::Quit &&
        runner->status() != ScriptRunner::Status::Finished) {
        // A nonzero line means the limit fell inside a command already begun; zero means it fell
        // between commands.
        if (const int line = runner->lineInProgress())
            std::fprintf(stderr, "%s: %s: --for ended the run in line %d\n", kProgram,
                         shown(script->name).c_str(), line);
        else
            std::fprintf(stderr, "%s: %s: --for ended the run before line %d\n", kProgram,
                         shown(script->name).c_str(), runner->nextLine());
        status = kExpectFailed;
    }
    return status;
}

}  // namespace sim
