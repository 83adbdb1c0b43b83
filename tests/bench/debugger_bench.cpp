// The debugger's rows of make bench: an attached client over loopback
// while the board runs, and single steps a second.
#include "bench/debugger_bench.h"

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

#include "debug/gdbserver.h"
#include "board/history.h"
#include "support/workbench_support.h"

namespace bench {

using namespace std::chrono_literals;
using sim::GdbServer;

// Measures what a debugger costs the simulated board, with a GdbServer on loopback and either a
// bare packet client or a real gdb-multiarch at the other end. Where client and server share one
// thread, a request and its reply go through ask(), which alternates short turns of serving and
// receiving; stepsPerSecond() gives the client its own thread instead, and gdb runs as a child
// process. connect() comes before any other packet, since it settles the ack-less mode. After that
// the board advances in slices with the server served in between, and a stop is handed to the
// server so that the client hears of it.
struct AttachedDebugger::Impl {
    std::unique_ptr<GdbServer> server;
    wb::RspClient client;
    double attachSeconds = 0;
};

AttachedDebugger::AttachedDebugger() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr can only delete Impl where the type is complete; the header
// merely declares it.
AttachedDebugger::~AttachedDebugger() = default;

namespace {

// Sends a packet and serves the board until its reply is in.
std::optional<std::string> ask(GdbServer& server, wb::RspClient& client, const std::string& packet,
                               int rounds = 1000) {
    client.send(packet);
    // One thread plays both ends, so a plain blocking receive would wait for a server that never
    // gets its turn. With 1 ms waits on each side, the default 1000 rounds give up after roughly
    // two seconds of silence.
    for (int i = 0; i < rounds; ++i) {
        server.serve(1ms);
        if (auto r = client.receive(1ms)) return r;
    }
    return std::nullopt;
}

bool connect(GdbServer& server, wb::RspClient& client, std::string& error) {
    // The kernel completes the TCP handshake from the listen backlog, so this can succeed before
    // the server has accepted anything; the loop below lets it accept, for up to about a second.
    if (!client.connect(server.port(), 2000ms)) {
        error = "the debugger could not connect";
        return false;
    }
    for (int i = 0; i < 100 && !server.attached(); ++i) server.serve(10ms);
    if (!server.attached()) {
        error = "the server took no connection";
        return false;
    }
    // An empty optional never equals a string, so a timeout and a refusal both end up here.
    if (ask(server, client, "QStartNoAckMode") != std::string("OK")) {
        error = "no ack-less mode";
        return false;
    }
    // Only after the OK: the exchange that switches the mode is itself still acknowledged.
    client.stopAcks();
    return true;
}

}  // namespace

double AttachedDebugger::attachSeconds() const {
    return impl_->attachSeconds;
}

bool AttachedDebugger::attach(sim::Board& b, const std::vector<std::string>& setup, std::string& error,
                              std::size_t historyBytes) {
    Impl& m = *impl_;
    // The clock covers the server's creation, the handshake and the setup packets, so that a
    // caller can subtract the whole conversation from its own wall time.
    const auto start = std::chrono::steady_clock::now();
    m.server = std::make_unique<GdbServer>(b);
    if (!m.server->setHistory(historyBytes, error)) return false;
    if (!m.server->listen("127.0.0.1", 0, false, error) || !connect(*m.server, m.client, error)) return false;
    // What gdb asks when it attaches.
    for (const char* p : {"qSupported:multiprocess+;swbreak+", "?", "g", "qfThreadInfo"})
        if (!ask(*m.server, m.client, p)) {
            error = std::string("no answer to ") + p;
            return false;
        }
    // Suits packets that are answered with a bare OK, such as a watchpoint's Z2; a query that
    // returns data would count as refused.
    for (const std::string& p : setup)
        if (ask(*m.server, m.client, p) != std::string("OK")) {
            error = "refused: " + p;
            return false;
        }
    // Not sent through ask(): a continue has no reply until the board stops again. The state check
    // below shows whether the server took it.
    m.client.send("vCont;c");
    m.server->serve(1000ms);
    m.attachSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (m.server->state() != GdbServer::State::Running) {
        error = "the board does not run under the debugger";
        return false;
    }
    return true;
}

void AttachedDebugger::runUntil(sim::Board& b, sim::Time when) {
    // The slices of the headless run loop, flat out.
    while (b.now() < when) {
        impl_->server->serve(0ms);
        // The min() keeps the last slice from overshooting: with 40 ms left to go, the slice is 40
        // ms and not 100.
        const sim::StopReason why = b.runUntil(std::min(when, b.now() + 100 * sim::kMs));
        if (why != sim::StopReason::Time) impl_->server->stopped(why);
    }
}

double stepsPerSecond(sim::Board& b, int steps, bool readRegisters, std::string& error) {
    GdbServer server(b);
    wb::RspClient client;
    if (!server.listen("127.0.0.1", 0, false, error) || !connect(server, client, error)) return 0;
    std::atomic<bool> done{false};
    std::atomic<int> made{0};
    double seconds = 0;
    // The client blocks for each reply, so it needs a thread apart from the one that serves the
    // board.
    std::thread gdb([&] {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < steps; ++i) {
            // A timeout becomes an empty string, which fails the prefix test just as a different
            // stop reply does.
            if (client.ask("vCont;s:1", 2000ms).value_or("").rfind("T05", 0) != 0) break;
            if (readRegisters && !client.ask("g", 2000ms)) break;
            // Counted after the register read, so a step whose read failed leaves made short of
            // steps and the run is rejected.
            ++made;
        }
        // A plain double is enough: it is written before the thread ends and read only after
        // join().
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        done = true;
    });
    while (!done) server.serve(20ms);
    gdb.join();
    if (made != steps) {
        error = "a step went unanswered";
        return 0;
    }
    return steps / seconds;
}

double gdbStepiPerSecond(sim::Board& b, const std::string& elf, int steps, std::string& error,
                         const std::vector<std::string>& setup) {
    if (!wb::haveTool("gdb-multiarch")) {
        error = "gdb-multiarch is not installed";
        return 0;
    }
    GdbServer server(b);
    if (!server.listen("127.0.0.1", 0, true, error)) return 0;
    // -nx keeps the user's gdb start-up files from changing the measurement, and -batch makes gdb
    // exit after its last command, which ends the wait below.
    std::vector<std::string> argv = {"gdb-multiarch", "-nx", "-batch"};
    if (!elf.empty()) argv.push_back(elf);
    for (const std::string& c : setup) argv.insert(argv.end(), {"-ex", c});
    // gdb runs these in order. The two python lines enclose the stepi alone, so gdb's start, its
    // symbol loading and the connection stay out of the time.
    for (const std::string& c :
         {std::string("set pagination off"),
          std::string(elf.empty() ? "set architecture arm" : "set confirm off"),
          "target remote 127.0.0.1:" + std::to_string(server.port()),
          std::string("python import time; t0 = time.time()"), "stepi " + std::to_string(steps),
          std::string("python print('stepi took %.6f s' % (time.time() - t0))"), std::string("detach")}) {
        argv.push_back("-ex");
        argv.push_back(c);
    }
    const std::string out = wb::tempPath("bench-gdb");
    const pid_t pid = wb::spawn(argv, out);
    if (pid < 0) {
        error = "gdb-multiarch did not start";
        return 0;
    }
    // The stand-alone stub's loop: served while halted, run while let go.
    int status = -1;
    const auto give = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < give) {
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        const GdbServer::State st = server.serve(20ms);
        // Once gdb has killed or detached, the board is not run any more; the loop only waits for
        // the process to exit.
        if (st == GdbServer::State::Killed || server.detaches() > 0) continue;
        if (st == GdbServer::State::Running) server.stopped(b.runUntil(b.now() + 10 * sim::kMs));
    }
    if (wb::reap(pid, 5s) != 0 && status != 0) status = -1;
    const std::string text = wb::readFile(out);
    std::remove(out.c_str());
    std::smatch m;
    // The printed time is the proof that all commands up to it ran; a zero is refused because it
    // is the divisor below.
    if (!std::regex_search(text, m, std::regex("stepi took ([0-9.]+) s")) || std::stod(m[1]) <= 0) {
        error = "gdb did not finish its steps: " + text.substr(0, 200);
        return 0;
    }
    return steps / std::stod(m[1]);
}

namespace {

// The headless run loop's slices, flat out, serving the debugger between.
void runServed(sim::Board& b, GdbServer& server, sim::Time when) {
    // Also ends when the server leaves Running, so an early stop cuts the remaining legs of a ride
    // short instead of running on.
    while (b.now() < when && server.state() == GdbServer::State::Running) {
        server.serve(0ms);
        const sim::StopReason why = b.runUntil(std::min(when, b.now() + 100 * sim::kMs));
        if (why != sim::StopReason::Time) server.stopped(why);
    }
}

double msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

bool reverseOnARide(sim::Board& b, sim::Time ride, ReverseFigures& f, std::string& error) {
    using sim::kMs;
    GdbServer server(b);
    wb::RspClient client;
    if (!server.listen("127.0.0.1", 0, false, error) || !connect(server, client, error)) return false;
    const auto features = ask(server, client, "qSupported:multiprocess+;swbreak+");
    if (!features || features->find("ReverseStep+") == std::string::npos) {
        error = "no reverse steps offered";
        return false;
    }
    client.send("vCont;c");
    server.serve(1000ms);
    const sim::Time start = b.now();
    b.keyDown(2);
    runServed(b, server, start + 60 * kMs);
    b.keyUp(2);
    runServed(b, server, start + 360 * kMs);
    b.buttonDown(sim::Button::Right);
    runServed(b, server, start + 5360 * kMs);
    b.buttonUp(sim::Button::Right);
    runServed(b, server, start + ride);
    // Goes on to 2 ms before the next snapshot falls due, so f.rode comes out somewhat longer than
    // the ride asked for.
    runServed(b, server, b.historyStats().last + sim::History::kEvery - 2 * kMs);
    f.rode = b.now() - start;
    client.sendInterrupt();
    const auto give = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < give && server.state() == GdbServer::State::Running) {
        server.serve(1ms);
        // Slices of 1 ms keep the board from travelling far before the interrupt is noticed.
        const sim::StopReason why = b.runUntil(b.now() + 1 * kMs);
        if (why != sim::StopReason::Time) server.stopped(why);
    }
    // Takes the stop reply that the earlier vCont;c still owes. Left unread, it would pass for the
    // answer to the first reverse step.
    if (!client.receive(1000ms)) {
        error = "the ride did not stop for the debugger";
        return false;
    }
    constexpr int kSteps = 10;
    for (int i = 0; i < kSteps; ++i) {
        const auto t = std::chrono::steady_clock::now();
        if (ask(server, client, "bs").value_or("").rfind("T05", 0) != 0) {
            error = "a reverse step was not answered T05";
            return false;
        }
        const double ms = msSince(t);
        // Adds to what the caller passed in, so the figures must start at zero.
        f.stepMs += ms / kSteps;
        f.stepMaxMs = std::max(f.stepMaxMs, ms);
    }
    const auto ano = b.symbol("ano");  // the settings' year: the ride never writes it
    char z2[32];
    if (ano) std::snprintf(z2, sizeof z2, "Z2,%x,4", ano->addr);
    if (!ano || ask(server, client, z2) != std::string("OK")) {
        error = "no watchpoint on ano";
        return false;
    }
    f.history = b.historyStats();
    const sim::Time from = b.now();
    f.historySeconds = static_cast<double>(from - f.history.first) / sim::kSec;
    const auto t = std::chrono::steady_clock::now();
    // Allows 100000 rounds, as the replay may take long. The replaylog:begin reply means that the
    // start of the history was reached; a watchpoint hit would be reported differently and fail
    // here.
    if (ask(server, client, "bc", 100000).value_or("").rfind("T05replaylog:begin;", 0) != 0) {
        error = "the reverse continue did not reach the start of the history";
        return false;
    }
    f.continueMs = msSince(t);
    // b.now() has moved backwards by now, so the earlier reading is the larger one.
    f.continuedSeconds = static_cast<double>(from - b.now()) / sim::kSec;
    return true;
}

}  // namespace bench
