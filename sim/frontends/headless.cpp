// The board run without a front end, and the way a run says why it ended.
#include "frontends/headless.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "debug/gdbserver.h"
#include "frontends/outputs.h"
#include "script/script.h"

namespace sim {

int failure(const std::string& message, int status) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return status;
}

std::string cpuStop(const Board& board) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "the CPU cannot go on at pc 0x%08x", board.reg(PC));
    std::string message = buf;
    if (const auto fn = board.symbolAt(board.reg(PC))) message += " (in " + fn->name + ")";
    std::snprintf(buf, sizeof buf, ", %.6f s into the run", static_cast<double>(board.now()) / kSec);
    return message + buf;
}

int runHeadless(Board& board, const Script* script, Time stopAt, double speed,
                const InterruptWatch& interrupt, Outputs& outputs, GdbServer* gdb) {
    std::optional<ScriptRunner> runner;
    if (script) runner.emplace(board, *script, stdout, stderr);
    Time start = board.now();
    auto realStart = std::chrono::steady_clock::now();
    // Slices keep pacing smooth; unpaced they only bound the time between checks.
    Time slice = speed > 0 ? 10 * kMs : 100 * kMs;
    bool held = false;
    if (gdb) {
        gdb->onSpeed = [&](double s) {
            speed = s;
            slice = speed > 0 ? 10 * kMs : 100 * kMs;
            held = true;  // pacing starts again from here
            return true;
        };
    }

    int status = kOk;
    while (!interrupt.fired() && board.now() < stopAt) {
        if (gdb) {
            const GdbServer::State st = gdb->serve(std::chrono::milliseconds(held ? 50 : 0));
            if (st == GdbServer::State::Killed) break;
            if (st == GdbServer::State::Halted) {
                held = true;
                continue;
            }
            if (held) {
                held = false;
                start = board.now();
                realStart = std::chrono::steady_clock::now();
            }
        }
        const Time sliceEnd = std::min(stopAt, board.now() + slice);
        StopReason r = StopReason::Time;
        if (runner && runner->status() != ScriptRunner::Status::Finished) {
            const ScriptRunner::Status st = runner->advance(sliceEnd);
            if (st == ScriptRunner::Status::Finished && stopAt == kNever && !gdb) break;
            if (st == ScriptRunner::Status::Quit) break;
            if (st == ScriptRunner::Status::Failed) { status = kExpectFailed; break; }
            if (st == ScriptRunner::Status::Halted || st == ScriptRunner::Status::Fault) r = runner->stopReason();
        } else {
            const Time before = board.now();
            r = board.runUntil(sliceEnd);
            if (r != StopReason::Time && r != StopReason::Halt && r != StopReason::Fault &&
                board.now() == before && !(gdb && gdb->attached())) {
                status = failure("the board stopped by itself and does not go on", kBoardStopped);
                break;
            }
        }
        if (board.stoppedOnUnmodelled()) { status = failure(kStrictStop, kBoardStopped); break; }
        if (!outputs.flush()) return kUsage;
        if (gdb && gdb->attached() && r != StopReason::Time) {
            gdb->stopped(r);
            held = true;
            continue;
        }
        if (r == StopReason::Fault) { status = failure(cpuStop(board), kBoardStopped); break; }
        if (speed > 0) {
            const double realSeconds = static_cast<double>(board.now() - start) / kSec / speed;
            const auto due = realStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(realSeconds));
            const auto now = std::chrono::steady_clock::now();
            // Behind by more than a moment (a slow host, a stopped process):
            // pacing starts again from here rather than catching up in a burst.
            if (now - due > std::chrono::milliseconds(200)) {
                start = board.now();
                realStart = now;
            }
            std::this_thread::sleep_until(due);
        }
    }
    if (runner && status == kOk && !interrupt.fired() && runner->nextLine() != 0 &&
        runner->status() != ScriptRunner::Status::Quit) {
        std::fprintf(stderr, "%s: %s: --for ended the run before line %d\n", kProgram,
                     shown(script->name).c_str(), runner->nextLine());
        status = kExpectFailed;
    }
    if (gdb) gdb->onSpeed = nullptr;
    return status;
}

}  // namespace sim
