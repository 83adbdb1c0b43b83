// The interrupt controller at 0x01E00000.
//
// Sources request by edge (IrqSink): the pending bit is set and stays set
// until the firmware writes the bit to I_ISPC (an IRQ source) or F_ISPC (a
// source INTMOD routes to FIQ),
// so a request that is not cleared is taken again as soon as the core
// re-enables IRQ. Delivery needs the source unmasked in INTMSK, BIT_GLOBAL
// clear and the line enabled in INTCON; the core's I and F bits are the
// CPU glue's business.
//
// Priority, as the chip's arbiters give it: EINT0 first; then the four
// groups of four sources, mGA (EINT1, EINT2, EINT3, EINT4567), mGB (TICK,
// ZDMA0, ZDMA1, BDMA0), mGC (BDMA1, WDT, UERR01, TIMER0) and mGD (TIMER1 ..
// TIMER4), in the order I_PMST's low byte lists them; then TIMER5, URXD0,
// URXD1, IIC, SIO, UTXD0, UTXD1, RTC and ADC, fixed. Within a group, the
// order its byte of I_PSLV lists (mGA in bits 31:24 ... mGD in 7:0): four
// 2-bit fields from the highest rank (bits 7:6) to the lowest, each naming
// a source of the group (0 its first). The reset values 0x1B1B1B1B and
// 0x1B give the bit order, EINT0 first and ADC last. A byte that names a
// source twice ranks the sources it leaves out after those it names, in
// the group's order; I_CSLV and I_CMST read the order the arbiters use so
// (the written bytes, a repeat made good). I_PMST's bits 12:8 are stored
// and act on nothing (a value other than the reset's 1s is noted as not
// honoured). FIQ sources are arbitrated in the same order among
// themselves; the core takes an FIQ through 0x1C, vectored mode or not,
// F_ISPR shows the sources in service and F_ISPC clears them.
#pragma once

#include <cstdint>
#include <functional>

#include "devices/chipbits.h"
#include "devices/device.h"

namespace sim {

class Intc : public Device, public IrqSink {
public:
    static constexpr std::uint32_t kBase = 0x01E00000;
    // Register offsets.
    static constexpr std::uint32_t kINTCON = 0x00, kINTPND = 0x04, kINTMOD = 0x08, kINTMSK = 0x0C;
    static constexpr std::uint32_t kI_PSLV = 0x10, kI_PMST = 0x14, kI_CSLV = 0x18, kI_CMST = 0x1C;
    static constexpr std::uint32_t kI_ISPR = 0x20, kI_ISPC = 0x24, kF_ISPR = 0x38, kF_ISPC = 0x3C;
    static constexpr Reg kRegs[] = {
        {kINTCON, "INTCON", kRegRW, false}, {kINTPND, "INTPND", kRegR, false},
        {kINTMOD, "INTMOD", kRegRW, false}, {kINTMSK, "INTMSK", kRegRW, false},
        {kI_PSLV, "I_PSLV", kRegRW, false}, {kI_PMST, "I_PMST", kRegRW, false},
        {kI_CSLV, "I_CSLV", kRegR, false},  {kI_CMST, "I_CMST", kRegR, false},
        {kI_ISPR, "I_ISPR", kRegR, false},  {kI_ISPC, "I_ISPC", kRegW, false},
        {kF_ISPR, "F_ISPR", kRegR, false},  {kF_ISPC, "F_ISPC", kRegW, false},
    };

    explicit Intc(Probe& probe);

    const char* name() const override { return "intc"; }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    void reset() override;
    RegTable registers() const override { return regTable(kBase, kRegs); }

    void request(unsigned bit) override;

    // A source the controller would deliver as an IRQ now; -1 when none.
    int irqSource() const;
    // Whether an FIQ source is pending and deliverable, and the highest.
    bool fiqPending() const { return fiqSource() >= 0; }
    int fiqSource() const;
    // Cheap test for the CPU's block hook: something is deliverable.
    bool wantsCore() const { return wants_; }
    // Whether INTCON selects vectored IRQ (bit 2 clear).
    bool vectored() const { return (intcon_ & 4u) == 0; }
    // An unmasked request exists, whatever the lines and the core say:
    // what wakes the core from IDLE.
    bool anyUnmaskedRequest() const;
    // The core took the IRQ or FIQ of this source: it is now in service.
    void acknowledge(unsigned bit, bool fiq);

    // Told the source bits the firmware cleared through I_ISPC/F_ISPC (a
    // level-triggered request still active asks again).
    void onCleared(std::function<void(std::uint32_t)> listener) { cleared_ = std::move(listener); }

    std::uint32_t pending() const { return pending_; }
    std::uint32_t mask() const { return mask_; }

private:
    void clearPending(std::uint32_t bits, bool fiq);
    void arrange();
    int winner(std::uint32_t candidates) const;
    void setPending(std::uint32_t value);
    void update();

    Probe& probe_;
    std::uint32_t intcon_ = 0, pending_ = 0, mode_ = 0, mask_ = 0;
    std::uint32_t pslv_ = 0, pmst_ = 0, cslv_ = 0, cmst_ = 0;
    std::uint32_t ispr_ = 0, fispr_ = 0;
    bool wants_ = false;
    int irqWinner_ = -1, fiqWinner_ = -1;
    bool bitOrder_ = true;              // the reset order: the highest bit wins
    unsigned char order_[irq::kSources] = {};  // the sources, first ranked first
    std::function<void(std::uint32_t)> cleared_;
public:
    // Snapshots (state.h): the model's whole state, its events included,
    // and back. False, with the reader failed, for a value out of range.
    void saveState(StateWriter& out) const;
    bool restoreState(StateReader& in);
};

// The board's name for the controller's base.
constexpr std::uint32_t kIntcBase = Intc::kBase;

}  // namespace sim
