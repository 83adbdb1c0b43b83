// Line coverage of the firmware: the words of code the core ran, counted
// by the block hook, told as source lines and functions in an lcov
// tracefile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "outputs/dwarflines.h"

namespace sim {

class Coverage final : public CodeObserver {
public:
    // Counts against the image's line table; one table may serve many
    // boards running the same image.
    explicit Coverage(std::shared_ptr<const LineTable> lines);

    // CodeObserver. A block counts whole when it starts: one an exception
    // or a breakpoint cuts short counts its later words too. A loop that
    // fast-forward repeats has run at least once, so its lines count.
    void block(std::uint32_t addr, std::uint32_t size) override;

    // Adds another run's counts (of the same table).
    void merge(const Coverage& other);

    // Times each line of the table's lines() ran: how often the most often
    // run of its words ran.
    std::vector<std::uint64_t> lineHits() const;
    std::uint64_t functionHits(std::size_t function) const;

    struct Summary {
        std::size_t lines = 0, linesHit = 0, functions = 0, functionsHit = 0;
    };
    // Over the files whose path contains `part` ("" for all).
    Summary summary(const std::string& part = "") const;

    // The lcov tracefile: SF, FN/FNDA/FNF/FNH, DA, LF/LH per source file.
    std::string lcov(const std::string& testName = "") const;
    bool write(const std::string& path, std::string& error) const;

    const LineTable& table() const { return *lines_; }

private:
    std::shared_ptr<const LineTable> lines_;
    std::vector<std::uint64_t> wordHits_;  // from lines_->low(), one a word
};

}  // namespace sim
