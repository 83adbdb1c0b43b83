/*
 * Drives the simulated board through the firmware's menus and ride, and measures what the firmware
 * does there. bootToMenu() comes first: it loads the image, paints the stacks and stops at the
 * main menu, where the ride helpers start; stackUse() later reads how far the paint is gone.
 * HandlerTimer sets breakpoints at a handler's entry and at the returns that exceptionReturns()
 * finds in its code, and times the runs between them. findRmwSites() does not run the board: it
 * reads the functions' instructions in address order, with track() keeping the register values
 * that can be derived.
 */
#include "robust_rig.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <tuple>

#include "support/chip.h"
#include "board/elfimage.h"

namespace robust {

namespace {

constexpr std::uint32_t kPaint = 0x5AC3E1F7;
// Painted areas: the IRQ stack and the abort stack below it; the SVC stack's
// first 4 KB (it has no floor of its own).
constexpr std::uint32_t kIrqPaintLow = kIrqStackTop - 2 * kStackSize;
constexpr std::uint32_t kSvcPaintLow = kSvcStackTop - 4096;

void paint(Board& b, std::uint32_t low, std::uint32_t top) {
    std::vector<std::uint32_t> words((top - low) / 4, kPaint);
    b.writeMemory(low, words.data(), words.size() * 4);
}

// Stacks grow down, so the first changed word from the bottom marks the deepest use: with low
// 0x1000 and top 0x1100, a change at index 48 is at 0x10C0 and gives 64 bytes. The result cannot
// exceed the painted size, and 0 also stands for a failed read.
std::uint32_t depth(const Board& b, std::uint32_t low, std::uint32_t top) {
    std::vector<std::uint32_t> words((top - low) / 4);
    if (!b.readMemory(low, words.data(), words.size() * 4)) return 0;
    for (std::size_t i = 0; i < words.size(); ++i)
        if (words[i] != kPaint) return top - (low + 4 * static_cast<std::uint32_t>(i));
    return 0;
}

// A word of the image as linked, read where the board placed it: in ROM
// from address 0 before a reset start has copied it, in SDRAM otherwise.
std::uint32_t word(const Board& b, std::uint32_t addr) {
    std::uint32_t w = 0;
    if (b.options().boot == sim::BootMode::Reset && addr >= sim::kImageBase)
        b.readMemory(addr - sim::kImageBase, &w, 4);
    else b.readMemory(addr, &w, 4);
    return w;
}

// An 8-bit value rotated right by twice a 4-bit count: 0x4FF gives 0xFF rotated by 8, 0xFF000000.
// A count of 0 is kept apart, as a shift by 32 is undefined.
std::uint32_t rotatedImmediate(std::uint32_t insn) {
    const std::uint32_t imm = insn & 0xFF;
    const unsigned rot = 2 * ((insn >> 8) & 0xF);
    return rot ? (imm >> rot) | (imm << (32 - rot)) : imm;
}

// What the compiler keeps in registers, followed straight through a
// function: a value is known from a move of an immediate, a literal load or
// arithmetic with an immediate on a known value, and forgotten at any other
// write. Branches are ignored; a wrong guess only adds a candidate that the
// run then rejects.
struct Constants {
    bool known[16] = {};
    std::uint32_t value[16] = {};
    unsigned writes[16] = {};  // tells whether a register changed in between

    void forget(unsigned r) {
        known[r] = false;
        ++writes[r];
    }
    void set(unsigned r, std::uint32_t v) {
        known[r] = true;
        value[r] = v;
        ++writes[r];
    }
};

struct Access {
    bool load;
    unsigned rd, rn;
    std::uint32_t offset;  // signed, as added
};

// A word load or store with an immediate offset and no writeback.
std::optional<Access> wordImmediate(std::uint32_t insn) {
    // Condition, direction and load bits are left out of the mask. 0xE5901004, ldr r1, [r0, #4],
    // gives a load with rd 1, rn 0 and offset 4.
    if ((insn & 0x0F600000) == 0x05000000) {
        const bool up = insn >> 23 & 1;
        const std::uint32_t imm = insn & 0xFFF;
        return Access{static_cast<bool>(insn >> 20 & 1), insn >> 12 & 0xF, insn >> 16 & 0xF,
                      up ? imm : 0u - imm};
    }
    return std::nullopt;
}

// Applies one instruction's register writes to c, by encoding group. A conditional instruction may
// not execute, so its destination is forgotten rather than set.
void track(Constants& c, const Board& b, std::uint32_t pc, std::uint32_t insn) {
    const bool always = (insn >> 28) == 0xE;
    const unsigned rd = insn >> 12 & 0xF, rn = insn >> 16 & 0xF;
    if ((insn & 0x0E000000) == 0x02000000) {  // data processing, immediate
        const unsigned op = insn >> 21 & 0xF;
        if (op >= 8 && op <= 11) return;  // tst, teq, cmp, cmn
        const std::uint32_t imm = rotatedImmediate(insn);
        const bool base = c.known[rn];
        const std::uint32_t v = c.value[rn];
        std::optional<std::uint32_t> result;
        // Codes without a case (rsb and those that use the carry) leave no result, so rd is
        // forgotten. With r3 known as 0x01E00000, orr r3, r3, #4 makes it 0x01E00004.
        switch (op) {
        case 0x0:
            if (base) result = v & imm;
            break;
        case 0x1:
            if (base) result = v ^ imm;
            break;
        case 0x2:
            if (base) result = v - imm;
            break;
        case 0x4:
            if (base) result = v + imm;
            break;
        case 0xC:
            if (base) result = v | imm;
            break;
        case 0xD: result = imm; break;
        case 0xE:
            if (base) result = v & ~imm;
            break;
        case 0xF: result = ~imm; break;
        default: break;
        }
        if (always && result && rd != 15) c.set(rd, *result);
        else c.forget(rd);
        return;
    }
    if ((insn & 0x0E000090) != 0x00000090 && (insn & 0x0E000000) == 0x00000000) {
        // data processing, register operand (or a status move)
        if ((insn & 0x0FBF0FFF) == 0x010F0000) {
            c.forget(rd);
            return;
        }                                               // mrs
        if ((insn & 0x0FFFFFF0) == 0x012FFF10) return;  // bx
        const unsigned op = insn >> 21 & 0xF;
        const bool s = insn >> 20 & 1;
        // With the S bit, codes 8 to 11 are comparisons; without it their space holds mrs, bx and
        // msr, of which mrs writes rd and so is tested earlier.
        if (op >= 8 && op <= 11 && (s || (insn & 0x0DB0F000) == 0x0120F000)) return;  // tests, msr
        if ((insn & 0x0FEF0FF0) == 0x01A00000 && always && c.known[insn & 0xF])
            c.set(rd, c.value[insn & 0xF]);  // mov rd, rm
        else c.forget(rd);
        return;
    }
    if ((insn & 0x0E000090) == 0x00000090) {  // multiplies, swaps, halfword transfers
        // mul and mla have their destination in bits 16 to 19, the field called rn here.
        if ((insn & 0x0FC000F0) == 0x00000090) {
            c.forget(rn);
            return;
        }
        if ((insn & 0x0F8000F0) == 0x00800090) {
            c.forget(rn);
            c.forget(rd);
            return;
        }
        if ((insn & 0x0FB00FF0) == 0x01000090) {
            c.forget(rd);
            return;
        }
        if (insn >> 20 & 1) c.forget(rd);
        if (!(insn >> 24 & 1) || (insn >> 21 & 1)) c.forget(rn);
        return;
    }
    if ((insn & 0x0C000000) == 0x04000000) {  // ldr/str
        const bool load = insn >> 20 & 1, pre = insn >> 24 & 1, wb = insn >> 21 & 1;
        if (load) {
            // A literal: a word of the function's pool, read as it is.
            if (rn == 15 && pre && !wb && !(insn & 0x02000000) && !(insn >> 22 & 1) && always) {
                // The pc reads 8 ahead in ARM state: at 0x100 an offset of 0x10 up means the word
                // at 0x118.
                const std::uint32_t imm = insn & 0xFFF;
                c.set(rd, word(b, (insn >> 23 & 1) ? pc + 8 + imm : pc + 8 - imm));
            } else {
                c.forget(rd);
            }
        }
        // Post-indexing changes the base even without the writeback bit.
        if (!pre || wb) c.forget(rn);
        return;
    }
    if ((insn & 0x0E000000) == 0x08000000) {  // ldm/stm
        if (insn >> 20 & 1)
            for (unsigned r = 0; r < 16; ++r)
                if (insn >> r & 1) c.forget(r);
        if (insn >> 21 & 1) c.forget(rn);
        return;
    }
    if ((insn & 0x0F000000) == 0x0B000000) {  // bl: the callee may use the scratch registers
        for (unsigned r : {0u, 1u, 2u, 3u, 12u, 14u}) c.forget(r);
        return;
    }
}

const char* registerName(std::uint32_t addr) {
    switch (addr) {
    case chip::INTMSK: return "INTMSK";
    case chip::TCON: return "TCON";
    case chip::TCFG0: return "TCFG0";
    case chip::TCFG1: return "TCFG1";
    default: return "?";
    }
}

}  // namespace

// Fails on an unknown name, at the limit or at another kind of stop. Once set, the breakpoint is
// removed whether or not it was hit.
bool runToEntry(Board& b, const std::string& function, Time limit) {
    const auto s = b.symbol(function);
    if (!s) return false;
    b.setBreakpoint(s->addr);
    const Time end = b.now() + limit;
    bool hit = false;
    while (b.now() < end) {
        if (b.runUntil(end) != sim::StopReason::Breakpoint) break;
        if (b.reg(sim::PC) == s->addr) {
            hit = true;
            break;
        }
    }
    b.clearBreakpoint(s->addr);
    return hit;
}

bool bootToMenu(Board& b, std::string& error, const std::function<void(Board&)>& loaded) {
    if (!b.load(TAVU_ELF)) {
        error = b.error();
        return false;
    }
    if (loaded) loaded(b);
    // Painted before the run, or the stack use of the start-up would be wiped out.
    paintStacks(b);
    if (!runToEntry(b, "keypad_getchar", 5 * kSec)) {
        error = "the main menu never waited for a key";
        return false;
    }
    return true;
}

namespace {
// Key 2 on the main menu, held as a rider would, and the ride's screen up.
void keyTwo(Board& b) {
    b.keyDown(2);
    b.runFor(60 * kMs);
    b.keyUp(2);
    b.runFor(300 * kMs);
}
}  // namespace

void startRide26(Board& b) {
    chooseWheel26(b);
    keyTwo(b);
}

// Starts from the main menu and counts `ride` from before key 2: of 10 s, 360 ms go to keyTwo()
// and 5 s to the held button, and 4.64 s remain. Returns false, with the ride still on, when the
// timer cannot attach.
bool standardRide(Board& b, Time ride, RideTiming* timing) {
    chooseWheel26(b);
    const Time start = b.now();
    keyTwo(b);
    std::optional<sim::Profile> profile;
    if (timing) {
        if (!timing->timer.attach(b, "isr_rtc")) return false;
        profile.emplace(b);
    }
    b.buttonDown(Button::Right);
    if (timing) timing->timer.runUntil(b.now() + 5 * kSec);
    else b.runFor(5 * kSec);
    b.buttonUp(Button::Right);
    if (timing) {
        timing->timer.runUntil(start + ride);
        // The breakpoints must be gone before press() below, which runs the board without the
        // timer to absorb them.
        timing->timer.detach();
        timing->profiled = profile->function("isr_rtc");
        profile.reset();
    } else {
        b.runUntil(start + ride);
    }
    press(b, 0);
    return true;
}

void press(Board& b, int key, Time hold, Time after) {
    b.keyDown(key);
    b.runFor(hold);
    b.keyUp(key);
    b.runFor(after);
}

// Each hex digit is one key number and other characters are skipped, so "1 2 3 A F" presses 1, 2,
// 3, 10 and 15.
void keys(Board& b, const std::string& sequence) {
    for (char ch : sequence)
        if (std::isxdigit(static_cast<unsigned char>(ch)))
            press(b, std::stoi(std::string(1, ch), nullptr, 16));
}

void holdButton(Board& b, Button which, Time hold) {
    b.buttonDown(which);
    b.runFor(hold);
    b.buttonUp(which);
}

void chooseWheel26(Board& b) {
    keys(b, "1 2 3 A F");
}

std::optional<std::uint32_t> var(const Board& b, const std::string& name) {
    const auto s = b.symbol(name);
    if (!s || s->size == 0 || s->size > 4) return std::nullopt;
    // Zeroed because a smaller variable fills only the low bytes on a little-endian host. Nothing
    // is sign-extended: a 16-bit -1 comes back as 0xFFFF.
    std::uint32_t v = 0;
    if (!b.readMemory(s->addr, &v, s->size)) return std::nullopt;
    return v;
}

// Overwrites whatever the areas hold, so call it before the firmware has live data on them.
void paintStacks(Board& b) {
    paint(b, kIrqPaintLow, kIrqStackTop);
    paint(b, kSvcPaintLow, kSvcStackTop);
}

// The first figure spans the IRQ and the abort stack: more than kStackSize means that the abort
// stack's area was written.
StackUse stackUse(const Board& b) {
    return {depth(b, kIrqPaintLow, kIrqStackTop), depth(b, kSvcPaintLow, kSvcStackTop)};
}

const std::vector<Screen>& knownScreens() {
    static const std::vector<Screen> screens = {
        {"main menu", 36, 30, " Emulador del par rueda+sensor "},
        {"main menu (en)", 36, 30, " Emulator bike speedometer "},
        {"settings", 36, 30, " Configuracion "},
        {"settings (en)", 36, 30, " Settings "},
        {"date and time", 10, 30, "  Ajuste fecha/hora"},
        {"date and time (en)", 10, 30, " Set date"},
        {"wheel size", 36, 30, "  Ajustar diametro de la rueda"},
        {"wheel size (en)", 36, 30, "  Set diameter of the wheel"},
        {"language", 36, 30, " Set language"},
        {"ride", 70, 220, "Cualquier tecla para finalizar "},
        {"ride (en)", 70, 220, "Any key for finish "},
    };
    return screens;
}

// The first entry whose title matches at its own position wins, leading and trailing spaces
// included; no match gives an empty string.
std::string screenShown(const Board& b, const sim::Font& font) {
    const std::vector<std::uint8_t> frame = b.frame();
    for (const Screen& s : knownScreens()) {
        const unsigned n = static_cast<unsigned>(std::strlen(s.text));
        if (sim::lcdText(frame, font, s.x, s.y, n) == s.text) return s.name;
    }
    return "";
}

// Finds the instructions that restore the status together with the pc: subs pc, lr, #n (0xE25EF004
// for n = 4), movs pc, lr, and ldm with ^ and the pc in its list. Reads the code as ARM words.
std::vector<std::uint32_t> exceptionReturns(const Board& b, const sim::Symbol& function) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t pc = function.addr & ~3u; pc < function.addr + function.size; pc += 4) {
        const std::uint32_t insn = word(b, pc);
        if ((insn >> 28) == 0xF) continue;
        const bool subsPcLr = (insn & 0x0FFFF000) == 0x025EF000;
        const bool movsPcLr = (insn & 0x0FFFFFFF) == 0x01B0F00E;
        const bool ldmPcHat = (insn & 0x0E508000) == 0x08508000;
        if (subsPcLr || movsPcLr || ldmPcHat) out.push_back(pc);
    }
    return out;
}

// False, with no breakpoint set, for an unknown symbol, one that is no function, or code without
// an exception return. The board is kept by pointer and must live until detach().
bool HandlerTimer::attach(Board& b, const std::string& handler) {
    const auto s = b.symbol(handler);
    if (!s || !s->function) return false;
    exits_ = exceptionReturns(b, *s);
    if (exits_.empty()) return false;
    b_ = &b;
    entry_ = s->addr & ~1u;
    b.setBreakpoint(entry_);
    for (std::uint32_t e : exits_) b.setBreakpoint(e);
    return true;
}

void HandlerTimer::detach() {
    if (!b_) return;
    b_->clearBreakpoint(entry_);
    for (std::uint32_t e : exits_) b_->clearBreakpoint(e);
    b_ = nullptr;
}

// Needs a successful attach(). Stops at the handler's entry and exits are taken here to record a
// run; other stops go to the caller.
sim::StopReason HandlerTimer::runUntil(Time until) {
    for (;;) {
        const sim::StopReason why = b_->runUntil(until);
        if (why != sim::StopReason::Breakpoint) return why;
        const std::uint32_t pc = b_->reg(sim::PC);
        if (pc == entry_) {
            inside_ = true;
            startInstructions_ = b_->stats().instructions;
            startTime_ = b_->now();
        } else if (inside_ && std::find(exits_.begin(), exits_.end(), pc) != exits_.end()) {
            inside_ = false;
            // The return has not run yet: one step runs it, in its time.
            const sim::StopReason stepped = b_->step();
            if (stepped != sim::StopReason::Step) return stepped;
            // Read after the step, so the return counts: 1000 instructions at entry and 1041 now
            // make 41.
            runs.push_back({b_->stats().instructions - startInstructions_, b_->now() - startTime_});
        } else {
            return why;
        }
    }
}

// Pairs a word load with a later store to the same place in the same function. The address comes
// from tracked constants, or is left open when the base is unknown.
std::vector<RmwSite> findRmwSites(const Board& b, const std::vector<std::uint32_t>& registers) {
    // In bytes: a load at 0x100 pairs with a store up to 0x140.
    constexpr std::uint32_t kWindow = 16 * 4;  // a read-modify-write is a few instructions
    std::vector<RmwSite> sites;
    for (const sim::Symbol& f : b.symbols()) {
        if (!f.function || f.size < 8 || (f.addr & 3)) continue;
        Constants c;
        std::map<std::uint32_t, std::uint32_t> loadAt;  // register -> last load
        // Loads through a base the function was given (a helper that
        // updates whatever register its caller names): base, offset and the
        // base's write count -> the load.
        std::map<std::tuple<unsigned, std::uint32_t, unsigned>, std::uint32_t> viaPointer;
        for (std::uint32_t pc = f.addr; pc < f.addr + f.size; pc += 4) {
            const std::uint32_t insn = word(b, pc);
            const auto a = wordImmediate(insn);
            if (a && a->rn != 15 && c.known[a->rn]) {
                const std::uint32_t ea = c.value[a->rn] + a->offset;
                if (std::find(registers.begin(), registers.end(), ea) != registers.end()) {
                    if (a->load) {
                        loadAt[ea] = pc;
                    } else if (auto l = loadAt.find(ea); l != loadAt.end() && pc - l->second <= kWindow) {
                        sites.push_back(
                            {sim::ElfImage::shortName(f.name), l->second, pc, ea, a->rd, registerName(ea)});
                        // One load makes at most one site; a second store needs a load of its own.
                        loadAt.erase(l);
                    }
                }
            } else if (a && a->rn != 15 && a->rn != 13) {
                // The write count makes the key change with the base: after add r0, r0, #8 a store
                // to [r0, #4] no longer meets the earlier load from [r0, #4].
                const auto key = std::make_tuple(a->rn, a->offset, c.writes[a->rn]);
                if (a->load) {
                    viaPointer[key] = pc;
                } else if (auto l = viaPointer.find(key);
                           l != viaPointer.end() && pc - l->second <= kWindow) {
                    // Address 0 and an empty name mark a register unknown until the run;
                    // wordAccessAddress() gives it once the board stands at that pc.
                    sites.push_back({sim::ElfImage::shortName(f.name), l->second, pc, 0, a->rd, ""});
                    viaPointer.erase(l);
                }
            }
            // Comes after the match, because an access uses the registers as they were before it:
            // ldr r0, [r0] loads through the old r0.
            track(c, b, pc, insn);
        }
    }
    return sites;
}

const char* rmwRegisterName(std::uint32_t addr) {
    return registerName(addr);
}

// Uses the registers as they are now, so the board must be stopped at pc with that instruction
// still to run.
std::optional<std::uint32_t> wordAccessAddress(const Board& b, std::uint32_t pc) {
    const std::uint32_t insn = word(b, pc);
    if ((insn & 0x0C400000) != 0x04000000) return std::nullopt;  // word ldr/str
    if ((insn & 0x02000010) == 0x02000010) return std::nullopt;
    const unsigned rn = insn >> 16 & 0xF;
    const std::uint32_t base = rn == 15 ? pc + 8 : b.reg(static_cast<int>(rn));
    std::uint32_t off = insn & 0xFFF;
    if (insn & 0x02000000) {
        if (insn & 0xFF0) return std::nullopt;  // a shifted register: not in these sites
        off = b.reg(static_cast<int>(insn & 0xF));
    }
    // The offset is added only after the access, so the base alone is the address.
    if (!(insn >> 24 & 1)) return base;  // post-indexed
    return (insn >> 23 & 1) ? base + off : base - off;
}

}  // namespace robust
