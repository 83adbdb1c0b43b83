// The ride application: main menu, ride loop, settings and the state that
// the ride loop shares with its interrupt handlers.
#ifndef PROYECTO_H
#define PROYECTO_H

#include "common_types.h"
#include "rtc.h"

/* Ride state shared with the interrupt handlers. Distances in cm, times in
   stopwatch counts of 0.1 ms, speeds in km/h. */
extern volatile uint16 running;      // 1 asks the ride loop to stop
extern volatile uint32 tiempo;       // period of the last revolution
extern volatile uint32 tiempoTotal;  // sum of the periods since power-on
extern volatile uint32 distancia;    // ridden since power-on
extern volatile uint16 vAct;
extern volatile uint16 vMax;          // since power-on
extern volatile uint16 vMed;          // since power-on
extern volatile rtc_time_t rtc_time;  // the application's copy of the clock

/* Main menu with the ride loop; returns when F is read. */
void menuPrincipal(void);

/* Sets the language of every screen: 1 Spanish, 2 English. */
void configurarIdiomaInicial(int i);

/* Clears the ride state and the wheel size, and sets the clock to 00:00:00. */
void reset(void);

/* RTC tick handler of a ride: draws the ride values and the time of day. */
void isr_rtc(void) __attribute__((interrupt("IRQ")));

/* Settings menu; returns when F is read. */
void menuConfiguracion(void);

/* Date and time entry, and its parts. */
void configurarHora(void);
void setAno(int i, uint8 scan);
void setMes(int i, uint8 scan);
void setSemana(int i, uint8 scan);
void setDiaMes(int i, uint8 scan);
void setHoraUsuario(int cuenta, uint8 scan);
void mostrarHora(int i);
void mostrarFechaInicial(void);

/* Wheel size, weight and language settings. configurarIdioma returns the
   language in force at its end. */
void configurarDiametro(void);
void configurarPeso(void);
int configurarIdioma(int i);

#endif /* PROYECTO_H */
