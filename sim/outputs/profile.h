// Where the firmware's time goes: instructions and simulated time per
// function, self and with callees, from the blocks the core runs; written
// as a sorted table and as folded stacks for flame-graph tools.
//
// Calls are followed from the instructions that end blocks: a BL (or a
// `mov lr, pc` and a jump) is a call whose return address is the next
// word; a block reached through an indirect jump at a return address on
// the stack is the return. A jump from one function into another (a tail
// call, a dispatch stub) stacks the target above it with the same return.
// Every exception starts a stack of its own, rooted at the exception
// ("irq:TICK", "swi", ...), which ends when the CPSR leaves the handler's
// mode or execution goes back to where it was taken.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "board/board.h"

namespace sim {

class Profile final : public CodeObserver {
public:
    // Calls deeper than this are counted but not stacked: their instructions
    // count in the deepest frame, and the folded stacks show them under it
    // as kCutName.
    static constexpr std::size_t kMaxDepth = 256;
    static constexpr const char* kCutName = "(deeper than 256 frames)";

    // Attaches to the board, whose image is loaded, until destroyed.
    explicit Profile(Board& board);
    ~Profile() override;
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    // CodeObserver
    void block(std::uint32_t addr, std::uint32_t size) override;
    void exception(std::uint32_t vector) override;

    struct Function {
        std::string name;                                      // without parameters; roots as "irq:TICK"
        std::uint64_t calls = 0;                               // entries (calls, jumps in, exceptions)
        std::uint64_t selfInstructions = 0, instructions = 0;  // instructions: with callees
        Time selfTime = 0, time = 0;
        std::uint64_t worstInstructions = 0;  // of one entry to its return, callees included
        Time worstTime = 0;
    };
    // Every function that ran, most self instructions first. (Brings the
    // figures up to the board's present.)
    std::vector<Function> functions();
    std::optional<Function> function(const std::string& name);
    // Simulated time the core slept in IDLE while attached.
    Time asleep();

    std::string table();
    // "root;caller;callee instructions" per call path.
    std::string folded();
    // Calls made deeper than the stacks are kept (counted all the same).
    std::uint64_t cutCalls() const { return cutCalls_; }
    // The table to `path`, the folded stacks to `path` + ".folded".
    bool write(const std::string& path, std::string& error);

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    // A full tree counts in its last node.
    static constexpr std::size_t kMaxNodes = 1u << 16;
    static constexpr unsigned kCacheSlots = 4096;

    struct Region {
        std::uint32_t start, end, fn;
    };
    struct Node {
        std::uint32_t fn, parent;
        std::uint64_t calls = 0, instructions = 0;
        Time time = 0;
        std::uint64_t cutInstructions = 0;  // of `instructions`, run in calls deeper than kept
    };
    // How the block before the one now starting ended.
    struct Exit {
        bool valid = false;
        std::uint32_t at = 0;            // its last instruction
        std::uint32_t instructions = 0;  // in it
        bool call = false, indirect = false, mayWriteCpsr = false;
    };
    struct Frame {
        std::uint32_t node, fn, ret;
        bool root = false;
        std::uint32_t mode = 0, resume = kNone;  // of a root
        Exit interrupted;                        // of a root: the block before it
        std::uint64_t entryInstructions = 0;
        Time entryTime = 0;
    };
    struct CacheSlot {
        std::uint32_t addr = kNone, size = 0, fn = 0;
        Exit exit;
    };

    std::uint64_t flush();  // the instructions since the last
    const CacheSlot& lookup(std::uint32_t addr, std::uint32_t size);
    std::uint32_t functionAt(std::uint32_t addr) const;
    std::uint32_t named(const std::string& name);
    std::uint32_t child(std::uint32_t parent, std::uint32_t fn);
    void push(std::uint32_t fn, std::uint32_t ret);
    void cut(std::uint32_t fn);
    void popTo(std::size_t depth);
    void enter(std::uint32_t vector);
    void leaveHandlers(std::uint32_t mode, std::uint32_t addr);
    std::size_t rootDepth() const;

    Board& board_;
    std::vector<std::string> names_;
    std::unordered_map<std::string, std::uint32_t> byName_;
    std::vector<Region> regions_;  // sorted
    std::uint32_t noSymbol_ = 0;
    std::vector<CacheSlot> cache_;

    std::vector<Node> nodes_;
    std::unordered_map<std::uint64_t, std::uint32_t> children_;
    std::vector<Frame> stack_;
    struct Worst {
        std::uint64_t instructions = 0;
        Time time = 0;
    };
    std::vector<Worst> worst_;               // by function
    std::vector<std::uint64_t> cutCallsOf_;  // by function: calls not stacked
    std::uint64_t cutCalls_ = 0;
    std::uint64_t beyond_ = 0;  // calls now running below the deepest frame kept
    Exit last_;
    bool trapPending_ = false;
    std::uint32_t trapVector_ = 0;

    std::uint64_t lastInstructions_ = 0;
    Time lastBusy_ = 0, lastAsleep_ = 0, asleep_ = 0;
};

}  // namespace sim
