// Clock gating of the on-chip peripherals (CLKCON).
#include "power.h"

#include "s3c44b0x.h"

static constexpr uint32 BDMA_BIT = 1U << BDMA;
static constexpr uint32 GPIO_BIT = 1U << GPIO;

/* Devices on the peripheral bus, reachable only while the BDMA clock runs. */
static constexpr uint32 BDMA_DEPENDANTS = (1U << TIMER) | (1U << SIO) | (1U << LCD) |
                                          (1U << UART0) | (1U << UART1) | (1U << GPIO) |
                                          (1U << RTC) | (1U << ADC) | (1U << IIC) | (1U << IIS);
/* Those of them that also need the port clock. */
static constexpr uint32 GPIO_DEPENDANTS = BDMA_DEPENDANTS & ~((1U << GPIO) | (1U << RTC));

static_assert(BDMA_DEPENDANTS == 0x7F68);

static constexpr bool is_device(uint8 device)
{
    return device >= TIMER && device <= IIS;
}

void power_on(uint8 device)
{
    if (!is_device(device))
        return;
    const uint32 bit = 1U << device;
    uint32 set = bit;
    if (bit & BDMA_DEPENDANTS)
        set |= BDMA_BIT;
    if (bit & GPIO_DEPENDANTS)
        set |= GPIO_BIT;
    CLKCON |= set;
}

void power_off(uint8 device)
{
    if (!is_device(device))
        return;
    const uint32 bit = 1U << device;
    CLKCON &= ~bit;
    if ((bit & BDMA_DEPENDANTS) && !(CLKCON & BDMA_DEPENDANTS))
        CLKCON &= ~BDMA_BIT;
}

uint8 power_status(uint8 device)
{
    if (device > 31)
        return 0;
    return (uint8)((CLKCON >> device) & 1U);
}
