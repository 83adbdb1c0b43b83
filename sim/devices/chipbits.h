// The bit numbers the chip's blocks share: each interrupt source's bit in
// INTPND/INTMSK/INTMOD/I_ISPC, and each clock gate's bit in CLKCON. The
// device models request and test these; irqnames.h names them.
#pragma once

namespace sim {

// One entry per interrupt source, in bit order: X(name as in BIT_<name>).
// clang-format off
#define SIM_IRQ_SOURCES(X)                                                                \
    X(ADC) X(RTC) X(UTXD1) X(UTXD0) X(SIO) X(IIC) X(URXD1) X(URXD0) X(TIMER5) X(TIMER4) \
    X(TIMER3) X(TIMER2) X(TIMER1) X(TIMER0) X(UERR01) X(WDT) X(BDMA1) X(BDMA0) X(ZDMA1)  \
    X(ZDMA0) X(TICK) X(EINT4567) X(EINT3) X(EINT2) X(EINT1) X(EINT0)
// clang-format on

namespace irq {
#define SIM_IRQ_BIT(name) name,
enum Source : unsigned { SIM_IRQ_SOURCES(SIM_IRQ_BIT) kSources };
#undef SIM_IRQ_BIT
// INTMSK only: masks every source.
constexpr unsigned GLOBAL = kSources;
// Timer n's source: timer 0 at bit 13 down to timer 5 at bit 8.
constexpr unsigned timer(unsigned n) {
    return TIMER0 - n;
}
// EINTn's source: EINT0..3 have one each, EINT4..7 share one.
constexpr unsigned eint(unsigned n) {
    return n < 4 ? EINT0 - n : EINT4567;
}
}  // namespace irq

static_assert(irq::ADC == 0 && irq::TIMER0 == 13 && irq::WDT == 15 && irq::TICK == 20 && irq::EINT0 == 25 &&
              irq::kSources == 26);
static_assert(irq::timer(5) == irq::TIMER5 && irq::eint(3) == irq::EINT3);

// CLKCON: the power modes in bits 0-2, then one clock gate per block.
namespace clkcon {
enum Bit : unsigned {
    STOP = 0,
    SL_IDLE = 1,
    IDLE = 2,
    PWMTIMER = 3,
    ZDMA = 4,
    SIO = 5,
    LCDC = 6,
    BDMA = 7,
    UART0 = 8,
    UART1 = 9,
    GPIO = 10,
    RTC = 11,
    ADC = 12,
    IIC = 13,
    IIS = 14,
};
}  // namespace clkcon

}  // namespace sim
