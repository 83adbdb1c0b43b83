// The Cpu class over the ARM7TDMI core: registers, reset, exception entry and the debugging hooks.
#include "core/cpu.h"

#include "core/arm7tdmi.h"

namespace sim {

Cpu::Cpu(Bus& bus, CpuClient& client) : core_(std::make_unique<Arm7>(bus, client)) {}

// Defined here because the header only forward-declares Arm7, and unique_ptr needs the complete
// type to delete it.
Cpu::~Cpu() = default;

std::uint32_t Cpu::reg(int r) const {
    // An index outside 0 to 17 reads as 0, the same as a register holding 0; setReg drops such a
    // write.
    if (r < 0 || r > 17) return 0;
    if (r == 16) return core_->cpsr();
    if (r == 17) return core_->spsr();
    return core_->reg(r);
}

void Cpu::setReg(int r, std::uint32_t value) {
    if (r < 0 || r > 17) return;
    if (r == 16) core_->setCpsr(value);
    else if (r == 17) core_->setSpsr(value);
    else core_->setReg(r, value);
}

// Index 16 holds the CPSR, the layout armCountingLoop and thumbCountingLoop expect for `before`
// and `now`.
void Cpu::readCore(std::uint32_t out[17]) const {
    const Arm7::State& s = core_->state();
    for (int i = 0; i < 16; ++i) out[i] = s.r[i];
    out[16] = s.cpsr;
}

void Cpu::readSpCpsr(std::uint32_t& sp, std::uint32_t& cpsr) const {
    sp = core_->reg(13);
    cpsr = core_->cpsr();
}

// Both arguments are ignored: the answer is the core's current PC whatever the address or
// direction.
std::uint32_t Cpu::accessPc(std::uint32_t, bool) {
    return core_->currentPc();
}

void Cpu::resetCore(bool clearRegisters) {
    if (clearRegisters) {
        Registers zero;
        zero.cpsr = kModeSvc | kCpsrI | kCpsrF;
        core_->setRegisters(zero);
    }
    // Also needed without clearing: it drops the T bit before PC is written, since a PC write
    // keeps the state that T gives.
    core_->setCpsr(kModeSvc | kCpsrI | kCpsrF);
    core_->setReg(15, 0);
}

void Cpu::setBankedSp(std::uint32_t mode, std::uint32_t sp) {
    core_->setBankedSp(mode, sp);
}

void Cpu::enterException(std::uint32_t mode, std::uint32_t vector, std::uint32_t lr, bool maskFiq) {
    const std::uint32_t old = core_->cpsr();
    // The mode switch comes before the SPSR and LR writes so that they land in the new mode's
    // bank; `old` is read first because this overwrites it. Flags stay, and F stays set if it was.
    // From Thumb user code with CPSR 0x60000030, an IRQ (mode 0x12, maskFiq false) gives
    // 0x60000092.
    core_->setCpsr((old & ~(0x1Fu | kCpsrT)) | mode | kCpsrI | (maskFiq ? kCpsrF : 0));
    core_->setSpsr(old);
    core_->setReg(14, lr);
    core_->setReg(15, vector);
    core_->entryCycles(vector);
}

void Cpu::interruptCycles() {
    core_->ownFetchCycle();
}

std::uint64_t Cpu::cycles() const {
    return core_->cycles();
}
void Cpu::setCycles(std::uint64_t c) {
    core_->setCycles(c);
}
void Cpu::addCycles(std::uint64_t c) {
    core_->addCycles(c);
}
void Cpu::setTiming(MemTiming* timing) {
    core_->setTiming(timing);
}

CpuStop Cpu::run() {
    return core_->run();
}
CpuStop Cpu::step() {
    return core_->step();
}

void Cpu::watch(std::uint32_t addr) {
    core_->watch(addr);
}
void Cpu::unwatch(std::uint32_t addr) {
    core_->unwatch(addr);
}
bool Cpu::watched(std::uint32_t addr) const {
    return core_->watched(addr);
}

int Cpu::addWatchRange(std::uint32_t addr, std::uint32_t len, bool reads, bool writes) {
    return core_->addWatchRange(addr, len, reads, writes);
}
void Cpu::removeWatchRange(int handle) {
    core_->removeWatchRange(handle);
}

bool Cpu::thumb() const {
    return core_->thumb();
}

void Cpu::invalidate(std::uint32_t addr, std::size_t n) {
    core_->invalidate(addr, n);
}
void Cpu::invalidateAll() {
    core_->invalidateAll();
}

std::string Cpu::engine() {
    return "ARM7TDMI core of its own";
}

bool Cpu::validMode(std::uint32_t cpsr) {
    // Only the low five bits count, so 0x600000D3 passes as SVC (0x13), while 0x14 or 0 is
    // refused.
    switch (cpsr & 0x1F) {
    case kModeUsr:
    case kModeFiq:
    case kModeIrq:
    case kModeSvc:
    case kModeAbt:
    case kModeUnd:
    case kModeSys: return true;
    default: return false;
    }
}

Cpu::Registers Cpu::saveRegisters() {
    return core_->registers();
}
void Cpu::restoreRegisters(const Registers& r) {
    core_->setRegisters(r);
}

}  // namespace sim
