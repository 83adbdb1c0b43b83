// Unicorn behind the Cpu class: memory windows, registers, the engine made anew, and what stopped the core.
#include "core/cpu.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/armcode.h"
#include "core/cpu_hooks.h"

namespace sim {

namespace {

constexpr int kRegIds[16] = {
    UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC,
};

// Where emulation never ends by itself: every stop is the board's.
constexpr std::uint64_t kNoUntil = 0xFFFFFFF0;

std::uint64_t mmioRead(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
    auto* w = static_cast<Cpu::Window*>(user);
    return w->bus->read(w->base + static_cast<std::uint32_t>(offset), size);
}

void mmioWrite(uc_engine* uc, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
    auto* w = static_cast<Cpu::Window*>(user);
    const std::uint32_t addr = w->base + static_cast<std::uint32_t>(offset);
    w->bus->write(addr, static_cast<std::uint32_t>(value), size);
    // A new cache mode (SYSCFG) moves the SRAM: the map is made again once
    // this block ends.
    if ((addr & ~3u) == kSyscfg && w->cpu->mapChanged()) w->cpu->remapDue(uc);
}


}  // namespace

bool Cpu::lastMaySwitchState() const {
    const std::uint32_t at = blockAddr_ + blockSize_ - 4;
    if (at - kRomBase > kRomSize - 4) return true;
    std::uint32_t word;
    std::memcpy(&word, rom_ + (at - kRomBase), 4);
    return thumb_ ? thumbMaySwitchState(word >> 16) : armMaySwitchState(word);
}


Cpu::Cpu(Bus& bus, CpuClient& client)
    : bus_(bus), client_(client), rom_(bus.rom().data()), ram_(bus.ram().data()) {
    open();
}

void Cpu::open() {
    check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "uc_open");
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T), "cpu model");
    check(uc_mem_map_ptr(uc_, kRomBase, kRomSize, UC_PROT_READ | UC_PROT_EXEC, bus_.rom().data()),
          "map ROM");
    check(uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_ALL, bus_.ram().data()), "map SDRAM");
    const std::pair<std::uint32_t, std::uint32_t> windows[3] = {
        {kSfrBase, kSfrSize}, {kSegsBase, kDevicePage}, {kKeypadBase, kDevicePage}};
    for (int i = 0; i < 3; ++i) {
        windows_[i] = {&bus_, windows[i].first, this};
        check(uc_mmio_map(uc_, windows[i].first, windows[i].second, mmioRead, &windows_[i],
                          mmioWrite, &windows_[i]),
              "map devices");
    }
    extra_.clear();
    mapped_ = false;
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(CpuHooks::block), this, 1, 0),
          "block hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(CpuHooks::interrupt), this, 1,
                      0),
          "interrupt hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT,
                      reinterpret_cast<void*>(CpuHooks::fault), this, 1, 0),
          "fault hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_EDGE_GENERATED,
                      reinterpret_cast<void*>(CpuHooks::translated), this, 1, 0),
          "translation hook");
    translated_ = 0;
}

// Every hook of the engine beyond those open() adds goes again here.
void Cpu::renew() {
    uc_context* ctx = nullptr;
    check(uc_context_alloc(uc_, &ctx), "context");
    check(uc_context_save(uc_, ctx), "context save");
    const bool stepHooked = stepHook_ != 0;
    uc_close(uc_);
    uc_ = nullptr;
    stepHook_ = 0;
    open();
    check(uc_context_restore(uc_, ctx), "context restore");
    uc_context_free(ctx);
    if (stepHooked) addStepHook();
    for (auto& [addr, h] : watches_) {
        h = 0;
        if (!stepHooked) addWatchHook(addr, h);
    }
    for (auto& [handle, r] : ranges_) addRangeHook(r);
    ++renewals_;
}

Cpu::~Cpu() {
    if (uc_) uc_close(uc_);
}

std::uint32_t Cpu::reg(int r) const {
    std::uint32_t v = 0;
    int id = r < 16 ? kRegIds[r] : r == 16 ? UC_ARM_REG_CPSR : UC_ARM_REG_SPSR;
    if (r < 0 || r > 17) return 0;
    uc_reg_read(uc_, id, &v);
    return v;
}

void Cpu::setReg(int r, std::uint32_t value) {
    if (r < 0 || r > 17) return;
    int id = r < 16 ? kRegIds[r] : r == 16 ? UC_ARM_REG_CPSR : UC_ARM_REG_SPSR;
    // Unicorn takes bit 0 of a PC write as the state to run in.
    if (r == 15) value = (value & ~1u) | ((reg(16) & kCpsrT) ? 1u : 0u);
    uc_reg_write(uc_, id, &value);
}

void Cpu::readCore(std::uint32_t out[17]) const {
    static int ids[17] = {};
    static void* ptrs[17];
    if (!ids[16]) {
        for (int i = 0; i < 16; ++i) ids[i] = kRegIds[i];
        ids[16] = UC_ARM_REG_CPSR;
    }
    for (int i = 0; i < 17; ++i) ptrs[i] = &out[i];
    uc_reg_read_batch(uc_, ids, ptrs, 17);
}

void Cpu::readSpCpsr(std::uint32_t& sp, std::uint32_t& cpsr) const {
    static const int ids[2] = {UC_ARM_REG_SP, UC_ARM_REG_CPSR};
    void* ptrs[2] = {&sp, &cpsr};
    uc_reg_read_batch(uc_, const_cast<int*>(ids), ptrs, 2);
}

void Cpu::resetCore(bool clearRegisters) {
    const std::uint32_t modes[] = {kModeSys, kModeFiq, kModeIrq, kModeAbt, kModeUnd, kModeSvc};
    for (std::uint32_t m : modes) {
        if (!clearRegisters) break;
        setReg(16, m | kCpsrI | kCpsrF);
        for (int r = 0; r < 15; ++r) setReg(r, 0);
        if (m != kModeSys) setReg(17, 0);
    }
    setReg(16, kModeSvc | kCpsrI | kCpsrF);
    setReg(15, 0);
}

void Cpu::setBankedSp(std::uint32_t mode, std::uint32_t sp) {
    std::uint32_t cpsr = reg(16);
    setReg(16, (cpsr & ~0x1Fu) | mode);
    setReg(13, sp);
    setReg(16, cpsr);
}

void Cpu::enterException(std::uint32_t mode, std::uint32_t vector, std::uint32_t lr, bool maskFiq) {
    std::uint32_t old = reg(16);
    std::uint32_t cpsr = (old & ~(0x1Fu | kCpsrT)) | mode | kCpsrI | (maskFiq ? kCpsrF : 0);
    setReg(16, cpsr);
    setReg(17, old);
    setReg(14, lr);
    setReg(15, vector);
}

bool Cpu::mapChanged() const {
    return !mapped_ || bus_.sramBase() != mappedSram_ || bus_.abortUnanswered() != mappedStrict_;
}

// The part of the map that changes: the cache's sets that are SRAM in this
// mode are memory, the rest of its window is the bus's, and so, unless the
// bus asks for aborts, is every range where nothing answers. Made between
// runs, so the engine's translations of what goes are dropped with it.
void Cpu::remap() {
    for (const AddrRange& r : extra_) check(uc_mem_unmap(uc_, r.base, r.size), "unmap");
    extra_.clear();
    mappedSram_ = bus_.sramBase();
    mappedStrict_ = bus_.abortUnanswered();
    const std::uint32_t sramEnd = kCacheBase + CacheMemory::kSize;
    if (mappedSram_ < sramEnd && bus_.cache()) {
        check(uc_mem_map_ptr(uc_, mappedSram_, sramEnd - mappedSram_, UC_PROT_ALL,
                             bus_.cache()->sets() + (mappedSram_ - kCacheBase)),
              "map SRAM");
        extra_.push_back({mappedSram_, sramEnd - mappedSram_});
    }
    std::vector<AddrRange> windows = {{sramEnd, kCacheWindow - CacheMemory::kSize}};
    // The sets that cache are no memory: the bus notes accesses there, or,
    // strict, the core aborts.
    if (mappedSram_ > kCacheBase && !mappedStrict_) windows.push_back({kCacheBase, mappedSram_ - kCacheBase});
    if (!mappedStrict_)
        for (const AddrRange& r : Bus::unanswered()) windows.push_back(r);
    if (windows.size() + 3 > std::size(windows_)) check(UC_ERR_MAP, "map devices");
    for (std::size_t i = 0; i < windows.size(); ++i) {
        Window& w = windows_[3 + i];
        w = {&bus_, windows[i].base, this};
        check(uc_mmio_map(uc_, windows[i].base, windows[i].size, mmioRead, &w, mmioWrite, &w), "map devices");
        extra_.push_back(windows[i]);
    }
    mapped_ = true;
}

void Cpu::remapDue(uc_engine* uc) {
    if (renewDue_) return;
    renewDue_ = true;
    uc_emu_stop(uc);
}

CpuStop Cpu::run() {
    for (;;) {
        if (translated_ >= kRenewAfter) renew();
        if (mapChanged()) remap();
        std::uint32_t pc = reg(15);
        blockAddr_ = pc;
        blockSize_ = 0;
        stoppedAt_ = kNoAddr;
        faultAddr_ = 0;
        pending_ = CpuStop::Stopped;
        renewDue_ = false;
        accessHit_ = false;
        thumb_ = reg(16) & kCpsrT;
        if (thumb_) pc |= 1;
        uc_err err = uc_emu_start(uc_, pc, kNoUntil, 0, 0);
        // From the top of the address space (kNoUntil among them) Unicorn
        // returns at once, having run nothing and fetched nothing: the fetch
        // that the core would fault on.
        std::uint32_t code = 0;
        if (err == UC_ERR_OK && pending_ == CpuStop::Stopped && stoppedAt_ == kNoAddr && blockSize_ == 0 &&
            (reg(15) & ~1u) == (pc & ~1u) && !bus_.readMemory(pc & ~1u, &code, thumb_ ? 2 : 4))
            err = UC_ERR_FETCH_UNMAPPED;
        // A failed fetch takes the space of the block it began.
        if (err == UC_ERR_FETCH_UNMAPPED || err == UC_ERR_FETCH_PROT) ++translated_;
        // Stopped for the renewal alone: between two blocks, so the run
        // goes on as if nothing had happened.
        if (err != UC_ERR_OK || !renewDue_ || stoppedAt_ != kNoAddr ||
            pending_ != CpuStop::Stopped)
            return finish(err);
    }
}

std::vector<std::uint32_t> Cpu::blockWords() const {
    std::vector<std::uint32_t> words;
    for (std::uint32_t at = blockAddr_; at - blockAddr_ < blockSize_; at += 4) {
        std::uint32_t insn;
        if (!bus_.readMemory(at, &insn, 4)) break;
        words.push_back(insn);
    }
    return words;
}

std::vector<std::uint16_t> Cpu::blockHalfwords() const {
    std::vector<std::uint16_t> code;
    for (std::uint32_t at = blockAddr_; at - blockAddr_ < blockSize_; at += 2) {
        std::uint16_t insn;
        if (!bus_.readMemory(at, &insn, 2)) break;
        code.push_back(insn);
    }
    return code;
}

std::uint32_t Cpu::accessPc(std::uint32_t addr, bool store) {
    std::uint32_t regs[17];
    readCore(regs);
    if (regs[16] & kCpsrT) {
        const std::vector<std::uint16_t> code = blockHalfwords();
        const std::size_t at =
            thumbAccessingInstruction(code.data(), code.size(), accessFrom_, blockAddr_, regs, addr, store);
        if (at == code.size()) return blockAddr_;
        // push, pop, ldmia and stmia make several accesses.
        accessFrom_ = (code[at] & 0xF600) == 0xB400 || (code[at] & 0xF000) == 0xC000 ? at : at + 1;
        return blockAddr_ + 2 * static_cast<std::uint32_t>(at);
    }
    const std::vector<std::uint32_t> words = blockWords();
    const std::size_t at =
        armAccessingInstruction(words.data(), words.size(), accessFrom_, blockAddr_, regs, addr, store);
    if (at == words.size()) return blockAddr_;
    // An LDM or STM makes several accesses.
    accessFrom_ = (words[at] & 0x0E000000) == 0x08000000 ? at : at + 1;
    return blockAddr_ + 4 * static_cast<std::uint32_t>(at);
}

CpuStop Cpu::finish(int result) {
    CpuStop s;
    switch (static_cast<uc_err>(result)) {
        case UC_ERR_OK:
            // While a code hook exists (a breakpoint, a step), Unicorn leaves
            // PC at the previous block when the block hook stops it.
            if (stoppedAt_ != kNoAddr) {
                // In the state the block hook found for that block (sparing
                // setReg's read of the CPSR at every slice's end).
                std::uint32_t pc = stoppedAt_ | (thumb_ ? 1u : 0u);
                uc_reg_write(uc_, UC_ARM_REG_PC, &pc);
            }
            s.kind = pending_;
            s.atBlock = stoppedAt_ != kNoAddr;
            break;
        case UC_ERR_INSN_INVALID:
            s.kind = CpuStop::Undefined;
            break;
        case UC_ERR_FETCH_UNMAPPED:
        case UC_ERR_FETCH_PROT:
            s.kind = CpuStop::PrefetchAbort;
            break;
        case UC_ERR_READ_UNMAPPED:
        case UC_ERR_WRITE_UNMAPPED:
        case UC_ERR_READ_PROT:
        case UC_ERR_WRITE_PROT: {
            // Unicorn leaves PC at the block's start; the registers are those
            // the faulting instruction saw (it did not complete).
            s.kind = CpuStop::DataAbort;
            s.address = faultAddr_;
            std::uint32_t regs[17];
            readCore(regs);
            if (regs[16] & kCpsrT) {
                const std::vector<std::uint16_t> code = blockHalfwords();
                setReg(15, thumbFaultingInstruction(code.data(), code.size(), blockAddr_, regs,
                                                    faultAddr_));
                break;
            }
            const std::vector<std::uint32_t> words = blockWords();
            setReg(15, armFaultingInstruction(words.data(), words.size(), blockAddr_, regs,
                                              faultAddr_));
            break;
        }
        default:
            s.kind = CpuStop::Error;
            s.error = uc_strerror(static_cast<uc_err>(result));
            break;
    }
    s.pc = reg(15);
    return s;
}

void Cpu::invalidate(std::uint32_t addr, std::size_t n) {
    // Whole pages around the range: a block may start before it and run
    // into it. The range must not leave the memory it is in: Unicorn drops
    // nothing for a range that starts where there is no memory.
    std::uint64_t base, top;
    if (addr - kRamBase < kRamSize) {
        base = kRamBase;
        top = kRamBase + kRamSize;
    } else if (addr - kRomBase < kRomSize) {
        base = kRomBase;
        top = kRomBase + kRomSize;
    } else if (addr - kCacheBase < CacheMemory::kSize) {
        base = kCacheBase;
        top = kCacheBase + CacheMemory::kSize;
    } else {
        return;  // no code there
    }
    std::uint64_t begin = addr & ~0xFFFull;
    std::uint64_t end = (static_cast<std::uint64_t>(addr) + n + 0x1FFF) & ~0xFFFull;
    begin = begin >= base + 0x1000 ? begin - 0x1000 : base;
    uc_ctl_remove_cache(uc_, begin, std::min(end, top));
}

void Cpu::invalidateAll() {
    // Code runs from ROM, SDRAM and the SRAM only. (A whole TB flush costs
    // a second.)
    uc_ctl_remove_cache(uc_, kRomBase, kRomBase + kRomSize);
    uc_ctl_remove_cache(uc_, kRamBase, kRamBase + kRamSize);
    uc_ctl_remove_cache(uc_, kCacheBase, kCacheBase + CacheMemory::kSize);
}

namespace {
constexpr std::uint32_t kBankedModes[4] = {kModeIrq, kModeSvc, kModeAbt, kModeUnd};
constexpr std::uint32_t kSpsrModes[5] = {kModeFiq, kModeIrq, kModeSvc, kModeAbt, kModeUnd};
}  // namespace

std::string Cpu::engine() {
    unsigned major = 0, minor = 0;
    uc_version(&major, &minor);
    return "Unicorn " + std::to_string(major) + "." + std::to_string(minor);
}

bool Cpu::validMode(std::uint32_t cpsr) {
    switch (cpsr & 0x1F) {
    case kModeUsr: case kModeFiq: case kModeIrq: case kModeSvc: case kModeAbt: case kModeUnd:
    case kModeSys: return true;
    default: return false;
    }
}

// Unicorn banks the registers on a CPSR write: each mode is visited with
// interrupts masked and ARM state, so that the visit itself means nothing.
Cpu::Registers Cpu::saveRegisters() {
    Registers r;
    r.cpsr = reg(16);
    r.pc = reg(15);
    for (int i = 0; i < 8; ++i) r.low[i] = reg(i);
    auto visit = [this](std::uint32_t mode) { setReg(16, mode | kCpsrI | kCpsrF); };
    visit(kModeSys);
    for (int i = 0; i < 7; ++i) r.usr[i] = reg(8 + i);
    visit(kModeFiq);
    for (int i = 0; i < 7; ++i) r.fiq[i] = reg(8 + i);
    for (int m = 0; m < 4; ++m) {
        visit(kBankedModes[m]);
        r.banked[m][0] = reg(13);
        r.banked[m][1] = reg(14);
    }
    for (int m = 0; m < 5; ++m) {
        visit(kSpsrModes[m]);
        r.spsr[m] = reg(17);
    }
    setReg(16, r.cpsr);
    setReg(15, r.pc);
    return r;
}

void Cpu::restoreRegisters(const Registers& r) {
    auto visit = [this](std::uint32_t mode) { setReg(16, mode | kCpsrI | kCpsrF); };
    visit(kModeSys);
    for (int i = 0; i < 7; ++i) setReg(8 + i, r.usr[i]);
    visit(kModeFiq);
    for (int i = 0; i < 7; ++i) setReg(8 + i, r.fiq[i]);
    for (int m = 0; m < 4; ++m) {
        visit(kBankedModes[m]);
        setReg(13, r.banked[m][0]);
        setReg(14, r.banked[m][1]);
    }
    for (int m = 0; m < 5; ++m) {
        visit(kSpsrModes[m]);
        setReg(17, r.spsr[m]);
    }
    setReg(16, r.cpsr);
    for (int i = 0; i < 8; ++i) setReg(i, r.low[i]);
    setReg(15, r.pc);
}

}  // namespace sim
