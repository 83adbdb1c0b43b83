// What the core's two sources share: Unicorn's callbacks into the Cpu and
// the check of the library's calls. Only cpu.cpp and cpu_debug.cpp see it.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/armcode.h"
#include "core/cpu.h"

namespace sim {

// The library failing a call the board makes is a fault of the board.
inline void check(uc_err err, const char* what) {
    if (err == UC_ERR_OK) return;
    std::fprintf(stderr, "s3cev40: %s: %s\n", what, uc_strerror(err));
    std::abort();
}

// Only a BX or a write of the CPSR (an exception return) switches between
// ARM and Thumb, and Unicorn ends a block at each: the state is read again
// only after such a block, sparing a register read at every block. (The
// last word of the block holds its last instruction in either state.) Code
// in SDRAM ending in a branch, most blocks, is told at once.
inline bool Cpu::blockMaySwitchState() const {
    const std::uint32_t off = blockAddr_ + blockSize_ - 4 - kRamBase;
    if (off > kRamSize - 4) return lastMaySwitchState();
    std::uint32_t word;
    std::memcpy(&word, ram_ + off, 4);
    if (thumb_) return thumbMaySwitchState(word >> 16);
    return (word & 0x0E000000) != 0x0A000000 && armMaySwitchState(word);  // b, bl
}

// Unicorn's callbacks, with the core's private state.
struct CpuHooks {
    static void block(uc_engine* uc, std::uint64_t addr, std::uint32_t size, void* user) {
        Cpu* cpu = static_cast<Cpu*>(user);
        if (cpu->blockSize_ && cpu->blockMaySwitchState()) cpu->thumb_ = cpu->reg(16) & kCpsrT;
        if (cpu->accessHit_) {
            cpu->accessHit_ = false;
            cpu->pending_ = CpuStop::Watchpoint;
            cpu->stoppedAt_ = static_cast<std::uint32_t>(addr);
            uc_emu_stop(uc);
            return;
        }
        cpu->blockAddr_ = static_cast<std::uint32_t>(addr);
        cpu->blockSize_ = size;
        cpu->accessFrom_ = 0;
        bool stop = cpu->stepping_ ? ++cpu->stepBlocks_ > 1
                                   : cpu->client_.onBlock(static_cast<std::uint32_t>(addr), size);
        if (stop) {
            cpu->stoppedAt_ = static_cast<std::uint32_t>(addr);
            uc_emu_stop(uc);
        }
    }
    static void watch(uc_engine* uc, std::uint64_t addr, std::uint32_t, void* user) {
        Cpu* cpu = static_cast<Cpu*>(user);
        if (cpu->client_.onWatch(static_cast<std::uint32_t>(addr))) {
            cpu->pending_ = CpuStop::Breakpoint;
            uc_emu_stop(uc);
        }
    }
    // Steps, and the watched addresses once a step has been made.
    static void instruction(uc_engine* uc, std::uint64_t addr, std::uint32_t size, void* user) {
        Cpu* cpu = static_cast<Cpu*>(user);
        if (cpu->accessHit_) {
            cpu->accessHit_ = false;
            cpu->pending_ = CpuStop::Watchpoint;
            uc_emu_stop(uc);
            return;
        }
        if (cpu->stepping_) {
            if (cpu->stepSeen_++ > 0) uc_emu_stop(uc);
        } else if (cpu->watchedBit(addr)) {
            watch(uc, addr, size, user);
        }
    }
    static void access(uc_engine*, uc_mem_type type, std::uint64_t addr, int size, std::int64_t,
                       void* user) {
        Cpu* cpu = static_cast<Cpu*>(user);
        if (cpu->client_.onAccess(static_cast<std::uint32_t>(addr), static_cast<unsigned>(size),
                                  type == UC_MEM_WRITE))
            cpu->accessHit_ = true;
    }
    static void interrupt(uc_engine* uc, std::uint32_t intno, void* user) {
        // QEMU's numbering: 1 undefined instruction, 2 SWI, 7 BKPT (an
        // undefined instruction on this ARMv4T core).
        Cpu* cpu = static_cast<Cpu*>(user);
        if (intno == 2) cpu->pending_ = CpuStop::Swi;
        else if (intno == 1 || intno == 7) cpu->pending_ = CpuStop::Undefined;
        uc_emu_stop(uc);
    }
    // Once a block is translated and chained, before it runs: a stop here
    // leaves PC at its start, its block hook not yet called.
    static void translated(uc_engine* uc, void*, void*, void* user) {
        Cpu* cpu = static_cast<Cpu*>(user);
        if (++cpu->translated_ >= Cpu::kRenewAfter && !cpu->stepping_ && !cpu->renewDue_) {
            cpu->renewDue_ = true;
            uc_emu_stop(uc);
        }
    }
    static bool fault(uc_engine*, uc_mem_type type, std::uint64_t addr, int, std::int64_t,
                      void* user) {
        bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
        if (!fetch) static_cast<Cpu*>(user)->faultAddr_ = static_cast<std::uint32_t>(addr);
        return false;  // the board takes the abort
    }
};

}  // namespace sim
