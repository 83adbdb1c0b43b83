// The interrupt controller's registers and its choice of the source to deliver.
#include "devices/intc.h"

#include <string>

#include "devices/irqnames.h"
#include "devices/signals.h"
#include "devices/state.h"

namespace sim {

namespace {

constexpr std::uint32_t kGlobal = 1u << kIrqGlobalBit;

int highestBit(std::uint32_t bits) {
    return bits ? 31 - __builtin_clz(bits) : -1;
}

// The first source of each group (mGA .. mGD), the others below it.
constexpr unsigned kGroupTop[4] = {24, 20, 16, 12};

// The ranking a priority byte gives its four items: those it names in the
// order named, then any it leaves out in their own order.
void ranking(std::uint32_t byte, unsigned out[4]) {
    bool named[4] = {};
    unsigned n = 0;
    for (int field = 3; field >= 0; --field) {
        unsigned item = byte >> (2 * field) & 3;
        if (!named[item]) {
            named[item] = true;
            out[n++] = item;
        }
    }
    for (unsigned item = 0; item < 4; ++item)
        if (!named[item]) out[n++] = item;
}

std::uint32_t rankingByte(const unsigned r[4]) {
    return r[0] << 6 | r[1] << 4 | r[2] << 2 | r[3];
}

}  // namespace

Intc::Intc(Probe& probe) : probe_(probe) {
    reset();
}

void Intc::reset() {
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
    arrange();
}

// The order of every source from I_PSLV and I_PMST.
void Intc::arrange() {
    unsigned groups[4];
    ranking(pmst_ & 0xFF, groups);
    std::uint32_t cslv = 0;
    unsigned n = 0;
    order_[n++] = 25;  // EINT0
    for (unsigned g = 0; g < 4; ++g) {
        unsigned within[4];
        const unsigned group = groups[g];
        ranking(pslv_ >> (8 * (3 - group)) & 0xFF, within);
        cslv |= rankingByte(within) << (8 * (3 - group));
        for (unsigned s : within) order_[n++] = static_cast<unsigned char>(kGroupTop[group] - s);
    }
    for (int bit = 8; bit >= 0; --bit) order_[n++] = static_cast<unsigned char>(bit);
    cslv_ = cslv;
    cmst_ = rankingByte(groups);
    bitOrder_ = cslv_ == 0x1B1B1B1B && cmst_ == 0x1B;
    update();
}

int Intc::winner(std::uint32_t candidates) const {
    if (!candidates) return -1;
    if (bitOrder_) return highestBit(candidates);
    for (unsigned char bit : order_)
        if (candidates >> bit & 1) return bit;
    return -1;
}

void Intc::setPending(std::uint32_t value) {
    value &= kIrqSourceMask;
    std::uint32_t changed = value ^ pending_;
    pending_ = value;
    for (unsigned b = 0; changed; ++b, changed >>= 1)
        if (changed & 1) probe_.signal(sig::pending(b), (value >> b) & 1, 1);
}

void Intc::update() {
    const bool off = (mask_ & kGlobal) != 0;
    const std::uint32_t live = pending_ & ~mask_ & kIrqSourceMask;
    irqWinner_ = off || (intcon_ & 2u) ? -1 : winner(live & ~mode_);
    fiqWinner_ = off || (intcon_ & 1u) ? -1 : winner(live & mode_);
    wants_ = irqWinner_ >= 0 || fiqWinner_ >= 0;
}

void Intc::request(unsigned bit) {
    if (bit >= kIrqSources) return;
    setPending(pending_ | (1u << bit));
    update();
}

bool Intc::anyUnmaskedRequest() const {
    return (mask_ & kGlobal) == 0 && (pending_ & ~mask_) != 0;
}

int Intc::irqSource() const {
    return irqWinner_;
}

int Intc::fiqSource() const {
    return fiqWinner_;
}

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
    case kI_PSLV: pslv_ = value; arrange(); return;
    case kI_PMST:
        pmst_ = value & 0x1FFF;
        if ((pmst_ >> 8 & 0x1F) != 0x1F)
            unhonoured(addr, "I_PMST bits 12:8 are stored, but the arbiters keep the order the bytes give");
        arrange();
        return;
    case kI_ISPC: clearPending(value, false); return;
    case kF_ISPC: clearPending(value, true); return;
    default: break;  // INTPND and the current-priority registers are read-only
    }
    update();
}

// A write of 1s to I_ISPC (IRQ sources) or F_ISPC (FIQ sources).
void Intc::clearPending(std::uint32_t bits, bool fiq) {
    std::uint32_t clear = bits & (fiq ? mode_ : ~mode_) & kIrqSourceMask;
    setPending(pending_ & ~clear);
    if (fiq) fispr_ &= ~clear;
    else ispr_ &= ~clear;
    update();
    if (clear && cleared_) cleared_(clear);
}


void Intc::saveState(StateWriter& out) const {
    for (std::uint32_t v : {intcon_, pending_, mode_, mask_, pslv_, pmst_, cslv_, cmst_, ispr_, fispr_})
        out.u32(v);
}

bool Intc::restoreState(StateReader& in) {
    std::uint32_t v[10];
    for (std::uint32_t& x : v) x = in.u32();
    if (!in.ok() || v[0] > 7 || (v[1] | v[2] | v[8] | v[9]) & ~kIrqSourceMask ||
        v[3] & ~(kIrqSourceMask | kGlobal))
        return in.fail();
    intcon_ = v[0];
    setPending(v[1]);
    mode_ = v[2];
    mask_ = v[3];
    pslv_ = v[4];
    pmst_ = v[5];
    ispr_ = v[8];
    fispr_ = v[9];
    // The order of the sources follows from I_PSLV and I_PMST, and so do
    // I_CSLV and I_CMST: saved otherwise, they were not the board's. (A
    // refused state is left half-restored: the board tries a load on a
    // board of its own first.)
    arrange();
    if (cslv_ != v[6] || cmst_ != v[7]) return in.fail();
    return true;
}

}  // namespace sim
