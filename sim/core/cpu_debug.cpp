// The core's debugging hooks: single steps, code breakpoints and watched
// data ranges, each added to the engine only while it is wanted.
#include <algorithm>

#include "core/cpu_hooks.h"

namespace sim {

void Cpu::addStepHook() {
    check(uc_hook_add(uc_, &stepHook_, UC_HOOK_CODE,
                      reinterpret_cast<void*>(CpuHooks::instruction), this, 1, 0),
          "step hook");
}

void Cpu::addWatchHook(std::uint32_t addr, std::size_t& handle) {
    uc_hook h = 0;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(CpuHooks::watch), this, addr,
                      addr),
          "code hook");
    handle = h;
}

void Cpu::addRangeHook(Range& r) {
    int type = (r.reads ? UC_HOOK_MEM_READ : 0) | (r.writes ? UC_HOOK_MEM_WRITE : 0);
    uc_hook h = 0;
    // Unicorn bounds a hook by the access's first byte: a word access that
    // starts up to 3 bytes before the range reaches into it.
    const std::uint64_t last = static_cast<std::uint64_t>(r.addr) + r.len - 1;
    check(uc_hook_add(uc_, &h, type, reinterpret_cast<void*>(CpuHooks::access), this, r.addr >= 3 ? r.addr - 3 : 0,
                      std::min<std::uint64_t>(last, 0xFFFFFFFFu)),
          "memory hook");
    r.hook = h;
}

void Cpu::ensureCodeHook() {
    if (stepHook_) return;
    addStepHook();
    watchBits_.assign((kRomSize + kRamSize) / 4 / 8, 0);
    for (auto& [addr, h] : watches_) {
        uc_hook_del(uc_, h);
        h = 0;
        setWatchedBit(addr, true);
    }
    invalidateAll();
}

int Cpu::addWatchRange(std::uint32_t addr, std::uint32_t len, bool reads, bool writes) {
    if (len == 0 || (!reads && !writes)) return 0;
    ensureCodeHook();
    const bool first = ranges_.empty();
    Range r{addr, len, reads, writes, 0};
    addRangeHook(r);
    // Code translated without a memory hook takes the fast path past it.
    if (first) invalidateAll();
    ranges_[nextRange_] = r;
    return nextRange_++;
}

void Cpu::removeWatchRange(int handle) {
    auto it = ranges_.find(handle);
    if (it == ranges_.end()) return;
    uc_hook_del(uc_, it->second.hook);
    ranges_.erase(it);
    if (ranges_.empty()) invalidateAll();  // back to the fast path
}

CpuStop Cpu::step() {
    ensureCodeHook();
    stepSeen_ = 0;
    stepBlocks_ = 0;
    stepping_ = true;
    CpuStop s = run();
    stepping_ = false;
    return s;
}

namespace {
// Word index over ROM then SDRAM; -1 elsewhere.
std::int64_t wordIndex(std::uint64_t addr) {
    if (addr - kRomBase < kRomSize) return static_cast<std::int64_t>((addr - kRomBase) >> 2);
    if (addr - kRamBase < kRamSize) return static_cast<std::int64_t>((kRomSize + addr - kRamBase) >> 2);
    return -1;
}
}  // namespace

bool Cpu::watchedBit(std::uint64_t addr) const {
    std::int64_t i = wordIndex(addr);
    return i >= 0 && (watchBits_[static_cast<std::size_t>(i) >> 3] >> (i & 7) & 1);
}

void Cpu::setWatchedBit(std::uint32_t addr, bool on) {
    std::int64_t i = wordIndex(addr);
    if (i < 0) return;
    std::uint8_t& byte = watchBits_[static_cast<std::size_t>(i) >> 3];
    byte = on ? byte | (1u << (i & 7)) : byte & ~(1u << (i & 7));
}

void Cpu::watch(std::uint32_t addr) {
    if (watches_.count(addr)) return;
    std::size_t h = 0;
    if (stepHook_) {
        setWatchedBit(addr, true);
    } else {
        addWatchHook(addr, h);
        invalidate(addr, 4);
    }
    watches_[addr] = h;
}

void Cpu::unwatch(std::uint32_t addr) {
    auto it = watches_.find(addr);
    if (it == watches_.end()) return;
    if (it->second) {
        uc_hook_del(uc_, it->second);
        invalidate(addr, 4);
    } else {
        setWatchedBit(addr, false);
    }
    watches_.erase(it);
}

}  // namespace sim
