// Line coverage of the firmware on the board: the lcov tracefile of a run of
// the real image names lines that are in its sources, counts what ran and
// nothing else, and fast-forwarded loops count as run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "outputs/coverage.h"
#include "outputs/profile.h"
#include "support/robust_rig.h"

namespace robust {
namespace {

using sim::Coverage;
using sim::LineTable;

std::shared_ptr<const LineTable> imageLines() {
    static std::shared_ptr<LineTable> lines = [] {
        auto t = std::make_shared<LineTable>();
        EXPECT_TRUE(t->load(TAVU_ELF)) << t->error();
        return t;
    }();
    return lines;
}

// One record of the tracefile.
struct Record {
    std::map<int, std::uint64_t> lines;              // DA
    std::map<std::string, int> functionLines;        // FN
    std::map<std::string, std::uint64_t> functions;  // FNDA
    int linesFound = -1, linesHit = -1;
};

std::map<std::string, Record> parseLcov(const std::string& text) {
    std::map<std::string, Record> out;
    std::istringstream in(text);
    Record* r = nullptr;
    for (std::string line; std::getline(in, line);) {
        const auto colon = line.find(':');
        const std::string key = line.substr(0, colon),
                          value = colon == std::string::npos ? "" : line.substr(colon + 1);
        const auto comma = value.find(',');
        if (key == "SF") {
            r = &out[value];
        } else if (key == "end_of_record") {
            r = nullptr;
        } else if (r && key == "DA") {
            r->lines[std::stoi(value)] = std::stoull(value.substr(comma + 1));
        } else if (r && key == "FN") {
            r->functionLines[value.substr(comma + 1)] = std::stoi(value);
        } else if (r && key == "FNDA") {
            r->functions[value.substr(comma + 1)] = std::stoull(value);
        } else if (r && key == "LF") {
            r->linesFound = std::stoi(value);
        } else if (r && key == "LH") {
            r->linesHit = std::stoi(value);
        }
    }
    return out;
}

std::vector<std::string> sourceLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// From the main menu to a ride with the 26-inch wheel, the right
// push-button held for 3 s, ended by a key.
void ride(Board& b) {
    startRide26(b);
    b.buttonDown(Button::Right);
    b.runFor(3 * kSec);
    b.buttonUp(Button::Right);
    press(b, 0);
}

TEST(CoreCoverage, TracefileNamesLinesOfTheSourcesAndCountsWhatRan) {
    Board b{testBoardOptions()};
    Coverage cov(imageLines());
    ASSERT_TRUE(b.load(TAVU_ELF)) << b.error();
    b.addCodeObserver(&cov);
    sim::Profile profile(b);
    ASSERT_TRUE(runToEntry(b, "keypad_getchar", 5 * kSec));
    ride(b);
    b.removeCodeObserver(&cov);

    const std::string path = ::testing::TempDir() + "tavu-coverage-" + std::to_string(getpid()) + ".info";
    std::string error;
    ASSERT_TRUE(cov.write(path, error)) << error;
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    std::remove(path.c_str());
    EXPECT_EQ(text.str(), cov.lcov());
    const auto records = parseLcov(text.str());

    const std::string root = std::string(TAVU_SOURCE_DIR) + "/";
    std::set<std::string> ours;
    for (const auto& [source, r] : records) {
        SCOPED_TRACE(source);
        // Our own sources, or the compiler's run-time library, whose
        // sources are not here.
        if (source.rfind(root, 0) != 0) {
            EXPECT_NE(source.find("libgcc"), std::string::npos);
            continue;
        }
        const std::string rel = source.substr(root.size());
        ASSERT_TRUE(rel.rfind("proyecto/", 0) == 0 || rel.rfind("BSP/", 0) == 0);
        ours.insert(rel);
        const std::vector<std::string> src = sourceLines(source);
        ASSERT_FALSE(src.empty());
        int hit = 0;
        for (const auto& [line, n] : r.lines) {
            ASSERT_GE(line, 1);
            ASSERT_LE(line, static_cast<int>(src.size()));
            // A line code comes from holds some of it, not only a blank or a comment.
            const std::string& s = src[line - 1];
            const auto first = s.find_first_not_of(" \t");
            EXPECT_TRUE(first != std::string::npos && s.compare(first, 2, "//") != 0)
                << rel << ":" << line << ": '" << s << "'";
            if (n) ++hit;
        }
        EXPECT_EQ(r.linesFound, static_cast<int>(r.lines.size()));
        EXPECT_EQ(r.linesHit, hit);
        for (const auto& [fn, line] : r.functionLines) {
            EXPECT_TRUE(r.lines.count(line)) << fn;
            EXPECT_TRUE(r.functions.count(fn)) << fn;
        }
    }
    for (const char* f :
         {"proyecto/proyecto.cpp", "proyecto/bootloader.S", "BSP/src/lcd.cpp", "BSP/src/rtc.cpp"})
        EXPECT_TRUE(ours.count(f)) << f;

    // The reset vector ran from the image's copy in ROM at 0: it counts as
    // the image's first word.
    const int reset = imageLines()->lineAt(sim::kImageBase);
    ASSERT_GE(reset, 0);
    EXPECT_GE(cov.lineHits()[reset], 1u);
    EXPECT_NE(imageLines()->files()[imageLines()->lines()[reset].file].find("bootloader.S"),
              std::string::npos);

    // Entries agree with the calls the profile followed.
    const auto& proyecto = records.at(root + "proyecto/proyecto.cpp");
    const auto isr = std::find_if(proyecto.functions.begin(), proyecto.functions.end(),
                                  [](const auto& f) { return f.first.find("isr_rtc") != std::string::npos; });
    ASSERT_NE(isr, proyecto.functions.end());
    EXPECT_EQ(isr->second, profile.function("isr_rtc")->calls);
    EXPECT_GE(isr->second, 3u);
    // Menus and screens this ride never shows leave lines and functions
    // without a count.
    const Coverage::Summary all = cov.summary();
    EXPECT_GT(all.linesHit, 0u);
    EXPECT_LT(all.linesHit, all.lines);
    EXPECT_LT(all.functionsHit, all.functions);
}

// Fast-forward repeats polling loops without running them: the lines it
// skipped count all the same, so the lines run are those of the board
// running every instruction.
TEST(CoreCoverage, FastForwardedLoopsCountAsRun) {
    std::vector<std::uint64_t> hits[2];
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast-forward" : "every instruction");
        sim::BoardOptions o = testBoardOptions();
        o.fastForward = fast;
        Board b(o);
        Coverage cov(imageLines());
        ASSERT_TRUE(b.load(TAVU_ELF)) << b.error();
        b.addCodeObserver(&cov);
        ASSERT_TRUE(runToEntry(b, "keypad_getchar", 5 * kSec));
        if (fast) {
            EXPECT_GT(b.stats().skipped, 0u);
        }
        hits[fast] = cov.lineHits();
    }
    ASSERT_EQ(hits[0].size(), hits[1].size());
    for (std::size_t i = 0; i < hits[0].size(); ++i) {
        const auto& l = imageLines()->lines()[i];
        EXPECT_EQ(hits[0][i] > 0, hits[1][i] > 0) << imageLines()->files()[l.file] << ":" << l.line;
    }
}

TEST(CoreCoverage, RefusesWhatHasNoLineTable) {
    const std::string dir = ::testing::TempDir();
    std::ofstream(dir + "cov_text.elf") << "not an image\n";
    // An ELF header and nothing else: no sections, no debugging information.
    std::string elf(52, '\0');
    const char ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::memcpy(&elf[0], ident, sizeof ident);
    elf[16] = 2;   // executable
    elf[18] = 40;  // ARM
    elf[20] = 1;
    elf[40] = 52;
    std::ofstream(dir + "cov_bare.elf", std::ios::binary) << elf;
    for (const char* name : {"cov_missing.elf", "cov_text.elf", "cov_bare.elf"}) {
        SCOPED_TRACE(name);
        LineTable t;
        EXPECT_FALSE(t.load(dir + name));
        EXPECT_NE(t.error().find(name), std::string::npos) << t.error();
        EXPECT_TRUE(t.lines().empty());
    }
}

}  // namespace
}  // namespace robust
