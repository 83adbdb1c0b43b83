// --ui web and --http from the command line: what they refuse before the
// run, a script before the page, the run's outputs beside it, Ctrl-C.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/web_browser.h"
#include "support/workbench_support.h"

namespace {

using namespace std::chrono_literals;

// Runs the simulator as a child process and judges it by its exit status, its captured text and
// the files it leaves. The refusal and quitting-script tests use wb::run, which waits for the
// process and collects its output. The page test uses wb::spawn instead: it polls over HTTP until
// the page answers, listens on a WebSocket for the status, sends SIGINT and reaps the child. It
// checks the UART and VCD files only after the reap, when the child can no longer be writing them.
bool has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

TEST(WebCli, RefusesBadPageAddressesBeforeTheRun) {
    // A port this test holds, for the one in use.
    const int busy = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(busy, 1), 0);
    // The address was zeroed, so bind got port 0 and the kernel picked a free one; getsockname is
    // how the test learns which. The socket stays open until every case has run, or the
    // address-in-use case would find the port free.
    socklen_t len = sizeof sa;
    getsockname(busy, reinterpret_cast<sockaddr*>(&sa), &len);
    const std::string busyPort = std::to_string(ntohs(sa.sin_port));
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // The expected texts are fragments, searched for anywhere in the output. The busy-port case
    // stops at the colon because the system's own reason follows there.
    const Case cases[] = {
        {{"--http", "0"}, "bad port '0' (1-65535)"},
        {{"--http", "99999"}, "bad port '99999' (1-65535)"},
        {{"--http", ":8040"}, "no host before the port in --http ':8040'"},
        {{"--ui", "sdl", "--http", "8040"}, "--http goes with --ui web"},
        {{"--ui", "none", "--http", "8040"}, "--http goes with --ui web"},
        {{"--ui", "web", "--http", "no.such.host:8040"},
         "cannot serve the page on 'no.such.host': not an address"},
        {{"--ui", "web", "--http", busyPort}, "cannot serve the page on 127.0.0.1:" + busyPort + ": "},
        {{"--ui", "wob"}, "--ui takes sdl, term, web or none, not 'wob'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {TAVU_SIM, TAVU_ELF};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string out;
        // Status 2 is the refusal, as opposed to the 0 of a run that ended normally. The last
        // argument labels a failure because it is the value that differs between most cases.
        EXPECT_EQ(wb::run(argv, 10000ms, &out), 2) << c.args.back();
        EXPECT_TRUE(has(out, c.says)) << out;
        EXPECT_FALSE(has(out, "Tavu Firmware")) << "refused before the image ran: " << out;
    }
    close(busy);
}

// A script runs first, flat out, then the page takes over; --uart and --vcd
// keep writing; Ctrl-C ends the run with its outputs whole.
TEST(WebCli, AScriptThenThePageWithTheRunsOutputs) {
    const std::string dir = wb::tempPath("web-cli");
    std::filesystem::create_directories(dir);
    const std::string script = dir + "/s.txt", uart = dir + "/uart.txt", vcd = dir + "/run.vcd",
                      log = dir + "/log";
    {
        std::FILE* f = std::fopen(script.c_str(), "w");
        // The waits add up to 3 + 1 = 4 simulated seconds, which is where the 4.0 bound on the
        // status time below comes from.
        std::fputs("wait 3s\nkey 1\nwait 1s\n", f);
        std::fclose(f);
    }
    const int port = wb::freePort();
    // Taken before the spawn, so process start and page polling count as elapsed time too and the
    // flat-out check errs on the strict side.
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = wb::spawn({TAVU_SIM, TAVU_ELF, "--ui", "web", "--http", std::to_string(port),
                                 "--script", script, "--uart", uart, "--vcd", vcd},
                                log);
    ASSERT_GT(pid, 0);
    bool serving = false;
    // A failed request only means "not yet": up to 200 tries with 50 ms between them give a slow
    // host about 10 s.
    for (int i = 0; i < 200 && !serving; ++i) {
        serving = wb::httpRequest(port, "GET", "/") == 200;
        if (!serving) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(serving) << wb::readFile(log);
    wb::WsClient ws;
    ASSERT_TRUE(ws.connect(port, "http://127.0.0.1:" + std::to_string(port)));
    // The page's first status comes once the script is over: 4 s simulated
    // in much less than that.
    std::optional<std::string> status;
    // Other messages may arrive first, so up to 100 are read until one mentions "status". A
    // timeout leaves the optional empty and uses up a try.
    for (int i = 0; i < 100 && !(status && has(*status, "\"status\"")); ++i) status = ws.receiveText(5000ms);
    ASSERT_TRUE(status && has(*status, "\"state\":\"running\""))
        << status.value_or("nothing") << wb::readFile(log);
    const auto time = wb::Json::parse(*status)["time"].get<double>();
    EXPECT_GE(time, 4.0);
    // Simulated time must be ahead of the wall clock: a status at 4.1 s that arrives 1.5 s after
    // the start passes, while a script run at real-time pace would need at least 4.1 s and fail.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), time)
        << "the script ran flat out";
    std::this_thread::sleep_for(500ms);
    kill(pid, SIGINT);
    // Ctrl-C counts as a normal end, hence status 0.
    EXPECT_EQ(wb::reap(pid, 10000ms), 0) << wb::readFile(log);
    const std::string said = wb::readFile(log);
    EXPECT_TRUE(has(
        said, "s3cev40-sim: the board is on http://127.0.0.1:" + std::to_string(port) + "/; Ctrl-C stops"))
        << said;
    EXPECT_TRUE(has(wb::readFile(uart), "Tavu Firmware 0.01"));
    const wb::VcdDump dump = wb::parseVcd(wb::readFile(vcd));
    ASSERT_TRUE(dump.ok) << dump.error;
    std::filesystem::remove_all(dir);
}

TEST(WebCli, AScriptThatQuitsEndsTheRunWithoutThePage) {
    const std::string dir = wb::tempPath("web-cli");
    std::filesystem::create_directories(dir);
    const std::string script = dir + "/s.txt";
    std::FILE* f = std::fopen(script.c_str(), "w");
    std::fputs("wait 1s\nquit\n", f);
    std::fclose(f);
    std::string out;
    // The port is a free one, so the missing announcement below comes from the script's quit and
    // not from a page that could not be served.
    EXPECT_EQ(wb::run({TAVU_SIM, TAVU_ELF, "--ui", "web", "--http", std::to_string(wb::freePort()),
                       "--script", script},
                      20000ms, &out),
              0);
    EXPECT_FALSE(has(out, "the board is on")) << out;
    std::filesystem::remove_all(dir);
}

}  // namespace
