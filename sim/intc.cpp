#include "intc.h"

#include <string>

#include "irqnames.h"
#include "sysregs.h"

namespace sim {

namespace {

enum : std::uint32_t {
    INTCON = 0x00, INTPND = 0x04, INTMOD = 0x08, INTMSK = 0x0C, I_PSLV = 0x10,
    I_PMST = 0x14, I_CSLV = 0x18, I_CMST = 0x1C, I_ISPR = 0x20, I_ISPC = 0x24,
    F_ISPR = 0x38, F_ISPC = 0x3C,
};

constexpr std::uint32_t kGlobal = 1u << kIrqGlobalBit;

int highestBit(std::uint32_t bits) {
    return bits ? 31 - __builtin_clz(bits) : -1;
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
    update();
}

void Intc::setPending(std::uint32_t value) {
    value &= kIrqSourceMask;
    std::uint32_t changed = value ^ pending_;
    pending_ = value;
    for (unsigned b = 0; changed; ++b, changed >>= 1)
        if (changed & 1) probe_.signal(std::string("int.") + kIrqNames[b], (value >> b) & 1, 1);
}

void Intc::update() {
    wants_ = irqSource() >= 0 || fiqPending();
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
    if ((intcon_ & 2u) || (mask_ & kGlobal)) return -1;
    return highestBit(pending_ & ~mask_ & ~mode_ & kIrqSourceMask);
}

int Intc::fiqSource() const {
    if ((intcon_ & 1u) || (mask_ & kGlobal)) return -1;
    return highestBit(pending_ & ~mask_ & mode_ & kIrqSourceMask);
}

void Intc::acknowledge(unsigned bit, bool fiq) {
    if (bit >= kIrqSources) return;
    if (fiq) fispr_ |= 1u << bit;
    else ispr_ = 1u << bit;
}

std::uint32_t Intc::read(std::uint32_t addr, unsigned size) {
    std::uint32_t v = 0;
    switch (addr & 0xFC) {
        case INTCON: v = intcon_; break;
        case INTPND: v = pending_; break;
        case INTMOD: v = mode_; break;
        case INTMSK: v = mask_; break;
        case I_PSLV: v = pslv_; break;
        case I_PMST: v = pmst_; break;
        case I_CSLV: v = cslv_; break;
        case I_CMST: v = cmst_; break;
        case I_ISPR: v = ispr_; break;
        case F_ISPR: v = fispr_; break;
        default: break;
    }
    return laneRead(v, addr, size);
}

void Intc::write(std::uint32_t addr, std::uint32_t value, unsigned size) {
    auto merge = [&](std::uint32_t& reg) { reg = laneWrite(reg, addr, value, size); };
    std::uint32_t bits = laneWrite(0, addr, value, size);
    switch (addr & 0xFC) {
        case INTCON: merge(intcon_); intcon_ &= 0x7; break;
        case INTMOD: merge(mode_); mode_ &= kIrqSourceMask; break;
        case INTMSK: merge(mask_); mask_ &= kIrqSourceMask | kGlobal; break;
        case I_PSLV: merge(pslv_); break;
        case I_PMST: merge(pmst_); break;
        case I_ISPC:
        case F_ISPC: {
            std::uint32_t routed = (addr & 0xFC) == I_ISPC ? ~mode_ : mode_;
            std::uint32_t clear = bits & routed & kIrqSourceMask;
            setPending(pending_ & ~clear);
            if ((addr & 0xFC) == I_ISPC) ispr_ &= ~clear;
            else fispr_ &= ~clear;
            update();
            if (clear && cleared_) cleared_(clear);
            return;
        }
        default: break;  // INTPND and the current-priority registers are read-only
    }
    update();
}

}  // namespace sim
