// make bench's web front end row: the simulator under --ui web at x1 and a
// headless Chromium showing its page, their CPU time over ten seconds of
// the idle main menu.
#include "bench/web_bench.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/web_browser.h"
#include "support/workbench_support.h"

namespace bench {

namespace {

// utime + stime of a process, in seconds; and its process group.
bool cpuOf(pid_t pid, double& seconds, pid_t* group = nullptr) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line)) return false;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0, pgrp = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 5) pgrp = std::stoll(field);
        if (i == 14) utime = std::stoll(field);
        if (i == 15) stime = std::stoll(field);
    }
    seconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    if (group) *group = static_cast<pid_t>(pgrp);
    return true;
}

// Every live process of that group (the browser and its renderers).
double cpuOfGroup(pid_t group) {
    double total = 0;
    DIR* d = opendir("/proc");
    if (!d) return 0;
    while (dirent* e = readdir(d)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        double s = 0;
        pid_t g = 0;
        if (cpuOf(pid, s, &g) && g == group) total += s;
    }
    closedir(d);
    return total;
}

}  // namespace

bool webIdle(WebIdle& out, std::string& error) {
    const int port = wb::freePort();
    const pid_t sim = wb::spawn({TAVU_SIM, TAVU_ELF, "--ui", "web", "--http", std::to_string(port)});
    if (sim <= 0) {
        error = "cannot start the simulator";
        return false;
    }
    bool ok = false;
    for (int i = 0; i < 200 && !ok; ++i) {
        ok = wb::httpRequest(port, "GET", "/") == 200;
        if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    wb::Browser browser;
    std::string tab;
    if (ok && !browser.start(error)) ok = false;
    if (ok) {
        tab = browser.open("http://127.0.0.1:" + std::to_string(port) + "/");
        ok = !tab.empty() &&
             browser.waitFor(tab, "window.tavu && tavu.connected && tavu.status && tavu.status.time > 3");
        if (!ok) error = "the page did not come up: " + browser.error();
    }
    if (ok) {
        double sim0 = 0, sim1 = 0;
        const double page0 = cpuOfGroup(browser.pid());
        cpuOf(sim, sim0);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        cpuOf(sim, sim1);
        const double page1 = cpuOfGroup(browser.pid());
        out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        out.simulator = 100 * (sim1 - sim0) / out.seconds;
        out.page = 100 * (page1 - page0) / out.seconds;
        // Still live at the end: the figure is of a page that ran.
        const auto t = browser.eval(tab, "tavu.connected && tavu.status.time");
        ok = t && t->is_number() && t->get<double>() > 12;
        if (!ok) error = "the page stopped following the board";
    }
    kill(sim, SIGINT);
    wb::reap(sim, std::chrono::milliseconds(10000));
    return ok;
}

}  // namespace bench
