// The interrupt controller's registers and its choice of the source to deliver.
#include "intc.h"

#include <string>

#include "irqnames.h"
#include "state.h"

namespace sim {

namespace {

constexpr std::uint32_t kGlobal = 1u << kIrqGlobalBit;

// The test for zero is needed because __builtin_clz(0) is undefined. For 0b101 the count of
// leading zeros is 29, so the result is bit 2.
int highestBit(std::uint32_t bits) {
    return bits ? 31 - __builtin_clz(bits) : -1;
}

}  // namespace

Intc::Intc(Probe& probe) : probe_(probe) {
    reset();
}

void Intc::reset() {
    // INTCON 7 and a mask with the global bit set keep both lines shut until firmware opens them.
    // The onCleared listener is kept and is not called.
    intcon_ = 0x7;
    setPending(0);
    mode_ = 0;
    mask_ = 0x07FFFFFF;
    pslv_ = 0x1B1B1B1B;
    pmst_ = 0x1F1B;
    cslv_ = 0x1B1B1B1B;
    cmst_ = 0x1B;
    ispr_ = 0;
    fispr_ = 0;
    update();
}

// Changes to pending_ go through here so that the probe sees each edge once. Going from 0x5 to
// 0x6, changed is 0x3: bit 0 is signalled low, bit 1 high, and bit 2 not at all.
void Intc::setPending(std::uint32_t value) {
    value &= kIrqSourceMask;
    std::uint32_t changed = value ^ pending_;
    pending_ = value;
    for (unsigned b = 0; changed; ++b, changed >>= 1)
        if (changed & 1) probe_.signal(std::string("int.") + kIrqNames[b], (value >> b) & 1, 1);
}

// wants_ is a cached answer, so this must run after a change to intcon_, pending_, mode_ or mask_.
void Intc::update() {
    wants_ = irqSource() >= 0 || fiqPending();
}

// A masked source is still latched and becomes deliverable once unmasked. The range check also
// keeps the shift defined.
void Intc::request(unsigned bit) {
    if (bit >= kIrqSources) return;
    setPending(pending_ | (1u << bit));
    update();
}

bool Intc::anyUnmaskedRequest() const {
    return (mask_ & kGlobal) == 0 && (pending_ & ~mask_) != 0;
}

// With sources 0 and 4 pending and 4 masked, the result is 0; with neither masked it is 4.
int Intc::irqSource() const {
    if ((intcon_ & 2u) || (mask_ & kGlobal)) return -1;
    return highestBit(pending_ & ~mask_ & ~mode_ & kIrqSourceMask);
}

int Intc::fiqSource() const {
    if ((intcon_ & 1u) || (mask_ & kGlobal)) return -1;
    return highestBit(pending_ & ~mask_ & mode_ & kIrqSourceMask);
}

// An IRQ replaces the whole of ispr_, while FIQ bits accumulate. The pending bit stays set, so
// wants_ does not change here.
void Intc::acknowledge(unsigned bit, bool fiq) {
    if (bit >= kIrqSources) return;
    if (fiq) fispr_ |= 1u << bit;
    else ispr_ = 1u << bit;
}

std::uint32_t Intc::read(std::uint32_t addr, unsigned) {
    switch (addr - kBase) {
    case kINTCON: return intcon_;
    case kINTPND: return pending_;
    case kINTMOD: return mode_;
    case kINTMSK: return mask_;
    case kI_PSLV: return pslv_;
    case kI_PMST: return pmst_;
    case kI_CSLV: return cslv_;
    case kI_CMST: return cmst_;
    case kI_ISPR: return ispr_;
    case kF_ISPR: return fispr_;
    default: return 0;
    }
}

void Intc::write(std::uint32_t addr, std::uint32_t value, unsigned) {
    switch (addr - kBase) {
    case kINTCON: intcon_ = value & 0x7; break;
    case kINTMOD: mode_ = value & kIrqSourceMask; break;
    case kINTMSK: mask_ = value & (kIrqSourceMask | kGlobal); break;
    case kI_PSLV: pslv_ = value; break;
    case kI_PMST: pmst_ = value; break;
    // Returns at once because clearPending calls update() itself, before its listener runs.
    case kI_ISPC: clearPending(value, false); return;
    case kF_ISPC: clearPending(value, true); return;
    default: break;  // INTPND and the current-priority registers are read-only
    }
    update();
}

// A write of 1s to I_ISPC (IRQ sources) or F_ISPC (FIQ sources).
void Intc::clearPending(std::uint32_t bits, bool fiq) {
    // Bits routed to the other line are ignored: with mode_ 0x4, writing 0x6 to I_ISPC clears only
    // bit 1.
    std::uint32_t clear = bits & (fiq ? mode_ : ~mode_) & kIrqSourceMask;
    setPending(pending_ & ~clear);
    if (fiq) fispr_ &= ~clear;
    else ispr_ &= ~clear;
    update();
    // Called last, when the state is settled, so a listener may call request() and have the bit
    // stay set.
    if (clear && cleared_) cleared_(clear);
}


// The order must match the indices in restoreState.
void Intc::saveState(StateWriter& out) const {
    for (std::uint32_t v : {intcon_, pending_, mode_, mask_, pslv_, pmst_, cslv_, cmst_, ispr_, fispr_})
        out.u32(v);
}

bool Intc::restoreState(StateReader& in) {
    std::uint32_t v[10];
    for (std::uint32_t& x : v) x = in.u32();
    // Everything is checked before the first assignment, so a rejected snapshot leaves the
    // controller as it was.
    if (!in.ok() || v[0] > 7 || (v[1] | v[2] | v[8] | v[9]) & ~kIrqSourceMask ||
        v[3] & ~(kIrqSourceMask | kGlobal))
        return in.fail();
    intcon_ = v[0];
    setPending(v[1]);
    mode_ = v[2];
    mask_ = v[3];
    pslv_ = v[4];
    pmst_ = v[5];
    cslv_ = v[6];
    cmst_ = v[7];
    ispr_ = v[8];
    fispr_ = v[9];
    // wants_ is not in the snapshot and is derived again from the restored registers.
    update();
    return true;
}

}  // namespace sim
