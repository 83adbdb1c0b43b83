// A temporary directory of each test's own under the build tree, in TMPDIR
// (and gtest's TEST_TMPDIR) while the test runs, so that every scratch file
// the test or a program it starts makes lands there; removed when the test
// passes, kept for a look when it fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <system_error>

namespace {

namespace fs = std::filesystem;

class OwnTempDir : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& test) override {
        std::string name = std::string(test.test_suite_name()) + "." + test.name();
        for (char& c : name)
            if (c == '/') c = '_';  // parameterised names
        dir_ = fs::path(TAVU_TEST_TMP) / name;
        std::error_code ec;
        fs::remove_all(dir_, ec);  // a failed run's leftovers
        fs::create_directories(dir_, ec);
        if (ec) {
            dir_.clear();
            return;
        }
        saved_ = {std::getenv("TMPDIR") != nullptr, std::getenv("TMPDIR") ? std::getenv("TMPDIR") : ""};
        setenv("TMPDIR", dir_.c_str(), 1);
        setenv("TEST_TMPDIR", (dir_.string() + "/").c_str(), 1);  // TempDir() ends in a separator
    }

    void OnTestEnd(const ::testing::TestInfo& test) override {
        if (dir_.empty()) return;
        if (saved_.first) setenv("TMPDIR", saved_.second.c_str(), 1);
        else unsetenv("TMPDIR");
        unsetenv("TEST_TMPDIR");
        if (test.result()->Passed()) {
            std::error_code ec;
            fs::remove_all(dir_, ec);
        }
        dir_.clear();
    }

    fs::path dir_;
    std::pair<bool, std::string> saved_;
};

const bool installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new OwnTempDir);
    return true;
}();

}  // namespace
