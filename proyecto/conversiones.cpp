// Ride arithmetic. The products are taken in 64 bits so that they cannot wrap
// (3600 cm would wrap 32 bits past 11.9 km, 10 counts past 11.9 hours); a
// quotient that does not fit its result saturates.

#include "conversiones.h"

#include "common_types.h"

static constexpr uint32 MAX_UINT16 = 0xFFFF;
static constexpr uint32 MAX_UINT32 = 0xFFFFFFFF;

/* n / d rounded down, MAX_UINT32 when it does not fit; d is not 0. Bit by
   bit: a general 64-bit division would bring most of a kilobyte of library
   code into the image for these three callers. */
static uint32 cociente(uint64 n, uint32 d)
{
    uint32 resto = (uint32)(n >> 32);
    if (resto >= d)
        return MAX_UINT32;
    uint32 bajo = (uint32)n, q = 0;
    for (int i = 0; i < 32; ++i) {
        const bool acarreo = resto >> 31;
        resto = resto << 1 | bajo >> 31;
        bajo <<= 1;
        q <<= 1;
        if (acarreo || resto >= d) {
            resto -= d;
            q |= 1;
        }
    }
    return q;
}

/* 3600 cm / (10 counts), taken as 360 cm / counts: the same quotient. */
static uint16 velocidad(uint32 centimetros, uint32 cuentas)
{
    if (cuentas == 0)
        return centimetros != 0 ? (uint16)MAX_UINT16 : 0;
    const uint32 q = cociente(360ull * centimetros, cuentas);
    return q > MAX_UINT16 ? (uint16)MAX_UINT16 : (uint16)q;
}

uint16 conversionVelocidad(uint32 distancia, uint32 tiempo)
{
    return velocidad(distancia, tiempo);
}

uint16 velocidadMedia(uint32 distanciaTotal, uint32 tiempoTotal)
{
    return velocidad(distanciaTotal, tiempoTotal);
}

/* 10 v t / 360000, taken as v t / 36000. */
uint32 calculoDistancia(uint16 velocidadActual, uint32 tiempoTotal)
{
    return cociente((uint64)velocidadActual * tiempoTotal, 36000);
}
