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
// Priority, as the chip's arbiters give it: four slave units of six
// sources each, mGA (EINT0, EINT1, EINT2, EINT3; EINT4567, TICK), mGB
// (ZDMA0, ZDMA1, BDMA0, BDMA1; WDT, UERR01), mGC (TIMER0 .. TIMER3; TIMER4,
// TIMER5) and mGD (URXD0, URXD1, IIC, SIO; UTXD0, UTXD1), the blocks of the
// vector table. In a unit the four programmable sources rank as its byte of
// I_PSLV says (mGA in bits 31:24 ... mGD in 7:0): four 2-bit fields from
// the highest rank (bits 7:6) to the lowest, each naming a source of the
// unit (0 its first); its two fixed sources follow them. The master ranks
// the four units as I_PMST's low byte says, in the same way (0 mGA), and
// RTC and ADC come after every unit. The reset values 0x1B1B1B1B and 0x1B
// give the bit order, EINT0 first and ADC last. A byte that names a source
// twice ranks the sources it leaves out after those it names, in the
// unit's order (the board's choice: the chip asks for distinct fields).
//
// Rotation: with I_PMST bit 12 (M) clear the master, with bit 11, 10, 9 or
// 8 (FxSA .. FxSD) clear slave A, B, C or D, rotates as the core takes an
// IRQ: the unit, or the programmable source, just served goes last and
// the one after it first, the order going round (0123 serving 1 gives
// 2301). A fixed source served leaves its unit's slave as it is but
// rotates the master; RTC and ADC rotate nothing.
// I_CSLV and I_CMST read the order in use (rotated, a repeat made good);
// writing I_PSLV starts the slaves, I_PMST the master and the slaves it
// makes fixed, again from the programmed order. FIQ
// sources are arbitrated in the order in use among themselves and rotate
// nothing (the chip's priority logic serves IRQ); the core takes an FIQ
// through 0x1C, vectored mode or not, F_ISPR shows the sources in service
// and F_ISPC clears them.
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
    void rotate(unsigned bit);
    void programSlaves();
    void programMaster();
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
    unsigned char slave_[4][4] = {};           // each unit's sources in use, first ranked first
    unsigned char master_[4] = {};             // the units in use, first ranked first
    bool bitOrder_ = true;                     // the reset order: the highest bit wins
    unsigned char order_[irq::kSources] = {};  // the sources, first ranked first
    std::function<void(std::uint32_t)> cleared_;

public:
    // Snapshots (state.h): the model's whole state, its events included,
    // and back. False, with the reader failed, for a value out of range.
    void saveState(StateWriter& out) const;
    bool restoreState(StateReader& in);

private:
    // Its fields in a snapshot, in their order, for both ways (StateIo);
    // INTPND through `pending`, set with setPending() so that its signals
    // follow.
    void fields(StateIo& io, std::uint32_t& pending);
};

// The board's name for the controller's base.
constexpr std::uint32_t kIntcBase = Intc::kBase;

}  // namespace sim
