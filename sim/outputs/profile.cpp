// Following calls, returns and exceptions through the blocks the core runs, and writing the profile.
#include "outputs/profile.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "core/armcode.h"
#include "devices/bus.h"
#include "core/cpu.h"
#include "devices/irqnames.h"
#include "board/outfile.h"

namespace sim {

namespace {

bool labelName(const std::string& name) {
    if (name.empty() || name[0] == '$' || name[0] == '.') return false;
    if (name[0] == '_' && name.rfind("_Z", 0) != 0) return false;  // linker markers
    return true;
}

bool endsWith(const std::string& s, const char* tail) {
    const std::string t(tail);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

std::string rootName(std::uint32_t vector) {
    switch (vector) {
    case 0x04: return "undefined";
    case 0x08: return "swi";
    case 0x0C: return "prefetch-abort";
    case 0x10: return "data-abort";
    case 0x18: return "irq";
    case 0x1C: return "fiq";
    default: break;
    }
    for (unsigned s = 0; s < kIrqSources; ++s)
        if (kIrqVectors[s] == vector) return std::string("irq:") + kIrqNames[s];
    char buf[32];
    std::snprintf(buf, sizeof buf, "exception@0x%X", vector);
    return buf;
}

bool isTrap(std::uint32_t vector) {
    return vector >= 0x04 && vector <= 0x10;
}

}  // namespace

Profile::Profile(Board& board) : board_(board), cache_(kCacheSlots) {
    noSymbol_ = named("(no symbol)");
    // Functions by their symbols; code between them (the vector table, the
    // dispatch stubs, the reset code) by its labels. A hand-written function
    // without a .size reaches, like a label, up to the next symbol.
    struct Start {
        std::uint32_t addr, end;
        std::string name;
        bool function, local, label = false;
    };
    std::vector<Start> starts;
    std::vector<std::uint32_t> anySymbol;  // the last bound of a function without a .size
    for (const Symbol& s : board.symbols()) {
        anySymbol.push_back(s.addr & ~1u);
        if (s.function && s.size) {
            starts.push_back(
                {s.addr & ~1u, (s.addr & ~1u) + s.size, ElfImage::shortName(s.name), true, s.local});
        } else if (s.function && !s.name.empty()) {
            starts.push_back({s.addr & ~1u, kNone, ElfImage::shortName(s.name), false, s.local});
        } else if (!s.function && !s.size && labelName(s.name)) {
            starts.push_back({s.addr, kNone, s.name, false, s.local, true});
        }
    }
    std::sort(anySymbol.begin(), anySymbol.end());
    std::stable_sort(starts.begin(), starts.end(), [](const Start& a, const Start& b) {
        if (a.addr != b.addr) return a.addr < b.addr;
        if (a.function != b.function) return a.function;
        return !endsWith(a.name, "_end") && endsWith(b.name, "_end");
    });
    std::uint32_t coveredTo = 0;
    bool globalLabel = false;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const Start& s = starts[i];
        if (i && starts[i - 1].addr == s.addr) continue;
        if (s.addr < coveredTo) continue;  // inside a function
        std::uint32_t end = s.end;
        if (!s.function) {
            end = s.addr;
            for (std::size_t j = i + 1; j < starts.size() && end == s.addr; ++j)
                if (starts[j].addr > s.addr) end = starts[j].addr;
            // The last function of hand-written code ends at the next symbol
            // of any kind (the linker's markers after the code).
            if (end == s.addr && !s.label) {
                const auto next = std::upper_bound(anySymbol.begin(), anySymbol.end(), s.addr);
                if (next != anySymbol.end()) end = *next;
            }
            if (end == s.addr) continue;  // nothing after it to bound it
        }
        // A global label's code goes on through its local labels (the
        // reset code's loops), up to the next function or global label.
        if (s.label && s.local && !regions_.empty() && globalLabel && regions_.back().end == s.addr) {
            regions_.back().end = end;
        } else {
            regions_.push_back({s.addr, end, named(s.name)});
            globalLabel = !s.function && !s.local;
        }
        coveredTo = std::max(coveredTo, end);
    }
    const Board::Stats st = board.stats();
    lastInstructions_ = st.instructions;
    lastAsleep_ = st.asleep;
    lastBusy_ = board.now() - st.asleep;
    board.addCodeObserver(this);
}

Profile::~Profile() {
    board_.removeCodeObserver(this);
}

std::uint32_t Profile::named(const std::string& name) {
    auto it = byName_.find(name);
    if (it != byName_.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(names_.size());
    names_.push_back(name);
    worst_.emplace_back();
    cutCallsOf_.push_back(0);
    byName_.emplace(name, id);
    return id;
}

std::uint32_t Profile::functionAt(std::uint32_t addr) const {
    // The reset code and the vectors run from the image's copy in ROM.
    if (addr < kRomSize) addr += kImageBase;
    auto it = std::upper_bound(regions_.begin(), regions_.end(), addr,
                               [](std::uint32_t a, const Region& r) { return a < r.start; });
    if (it == regions_.begin()) return noSymbol_;
    --it;
    return addr < it->end ? it->fn : noSymbol_;
}

const Profile::CacheSlot& Profile::lookup(std::uint32_t addr, std::uint32_t size) {
    CacheSlot& c = cache_[(addr >> 2) & (kCacheSlots - 1)];
    if (c.addr == addr && c.size == size) return c;
    c.addr = addr;
    c.size = size;
    c.fn = functionAt(addr);
    c.exit = Exit();
    std::uint32_t words[2] = {};
    if (size >= 4 && !(addr & 3) && !(size & 3)) {
        const std::uint32_t at = addr + size - 4;
        const bool two = size >= 8 && board_.readMemory(at - 4, words, 8);
        if (two || board_.readMemory(at, &words[1], 4)) {
            const std::uint32_t w = words[1];
            const bool never = (w >> 28) == 0xF;  // NV on this core
            const bool bl = (w & 0x0F000000) == 0x0B000000;
            const bool writesPc = (w & 0x0FFFFFF0) == 0x012FFF10 ||            // bx
                                  (w & 0x0C00F000) == 0x0000F000 ||            // data processing into pc
                                  (w & 0x0C10F000) == 0x0410F000 ||            // ldr pc
                                  (w & 0x0E108000) == 0x08108000;              // ldm with pc
            const bool linked = two && (words[0] & 0x0FFFFFFF) == 0x01A0E00F;  // mov lr, pc
            c.exit.valid = true;
            c.exit.at = at;
            c.exit.instructions = size / 4;
            c.exit.call = !never && (bl || (writesPc && linked));
            c.exit.indirect = !never && writesPc && !c.exit.call;
            c.exit.mayWriteCpsr = armMayWriteCpsr(w);
        }
    }
    return c;
}

std::uint64_t Profile::flush() {
    std::uint64_t n = 0;
    const Board::Stats st = board_.stats();
    const Time now = board_.now();
    if (st.instructions < lastInstructions_ || st.asleep < lastAsleep_) {
        // Powered on again: a new run from the reset vector.
        stack_.clear();
        beyond_ = 0;
        last_ = Exit();
    } else {
        n = st.instructions - lastInstructions_;
        const Time busy = now - st.asleep;
        const Time t = busy > lastBusy_ ? busy - lastBusy_ : 0;
        asleep_ += st.asleep - lastAsleep_;
        if (!stack_.empty()) {
            Node& node = nodes_[stack_.back().node];
            node.instructions += n;
            node.time += t;
            if (beyond_) node.cutInstructions += n;
        }
    }
    lastInstructions_ = st.instructions;
    lastAsleep_ = st.asleep;
    lastBusy_ = now - st.asleep;
    return n;
}

std::uint32_t Profile::child(std::uint32_t parent, std::uint32_t fn) {
    const std::uint64_t key = (std::uint64_t{parent} << 32) | fn;
    auto it = children_.find(key);
    if (it != children_.end()) return it->second;
    if (nodes_.size() >= kMaxNodes) return parent != kNone ? parent : 0;
    const auto id = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back({fn, parent});
    children_.emplace(key, id);
    return id;
}

void Profile::cut(std::uint32_t fn) {
    ++cutCallsOf_[fn];
    ++cutCalls_;
    ++beyond_;
}

void Profile::push(std::uint32_t fn, std::uint32_t ret) {
    if (stack_.size() >= kMaxDepth) return cut(fn);
    Frame f{};
    f.node = child(stack_.empty() ? kNone : stack_.back().node, fn);
    f.fn = fn;
    f.ret = ret;
    f.entryInstructions = lastInstructions_;
    f.entryTime = lastBusy_;
    ++nodes_[f.node].calls;
    stack_.push_back(f);
}

void Profile::popTo(std::size_t depth) {
    // A return reaches a frame kept: the calls beyond it have returned too.
    if (stack_.size() > depth) beyond_ = 0;
    while (stack_.size() > depth) {
        const Frame& f = stack_.back();
        Worst& w = worst_[f.fn];
        w.instructions = std::max(w.instructions, lastInstructions_ - f.entryInstructions);
        w.time = std::max(w.time, lastBusy_ - f.entryTime);
        stack_.pop_back();
    }
}

// The depth of the innermost root: frames below it belong to the code an
// exception interrupted.
std::size_t Profile::rootDepth() const {
    for (std::size_t i = stack_.size(); i-- > 0;)
        if (stack_[i].root) return i;
    return 0;
}

// Handlers left: the core is in `mode` at addr after an instruction that
// may have restored the CPSR.
void Profile::leaveHandlers(std::uint32_t mode, std::uint32_t addr) {
    for (;;) {
        const std::size_t r = rootDepth();
        if (r >= stack_.size() || !stack_[r].root) return;
        if (stack_[r].mode == mode && stack_[r].resume != addr) return;
        last_ = stack_[r].interrupted;
        popTo(r);
    }
}

void Profile::enter(std::uint32_t vector) {
    const std::uint32_t mode = board_.reg(CPSR) & 0x1F;
    const std::uint32_t lr = board_.reg(LR);
    const std::uint32_t resume = vector == 0x04 || vector == 0x08 ? lr : vector == 0x10 ? lr - 8 : lr - 4;
    // A handler that returned and an exception taken before the next block:
    // the interrupted mode is in the SPSR.
    if (last_.valid && last_.mayWriteCpsr) leaveHandlers(board_.reg(SPSR) & 0x1F, resume);
    if (stack_.size() >= kMaxDepth) return cut(named(rootName(vector)));
    Frame f{};
    f.fn = named(rootName(vector));
    f.node = child(kNone, f.fn);
    f.ret = kNone;
    f.root = true;
    f.mode = mode;
    f.resume = resume;
    f.interrupted = last_;
    f.entryInstructions = lastInstructions_;
    f.entryTime = lastBusy_;
    ++nodes_[f.node].calls;
    stack_.push_back(f);
    last_ = Exit();
}

void Profile::exception(std::uint32_t vector) {
    // An interrupt is taken between blocks, with the counts up to date; a
    // trap before the trapping block's instructions are counted, so its
    // root starts at the handler's first block.
    if (trapPending_) {
        flush();
        trapPending_ = false;
        enter(trapVector_);
    }
    if (isTrap(vector)) {
        trapPending_ = true;
        trapVector_ = vector;
        return;
    }
    flush();
    enter(vector);
}

void Profile::block(std::uint32_t addr, std::uint32_t size) {
    // A block cut short (a breakpoint, an abort) did not reach its end:
    // this one goes on from where it stopped.
    if (flush() < last_.instructions) last_ = Exit();
    if (trapPending_) {
        trapPending_ = false;
        enter(trapVector_);
    }
    const CacheSlot& here = lookup(addr, size);
    const std::uint32_t fn = here.fn;
    if (addr == 0 || stack_.empty()) {
        // The reset vector, or the first block seen.
        popTo(0);
        push(fn, kNone);
        last_ = here.exit;
        return;
    }
    const Exit prev = last_;
    bool called = false;
    if (prev.valid) {
        if (prev.mayWriteCpsr && rootDepth() < stack_.size() && stack_[rootDepth()].root) {
            leaveHandlers(board_.reg(CPSR) & 0x1F, addr);
        }
        const Exit& p = last_;  // the interrupted block's, when a handler was left
        if (p.valid && p.call && addr != p.at + 4) {
            push(fn, p.at + 4);
            called = true;
        } else if (p.valid && p.indirect) {
            // A return: to the deepest frame of a chain of jumps that
            // share this return address.
            const std::size_t floor = rootDepth();
            for (std::size_t i = stack_.size(); i-- > floor;) {
                if (stack_[i].root || stack_[i].ret != addr) continue;
                while (i > floor && !stack_[i - 1].root && stack_[i - 1].ret == addr) --i;
                popTo(i);
                break;
            }
        }
    }
    if (!called && !stack_.empty() && stack_.back().fn != fn) {
        // Jumped into another function: back down a chain of jumps to it,
        // or stack it with the same return.
        const std::uint32_t ret = stack_.back().ret;
        std::size_t i = stack_.size();
        while (i-- > 0 && !stack_[i].root && stack_[i].ret == ret) {
            if (stack_[i].fn == fn) break;
        }
        if (i < stack_.size() && !stack_[i].root && stack_[i].fn == fn && stack_[i].ret == ret) popTo(i + 1);
        else push(fn, ret);
    }
    if (stack_.empty()) push(fn, kNone);
    last_ = here.exit;
}

std::vector<Profile::Function> Profile::functions() {
    flush();
    std::vector<Function> out(names_.size());
    for (std::size_t f = 0; f < names_.size(); ++f) {
        out[f].name = names_[f];
        out[f].calls = cutCallsOf_[f];
        out[f].worstInstructions = worst_[f].instructions;
        out[f].worstTime = worst_[f].time;
    }
    // Entries still running count as far as they got.
    for (const Frame& fr : stack_) {
        Function& o = out[fr.fn];
        o.worstInstructions = std::max(o.worstInstructions, lastInstructions_ - fr.entryInstructions);
        o.worstTime = std::max(o.worstTime, lastBusy_ - fr.entryTime);
    }
    // Self by node; with callees: a node's self counts once for every
    // distinct function on its path (recursion counts once).
    std::vector<std::uint32_t> path;
    for (const Node& n : nodes_) {
        Function& o = out[n.fn];
        o.calls += n.calls;
        o.selfInstructions += n.instructions;
        o.selfTime += n.time;
        if (!n.instructions && !n.time) continue;
        path.clear();
        for (std::uint32_t at = static_cast<std::uint32_t>(&n - nodes_.data()); at != kNone;
             at = nodes_[at].parent) {
            const std::uint32_t fn = nodes_[at].fn;
            if (std::find(path.begin(), path.end(), fn) != path.end()) continue;
            path.push_back(fn);
            out[fn].instructions += n.instructions;
            out[fn].time += n.time;
        }
    }
    out.erase(
        std::remove_if(out.begin(), out.end(), [](const Function& f) { return !f.calls && !f.instructions; }),
        out.end());
    std::sort(out.begin(), out.end(), [](const Function& a, const Function& b) {
        if (a.selfInstructions != b.selfInstructions) return a.selfInstructions > b.selfInstructions;
        if (a.instructions != b.instructions) return a.instructions > b.instructions;
        return a.name < b.name;
    });
    return out;
}

std::optional<Profile::Function> Profile::function(const std::string& name) {
    for (Function& f : functions())
        if (f.name == name) return f;
    return std::nullopt;
}

Time Profile::asleep() {
    flush();
    return asleep_;
}

std::string Profile::table() {
    const std::vector<Function> fs = functions();
    std::uint64_t total = 0;
    Time busy = 0;
    for (const Function& f : fs) {
        total += f.selfInstructions;
        busy += f.selfTime;
    }
    const Time sleep = asleep_;
    std::string out;
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "# %llu instructions in %.6f s of simulated time the core ran; %.6f s asleep\n",
                  static_cast<unsigned long long>(total), static_cast<double>(busy) / kSec,
                  static_cast<double>(sleep) / kSec);
    out += buf;
    if (cutCalls_) {
        std::snprintf(buf, sizeof buf,
                      "# stacks cut at %zu frames: the %llu calls deeper count in the calls column and "
                      "their instructions in the deepest frame kept; the folded stacks show them as %s\n",
                      kMaxDepth, static_cast<unsigned long long>(cutCalls_), kCutName);
        out += buf;
    }
    std::snprintf(buf, sizeof buf, "# %12s %6s %12s %14s %6s %12s %10s %12s  %s\n", "self instr", "self%",
                  "self us", "total instr", "total%", "total us", "calls", "worst us", "function");
    out += buf;
    auto pct = [&](std::uint64_t n) { return total ? 100.0 * static_cast<double>(n) / total : 0.0; };
    for (const Function& f : fs) {
        std::snprintf(buf, sizeof buf, "%14llu %6.2f %12.1f %14llu %6.2f %12.1f %10llu %12.1f  %s\n",
                      static_cast<unsigned long long>(f.selfInstructions), pct(f.selfInstructions),
                      static_cast<double>(f.selfTime) / kUs, static_cast<unsigned long long>(f.instructions),
                      pct(f.instructions), static_cast<double>(f.time) / kUs,
                      static_cast<unsigned long long>(f.calls), static_cast<double>(f.worstTime) / kUs,
                      f.name.c_str());
        out += buf;
    }
    return out;
}

std::string Profile::folded() {
    flush();
    std::vector<std::string> lines;
    std::vector<std::uint32_t> path;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        if (!nodes_[i].instructions) continue;
        path.clear();
        for (std::uint32_t at = static_cast<std::uint32_t>(i); at != kNone; at = nodes_[at].parent)
            path.push_back(nodes_[at].fn);
        std::string line;
        for (std::size_t k = path.size(); k-- > 0;) {
            // Flame-graph tools split frames at ';' and the count at the last blank.
            std::string name = names_[path[k]];
            std::replace(name.begin(), name.end(), ';', ':');
            line += name;
            if (k) line += ';';
        }
        const Node& n = nodes_[i];
        if (n.cutInstructions)
            lines.push_back(line + ';' + kCutName + ' ' + std::to_string(n.cutInstructions) + '\n');
        if (n.instructions > n.cutInstructions)
            lines.push_back(line + ' ' + std::to_string(n.instructions - n.cutInstructions) + '\n');
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines) out += l;
    return out;
}

bool Profile::write(const std::string& path, std::string& error) {
    const std::pair<std::string, std::string> files[] = {{path, table()}, {path + ".folded", folded()}};
    for (const auto& [name, text] : files)
        if (!writeFileBytes(name, std::vector<std::uint8_t>(text.begin(), text.end()), &error)) return false;
    return true;
}

}  // namespace sim
