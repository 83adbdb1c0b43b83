// The debugger's rows of make bench: an attached client over loopback
// while the board runs, and single steps a second.
#include "bench/debugger_bench.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "gdbstub.h"
#include "support/workbench_support.h"

namespace bench {

using namespace std::chrono_literals;
using sim::GdbServer;

struct AttachedDebugger::Impl {
    std::unique_ptr<GdbServer> server;
    wb::RspClient client;
    double attachSeconds = 0;
};

AttachedDebugger::AttachedDebugger() : impl_(std::make_unique<Impl>()) {}
AttachedDebugger::~AttachedDebugger() = default;

namespace {

// Sends a packet and serves the board until its reply is in.
std::optional<std::string> ask(GdbServer& server, wb::RspClient& client, const std::string& packet) {
    client.send(packet);
    for (int i = 0; i < 1000; ++i) {
        server.serve(1ms);
        if (auto r = client.receive(1ms)) return r;
    }
    return std::nullopt;
}

bool connect(GdbServer& server, wb::RspClient& client, std::string& error) {
    if (!client.connect(server.port(), 2000ms)) {
        error = "the debugger could not connect";
        return false;
    }
    for (int i = 0; i < 100 && !server.attached(); ++i) server.serve(10ms);
    if (!server.attached()) {
        error = "the server took no connection";
        return false;
    }
    if (ask(server, client, "QStartNoAckMode") != std::string("OK")) {
        error = "no ack-less mode";
        return false;
    }
    client.stopAcks();
    return true;
}

}  // namespace

double AttachedDebugger::attachSeconds() const { return impl_->attachSeconds; }

bool AttachedDebugger::attach(sim::Board& b, const std::vector<std::string>& setup, std::string& error) {
    Impl& m = *impl_;
    const auto start = std::chrono::steady_clock::now();
    m.server = std::make_unique<GdbServer>(b);
    if (!m.server->listen("127.0.0.1", 0, false, error) || !connect(*m.server, m.client, error)) return false;
    // What gdb asks when it attaches.
    for (const char* p : {"qSupported:multiprocess+;swbreak+", "?", "g", "qfThreadInfo"})
        if (!ask(*m.server, m.client, p)) {
            error = std::string("no answer to ") + p;
            return false;
        }
    for (const std::string& p : setup)
        if (ask(*m.server, m.client, p) != std::string("OK")) {
            error = "refused: " + p;
            return false;
        }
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
    std::thread gdb([&] {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < steps; ++i) {
            if (client.ask("vCont;s:1", 2000ms) != std::string("S05")) break;
            if (readRegisters && !client.ask("g", 2000ms)) break;
            ++made;
        }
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

}  // namespace bench
