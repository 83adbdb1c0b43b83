// Counting the words of code the core runs and telling them as lcov records of source lines and functions.
#include "outputs/coverage.h"

#include <algorithm>
#include <cstdio>

#include "devices/bus.h"
#include "board/outfile.h"

namespace sim {

// Counts how often the words of an image's code ran and turns the counts into figures for source
// lines and functions. block raises one counter per word, indexed from the line table's low
// address, and merge adds the counters of another run. lineHits and functionHits derive their
// results from those counters on each call, and summary, lcov and write build on them. The table
// is set first because the counters are sized from it, which relies on lines_ being declared
// before wordHits_.
Coverage::Coverage(std::shared_ptr<const LineTable> lines)
    : lines_(std::move(lines)), wordHits_((lines_->high() - lines_->low()) / 4, 0) {}

void Coverage::block(std::uint32_t addr, std::uint32_t size) {
    // The reset code and the exception vectors run from the image's copy
    // in ROM at 0.
    if (addr < kRomSize) addr += kImageBase;
    const std::uint32_t low = lines_->low();
    if (addr < low) return;
    std::uint64_t first = (addr - low) / 4;
    // The end is rounded up so that a partly covered word counts, and clamped to the table. With
    // low at 0x0C100000, a block at 0x0C100006 of 4 bytes gives first 1 and end 3, so words 1 and
    // 2 count. The 64-bit sum cannot wrap.
    const std::uint64_t end =
        std::min<std::uint64_t>((std::uint64_t{addr} + size - low + 3) / 4, wordHits_.size());
    for (; first < end; ++first) ++wordHits_[first];
}

void Coverage::merge(const Coverage& other) {
    // Counters of another size belong to another table, and adding them would index out of range;
    // they are ignored without a report.
    if (other.wordHits_.size() != wordHits_.size()) return;
    for (std::size_t i = 0; i < wordHits_.size(); ++i) wordHits_[i] += other.wordHits_[i];
}

std::vector<std::uint64_t> Coverage::lineHits() const {
    std::vector<std::uint64_t> hits(lines_->lines().size(), 0);
    const std::uint32_t low = lines_->low();
    for (std::size_t w = 0; w < wordHits_.size(); ++w) {
        const int line = lines_->lineAt(low + 4 * static_cast<std::uint32_t>(w));
        // The maximum and not the sum: a line whose words ran 3, 3 and 5 times has 5 hits, not 11.
        if (line >= 0) hits[line] = std::max(hits[line], wordHits_[w]);
    }
    return hits;
}

std::uint64_t Coverage::functionHits(std::size_t function) const {
    const auto& f = lines_->functions();
    if (function >= f.size()) return 0;
    // The word at the entry address stands for the whole function.
    return wordHits_[(f[function].addr - lines_->low()) / 4];
}

Coverage::Summary Coverage::summary(const std::string& part) const {
    Summary s;
    const std::vector<std::uint64_t> hits = lineHits();
    const auto& lines = lines_->lines();
    const auto& files = lines_->files();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (files[lines[i].file].find(part) == std::string::npos) continue;
        ++s.lines;
        if (hits[i]) ++s.linesHit;
    }
    const auto& f = lines_->functions();
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (files[lines[f[i].line].file].find(part) == std::string::npos) continue;
        ++s.functions;
        if (functionHits(i)) ++s.functionsHit;
    }
    return s;
}

std::string Coverage::lcov(const std::string& testName) const {
    const std::vector<std::uint64_t> hits = lineHits();
    const auto& lines = lines_->lines();
    const auto& files = lines_->files();
    const auto& functions = lines_->functions();
    std::string out;
    if (!testName.empty()) out += "TN:" + testName + "\n";
    // Holds just the numeric part of a record; names are appended to the string directly, so their
    // length does not matter here.
    char buf[64];
    // lines() is sorted by file: one record per run of the same file.
    for (std::size_t i = 0; i < lines.size();) {
        const std::uint32_t file = lines[i].file;
        out += "SF:" + files[file] + "\n";
        std::size_t fnFound = 0, fnHit = 0;
        for (std::size_t f = 0; f < functions.size(); ++f) {
            if (lines[functions[f].line].file != file) continue;
            std::snprintf(buf, sizeof buf, "FN:%u,", lines[functions[f].line].line);
            out += buf + functions[f].name + "\n";
        }
        // A second pass, so that the FN records of a file all come before its FNDA records.
        for (std::size_t f = 0; f < functions.size(); ++f) {
            if (lines[functions[f].line].file != file) continue;
            const std::uint64_t n = functionHits(f);
            std::snprintf(buf, sizeof buf, "FNDA:%llu,", static_cast<unsigned long long>(n));
            out += buf + functions[f].name + "\n";
            ++fnFound;
            if (n) ++fnHit;
        }
        std::snprintf(buf, sizeof buf, "FNF:%zu\nFNH:%zu\n", fnFound, fnHit);
        out += buf;
        std::size_t found = 0, hit = 0;
        // Advances the outer loop's i, which has no increment of its own, to the first line of the
        // next file.
        for (; i < lines.size() && lines[i].file == file; ++i) {
            std::snprintf(buf, sizeof buf, "DA:%u,%llu\n", lines[i].line,
                          static_cast<unsigned long long>(hits[i]));
            out += buf;
            ++found;
            if (hits[i]) ++hit;
        }
        std::snprintf(buf, sizeof buf, "LF:%zu\nLH:%zu\nend_of_record\n", found, hit);
        out += buf;
    }
    return out;
}

bool Coverage::write(const std::string& path, std::string& error) const {
    const std::string text = lcov();
    return writeFileBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()), &error);
}

}  // namespace sim
