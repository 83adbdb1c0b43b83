// Wheel emulator. Timer 4 runs auto-reload with one revolution's count, so it
// interrupts once per revolution; timer 5 is the one-shot debounce and
// auto-repeat timer of the push-buttons. The button state machine lives only
// in the handler slots, the EINT6/EINT7 trigger, the INTMSK bits and timer 5.

#include "wheelEmulator.h"

#include "common_types.h"
#include "pbs.h"
#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"

/* Timers 4 and 5: prescaler 2 = 255 and divider 1/16. */
static constexpr uint32 PRESCALER = 255;
static constexpr uint32 DIVISOR = 16;
static constexpr uint32 MCLK_HZ = 64000000;
static constexpr uint32 FRECUENCIA = MCLK_HZ / (PRESCALER + 1) / DIVISOR;
static_assert(FRECUENCIA == 15625, "timers 4 and 5 count at 15625 Hz (64 us a count)");
static_assert(DIVISOR == 2u << TCFG1_DIV16, "the divider programmed below");

static constexpr uint16 cuentasDeMs(uint32 ms)
{
    return (uint16)((ms * FRECUENCIA + 500) / 1000);
}

static constexpr uint16 RETARDO_PULSACION = cuentasDeMs(PB_KEYDOWN_DELAY);  // press debounce
static constexpr uint16 RETARDO_SUELTA = cuentasDeMs(PB_KEYUP_DELAY);       // release debounce
static constexpr uint16 RETARDO_REPETICION = RETARDO_SUELTA;                // auto-repeat period
static constexpr uint16 RETARDO_MANTENIDA = (uint16)FRECUENCIA;  // 1 s to the first repeat
static_assert(RETARDO_PULSACION == 469 && RETARDO_SUELTA == 1563 && RETARDO_MANTENIDA == 15625,
              "debounce and repeat delays in timer-5 counts");

/* Speed table: entry i is the timer-4 count of one revolution at speed
   index i, 112500 / i rounded half up (7.2 / i seconds), which is i km/h on
   a wheel of 200 cm. Index 1 takes the largest count the 16-bit buffer
   holds. */
static constexpr uint32 NUM_VELOCIDADES = 100;
static constexpr uint8 VELOCIDAD_MAX = NUM_VELOCIDADES - 1;

struct TablaVelocidad {
    uint16 cuenta[NUM_VELOCIDADES];
    constexpr uint16 operator[](uint32 i) const
    {
        return cuenta[i];
    }
};

static constexpr TablaVelocidad crearTabla()
{
    TablaVelocidad t{};
    t.cuenta[0] = 0;
    t.cuenta[1] = 0xFFFF;
    for (uint32 i = 2; i < NUM_VELOCIDADES; i++)
        t.cuenta[i] = (uint16)((2 * 112500 + i) / (2 * i));
    return t;
}

static constexpr TablaVelocidad c = crearTabla();

static_assert(c[0] == 0 && c[1] == 65535 && c[2] == 56250 && c[8] == 14063 && c[10] == 11250 &&
                  c[72] == 1563 && c[99] == 1136,
              "speed table");

/* Current speed index, 0-99. */
static volatile uint8 ci;

/* Timer 4 loads stopped, then runs in auto-reload; timer 5 is one-shot. */
static constexpr uint32 T4_CARGA = TCON_T4_UPDATE | TCON_T4_RELOAD;
static constexpr uint32 T4_MARCHA = TCON_T4_START | TCON_T4_RELOAD;
static constexpr uint32 T5_CARGA = TCON_T5_UPDATE;
static constexpr uint32 T5_MARCHA = TCON_T5_START;

/* The triggers of EINT6 and EINT7, the two push-buttons. */
static constexpr uint32 EXTINT_PB = EXTINT_EINT6_MASK | EXTINT_EINT7_MASK;
static constexpr uint32 FLANCO_BAJADA =  // a press
    EXTINT_FALLING << EXTINT_EINT6_SHIFT | EXTINT_FALLING << EXTINT_EINT7_SHIFT;
static constexpr uint32 FLANCO_SUBIDA =  // a release
    EXTINT_RISING << EXTINT_EINT6_SHIFT | EXTINT_RISING << EXTINT_EINT7_SHIFT;
static constexpr uint32 PENDIENTES_PB = BIT_LEFTPB | BIT_RIGHTPB;
static_assert(PENDIENTES_PB == 0xC, "EINT6 and EINT7 pending bits");

static void pbs_down_isr(void) ISR_ATTR;
static void pbs_up_isr(void) ISR_ATTR;
static void timer5_down_isr(void) ISR_ATTR;
static void timer5_autoinc_isr(void) ISR_ATTR;
static void timer5_up_isr(void) ISR_ATTR;

static inline void ponerCampoTcon(uint32 campo, uint32 valor)
{
    TCON = (TCON & ~campo) | valor;
}

/* The counter restarts from n at once; what was left of the running period
   is dropped. A count of 0 would request at every tick: the wheel stands
   still instead, timer 4 loaded and stopped, its request cleared. */
static inline void reiniciarTimer4(uint16 n)
{
    TCNTB4 = n;
    ponerCampoTcon(TCON_T4_MASK, T4_CARGA);
    if (n == 0)
        I_ISPC = BIT_TIMER4;
    else
        ponerCampoTcon(TCON_T4_MASK, T4_MARCHA);
}

static inline void armarTimer5(uint16 n, void (*isr)(void))
{
    TCNTB5 = n;
    ponerCampoTcon(TCON_T5_MASK, T5_CARGA);
    ponerCampoTcon(TCON_T5_MASK, T5_MARCHA);
    pISR_TIMER5 = (uint32)isr;
}

static inline void ponerFlanco(uint32 flanco, void (*isr)(void))
{
    EXTINT = (EXTINT & ~EXTINT_PB) | flanco;
    pISR_PB = (uint32)isr;
}

/* Edges latched while the source was masked must not be taken as new. */
static inline void reabrirPulsadores(void)
{
    EXTINTPND = PENDIENTES_PB;
    I_ISPC = BIT_PB;
    INTMSK &= ~(BIT_GLOBAL | BIT_PB);
}

static inline void borrarPendientePulsado(void)
{
    const uint32 pines = PDATG;
    if (!(pines & PB_LEFT))
        EXTINTPND = BIT_LEFTPB;
    else if (!(pines & PB_RIGHT))
        EXTINTPND = BIT_RIGHTPB;
}

/* One step: the left button wins when both are down. Timer 4 restarts even
   when the index saturates, except at index 0, where the wheel stands. */
static void pasoVelocidad(void)
{
    const uint32 pines = PDATG;
    uint8 i = ci;
    if (!(pines & PB_LEFT)) {
        if (i > 0)
            i--;
    } else if (!(pines & PB_RIGHT)) {
        if (i < VELOCIDAD_MAX)
            i++;
    }
    ci = i;
    reiniciarTimer4(c[i]);
}

void startWheelEmulator(void (*isr)(void), uint8 initialSpeedIndex)
{
    /* The handlers change their own bits of TCON and INTMSK: hold them off
       for the whole start, which also keeps a button sequence from running
       into the half-done reset of its state. */
    uint32 flags;
    INT_SAVE_DISABLE(flags);

    CLKCON |= (1u << TIMER) | (1u << BDMA) | (1u << GPIO);

    TCFG0 |= PRESCALER << TCFG0_PRESCALER2_SHIFT;
    TCFG1 = (TCFG1 & ~TCFG1_MUX4_MASK) | (TCFG1_DIV16 << TCFG1_MUX4_SHIFT);
    TCFG1 = (TCFG1 & ~TCFG1_MUX5_MASK) | (TCFG1_DIV16 << TCFG1_MUX5_SHIFT);

    TCNTB4 = 0;
    ponerCampoTcon(TCON_T4_MASK, T4_CARGA);
    INTMSK |= BIT_TIMER4;

    TCNTB5 = 0;
    ponerCampoTcon(TCON_T5_MASK, T5_CARGA);
    INTMSK |= BIT_TIMER5;

    PCONG |= 0xFu << 12;  // PG7, PG6: EINT7, EINT6
    PUPG &= ~(3u << 6);   // their pull-ups on
    EXTINT = (EXTINT & ~EXTINT_PB) | FLANCO_BAJADA;

    pISR_PB = (uint32)pbs_down_isr;
    reabrirPulsadores();

    pISR_TIMER4 = (uint32)isr;

    ci = initialSpeedIndex;
    reiniciarTimer4(c[initialSpeedIndex]);

    I_ISPC = BIT_TIMER4;
    INTMSK &= ~(BIT_GLOBAL | BIT_TIMER4);

    INT_RESTORE(flags);
}

/* Idle -> press debounce. */
static void pbs_down_isr(void)
{
    INTMSK |= BIT_PB;
    armarTimer5(RETARDO_PULSACION, timer5_down_isr);
    I_ISPC = BIT_TIMER5;
    INTMSK &= ~(BIT_GLOBAL | BIT_TIMER5);
    borrarPendientePulsado();
    I_ISPC = BIT_PB;
}

/* Press debounce -> held: the first step, then wait for a release. */
static void timer5_down_isr(void)
{
    pasoVelocidad();
    armarTimer5(RETARDO_MANTENIDA, timer5_autoinc_isr);
    ponerFlanco(FLANCO_SUBIDA, pbs_up_isr);
    reabrirPulsadores();
    I_ISPC = BIT_TIMER5;
}

/* Held or repeating -> repeating. */
static void timer5_autoinc_isr(void)
{
    pasoVelocidad();
    armarTimer5(RETARDO_REPETICION, timer5_autoinc_isr);
    I_ISPC = BIT_TIMER5;
}

/* Held or repeating -> release debounce; timer 5 stays unmasked. */
static void pbs_up_isr(void)
{
    INTMSK |= BIT_PB;
    armarTimer5(RETARDO_SUELTA, timer5_up_isr);
    borrarPendientePulsado();
    I_ISPC = BIT_PB;
}

/* Release debounce -> idle. */
static void timer5_up_isr(void)
{
    INTMSK |= BIT_TIMER5;
    ponerFlanco(FLANCO_BAJADA, pbs_down_isr);
    reabrirPulsadores();
    I_ISPC = BIT_TIMER5;
}
