// Ride arithmetic: speeds in km/h and distances in metres from centimetres
// and stopwatch counts of 0.1 ms. Unsigned integer arithmetic only.
#ifndef CONVERSIONES_H
#define CONVERSIONES_H

#include "common_types.h"

/* Speed of covering distancia cm in tiempo counts: 360 * distancia / tiempo,
   truncated, 65535 at most. Zero time gives 65535, or 0 for zero distance. */
uint16 conversionVelocidad(uint32 distancia, uint32 tiempo);

/* The same for a total distance over a total time. */
uint16 velocidadMedia(uint32 distanciaTotal, uint32 tiempoTotal);

/* Whole metres covered at velocidadActual km/h in tiempoTotal counts:
   velocidadActual * tiempoTotal / 36000, 0xFFFFFFFF at most. */
uint32 calculoDistancia(uint16 velocidadActual, uint32 tiempoTotal);

#endif /* CONVERSIONES_H */
