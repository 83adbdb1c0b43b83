// Reading the line table and the functions of an image out of its DWARF with libdw.
#include "outputs/dwarflines.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <utility>

#include "board/elfimage.h"

namespace sim {

namespace {

// Code can only be in SDRAM, where the image is linked: anything the table
// puts elsewhere is not this board's, and the per-word map stays bounded.
constexpr std::uint32_t kMaxSpan = 8u << 20;
// A line table or a DIE tree this large is damaged, not a firmware image.
constexpr std::size_t kMaxRows = 1u << 20;
constexpr std::size_t kMaxDies = 1u << 20;
// Functions past this number are left out, and the load goes on without them.
constexpr std::size_t kMaxFunctions = 1u << 16;
// visit calls itself once per level, so this bounds the stack a deeply nested tree can use.
constexpr int kMaxDepth = 64;

// One row of the line table, good for the addresses from addr up to the next row. A row with end
// set marks the first address past its sequence and describes no code itself.
struct Row {
    std::uint64_t addr;
    std::uint32_t file;  // index into the table's files; kNoFile when the row names none
    int line;
    bool end;
};
constexpr std::uint32_t kNoFile = 0xFFFFFFFF;

// Normalizes by text alone, without looking at the disk, so that different spellings of a path
// share one file index: ../src/a.c compiled in /w/fw becomes /w/src/a.c.
std::string absolute(const char* name, const char* compDir) {
    std::filesystem::path p(name);
    if (p.is_relative() && compDir) p = std::filesystem::path(compDir) / p;
    return p.lexically_normal().string();
}

struct Walk {
    std::vector<std::pair<std::string, std::uint64_t>> functions;
    std::size_t dies = 0;

    void visit(Dwarf_Die* die, int depth) {
        // The DIE count runs on across units, because load uses one Walk for the whole image.
        if (++dies > kMaxDies || depth > kMaxDepth) return;
        const int tag = dwarf_tag(die);
        Dwarf_Addr low = 0;
        // A declaration, or a function that exists only inlined, has no low pc and is passed over.
        if (tag == DW_TAG_subprogram && dwarf_lowpc(die, &low) == 0) {
            Dwarf_Attribute attr;
            const char* name = nullptr;
            // The integrating lookup follows references to the declaration or abstract instance,
            // where the linkage name often stands. A function without one, as is usual in C, falls
            // back to its plain name.
            if (dwarf_attr_integrate(die, DW_AT_linkage_name, &attr) ||
                dwarf_attr_integrate(die, DW_AT_MIPS_linkage_name, &attr))
                name = dwarf_formstring(&attr);
            if (!name) name = dwarf_diename(die);
            if (name && functions.size() < kMaxFunctions) functions.emplace_back(name, low);
        }
        // Functions nest in namespaces and classes, not in other functions'
        // bodies that matter here (local classes' members have code too).
        Dwarf_Die child;
        if (dwarf_child(die, &child) != 0) return;
        do visit(&child, depth + 1);
        while (dwarf_siblingof(&child, &child) == 0);
    }
};

}  // namespace

// Works in three steps: copy rows and functions out of the DWARF, map each word of code to a line,
// then sort and renumber the lines. On failure it returns false with the reason in error_.
bool LineTable::load(const std::string& elfPath) {
    *this = LineTable();
    const int fd = open(elfPath.c_str(), O_RDONLY);
    if (fd < 0) {
        error_ = "cannot open " + elfPath;
        return false;
    }
    Dwarf* dw = dwarf_begin(fd, DWARF_C_READ);
    if (!dw) {
        close(fd);
        error_ = elfPath + ": no debugging information (" + dwarf_errmsg(-1) + ")";
        return false;
    }

    std::vector<Row> rows;
    std::map<std::string, std::uint32_t> fileIndex;
    Walk walk;
    Dwarf_CU* cu = nullptr;
    Dwarf_Die cudie;
    Dwarf_Half version = 0;
    std::uint8_t unitType = 0;
    // A null cu asks for the first unit, and each call then moves cu on; a nonzero result, at the
    // end or on an error, stops the loop.
    while (rows.size() < kMaxRows &&
           dwarf_get_units(dw, cu, &cu, &version, &unitType, &cudie, nullptr) == 0) {
        Dwarf_Attribute attr;
        const char* compDir = dwarf_formstring(dwarf_attr(&cudie, DW_AT_comp_dir, &attr));
        Dwarf_Lines* lines = nullptr;
        std::size_t n = 0;
        if (dwarf_getsrclines(&cudie, &lines, &n) == 0) {
            for (std::size_t i = 0; i < n && rows.size() < kMaxRows; ++i) {
                Dwarf_Line* l = dwarf_onesrcline(lines, i);
                Dwarf_Addr addr = 0;
                int line = 0;
                bool end = false;
                if (!l || dwarf_lineaddr(l, &addr) != 0 || dwarf_lineno(l, &line) != 0) continue;
                dwarf_lineendsequence(l, &end);
                const char* src = dwarf_linesrc(l, nullptr, nullptr);
                std::uint32_t file = kNoFile;
                if (src) {
                    auto f =
                        fileIndex.emplace(absolute(src, compDir), static_cast<std::uint32_t>(files_.size()));
                    if (f.second) files_.push_back(f.first->first);
                    file = f.first->second;
                }
                rows.push_back({addr, file, line, end});
            }
        }
        walk.visit(&cudie, 0);
    }
    // Names and paths were copied into strings above, since those libdw hands out die with dw.
    // libdw leaves the descriptor open, so it is closed separately.
    dwarf_end(dw);
    close(fd);

    // The span of the code, then each row's words: up to the next row of
    // its sequence.
    std::uint64_t low = ~std::uint64_t{0}, high = 0;
    for (const Row& r : rows) {
        if (r.addr < kImageBase || r.addr >= std::uint64_t{kImageBase} + kMaxSpan) continue;
        low = std::min(low, r.addr);
        high = std::max(high, r.addr);
    }
    // Also true when no row was in range, as low is then still all ones and high 0.
    if (high <= low) {
        error_ = elfPath + ": no line table for code at 0x0C100000";
        return false;
    }
    // Rounded down to a word, with the size rounded up: rows from 0x0C100002 to 0x0C10000A give
    // low_ 0x0C100000 and (10 + 3) / 4 = 3 words. Words without a line stay at -1.
    low_ = static_cast<std::uint32_t>(low & ~3u);
    wordLine_.assign((high - low_ + 3) / 4, -1);

    std::map<std::pair<std::uint32_t, std::uint32_t>, int> lineIndex;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> keys;
    // Hands out ids in order of first appearance; they are provisional until the sort below.
    auto lineOf = [&](const Row& r) {
        const auto key = std::make_pair(r.file, static_cast<std::uint32_t>(r.line));
        auto l = lineIndex.emplace(key, static_cast<int>(keys.size()));
        if (l.second) keys.push_back(key);
        return l.first->second;
    };
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        const Row& r = rows[i];
        const Row& next = rows[i + 1];
        // After an end row comes a gap or another sequence, so it covers nothing. Of several rows
        // at one address, the last one counts, because the earlier ones span no bytes.
        if (r.end || r.line <= 0 || r.file == kNoFile || next.addr <= r.addr) continue;
        if (r.addr < low_ || next.addr > high) continue;
        const int id = lineOf(r);
        // Where two rows share a word, as 2-byte instructions allow, the row handled later
        // overwrites the earlier one's id.
        for (std::uint64_t a = r.addr & ~3u; a < next.addr; a += 4) wordLine_[(a - low_) / 4] = id;
    }

    // lines() in file then line order; the words renumbered to match.
    std::vector<int> order(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    // Compares paths, not file indexes, which follow the order of discovery. Coverage::lcov needs
    // the lines of a file to stand together.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        if (files_[keys[a].first] != files_[keys[b].first])
            return files_[keys[a].first] < files_[keys[b].first];
        return keys[a].second < keys[b].second;
    });
    std::vector<int> renumber(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        // renumber is the inverse of order: if order is 2, 0, 1, then old id 2 becomes 0, id 0
        // becomes 1 and id 1 becomes 2.
        renumber[order[i]] = static_cast<int>(i);
        lines_.push_back({keys[order[i]].first, keys[order[i]].second});
    }
    for (int& w : wordLine_)
        if (w >= 0) w = renumber[w];

    for (auto& [name, addr] : walk.functions) {
        if (addr > 0xFFFFFFFFu) continue;
        // Has to follow the renumbering, so that the stored line is an index into the sorted
        // lines_. Functions at an address without a line are dropped.
        const int line = lineAt(static_cast<std::uint32_t>(addr));
        if (line < 0) continue;
        functions_.push_back({std::move(name), static_cast<std::uint32_t>(addr), line});
    }
    std::sort(functions_.begin(), functions_.end(),
              [](const Function& a, const Function& b) { return a.addr < b.addr; });
    // unique removes only neighbours, hence the sort by address before it. One name is kept per
    // address, and which of several is not fixed, as std::sort is not stable.
    functions_.erase(std::unique(functions_.begin(), functions_.end(),
                                 [](const Function& a, const Function& b) { return a.addr == b.addr; }),
                     functions_.end());
    if (lines_.empty()) {
        error_ = elfPath + ": the line table names no source line";
        return false;
    }
    return true;
}

}  // namespace sim
