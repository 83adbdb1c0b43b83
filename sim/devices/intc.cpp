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

// The first source of each unit (mGA .. mGD), the other five below it.
constexpr unsigned kUnitTop[4] = {25, 19, 13, 7};
constexpr std::uint32_t kMasterFixed = 1u << 12;

// The unit of a source and its place in it (0-3 programmable, 4-5 fixed);
// false for RTC and ADC.
bool unitOf(unsigned bit, unsigned& unit, unsigned& place) {
    if (bit < 2 || bit > 25) return false;
    unit = (25 - bit) / 6;
    place = (25 - bit) % 6;
    return true;
}

// The ranking a priority byte gives its four items: those it names in the
// order named, then any it leaves out in their own order.
void ranking(std::uint32_t byte, unsigned char out[4]) {
    bool named[4] = {};
    unsigned n = 0;
    for (int field = 3; field >= 0; --field) {
        unsigned item = byte >> (2 * field) & 3;
        if (!named[item]) {
            named[item] = true;
            out[n++] = static_cast<unsigned char>(item);
        }
    }
    for (unsigned item = 0; item < 4; ++item)
        if (!named[item]) out[n++] = static_cast<unsigned char>(item);
}

std::uint32_t rankingByte(const unsigned char r[4]) {
    return std::uint32_t{r[0]} << 6 | std::uint32_t{r[1]} << 4 | std::uint32_t{r[2]} << 2 | r[3];
}

// Whether a byte names each of its four items once.
bool isRanking(std::uint32_t byte) {
    unsigned char r[4];
    ranking(byte, r);
    return rankingByte(r) == (byte & 0xFF);
}

// Rotation: the item at place `at` goes last, the one after it first.
void rotateAfter(unsigned char r[4], unsigned at) {
    unsigned char was[4] = {r[0], r[1], r[2], r[3]};
    for (unsigned i = 0; i < 4; ++i) r[i] = was[(at + 1 + i) % 4];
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
    programSlaves();
    programMaster();
    arrange();
}

// The order of every source from the rankings in use.
void Intc::arrange() {
    std::uint32_t cslv = 0;
    unsigned n = 0;
    for (unsigned m = 0; m < 4; ++m) {
        const unsigned unit = master_[m];
        cslv |= rankingByte(slave_[unit]) << (8 * (3 - unit));
        for (unsigned char s : slave_[unit]) order_[n++] = static_cast<unsigned char>(kUnitTop[unit] - s);
        order_[n++] = static_cast<unsigned char>(kUnitTop[unit] - 4);
        order_[n++] = static_cast<unsigned char>(kUnitTop[unit] - 5);
    }
    order_[n++] = irq::RTC;
    order_[n++] = irq::ADC;
    cslv_ = cslv;
    cmst_ = rankingByte(master_);
    bitOrder_ = cslv_ == 0x1B1B1B1B && cmst_ == 0x1B;
    update();
}

void Intc::programSlaves() {
    for (unsigned unit = 0; unit < 4; ++unit) ranking(pslv_ >> (8 * (3 - unit)) & 0xFF, slave_[unit]);
}

void Intc::programMaster() {
    ranking(pmst_ & 0xFF, master_);
}

// The source the core just took goes last where I_PMST lets its arbiters rotate.
void Intc::rotate(unsigned bit) {
    unsigned unit, place;
    if (!unitOf(bit, unit, place)) return;
    bool moved = false;
    if (place < 4 && !(pmst_ >> (11 - unit) & 1)) {
        unsigned char* r = slave_[unit];
        for (unsigned i = 0; i < 4; ++i)
            if (r[i] == place) {
                rotateAfter(r, i);
                break;
            }
        moved = true;
    }
    if (!(pmst_ & kMasterFixed)) {
        for (unsigned i = 0; i < 4; ++i)
            if (master_[i] == unit) {
                rotateAfter(master_, i);
                break;
            }
        moved = true;
    }
    if (moved) arrange();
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
    if (fiq) {
        fispr_ |= 1u << bit;
        return;
    }
    ispr_ = 1u << bit;
    rotate(bit);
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
    case kI_PSLV:
        pslv_ = value;
        programSlaves();
        arrange();
        return;
    case kI_PMST:
        pmst_ = value & 0x1FFF;
        programMaster();
        // A slave made fixed ranks as I_PSLV says again.
        for (unsigned unit = 0; unit < 4; ++unit)
            if (pmst_ >> (11 - unit) & 1) ranking(pslv_ >> (8 * (3 - unit)) & 0xFF, slave_[unit]);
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

void Intc::fields(StateIo& io, std::uint32_t& pending) {
    for (std::uint32_t* v :
         {&intcon_, &pending, &mode_, &mask_, &pslv_, &pmst_, &cslv_, &cmst_, &ispr_, &fispr_})
        io.u32(*v);
}

void Intc::saveState(StateWriter& out) const {
    StateIo io(out);
    std::uint32_t pending = pending_;
    const_cast<Intc*>(this)->fields(io, pending);
}

bool Intc::restoreState(StateReader& in) {
    StateIo io(in);
    std::uint32_t pending = 0;
    fields(io, pending);
    if (!in.ok() || intcon_ > 7 || (pending | mode_ | ispr_ | fispr_) & ~kIrqSourceMask ||
        mask_ & ~(kIrqSourceMask | kGlobal))
        return in.fail();
    // The rankings in use are rotated ones only where I_PMST lets them
    // rotate; otherwise they are the programmed ones. (A refused state is
    // left half-restored: the board tries a load on a board of its own
    // first.)
    const std::uint32_t pmst = pmst_, cslv = cslv_, cmst = cmst_;
    pmst_ &= 0x1FFF;
    programSlaves();
    programMaster();
    for (unsigned unit = 0; unit < 4; ++unit) {
        const std::uint32_t byte = cslv >> (8 * (3 - unit)) & 0xFF;
        if (!isRanking(byte) || ((pmst_ >> (11 - unit) & 1) && byte != rankingByte(slave_[unit])))
            return in.fail();
        ranking(byte, slave_[unit]);
    }
    if (cmst > 0xFF || !isRanking(cmst) || ((pmst_ & kMasterFixed) && cmst != rankingByte(master_)) ||
        pmst != pmst_)
        return in.fail();
    ranking(cmst, master_);
    setPending(pending);
    arrange();
    return true;
}

}  // namespace sim
