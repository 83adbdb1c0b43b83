// make coverage: with TAVU_COVERAGE=DIR set, every board of the test process
// made with testBoardOptions() that loads the image counts the source lines
// it runs, and the process leaves its counts in DIR/tavu-PID.info when its
// tests are done.
#include "support/test_board.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "outputs/coverage.h"

namespace {

const char* coverageDir() {
    static const char* dir = [] {
        const char* d = std::getenv("TAVU_COVERAGE");
        return d && *d ? d : nullptr;
    }();
    return dir;
}

struct Counts {
    std::mutex mutex;
    // Set while the tests run: a board loading before or after counts nothing.
    std::shared_ptr<const sim::LineTable> lines;
    // By board: a board made where an earlier one was goes on counting in
    // its counts, so they stay as many as the boards alive at once.
    std::map<sim::Board*, std::unique_ptr<sim::Coverage>> boards;
    std::map<sim::Board*, sim::Coverage*> attached;
};

Counts& counts() {
    static Counts c;
    return c;
}

bool isTheImage(const std::string& path) {
    std::error_code ec;
    return std::filesystem::equivalent(path, TAVU_ELF, ec);
}

void onLoad(sim::Board& board, const std::string& elfPath) {
    Counts& c = counts();
    std::lock_guard<std::mutex> lock(c.mutex);
    auto a = c.attached.find(&board);
    if (a != c.attached.end()) {
        board.removeCodeObserver(a->second);
        c.attached.erase(a);
    }
    if (!c.lines || !isTheImage(elfPath)) return;
    std::unique_ptr<sim::Coverage>& cov = c.boards[&board];
    if (!cov) cov = std::make_unique<sim::Coverage>(c.lines);
    board.addCodeObserver(cov.get());
    c.attached[&board] = cov.get();
}

class CoverageRun : public ::testing::Environment {
public:
    explicit CoverageRun(std::string dir) : dir_(std::move(dir)) {}

    void SetUp() override {
        auto lines = std::make_shared<sim::LineTable>();
        if (!lines->load(TAVU_ELF)) {
            std::fprintf(stderr, "TAVU_COVERAGE: %s\n", lines->error().c_str());
            std::exit(2);
        }
        Counts& c = counts();
        std::lock_guard<std::mutex> lock(c.mutex);
        c.lines = std::move(lines);
    }

    void TearDown() override {
        Counts& c = counts();
        std::lock_guard<std::mutex> lock(c.mutex);
        std::shared_ptr<const sim::LineTable> lines = std::move(c.lines);
        if (c.boards.empty()) return;
        sim::Coverage total(lines);
        for (const auto& [board, cov] : c.boards) total.merge(*cov);
        std::string error;
        const std::string path = dir_ + "/tavu-" + std::to_string(getpid()) + ".info";
        if (!total.write(path, error)) {
            std::fprintf(stderr, "TAVU_COVERAGE: %s\n", error.c_str());
            std::exit(2);
        }
    }

private:
    std::string dir_;
};

// Registered before gtest's main runs the tests.
const bool registered = [] {
    if (const char* dir = coverageDir()) ::testing::AddGlobalTestEnvironment(new CoverageRun(dir));
    return true;
}();

}  // namespace

sim::BoardOptions testBoardOptions(sim::BoardOptions options) {
    if (coverageDir()) options.onLoad = onLoad;
    return options;
}
