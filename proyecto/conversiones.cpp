// Ride arithmetic. The products are taken in 64 bits so that they cannot wrap
// (3600 cm would wrap 32 bits past 11.9 km, 10 counts past 11.9 hours); a
// quotient that does not fit its result saturates.

#include "conversiones.h"

#include "common_types.h"

static constexpr uint64 MAX_UINT16 = 0xFFFF;
static constexpr uint64 MAX_UINT32 = 0xFFFFFFFF;

static uint16 velocidad(uint32 centimetros, uint32 cuentas)
{
    const uint64 dividendo = 3600ull * centimetros;
    const uint64 divisor = 10ull * cuentas;
    if (divisor == 0)
        return centimetros != 0 ? (uint16)MAX_UINT16 : 0;
    const uint64 cociente = dividendo / divisor;
    return cociente > MAX_UINT16 ? (uint16)MAX_UINT16 : (uint16)cociente;
}

uint16 conversionVelocidad(uint32 distancia, uint32 tiempo)
{
    return velocidad(distancia, tiempo);
}

uint16 velocidadMedia(uint32 distanciaTotal, uint32 tiempoTotal)
{
    return velocidad(distanciaTotal, tiempoTotal);
}

uint32 calculoDistancia(uint16 velocidadActual, uint32 tiempoTotal)
{
    const uint64 producto = 10ull * velocidadActual * tiempoTotal;
    const uint64 metros = producto / 360000;
    return metros > MAX_UINT32 ? (uint32)MAX_UINT32 : (uint32)metros;
}
