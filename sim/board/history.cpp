// The ring of the board's in-memory snapshots and the log of its inputs
// between them, within a size.
#include "board/history.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace sim {

namespace {

// Counts each section's header as well as its contents, so a snapshot of many small sections isn't
// charged as nearly free.
std::size_t sectionBytes(const Snapshot& s) {
    std::size_t n = 0;
    for (const Snapshot::Section& sec : s.sections) n += sec.bytes.size() + sizeof sec;
    return n;
}

std::size_t entryBytes(const History::Entry& e) {
    return sizeof e + e.bytes.size();
}

}  // namespace

// Both arguments run on across resets like the stored ones; the unsigned difference would wrap to
// a huge value if ran fell behind last.ran.
bool History::due(std::uint64_t ran, Time time) const {
    if (points_.empty()) return true;
    const Point& last = points_.back();
    return ran - last.ran >= kEveryInstructions || time - last.time >= kEvery;
}

bool History::add(Snapshot&& state, const std::uint8_t* rom, std::size_t romSize, bool romWritten,
                  const std::uint8_t* ram, std::size_t ramSize, std::size_t uartKept, const Point& at) {
    try {
        Point p;
        const std::vector<Page>* before = points_.empty() ? nullptr : &points_.back().pages;
        const std::size_t pages = romSize / kPage + ramSize / kPage;
        p.pages.reserve(pages);
        p.bytes = sizeof p + pages * sizeof(Page) + sectionBytes(state);
        // One index runs over ROM and then RAM: with 8192 bytes of ROM, pages 0 and 1 are ROM and
        // page 2 starts at ram.
        for (std::size_t i = 0; i < pages; ++i) {
            const bool inRom = i < romSize / kPage;
            const std::uint8_t* at = inRom ? rom + i * kPage : ram + (i - romSize / kPage) * kPage;
            // The size test must come first, as it guards the index into the last snapshot's
            // pages. ROM that wasn't written is shared without being compared.
            if (before && before->size() == pages &&
                ((inRom && !romWritten) || std::memcmp((*before)[i]->data(), at, kPage) == 0)) {
                p.pages.push_back((*before)[i]);
                continue;
            }
            p.pages.push_back(std::make_shared<const std::vector<std::uint8_t>>(at, at + kPage));
            // Only a copied page is charged here; a shared one stays charged to the earlier point
            // that first kept it.
            p.bytes += kPage;
        }
        p.state = std::move(state);
        p.uartKept = uartKept;
        p.count = at.count;
        p.ran = at.ran;
        p.time = at.time;
        p.countBase = at.countBase;
        p.ranBase = at.ranBase;
        p.timeBase = at.timeBase;
        p.uartSource = at.uartSource;
        p.entry = entryEnd();
        // The read cursor rather than pullEnd(), since after a rewind some logged pulls may still
        // be waiting to be read.
        p.pull = pullAt_;
        bytes_ += p.bytes;
        points_.push_back(std::move(p));
    } catch (const std::bad_alloc&) {
        return false;
    }
    while (bytes_ > limit_ && points_.size() > 1) dropOldest();
    return true;
}

void History::dropOldest() {
    Point& p = points_.front();
    bytes_ -= p.bytes;
    // Pages the next snapshot shares were first kept by this one: they are
    // the next one's now.
    if (points_.size() > 1) {
        Point& next = points_[1];
        // Sharing only happens at the same index, so comparing pointers is enough. If the oldest
        // is charged 10 pages and the next shares 7, bytes_ loses 10 and regains 7.
        for (std::size_t i = 0; i < p.pages.size() && i < next.pages.size(); ++i) {
            if (p.pages[i] != next.pages[i]) continue;
            next.bytes += kPage;
            bytes_ += kPage;
        }
    }
    points_.pop_front();
    const std::uint64_t firstEntry = points_.empty() ? entryEnd() : points_.front().entry;
    while (entryBase_ < firstEntry && !entries_.empty()) {
        bytes_ -= entryBytes(entries_.front());
        entries_.pop_front();
        // Entry numbers are absolute: moving the base with each pop keeps the numbers stored in
        // later points valid.
        ++entryBase_;
    }
    const std::uint64_t firstPull = points_.empty() ? pullEnd() : points_.front().pull;
    while (pullBase_ < firstPull && !pulls_.empty()) {
        bytes_ -= sizeof(Pull) + pulls_.front().bytes.size();
        pulls_.pop_front();
        ++pullBase_;
    }
}

void History::log(Entry&& e) {
    bytes_ += entryBytes(e);
    entries_.push_back(std::move(e));
    while (bytes_ > limit_ && points_.size() > 1) dropOldest();
}

void History::logPull(bool live, const std::string& bytes) {
    bytes_ += sizeof(Pull) + bytes.size();
    pulls_.push_back({live, bytes});
    // A pull just logged has already been consumed, so the cursor moves past it; otherwise it
    // would be given again.
    pullAt_ = pullEnd();
}

bool History::nextPull(std::string& out) {
    if (pullAt_ < pullBase_ || pullAt_ >= pullEnd()) return true;  // nothing given then
    const Pull& p = pulls_[pullAt_ - pullBase_];
    ++pullAt_;
    out = p.bytes;
    return p.live;
}

std::string History::takePullsAhead() {
    std::string ahead;
    while (pullsAhead()) {
        std::string bytes;
        nextPull(bytes);
        ahead += bytes;
    }
    return ahead;
}

// The oldest point stays whatever its count, and one exactly at count survives: of 100, 500 and
// 900, truncating to 500 drops only 900.
void History::truncate(std::uint64_t count, std::uint64_t entry) {
    while (points_.size() > 1 && points_.back().count > count) {
        Point& p = points_.back();
        std::size_t own = p.bytes;
        points_.pop_back();
        // No page changes owner here, unlike in dropOldest(): those shared with an earlier point
        // were never in this one's bytes.
        bytes_ -= own;
    }
    while (entryEnd() > entry && !entries_.empty()) {
        bytes_ -= entryBytes(entries_.back());
        entries_.pop_back();
    }
}

void History::clear() {
    points_.clear();
    // Must precede the clear, while entryEnd() still counts the entries, so that numbering
    // continues instead of repeating.
    entryBase_ = entryEnd();
    entries_.clear();
    if (pullAt_ < pullBase_) pullAt_ = pullBase_;
    while (pullBase_ < pullAt_ && !pulls_.empty()) {
        pulls_.pop_front();
        ++pullBase_;
    }
    pullBase_ = pullAt_;
    bytes_ = 0;
    for (const Pull& p : pulls_) bytes_ += sizeof(Pull) + p.bytes.size();
}

bool historyFits(std::size_t bytes, std::string& error) {
    if (bytes < History::kMinBytes) {
        error = "a history of " + std::to_string(bytes >> 20) + " MB is too small: one snapshot needs " +
                std::to_string(History::kMinBytes >> 20) + " MB";
        return false;
    }
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGE_SIZE);
    // sysconf gives -1 when it can't tell; the machine's size is then not checked.
    if (pages > 0 && size > 0) {
        const unsigned long long machine =
            static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(size);
        if (bytes > machine) {
            error = "a history of " + std::to_string(bytes >> 20) +
                    " MB is more than this machine's memory (" + std::to_string(machine >> 20) + " MB)";
            return false;
        }
    }
    return true;
}

}  // namespace sim
