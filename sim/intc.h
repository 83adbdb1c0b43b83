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
// Priority: I_PSLV/I_PMST are stored with their reset values but not used
// for arbitration; among pending sources the highest bit wins (EINT0 first,
// ADC last), which is the order those reset values give.
#pragma once

#include <cstdint>
#include <functional>

#include "device.h"

namespace sim {

class Intc : public Device, public IrqSink {
public:
    static constexpr std::uint32_t kBase = 0x01E00000;
    // Register offsets.
    static constexpr std::uint32_t kINTCON = 0x00, kINTPND = 0x04, kINTMOD = 0x08, kINTMSK = 0x0C;
    static constexpr std::uint32_t kI_PSLV = 0x10, kI_PMST = 0x14, kI_CSLV = 0x18, kI_CMST = 0x1C;
    static constexpr std::uint32_t kI_ISPR = 0x20, kI_ISPC = 0x24, kF_ISPR = 0x38, kF_ISPC = 0x3C;

    explicit Intc(Probe& probe);

    const char* name() const override { return "intc"; }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    void reset() override;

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
    void setPending(std::uint32_t value);
    void update();

    Probe& probe_;
    std::uint32_t intcon_ = 0, pending_ = 0, mode_ = 0, mask_ = 0;
    std::uint32_t pslv_ = 0, pmst_ = 0, cslv_ = 0, cmst_ = 0;
    std::uint32_t ispr_ = 0, fispr_ = 0;
    bool wants_ = false;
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
