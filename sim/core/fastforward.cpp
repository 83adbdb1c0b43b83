// Loop recognition over the recent blocks and the skip of a loop's remaining passes.
#include "core/fastforward.h"

#include <algorithm>
#include <cstring>

#include "core/armcode.h"

namespace sim {

FastForward::FastForward(Cpu& cpu, const Bus& bus, Scheduler& sched,
                         const std::set<std::uint32_t>& breakpoints)
    : cpu_(cpu), bus_(bus), sched_(sched), breakpoints_(breakpoints) {
    forget();
}

void FastForward::forget() {
    loop_ = Loop{};
    for (Block& b : history_) b = Block{};
    std::fill(std::begin(rejected_), std::end(rejected_), kNoAddr);
}

void FastForward::newSlice() {
    loop_.armed = false;
    std::fill(std::begin(rejected_), std::end(rejected_), kNoAddr);
    varying_ = false;
}

// A polling loop spins, changing nothing, until an event: it is skipped in
// whole iterations to just before the event, as many cycles counted as it
// would have spun, and the last iteration runs for real. The loop is
// watched once its blocks have repeated; a loop whose instructions could
// change anything, or whose registers differ between two visits of its
// head, or that read a register that changes on its own, is left to run.
std::uint64_t FastForward::look(std::uint32_t addr, std::uint32_t size, bool thumb, Time stopAt,
                                std::uint64_t executed) {
    stopAt_ = stopAt;
    executed_ = executed;
    skipped_ = 0;
    follow(addr, size, thumb);
    return skipped_;
}

void FastForward::follow(std::uint32_t addr, std::uint32_t size, bool thumb) {
    Time now = sched_.now();
    const Block block{addr, size, thumb};
    if (loop_.armed) {
        if (!(loop_.blocks[loop_.pos] == block)) {
            loop_.armed = false;
        } else if (loop_.pos == 0) {
            std::uint32_t regs[17];
            cpu_.readCore(regs);
            if (loop_.haveSnapshot && !varying_ && std::memcmp(regs, loop_.regs, sizeof regs) == 0) {
                Time period = now - loop_.headTime;
                // With nothing ever due, spin a second at a time.
                Time target = stopAt_ != kNever ? stopAt_ : now + kSec;
                if (period > 0 && target > now && target - now > period) {
                    std::uint64_t skip = (target - now - 1) / period;
                    const std::uint64_t per = executed_ - loop_.headExecuted;
                    if (per > 0) skip = std::min<std::uint64_t>(skip, cap_ / per);
                    sched_.advanceTo(now + skip * period);
                    std::uint64_t more = skip * (executed_ - loop_.headExecuted);
                    executed_ += more;
                    skipped_ += more;
                }
            } else if (loop_.haveSnapshot && countingSkip(regs, now)) {
                // A delay loop: counted on, the instructions and time included.
            } else if (loop_.haveSnapshot && ++loop_.misses >= 2) {
                // Counting, not polling (or reading a running counter).
                reject();
                return;
            }
            std::memcpy(loop_.regs, regs, sizeof regs);
            loop_.haveSnapshot = true;
            loop_.headTime = sched_.now();
            loop_.headExecuted = executed_;
            varying_ = false;
        }
        if (loop_.armed) {
            loop_.pos = (loop_.pos + 1) % loop_.length;
            return;
        }
    }

    const std::uint32_t previous = history_[historyAt_].addr;
    historyAt_ = (historyAt_ + 1) & (2 * kLoopBlocks - 1);
    history_[historyAt_] = block;
    // Every loop jumps back at least once an iteration, and the cycle can be
    // recognised from any of its blocks: looking only after a jump back
    // spares the straight-line code.
    if (addr > previous && previous != kNoAddr) return;
    auto past = [&](unsigned back) -> const Block& {
        return history_[(historyAt_ - back) & (2 * kLoopBlocks - 1)];
    };
    for (unsigned length = 1; length <= kLoopBlocks; ++length) {
        bool cycle = true;
        for (unsigned i = 0; i < length && cycle; ++i) cycle = past(i) == past(i + length);
        if (!cycle) continue;
        // The blocks in execution order, this one first.
        loop_.blocks[0] = block;
        for (unsigned i = 1; i < length; ++i) loop_.blocks[i] = past(length - i);
        loop_.length = length;
        if (!eligible(length)) {
            reject();
            return;
        }
        loop_.armed = true;
        loop_.pos = 1 % length;
        loop_.haveSnapshot = false;
        loop_.misses = 0;
        cpu_.readCore(loop_.regs);
        loop_.haveSnapshot = true;
        loop_.headTime = now;
        loop_.headExecuted = executed_;
        varying_ = false;
        return;
    }
}

// The blocks of the loop just watched are not worth watching again until
// the next slice: an event may turn a loop that read a running counter into
// one that polls.
void FastForward::reject() {
    for (unsigned i = 0; i < loop_.length; ++i)
        rejected_[(loop_.blocks[i].addr >> 2) & (kRejectSlots - 1)] = loop_.blocks[i].addr;
    loop_.armed = false;
    for (Block& b : history_) b = Block{};
}

// At the loop's head: when only a counter changed since the last visit and
// the loop is a count to a limit, the iterations before the limit (and
// before the next event) are done at once.
bool FastForward::countingSkip(std::uint32_t regs[17], Time now) {
    const CountingLoop c = loop_.thumb ? thumbCountingLoop(loop_.halves, loop_.count, loop_.regs, regs)
                                       : armCountingLoop(loop_.words, loop_.count, loop_.regs, regs);
    if (c.step == 0) return false;
    const Time period = now - loop_.headTime;
    std::uint64_t n = c.iterations;
    if (period == 0 || stopAt_ <= now) return true;
    n = std::min<std::uint64_t>(n, (stopAt_ - now - 1) / period);
    if (const std::uint64_t per = executed_ - loop_.headExecuted; per > 0)
        n = std::min<std::uint64_t>(n, cap_ / per);
    if (n == 0) return true;
    regs[c.counter] += static_cast<std::uint32_t>(n * c.step);
    cpu_.setReg(static_cast<int>(c.counter), regs[c.counter]);
    sched_.advanceTo(now + n * period);
    const std::uint64_t more = n * (executed_ - loop_.headExecuted);
    executed_ += more;
    skipped_ += more;
    return true;
}

bool FastForward::eligible(unsigned length) {
    std::size_t& count = loop_.count;
    const bool thumb = loop_.thumb = loop_.blocks[0].thumb;
    const unsigned width = thumb ? 2 : 4;
    count = 0;
    for (unsigned i = 0; i < length; ++i) {
        const Block& b = loop_.blocks[i];
        if (b.thumb != thumb) return false;  // interworking: left to run
        if (count + b.size / width > kLoopInstructions) return false;
        void* at = thumb ? static_cast<void*>(loop_.halves + count) : loop_.words + count;
        if (!bus_.readMemory(b.addr, at, b.size)) return false;
        count += b.size / width;
        auto bp = breakpoints_.lower_bound(b.addr);
        if (bp != breakpoints_.end() && *bp - b.addr < b.size) return false;
    }
    return thumb ? thumbSpinsOnly(loop_.halves, count) : armSpinsOnly(loop_.words, count);
}

}  // namespace sim
