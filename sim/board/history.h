// The board's past under the debugger: a bounded ring of in-memory
// snapshots, their memory kept as pages shared with the snapshot before
// when unchanged, and the log of what came from outside the core since the
// oldest (inputs, stops, steps), each at the instruction count and the
// simulated time it came at. Counts and times run on across power-on resets
// (which start the board's own from zero), so that the past stays in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "devices/device.h"
#include "board/snapshot.h"

namespace sim {

class History {
public:
    static constexpr std::size_t kPage = 4096;
    // A snapshot is taken between slices once this much has passed since the
    // last, in instructions run (not skipped) or simulated time: a reverse
    // step re-runs at most that much.
    static constexpr std::uint64_t kEveryInstructions = 2u << 20;
    static constexpr Time kEvery = 5 * kSec;
    static constexpr std::size_t kDefaultBytes = 256u << 20;
    // Enough for one snapshot of the whole memory and its log.
    static constexpr std::size_t kMinBytes = 16u << 20;

    struct Entry {
        enum Kind : std::uint8_t {
            Stop,  // a run returned here: replays stop here too
            Step,  // a single step was made from here
            KeyDown,
            KeyUp,
            ButtonDown,
            ButtonUp,
            Uart,    // bytes into UART0's receiver
            Memory,  // a host write of memory at a
            Bus,     // a host write of a device register: a, b = value, size in bytes
            Reg,     // core register a set to b
            Reset,   // the UART output before it in bytes, the bytes dropped from it in a, b
            Raise,   // interrupt source a requested
        };
        Kind kind;
        std::uint64_t count;  // instructions accounted when it came
        Time time;
        std::uint32_t a = 0, b = 0;
        std::string bytes;
    };
    // What a UART input source gave when the receiver pulled from it.
    struct Pull {
        bool live;
        std::string bytes;
    };
    using Page = std::shared_ptr<const std::vector<std::uint8_t>>;
    struct Point {
        Snapshot state;  // without memory and UART output
        std::vector<Page> pages;
        std::size_t uartKept = 0;  // UART output bytes sent so far
        std::uint64_t count = 0;
        std::uint64_t ran = 0;  // of them run, not skipped
        Time time = 0;
        // What the resets before it added to the board's own count, run
        // instructions and time.
        std::uint64_t countBase = 0, ranBase = 0;
        Time timeBase = 0;
        bool uartSource = false;  // the UART still had its input source
        std::uint64_t entry = 0;  // the first log entry after it
        std::uint64_t pull = 0;
        std::size_t bytes = 0;  // its own, pages first kept by it included
    };

    explicit History(std::size_t limit) : limit_(limit) {}

    // A snapshot is due, `ran` instructions run so far at this time.
    bool due(std::uint64_t ran, Time time) const;
    // Adds a snapshot of memory [rom, rom + romSize) then [ram, ...) (ROM
    // taken as the last snapshot's unless romWritten); the oldest go while
    // the ring is over its size. False when memory ran out (the ring is
    // then as before).
    // `at` gives its count, ran, time and their bases.
    bool add(Snapshot&& state, const std::uint8_t* rom, std::size_t romSize, bool romWritten,
             const std::uint8_t* ram, std::size_t ramSize, std::size_t uartKept, const Point& at);
    void log(Entry&& e);
    void logPull(bool live, const std::string& bytes);

    const std::deque<Point>& points() const { return points_; }
    std::uint64_t entryBegin() const { return entryBase_; }
    std::uint64_t entryEnd() const { return entryBase_ + entries_.size(); }
    const Entry& entry(std::uint64_t i) const { return entries_[i - entryBase_]; }
    // Replays read what the source gave, in turn from a point's own. After
    // going back, what the source gave later is given again from here, in
    // the same pulls, before the source is asked for more.
    void rewindPulls(std::uint64_t to) { pullAt_ = to; }
    bool nextPull(std::string& out);
    bool pullsAhead() const { return pullAt_ >= pullBase_ && pullAt_ < pullEnd(); }
    // The bytes of the pulls ahead, given now.
    std::string takePullsAhead();
    std::uint64_t pullEnd() const { return pullBase_ + pulls_.size(); }
    std::uint64_t pullCursor() const { return pullAt_; }

    // The past after a point that a reverse execution went back to is
    // forgotten: snapshots after `count` and log entries from `entry` on
    // (the pulls ahead are input still to come).
    void truncate(std::uint64_t count, std::uint64_t entry);
    // Everything but the pulls ahead.
    void clear();

    std::size_t bytes() const { return bytes_; }
    std::size_t limit() const { return limit_; }

private:
    void dropOldest();

    std::size_t limit_;
    std::size_t bytes_ = 0;
    std::deque<Point> points_;
    std::deque<Entry> entries_;
    std::uint64_t entryBase_ = 0;
    std::deque<Pull> pulls_;
    std::uint64_t pullBase_ = 0;
    std::uint64_t pullAt_ = 0;
};

// Whether a history of this size can be had on this machine: false, with
// `error`, below History::kMinBytes or beyond the machine's memory.
bool historyFits(std::size_t bytes, std::string& error);

}  // namespace sim
