// The I/O ports A-G of the S3C44B0X with their external interrupts
// (PCONA ... EXTINTPND at 0x01D20000), and the board's LEDs on PB9/PB10.
//
// A data register reads, pin by pin, the output latch where the pin is an
// output, else the level the board drives onto it (setInput), else its
// pull-up: 1 with the pull-up on (PUPx bit 0, ports C-G), 0 floating (ports
// A and B have no pull-ups). A level the board drives stays until
// releaseInput and survives a chip reset.
//
// PG0..PG7 with PCONG field 11 are EINT0..EINT7. EXTINT selects per pin
// low level (000), high level (001), falling (01x), rising (10x) or both
// edges (11x). EINT0..3 request bits 25..22; EINT4..7 share bit 21 and also
// latch their EXTINTPND bit (0..3), cleared by writing 1s. A level trigger
// requests when its level becomes active (pin, EXTINT or PCONG change) and
// again, while the level holds, whenever its request is cleared: when the
// firmware clears its EXTINTPND bit, and when the board reports an I_ISPC
// clear through interruptCleared(). The pins' other functions and SPUCR
// are stored only: whatever a function pin does is its block's model.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "devices/chipbits.h"
#include "devices/device.h"

namespace sim {

class Ports : public Device {
public:
    static constexpr std::uint32_t kBase = 0x01D20000;
    static constexpr std::uint32_t kSize = 0x58;
    static constexpr unsigned kPorts = 7;  // A..G
    // Register offsets.
    static constexpr std::uint32_t kPCONA = 0x00, kPDATA = 0x04;
    static constexpr std::uint32_t kPCONB = 0x08, kPDATB = 0x0C;
    static constexpr std::uint32_t kPCONC = 0x10, kPDATC = 0x14, kPUPC = 0x18;
    static constexpr std::uint32_t kPCOND = 0x1C, kPDATD = 0x20, kPUPD = 0x24;
    static constexpr std::uint32_t kPCONE = 0x28, kPDATE = 0x2C, kPUPE = 0x30;
    static constexpr std::uint32_t kPCONF = 0x34, kPDATF = 0x38, kPUPF = 0x3C;
    static constexpr std::uint32_t kPCONG = 0x40, kPDATG = 0x44, kPUPG = 0x48;
    static constexpr std::uint32_t kSPUCR = 0x4C;
    static constexpr std::uint32_t kEXTINT = 0x50;
    static constexpr std::uint32_t kEXTINTPND = 0x54;
    static constexpr Reg kRegs[] = {
        {kPCONA, "PCONA", kRegRW, false},   {kPDATA, "PDATA", kRegRW, false},
        {kPCONB, "PCONB", kRegRW, false},   {kPDATB, "PDATB", kRegRW, false},
        {kPCONC, "PCONC", kRegRW, false},   {kPDATC, "PDATC", kRegRW, false},
        {kPUPC, "PUPC", kRegRW, false},     {kPCOND, "PCOND", kRegRW, false},
        {kPDATD, "PDATD", kRegRW, false},   {kPUPD, "PUPD", kRegRW, false},
        {kPCONE, "PCONE", kRegRW, false},   {kPDATE, "PDATE", kRegRW, false},
        {kPUPE, "PUPE", kRegRW, false},     {kPCONF, "PCONF", kRegRW, false},
        {kPDATF, "PDATF", kRegRW, false},   {kPUPF, "PUPF", kRegRW, false},
        {kPCONG, "PCONG", kRegRW, false},   {kPDATG, "PDATG", kRegRW, false},
        {kPUPG, "PUPG", kRegRW, false},     {kSPUCR, "SPUCR", kRegRW, false},
        {kEXTINT, "EXTINT", kRegRW, false}, {kEXTINTPND, "EXTINTPND", kRegRW, false},
    };

    // Interrupt source of EINTn (EINT4..7 share one).
    static constexpr unsigned eintIrqBit(unsigned n) { return irq::eint(n); }
    static constexpr unsigned kLeftLedPin = 9;    // PB9
    static constexpr unsigned kRightLedPin = 10;  // PB10

    Ports(IrqSink& irq, Probe& probe);

    const char* name() const override { return "ports"; }
    RegTable registers() const override { return regTable(kBase, kRegs); }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    void reset() override;

    // The board drives pin `pin` of port 'A'..'G' to `level`.
    void setInput(char port, unsigned pin, bool level);
    // The board stops driving the pin: it floats to its pull-up.
    void releaseInput(char port, unsigned pin);
    // The level on the pin as the board sees it (an output drives its latch).
    bool pinLevel(char port, unsigned pin) const;
    // A lit LED: its pin is an output with latch 0 (active low).
    bool ledLit(bool right) const;
    // The interrupt controller cleared these source bits (I_ISPC): level
    // triggered external interrupts still active request again.
    void interruptCleared(std::uint32_t bits);

private:
    enum class Mode { Input, Output, Function, Eint };
    struct Port {
        unsigned pins = 0;
        bool hasPullups = false;
        std::uint32_t pcon = 0, dat = 0, pup = 0;
        std::uint32_t drivenMask = 0, drivenLevel = 0;  // board side
    };

    static int index(char port);
    // The port whose PCON, PDAT or PUP is at this offset.
    static unsigned portAt(std::uint32_t off) { return off < kPCONC ? off / 8 : 2 + (off - kPCONC) / 12; }
    Mode mode(unsigned port, unsigned pin) const;
    bool level(unsigned port, unsigned pin) const;
    std::uint32_t dataRead(unsigned port) const;
    unsigned eintMode(unsigned n) const;
    bool levelActive(unsigned n) const;
    void request(unsigned n);
    void inputsChanged();
    void report();

    IrqSink& irq_;
    Probe& probe_;
    std::array<Port, kPorts> ports_;
    std::uint32_t spucr_ = 0, extint_ = 0, extintpnd_ = 0;
    // What the EINT logic saw last, to tell edges and newly active levels.
    std::array<bool, 8> eintLevel_{}, eintWasPin_{}, eintWasActive_{};
    // Last reported: left LED, right LED, pg1, pb.left, pb.right.
    std::array<int, 5> reported_{-1, -1, -1, -1, -1};

public:
    // Snapshots (state.h): the model's whole state, its events included,
    // and back. False, with the reader failed, for a value out of range.
    void saveState(StateWriter& out) const;
    bool restoreState(StateReader& in);

private:
    // Its fields in a snapshot, in their order, for both ways (StateIo).
    void fields(StateIo& io);
};

}  // namespace sim
