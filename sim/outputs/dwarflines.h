// The image's line table and functions, read with elfutils' libdw: the
// source line each word of its code comes from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class LineTable {
public:
    // False with error() set for a missing file, one that is not an ELF, or
    // an image without a line table.
    bool load(const std::string& elfPath);
    const std::string& error() const { return error_; }

    struct Line {
        std::uint32_t file = 0;  // index into files()
        std::uint32_t line = 0;
    };
    // A function with code of its own (inlined copies are their callers').
    struct Function {
        std::string name;  // linkage name when there is one (mangled), else the plain name
        std::uint32_t addr = 0;
        int line = -1;  // index into lines(): the line of its first instruction
    };
    // Source paths, made absolute against the compilation directory.
    const std::vector<std::string>& files() const { return files_; }
    // Every line some code comes from, each once, by file then line number.
    const std::vector<Line>& lines() const { return lines_; }
    const std::vector<Function>& functions() const { return functions_; }

    // The code the table covers: [low(), high()), word aligned.
    std::uint32_t low() const { return low_; }
    std::uint32_t high() const { return low_ + 4 * static_cast<std::uint32_t>(wordLine_.size()); }
    // The index into lines() of the word at addr; -1 when no line is known.
    int lineAt(std::uint32_t addr) const {
        if (addr < low_ || addr >= high()) return -1;
        return wordLine_[(addr - low_) / 4];
    }

private:
    std::string error_;
    std::vector<std::string> files_;
    std::vector<Line> lines_;
    std::vector<Function> functions_;
    std::uint32_t low_ = 0;
    std::vector<int> wordLine_;  // from low_, one a word
};

}  // namespace sim
