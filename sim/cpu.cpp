/*
 * Drives a Unicorn ARM engine over the board's memory and passes what happens in it to a
 * CpuClient. ROM and SDRAM are mapped straight from the bus's buffers, while device windows go
 * through its read and write calls. Control enters Unicorn in run, directly or through step, and
 * comes back when a hook, a fault or stop ends emulation. Watched addresses have a hook each until
 * the first step, then become bits tested by one hook on every instruction; stepHook_ tells which
 * form is in force. The rest decodes ARM words itself, to find the instruction behind a fault and
 * to judge and measure waiting loops.
 */
#include "cpu.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

// Indexed by ARM register number, since Unicorn's ids for SP, LR and PC do not follow on from
// R12's.
constexpr int kRegIds[16] = {
    UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC,
};

// Where emulation never ends by itself: every stop is the board's.
constexpr std::uint64_t kNoUntil = 0xFFFFFFF0;

// Unicorn gives the offset within the mapped window, so the window's base is added back to get the
// address the bus expects.
std::uint64_t mmioRead(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
    auto* w = static_cast<Cpu::Window*>(user);
    return w->bus->read(w->base + static_cast<std::uint32_t>(offset), size);
}

void mmioWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
    auto* w = static_cast<Cpu::Window*>(user);
    w->bus->write(w->base + static_cast<std::uint32_t>(offset),
                    static_cast<std::uint32_t>(value), size);
}

void blockHook(uc_engine*, std::uint64_t addr, std::uint32_t size, void* user) {
    static_cast<CpuClient*>(user)->onBlock(static_cast<std::uint32_t>(addr), size);
}

void codeHook(uc_engine*, std::uint64_t addr, std::uint32_t, void* user) {
    static_cast<CpuClient*>(user)->onWatch(static_cast<std::uint32_t>(addr));
}

// An exception other than these three has no client call, so emulation just ends.
void intrHook(uc_engine* uc, std::uint32_t intno, void* user) {
    // QEMU's numbering: 1 undefined instruction, 2 SWI, 7 BKPT.
    if (intno == 2) static_cast<CpuClient*>(user)->onSwi();
    else if (intno == 1 || intno == 7) static_cast<CpuClient*>(user)->onUndefined();
    else uc_emu_stop(uc);
}

// Returning false leaves the access unhandled, and uc_emu_start then ends with an error. A failed
// fetch is not reported through onMemFault; it shows in that error alone.
bool faultHook(uc_engine*, uc_mem_type type, std::uint64_t addr, int, std::int64_t, void* user) {
    bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
    if (!fetch) static_cast<CpuClient*>(user)->onMemFault(static_cast<std::uint32_t>(addr));
    return false;  // the board takes the abort
}

void check(uc_err err, const char* what) {
    if (err == UC_ERR_OK) return;
    std::fprintf(stderr, "s3cev40: %s: %s\n", what, uc_strerror(err));
    std::abort();
}

bool conditionPasses(std::uint32_t insn, std::uint32_t cpsr) {
    bool n = cpsr >> 31 & 1, z = cpsr >> 30 & 1, c = cpsr >> 29 & 1, v = cpsr >> 28 & 1;
    switch (insn >> 28) {
        case 0x0: return z;
        case 0x1: return !z;
        case 0x2: return c;
        case 0x3: return !c;
        case 0x4: return n;
        case 0x5: return !n;
        case 0x6: return v;
        case 0x7: return !v;
        case 0x8: return c && !z;
        case 0x9: return !c || z;
        case 0xA: return n == v;
        case 0xB: return n != v;
        case 0xC: return !z && n == v;
        case 0xD: return z || n != v;
        case 0xE: return true;
        default: return false;  // NV: never on ARMv4
    }
}

// The immediate shifts of an ARM operand, amount 0 to 31. Zero is a special encoding except for
// LSL: LSR and ASR then mean a shift by 32, and ROR means RRX, one place right through the carry.
// ASR by 31 fills the word with the sign just as 32 would, without a shift C++ leaves undefined.
// RRX of 3 with carry set gives 0x80000001.
std::uint32_t shifted(std::uint32_t value, unsigned type, unsigned amount, bool carry) {
    switch (type) {
        case 0: return amount ? value << amount : value;
        case 1: return amount ? value >> amount : 0;
        case 2: return amount ? static_cast<std::uint32_t>(static_cast<std::int32_t>(value) >> amount)
                              : static_cast<std::uint32_t>(static_cast<std::int32_t>(value) >> 31);
        default:
            return amount ? (value >> amount) | (value << (32 - amount))
                          : (static_cast<std::uint32_t>(carry) << 31) | (value >> 1);
    }
}

}  // namespace

Cpu::Cpu(Bus& bus, CpuClient& client) : bus_(bus), client_(client) {
    check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "uc_open");
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T), "cpu model");
    // The engine works directly on the bus's buffers, so they must stay in place for as long as it
    // is open. ROM has no write permission: a store there raises the protection fault hooked
    // below.
    check(uc_mem_map_ptr(uc_, kRomBase, kRomSize, UC_PROT_READ | UC_PROT_EXEC, bus.rom().data()),
          "map ROM");
    check(uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_ALL, bus.ram().data()), "map SDRAM");
    const std::pair<std::uint32_t, std::uint32_t> windows[3] = {
        {kSfrBase, kSfrSize}, {kSegsBase, kDevicePage}, {kKeypadBase, kDevicePage}};
    for (int i = 0; i < 3; ++i) {
        // Unicorn keeps the address of this entry as the callbacks' user data, so it has to be a
        // member and not a local.
        windows_[i] = {&bus_, windows[i].first};
        check(uc_mmio_map(uc_, windows[i].first, windows[i].second, mmioRead, &windows_[i],
                          mmioWrite, &windows_[i]),
              "map devices");
    }
    uc_hook h;
    // A begin above the end, here 1 and 0, is Unicorn's way of asking for a hook at all addresses.
    check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(blockHook), &client_, 1, 0),
          "block hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(intrHook), &client_, 1, 0),
          "interrupt hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT,
                      reinterpret_cast<void*>(faultHook), &client_, 1, 0),
          "fault hook");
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

// Numbers 0 to 15 are the core registers, 16 the CPSR and 17 the SPSR; others are ignored. Writing
// 16 can change the mode, and with it the bank that 13, 14 and 17 reach afterwards.
void Cpu::setReg(int r, std::uint32_t value) {
    if (r < 0 || r > 17) return;
    int id = r < 16 ? kRegIds[r] : r == 16 ? UC_ARM_REG_CPSR : UC_ARM_REG_SPSR;
    uc_reg_write(uc_, id, &value);
}

void Cpu::readCore(std::uint32_t out[17]) const {
    static int ids[17] = {};
    static void* ptrs[17];
    // The CPSR's id is not zero and is stored last, so its slot also marks the table as filled.
    if (!ids[16]) {
        for (int i = 0; i < 16; ++i) ids[i] = kRegIds[i];
        ids[16] = UC_ARM_REG_CPSR;
    }
    for (int i = 0; i < 17; ++i) ptrs[i] = &out[i];
    uc_reg_read_batch(uc_, ids, ptrs, 17);
}

// Visits the modes in turn because each has its own SP and LR, and FIQ also R8 to R12: one pass of
// writes would leave the other banks as they were. Without clearRegisters, only the CPSR and PC
// are set. Both ways end in Supervisor mode, ARM state, interrupts masked, at address 0.
void Cpu::resetCore(bool clearRegisters) {
    const std::uint32_t modes[] = {kModeSys, kModeFiq, kModeIrq, kModeAbt, kModeUnd, kModeSvc};
    for (std::uint32_t m : modes) {
        if (!clearRegisters) break;
        setReg(16, m | kCpsrI | kCpsrF);
        for (int r = 0; r < 15; ++r) setReg(r, 0);
        // System mode shares the User registers and has no SPSR.
        if (m != kModeSys) setReg(17, 0);
    }
    setReg(16, kModeSvc | kCpsrI | kCpsrF);
    setReg(15, 0);
}

// Register 13 reaches the bank of the current mode alone, so the mode is switched for the write
// and the whole CPSR put back after it.
void Cpu::setBankedSp(std::uint32_t mode, std::uint32_t sp) {
    std::uint32_t cpsr = reg(16);
    setReg(16, (cpsr & ~0x1Fu) | mode);
    setReg(13, sp);
    setReg(16, cpsr);
}

// The CPSR must be read first and written before the rest: SPSR and LR are banked, and written
// earlier they would land in the interrupted mode. Thumb is cleared, as vectors run in ARM state.
// FIQ is masked on request and otherwise keeps its setting. The caller works out lr, whose offset
// depends on the exception.
void Cpu::enterException(std::uint32_t mode, std::uint32_t vector, std::uint32_t lr, bool maskFiq) {
    std::uint32_t old = reg(16);
    std::uint32_t cpsr = (old & ~(0x1Fu | kCpsrT)) | mode | kCpsrI | (maskFiq ? kCpsrF : 0);
    setReg(16, cpsr);
    setReg(17, old);
    setReg(14, lr);
    setReg(15, vector);
}

uc_err Cpu::run() {
    std::uint32_t pc = reg(15);
    // Unicorn takes the state to start in from bit 0 of the address, not from the CPSR.
    if (reg(16) & kCpsrT) pc |= 1;
    return uc_emu_start(uc_, pc, kNoUntil, 0, 0);
}

// Runs one instruction: the hook lets the first through and stops at the second before it
// executes. The first call installs that hook for good and moves the watches over to bits.
uc_err Cpu::step() {
    if (!stepHook_) {
        auto onInstruction = [](uc_engine* uc, std::uint64_t addr, std::uint32_t, void* user) {
            Cpu* cpu = static_cast<Cpu*>(user);
            // While stepping, watched addresses are not reported.
            if (cpu->stepping_) {
                if (cpu->stepSeen_++ > 0) uc_emu_stop(uc);
            } else if (cpu->watchedBit(addr)) {
                cpu->client_.onWatch(static_cast<std::uint32_t>(addr));
            }
        };
        check(uc_hook_add(uc_, &stepHook_, UC_HOOK_CODE,
                          reinterpret_cast<void*>(+onInstruction), this, 1, 0),
              "step hook");
        // One bit for each word of ROM and SDRAM.
        watchBits_.assign((kRomSize + kRamSize) / 4 / 8, 0);
        for (auto& [addr, h] : watches_) {
            uc_hook_del(uc_, h);
            // A zero handle marks a watch held as a bit; unwatch relies on this to choose how to
            // remove it.
            h = 0;
            setWatchedBit(addr, true);
        }
        // Blocks translated before the hook was added contain no call to it and would run past it.
        invalidateAll();
    }
    stepSeen_ = 0;
    stepping_ = true;
    uc_err err = run();
    stepping_ = false;
    return err;
}

void Cpu::stop() {
    uc_emu_stop(uc_);
}

namespace {
// Word index over ROM then SDRAM; -1 elsewhere.
std::int64_t wordIndex(std::uint64_t addr) {
    // The subtraction is unsigned, so an address below the base wraps to a huge value and one
    // comparison tests both ends. SDRAM follows ROM in the index: kRamBase + 8 gives kRomSize / 4
    // + 2.
    if (addr - kRomBase < kRomSize) return static_cast<std::int64_t>((addr - kRomBase) >> 2);
    if (addr - kRamBase < kRamSize) return static_cast<std::int64_t>((kRomSize + addr - kRamBase) >> 2);
    return -1;
}
}  // namespace

bool Cpu::watchedBit(std::uint64_t addr) const {
    std::int64_t i = wordIndex(addr);
    // Index 10 is bit 2 of byte 1.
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
    uc_hook h = 0;
    if (stepHook_) {
        setWatchedBit(addr, true);
    } else {
        check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(codeHook), &client_, addr,
                          addr),
              "code hook");
        // A block already translated here lacks the hook. The bit form needs no such step, as its
        // hook looks the bit up each time it runs.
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
    } else {
        return;  // no code there
    }
    // Takes the page before the range, its own pages and the one after. For 4 bytes at offset
    // 0x2345 of a region, begin is 0x1000 and end 0x4000; both are then held within the region.
    std::uint64_t begin = addr & ~0xFFFull;
    std::uint64_t end = (static_cast<std::uint64_t>(addr) + n + 0x1FFF) & ~0xFFFull;
    begin = begin >= base + 0x1000 ? begin - 0x1000 : base;
    uc_ctl_remove_cache(uc_, begin, std::min(end, top));
}

void Cpu::invalidateAll() {
    // Code runs from ROM and SDRAM only. (A whole TB flush costs a second.)
    uc_ctl_remove_cache(uc_, kRomBase, kRomBase + kRomSize);
    uc_ctl_remove_cache(uc_, kRamBase, kRamBase + kRamSize);
}

// Finds which instruction of the block touched faultAddr by recomputing, from the registers as
// they are now, the bytes each load or store would cover. The first match wins. In Thumb state, or
// with no match, the block's start is returned.
std::uint32_t Cpu::faultingInstruction(std::uint32_t blockAddr, std::uint32_t blockSize,
                                       std::uint32_t faultAddr) const {
    std::uint32_t r[17];
    readCore(r);
    if (r[16] & kCpsrT) return blockAddr;
    bool carry = r[16] >> 29 & 1;
    for (std::uint32_t pc = blockAddr; pc - blockAddr < blockSize; pc += 4) {
        std::uint32_t insn;
        if (!bus_.readMemory(pc, &insn, 4)) break;
        if (!conditionPasses(insn, r[16])) continue;
        // In ARM state PC reads as the instruction's address plus 8.
        auto value = [&](unsigned n) { return n == 15 ? pc + 8 : r[n]; };
        unsigned rn = insn >> 16 & 0xF;
        bool up = insn >> 23 & 1, pre = insn >> 24 & 1;
        std::uint32_t first = 0, size = 0;
        if ((insn & 0x0C000000) == 0x04000000) {  // LDR/STR(B)
            if ((insn & 0x02000010) == 0x02000010) continue;  // undefined space
            std::uint32_t off = (insn & 0x02000000)
                                    ? shifted(value(insn & 0xF), insn >> 5 & 3, insn >> 7 & 0x1F, carry)
                                    : insn & 0xFFF;
            // Post-indexed forms access the plain base and apply the offset afterwards.
            std::uint32_t ea = pre ? (up ? value(rn) + off : value(rn) - off) : value(rn);
            bool byte = insn >> 22 & 1;
            // A word access covers the aligned word: 0x1003 gives 0x1000 to 0x1003.
            first = byte ? ea : ea & ~3u;
            size = byte ? 1 : 4;
        } else if ((insn & 0x0E000090) == 0x00000090 && (insn & 0x60) != 0) {  // LDRH/STRH/LDRS*
            // The immediate offset is split over bits 8 to 11 and 0 to 3: nibbles 1 and 4 make
            // 0x14.
            std::uint32_t off = (insn & 0x00400000) ? ((insn >> 4 & 0xF0) | (insn & 0xF))
                                                    : value(insn & 0xF);
            std::uint32_t ea = pre ? (up ? value(rn) + off : value(rn) - off) : value(rn);
            bool halfword = (insn & 0x60) != 0x40;
            first = halfword ? ea & ~1u : ea;
            size = halfword ? 2 : 1;
        } else if ((insn & 0x0FB00FF0) == 0x01000090) {  // SWP(B)
            bool byte = insn >> 22 & 1;
            first = byte ? value(rn) : value(rn) & ~3u;
            size = byte ? 1 : 4;
        } else if ((insn & 0x0E000000) == 0x08000000) {  // LDM/STM
            std::uint32_t n = static_cast<std::uint32_t>(__builtin_popcount(insn & 0xFFFF));
            std::uint32_t base = value(rn) & ~3u;
            // Registers fill ascending addresses whichever way the base moves, so a descending
            // transfer starts at its far end. STMDB of 4 registers from 0x1000 covers 0xFF0 to
            // 0xFFF.
            first = up ? base + (pre ? 4 : 0) : base - 4 * n + (pre ? 0 : 4);
            size = 4 * n;
        } else {
            continue;
        }
        // One unsigned comparison covers both ends, and an empty register list, of size 0, never
        // matches.
        if (faultAddr - first < size) return pc;
    }
    return blockAddr;
}

// True when no instruction here stores, changes mode or status control, or calls out to SWI or a
// coprocessor. Register changes are allowed, so the caller must compare registers between passes
// to know that the loop is idle.
bool armSpinsOnly(const std::uint32_t* words, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t insn = words[i];
        if ((insn >> 28) == 0xF) return false;
        switch (insn >> 25 & 7) {
            case 0:
            case 1: {
                if ((insn & 0x0E000090) == 0x00000090 && (insn & 0x02000000) == 0) {
                    if ((insn & 0x60) == 0) {
                        // Multiplies are plain arithmetic; SWP stores.
                        if ((insn & 0x0F800FF0) == 0x01000090) return false;
                        continue;
                    }
                    if (!(insn >> 20 & 1)) return false;           // STRH
                    if ((insn >> 12 & 0xF) == 15) return false;    // load into PC
                    continue;
                }
                unsigned op = insn >> 21 & 0xF;
                bool s = insn >> 20 & 1;
                if (!s && op >= 8 && op <= 11) {
                    // MRS reads, MSR writes the status; BX branches.
                    if ((insn & 0x0FFFFFF0) == 0x012FFF10) continue;
                    if ((insn & 0x0FBF0FFF) == 0x010F0000) continue;
                    return false;
                }
                // Without S, a write to PC is an ordinary branch and passes.
                if (s && (insn >> 12 & 0xF) == 15) return false;  // MOVS PC: mode change
                continue;
            }
            case 2:
            case 3:
                if ((insn & 0x02000010) == 0x02000010) return false;  // undefined
                if (!(insn >> 20 & 1)) return false;                   // STR
                if ((insn >> 12 & 0xF) == 15) return false;
                continue;
            case 4:
                if (!(insn >> 20 & 1)) return false;                   // STM
                if (insn & 0x8000) return false;                       // LDM with PC
                if (insn & 0x00400000) return false;                   // user bank
                continue;
            case 5:
                continue;  // B, BL
            default:
                return false;  // coprocessor, SWI
        }
    }
    return true;
}

// Recognises a loop whose single changing register is stepped by constants and compared with
// constants, and returns how many passes can be skipped with no flag result changing. `before` and
// `now` are the registers at two successive visits to the loop's head. A default result means the
// loop is not of this kind.
CountingLoop armCountingLoop(const std::uint32_t* words, std::size_t count,
                             const std::uint32_t before[17], const std::uint32_t now[17]) {
    CountingLoop none;
    int k = -1;
    for (int r = 0; r < 16; ++r) {
        if (before[r] == now[r]) continue;
        if (k >= 0 || r >= 13) return none;  // sp, lr and pc stay put
        k = r;
    }
    if (k < 0 || before[16] != now[16]) return none;  // flags too: the same path
    // What each flag-setting instruction compares the counter with, and how
    // far the counter has moved when it runs.
    struct Test { std::uint32_t offset, against; };
    Test tests[64];
    std::size_t n = 0;
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t insn = words[i];
        if ((insn >> 28) == 0xF) return none;
        if ((insn & 0x0F000000) == 0x0A000000) continue;  // b<cond> (not bl)
        if ((insn & 0x0FFFFFF0) == 0x012FFF10) continue;  // bx<cond>: a way out
        if (insn == 0xE1A00000) continue;                 // nop
        if ((insn & 0x0E000000) != 0x02000000 || (insn >> 28) != 0xE) return none;
        const unsigned op = insn >> 21 & 0xF, rn = insn >> 16 & 0xF, rd = insn >> 12 & 0xF;
        const bool s = insn >> 20 & 1;
        const std::uint32_t imm8 = insn & 0xFF, rot = 2 * (insn >> 8 & 0xF);
        // An 8-bit value rotated right by twice the 4-bit field; zero is kept apart because a
        // shift by 32 is undefined. Value 1 with field 12 rotates by 24 and gives 0x100.
        const std::uint32_t imm = rot ? (imm8 >> rot) | (imm8 << (32 - rot)) : imm8;
        // Anything that works on a register other than the counter ends the analysis, as does a
        // full table.
        if (rn != static_cast<unsigned>(k) || n == sizeof tests / sizeof tests[0]) return none;
        switch (op) {
            case 0xA: tests[n++] = {offset, imm}; break;       // cmp
            case 0xB: tests[n++] = {offset, 0u - imm}; break;  // cmn
            case 0x2:                                           // sub(s)
                if (rd != rn) return none;
                // SUBS sets flags as a compare of the old value with imm, so the test is noted
                // before offset moves. ADDS likewise compares with minus imm.
                if (s) tests[n++] = {offset, imm};
                offset -= imm;
                break;
            case 0x4:  // add(s)
                if (rd != rn) return none;
                if (s) tests[n++] = {offset, 0u - imm};
                offset += imm;
                break;
            default:
                return none;
        }
    }
    const std::uint32_t step = now[k] - before[k];
    const std::int64_t d = static_cast<std::int32_t>(step);
    // The movement decoded must equal the movement seen, or the words do not describe the pass
    // that ran. Without a test there is no limit to stop short of.
    if (step != offset || n == 0 || d == 0 || d > 0x10000 || d < -0x10000) return none;
    // x - t for the counter value x: Z, N, C and V stay the same between
    // these values of x (Z holds at x = t alone).
    std::uint64_t ahead = ~std::uint64_t{0};
    // The edges cut the number line into stretches where the flags of x - t stay constant, each
    // starting at its edge. Counting up, x may go as far as one below the next edge; counting
    // down, to the edge at or below it. For SUBS r0, #1 and BNE seen going from 1000 to 999, t is
    // 1 and the edge is 2, so steps is 998 and 997 passes are returned. That leaves r0 at 2, two
    // real passes before the loop ends.
    for (std::size_t j = 0; j < n; ++j) {
        const std::uint64_t x = static_cast<std::uint32_t>(before[k] + tests[j].offset);
        const std::uint32_t t = tests[j].against;
        const std::uint64_t edges[] = {0, t, static_cast<std::uint32_t>(t + 1), 0x80000000u,
                                       static_cast<std::uint32_t>(0x80000000u + t)};
        std::uint64_t steps;
        if (d > 0) {
            std::uint64_t up = std::uint64_t{1} << 32;
            for (std::uint64_t e : edges)
                if (e > x && e < up) up = e;
            steps = (up - 1 - x) / static_cast<std::uint64_t>(d);
        } else {
            std::uint64_t down = 0;
            for (std::uint64_t e : edges)
                if (e <= x && e > down) down = e;
            steps = (x - down) / static_cast<std::uint64_t>(-d);
        }
        // The test whose flags would change soonest sets the limit.
        ahead = std::min(ahead, steps);
    }
    // `ahead` counts from the iteration seen, which is one behind; one more
    // is left to run for real before anything could change.
    return {static_cast<unsigned>(k), step, ahead >= 1 ? ahead - 1 : 0};
}

}  // namespace sim
