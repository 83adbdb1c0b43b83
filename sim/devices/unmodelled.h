// The log of what the board cannot do as the chip would: each kind of
// access noted once per address, with the PC, on standard error, as QEMU
// logs a guest's errors and the features it does not implement.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sim {

class UnmodelledLog {
public:
    enum class Kind {
        NoRegister,     // an offset of a device's range where no register answers
        NarrowStore,    // a byte or halfword store to a word-wide register
        ReadOnly,       // a write to a read-only register
        WriteOnly,      // a read of a write-only register
        Block,          // a register of a block the board does not model
        Setting,        // a setting beyond what the chip allows or the board does
        NothingReads,   // a read where nothing answers (the chip's bus gives what floats on it)
        NothingWrites,  // a write where nothing answers
        NothingRuns,    // a fetch where nothing answers, taken as a prefetch abort
        RomWrites,      // a store to ROM, which the flash ignores
    };

    // Where each line goes besides lines(); null for nowhere.
    void echoTo(std::FILE* out) { echo_ = out; }
    // Called with each new note (a stop, when a clean run is demanded).
    void onNote(std::function<void()> listener) { listener_ = std::move(listener); }

    // Notes what happened at addr unless that kind was seen there before.
    void note(Kind kind, std::uint32_t addr, std::uint32_t pc, const std::string& what);
    // Notes, once per vector, a core caught in an exception loop: the
    // exception `name` at `vector` taken again and again from pc, nothing
    // changing between. Not the board's failing but the guest's, it goes
    // with the notes all the same: it is as much a run gone wrong.
    void exceptionLoop(std::uint32_t vector, std::uint32_t pc, const char* name);

    const std::vector<std::string>& lines() const { return lines_; }
    bool empty() const { return lines_.empty(); }

    // Beyond this many notes a guest sweeping the registers is told once
    // that the rest goes unlogged.
    static constexpr std::size_t kMaxNotes = 256;

private:
    std::set<std::pair<int, std::uint32_t>> seen_;
    std::vector<std::string> lines_;
    std::FILE* echo_ = stderr;
    std::function<void()> listener_;
};

}  // namespace sim
