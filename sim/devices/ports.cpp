// The ports' registers, pin levels and the EINT trigger logic.
#include "devices/ports.h"

#include "devices/signals.h"
#include "devices/state.h"

namespace sim {

namespace {

// Models the I/O ports' registers, the level on each pin, and the external interrupts raised from
// port G. level() derives a pin's state from its mode, output latch, outside drive and pull-up,
// and the other code asks it instead of keeping copies. After a register write or an input change,
// inputsChanged() compares the pins with what it saw last and raises requests, then report() tells
// the probe which watched signals differ. Both work from remembered values, so they must run after
// each change.
constexpr unsigned A = 0, B = 1, F = 5, G = 6;

struct Layout {
    unsigned pins;
    bool pullups;
    std::uint32_t pconMask;
    std::uint32_t pconReset;
};

// The PCON masks follow from the field widths: F has five 2-bit fields and four 3-bit ones, 22
// bits in all, hence 0x3FFFFF.
constexpr Layout kLayout[Ports::kPorts] = {
    {10, false, 0x3FF, 0x3FF},           // A
    {11, false, 0x7FF, 0x7FF},           // B
    {16, true, 0xFFFFFFFF, 0xAAAAAAAA},  // C
    {8, true, 0xFFFF, 0},                // D
    {9, true, 0x3FFFF, 0},               // E
    {9, true, 0x3FFFFF, 0},              // F
    {8, true, 0xFFFF, 0},                // G
};

// pins must be below 32; 11 pins give 0x7FF.
constexpr std::uint32_t pinMask(unsigned pins) {
    return (1u << pins) - 1;
}

// EXTINT trigger codes.
constexpr unsigned kLowLevel = 0, kHighLevel = 1;
// The lowest bit of an edge code does not matter, so 2 and 3 both mean falling.
bool edgeTriggers(unsigned mode, bool rising) {
    switch (mode >> 1) {
    case 1: return !rising;  // 01x falling
    case 2: return rising;   // 10x rising
    case 3: return true;     // 11x both
    default: return false;   // levels
    }
}

// The order must match kGPinNames and the last three entries of reported_.
constexpr unsigned kGPins[] = {1, 6, 7};  // reported: pg1, pb.left, pb.right
// Addresses rather than copies, since they can be taken before the strings themselves have been
// constructed.
const std::string* const kGPinNames[] = {&sig::kPg1, &sig::kPbLeft, &sig::kPbRight};

}  // namespace

// The pull-up flags must be set before reset(), which already reads pin levels through level().
Ports::Ports(IrqSink& irq, Probe& probe) : irq_(irq), probe_(probe) {
    for (unsigned p = 0; p < kPorts; ++p) {
        ports_[p].pins = kLayout[p].pins;
        ports_[p].hasPullups = kLayout[p].pullups;
    }
    reset();
}

// What drives the pins from outside is kept, since drivenMask and drivenLevel belong to the board
// and not to the chip.
void Ports::reset() {
    for (unsigned p = 0; p < kPorts; ++p) {
        ports_[p].pcon = kLayout[p].pconReset;
        ports_[p].dat = 0;
        ports_[p].pup = 0;
    }
    spucr_ = 0x4;
    extint_ = 0;
    extintpnd_ = 0;
    // The EINT logic starts from the pins as they are: no edge at reset.
    for (unsigned n = 0; n < 8; ++n) {
        // A pin that was not an EINT pin in the previous pass cannot produce an edge, and port G
        // has just become all inputs, so the inputsChanged() below requests nothing.
        eintWasPin_[n] = false;
        eintWasActive_[n] = false;
        eintLevel_[n] = level(G, n);
    }
    inputsChanged();
    report();
}

int Ports::index(char port) {
    if (port >= 'a' && port <= 'g') port = static_cast<char>(port - 'a' + 'A');
    return port >= 'A' && port <= 'G' ? port - 'A' : -1;
}

Ports::Mode Ports::mode(unsigned port, unsigned pin) const {
    std::uint32_t pcon = ports_[port].pcon;
    if (port == A || port == B) return (pcon >> pin) & 1 ? Mode::Function : Mode::Output;
    unsigned f;
    // Pin 5 of port F uses bits 10-12 and pin 6 bits 13-15; the pins below 5 keep 2 bits each.
    if (port == F && pin >= 5) f = (pcon >> (10 + 3 * (pin - 5))) & 7;
    else f = (pcon >> (2 * pin)) & 3;
    if (f == 0) return Mode::Input;
    if (f == 1) return Mode::Output;
    return port == G && f == 3 ? Mode::Eint : Mode::Function;
}

// An output pin shows its latch even when something outside drives it. Otherwise the outside level
// wins, then the pull-up, which a 0 in PUP enables; a pin with none of these reads low.
bool Ports::level(unsigned port, unsigned pin) const {
    const Port& p = ports_[port];
    if (mode(port, pin) == Mode::Output) return (p.dat >> pin) & 1;
    if ((p.drivenMask >> pin) & 1) return (p.drivenLevel >> pin) & 1;
    return p.hasPullups && !((p.pup >> pin) & 1);
}

std::uint32_t Ports::dataRead(unsigned port) const {
    std::uint32_t v = 0;
    for (unsigned pin = 0; pin < ports_[port].pins; ++pin)
        if (level(port, pin)) v |= 1u << pin;
    return v;
}

unsigned Ports::eintMode(unsigned n) const {
    return (extint_ >> (4 * n)) & 7;
}

bool Ports::levelActive(unsigned n) const {
    unsigned m = eintMode(n);
    return mode(G, n) == Mode::Eint && (m == kLowLevel || m == kHighLevel) &&
           level(G, n) == (m == kHighLevel);
}

void Ports::request(unsigned n) {
    if (n >= 4) extintpnd_ |= 1u << (n - 4);
    irq_.request(eintIrqBit(n));
}

// Looks for edges and newly active levels on the EINT pins.
void Ports::inputsChanged() {
    for (unsigned n = 0; n < 8; ++n) {
        bool isPin = mode(G, n) == Mode::Eint;
        bool lvl = level(G, n);
        bool active = levelActive(n);
        // The pin must have been an EINT pin in the last pass too, so switching it to that mode is
        // not taken for an edge.
        const bool edge = isPin && eintWasPin_[n] && lvl != eintLevel_[n] && edgeTriggers(eintMode(n), lvl);
        // A level requests once, on becoming active. While it holds, further requests come from
        // interruptCleared() or from clearing EXTINTPND.
        if (edge || (active && !eintWasActive_[n])) request(n);
        eintWasPin_[n] = isPin;
        eintLevel_[n] = lvl;
        eintWasActive_[n] = active;
    }
}

// Asks again for lines whose level still holds; inputsChanged() would not, as it sees no change
// from inactive to active.
void Ports::interruptCleared(std::uint32_t bits) {
    for (unsigned n = 0; n < 8; ++n)
        if (((bits >> eintIrqBit(n)) & 1) && levelActive(n)) request(n);
}

void Ports::report() {
    int now[5] = {ledLit(false), ledLit(true), 0, 0, 0};
    for (unsigned i = 0; i < 3; ++i) now[2 + i] = level(G, kGPins[i]);
    for (unsigned i = 0; i < 5; ++i) {
        if (now[i] == reported_[i]) continue;
        reported_[i] = now[i];
        const std::string& name = i == 0 ? sig::kLedLeft : i == 1 ? sig::kLedRight : *kGPinNames[i - 2];
        probe_.signal(name, static_cast<std::uint32_t>(now[i]), 1);
    }
}

bool Ports::ledLit(bool right) const {
    unsigned pin = right ? kRightLedPin : kLeftLedPin;
    // The LEDs light on a low output, so a pin not set as an output counts as dark.
    return mode(B, pin) == Mode::Output && !((ports_[B].dat >> pin) & 1);
}

bool Ports::pinLevel(char port, unsigned pin) const {
    int p = index(port);
    return p >= 0 && pin < ports_[p].pins && level(static_cast<unsigned>(p), pin);
}

void Ports::setInput(char port, unsigned pin, bool high) {
    int p = index(port);
    if (p < 0 || pin >= ports_[p].pins) return;
    ports_[p].drivenMask |= 1u << pin;
    // The old bit is cleared before the new one goes in, so driving a pin low after high works
    // too.
    ports_[p].drivenLevel = (ports_[p].drivenLevel & ~(1u << pin)) | (std::uint32_t{high} << pin);
    inputsChanged();
    report();
}

void Ports::releaseInput(char port, unsigned pin) {
    int p = index(port);
    if (p < 0 || pin >= ports_[p].pins) return;
    // The pin falls back to its pull-up, which can itself be an edge: a port G pin held low rises
    // on release if its pull-up is enabled.
    ports_[p].drivenMask &= ~(1u << pin);
    inputsChanged();
    report();
}

// Each kind of port register, the seven ports' (five with pull-ups) as case labels.
#define SIM_PORT_PCONS \
    case kPCONA:       \
    case kPCONB:       \
    case kPCONC:       \
    case kPCOND:       \
    case kPCONE:       \
    case kPCONF:       \
    case kPCONG
// The last label has no colon, because the place of use supplies it and so reads like an ordinary
// case.
#define SIM_PORT_PDATS \
    case kPDATA:       \
    case kPDATB:       \
    case kPDATC:       \
    case kPDATD:       \
    case kPDATE:       \
    case kPDATF:       \
    case kPDATG
#define SIM_PORT_PUPS \
    case kPUPC:       \
    case kPUPD:       \
    case kPUPE:       \
    case kPUPF:       \
    case kPUPG

std::uint32_t Ports::read(std::uint32_t addr, unsigned) {
    std::uint32_t off = addr - kBase;
    switch (off) {
    SIM_PORT_PCONS:
        return ports_[portAt(off)].pcon;
    SIM_PORT_PDATS:
        // Reads give the pins' levels, not the latch, so an input pin returns what drives it.
        return dataRead(portAt(off));
    SIM_PORT_PUPS:
        return ports_[portAt(off)].pup;
    case kSPUCR: return spucr_;
    case kEXTINT: return extint_;
    case kEXTINTPND: return extintpnd_;
    default: return 0;
    }
}

void Ports::write(std::uint32_t addr, std::uint32_t value, unsigned) {
    std::uint32_t off = addr - kBase;
    switch (off) {
    SIM_PORT_PCONS:
        // Masking here keeps the stored values within the limits that restoreState() later checks.
        ports_[portAt(off)].pcon = value & kLayout[portAt(off)].pconMask;
        break;
    SIM_PORT_PDATS:
        ports_[portAt(off)].dat = value & pinMask(kLayout[portAt(off)].pins);
        break;
    SIM_PORT_PUPS:
        ports_[portAt(off)].pup = value & pinMask(kLayout[portAt(off)].pins);
        break;
    case kSPUCR: spucr_ = value & 7; break;
    case kEXTINT: extint_ = value & 0x77777777; break;
    case kEXTINTPND: {
        // Writing a 1 clears a bit and a 0 leaves it: with 0x5 pending, writing 0x4 leaves 0x1.
        std::uint32_t cleared = value & extintpnd_ & 0xF;
        extintpnd_ &= ~cleared;
        // A level that still holds latches its bit again at once.
        for (unsigned n = 4; n < 8; ++n)
            if (((cleared >> (n - 4)) & 1) && levelActive(n)) request(n);
        break;
    }
    default: break;
    }
    // Done for every register, since a new mode, latch, pull-up or trigger code can each alter a
    // level or make one active.
    inputsChanged();
    report();
}

#undef SIM_PORT_PCONS
#undef SIM_PORT_PDATS
#undef SIM_PORT_PUPS

void Ports::fields(StateIo& io) {
    for (Port& p : ports_) {
        io.u32(p.pcon);
        io.u32(p.dat);
        io.u32(p.pup);
        io.u32(p.drivenMask);
        io.u32(p.drivenLevel);
    }
    io.u32(spucr_);
    io.u32(extint_);
    io.u32(extintpnd_);
    for (unsigned n = 0; n < 8; ++n) {
        io.flag(eintLevel_[n]);
        io.flag(eintWasPin_[n]);
        io.flag(eintWasActive_[n]);
    }
    for (int& r : reported_) {
        // The -1 allowed in reported_ travels as 0xFFFFFFFF and becomes -1 again on loading.
        std::uint32_t v = static_cast<std::uint32_t>(r);
        io.u32(v);
        r = static_cast<int>(v);
    }
}

void Ports::saveState(StateWriter& out) const {
    StateIo io(out);
    const_cast<Ports*>(this)->fields(io);
}

// What the observers were last told is restored too; those whose signal
// differs from it hear the saved level now.
bool Ports::restoreState(StateReader& in) {
    // What the probe was last told: it hears of what the load changes.
    const std::array<int, 5> told = reported_;
    StateIo io(in);
    fields(io);
    for (unsigned p = 0; p < kPorts; ++p) {
        const std::uint32_t pins = pinMask(kLayout[p].pins);
        const Port& q = ports_[p];
        if (q.pcon & ~kLayout[p].pconMask || (q.dat | q.pup | q.drivenMask | q.drivenLevel) & ~pins)
            in.fail();
    }
    for (int r : reported_)
        if (r < -1 || r > 1) in.fail();
    if (!in.ok() || spucr_ & ~7u || extint_ & ~0x77777777u || extintpnd_ & ~0xFu) {
        // The probe has heard nothing of the failed load, so the record of what it was told goes
        // back.
        reported_ = told;
        return in.fail();
    }
    for (unsigned i = 0; i < 5; ++i) {
        // A saved -1 carries no level to pass on. No EINT pass is run here either, so loading
        // raises no interrupt request.
        if (reported_[i] == told[i] || reported_[i] < 0) continue;
        const std::string& name = i == 0 ? sig::kLedLeft : i == 1 ? sig::kLedRight : *kGPinNames[i - 2];
        probe_.signal(name, static_cast<std::uint32_t>(reported_[i]), 1);
    }
    return true;
}

}  // namespace sim
