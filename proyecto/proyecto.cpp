// The ride application: start-up, the main menu with the ride loop and its
// interrupt handlers, and the settings.
//
// The ride loop and the handlers share only volatile variables of at most 32
// bits, each written by one side with single loads and stores; nothing is
// locked. The wheel emulator, once started by the first ride, runs for good,
// but a revolution adds to the distance only during a ride: between rides no
// period is measured, and the average must stay one of periods taken.

#include "proyecto.h"

#include "common_types.h"
#include "conversiones.h"
#include "idiomas.h"
#include "keypad.h"
#include "lcd.h"
#include "leds.h"
#include "rtc.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "timers.h"
#include "uart.h"
#include "wheelEmulator.h"

/* TRUE from the start, so the first ride takes a revolution at once and
   only starts the stopwatch with it. */
static volatile boolean wheelTick = TRUE;

/* TRUE from the start of a ride to the key that ends it. */
static volatile boolean enRuta = FALSE;

volatile uint16 running = 0;
volatile uint32 tiempo = 0;
volatile uint32 tiempoTotal = 0;
volatile uint32 distancia = 0;
volatile uint16 vAct = 0;
volatile uint16 vMax = 0;
volatile uint16 vMed = 0;
volatile rtc_time_t rtc_time = {};

/* Wheel circumference in cm; 0 until a size is confirmed. */
static volatile uint16 di = 0;

/* Circumferences in cm of the 20, 24, 26, 27 and 29 inch wheels. */
static volatile uint16 ArrayPulgadas[5] = {160, 191, 207, 213, 232};

static volatile int idioma = 0;

/* Working values of the date and time entry. */
static volatile int hora = 0;
static volatile int minutos = 0;
static volatile int ano = 0;
static volatile int mes = 0;
static volatile int semana = 0;
static volatile int diaMes = 0;

static constexpr int ESPANOL = 1;
static constexpr int INGLES = 2;

/* The RTC tick period is (127 + 1) / 128 s. */
static constexpr uint8 TICK_UN_SEGUNDO = 127;
static constexpr uint8 VELOCIDAD_INICIAL = 10;

static void wheelTickHandler(void) __attribute__((interrupt("IRQ")));
static void terminar(void) __attribute__((interrupt("IRQ")));

/* Draws the Spanish or the English variant of a screen. */
static void pantalla(void (*espanol)(void), void (*ingles)(void))
{
    if (idioma == ESPANOL)
        espanol();
    else
        ingles();
}

int main(void)
{
    keypad_init();
    sys_init();
    uart0_init();
    lcd_init();
    leds_init();
    rtc_init();
    timers_init();
    reset();
    lcd_clear();
    lcd_on();
    menuPrincipal();
    return 0;
}

void configurarIdiomaInicial(int i)
{
    idioma = i;
}

void reset(void)
{
    running = 0;
    vAct = 0;
    vMed = 0;
    vMax = 0;
    distancia = 0;
    tiempo = 0;
    di = 0;
    rtc_time.hour = 0;
    rtc_time.min = 0;
    rtc_time.sec = 0;
    rtc_puttime(&rtc_time);
}

void menuPrincipal(void)
{
    /* Set once: a later ride measures its first revolution from the last
       stopwatch start of the ride before. */
    boolean primer_tick = FALSE;
    uint8 scancode;

    configurarIdiomaInicial(ESPANOL);
    pantalla(menuPidioma1, menuPidioma2);
    scancode = keypad_getchar();

    while (scancode != KEYPAD_KEYF) {
        if (scancode == KEYPAD_KEY1) {
            menuConfiguracion();
            lcd_clear();
        } else if (scancode == KEYPAD_KEY2) {
            pantalla(menuEmulador1, menuEmulador2);
            enRuta = TRUE;  // before the key that can end the ride is opened
            keypad_open(terminar);
            rtc_open(isr_rtc, TICK_UN_SEGUNDO);
            startWheelEmulator(wheelTickHandler, VELOCIDAD_INICIAL);

            while (running != 1) {
                if (!wheelTick)
                    continue;
                wheelTick = FALSE;
                led_toggle(LEFT_LED);
                if (!primer_tick) {
                    timer3_start();
                    primer_tick = TRUE;
                    continue;
                }
                const uint32 periodo = timer3_stop();
                tiempo = periodo;
                const uint32 total = tiempoTotal + periodo;
                tiempoTotal = total;
                timer3_start();
                const uint16 v = conversionVelocidad(di, periodo);
                vAct = v;
                if (vMax < v)
                    vMax = v;
                vMed = velocidadMedia(distancia, total);
            }

            keypad_close();
            rtc_close();
            running = 0;
        }
        pantalla(menuPidioma1, menuPidioma2);
        scancode = keypad_getchar();
    }
}

static void wheelTickHandler(void)
{
    wheelTick = TRUE;
    if (enRuta)
        distancia = distancia + di;
    I_ISPC = BIT_WHEELEMULATOR;
}

/* Leaves the key unread: it is still there for the menu. */
static void terminar(void)
{
    running = 1;
    enRuta = FALSE;
    I_ISPC = BIT_KEYPAD;
}

/* Field widths of the ride screen, in characters: the largest value each
   can hold, within the layout. */
static constexpr uint32 ANCHO_VELOCIDAD = 5;   // up to 65535 km/h
static constexpr uint32 ANCHO_CRONO = 5;       // up to 65535 counts
static constexpr uint32 ANCHO_DISTANCIA = 7;   // double size, x 120-231, before the "m" at 235
static constexpr uint32 ANCHO_RELOJ = 2;       // hours, minutes, seconds
static_assert(120 + 16 * ANCHO_DISTANCIA <= 235, "the distance field must end before its unit");
static_assert(14 + 8 * ANCHO_RELOJ <= 30, "the hours must end before the first colon");

static uint32 cifras(uint32 valor, uint32 tope)
{
    uint32 n = 1;
    for (uint32 p = 10; n < tope && valor >= p; p *= 10)
        n++;
    return n;
}

/* Blanks for the rest of a field, read from the end. */
static constexpr char BLANCOS[] = "       ";
static_assert(sizeof BLANCOS - 1 >= ANCHO_DISTANCIA, "blanks for the widest field");

/* A number followed by blanks up to the field's width, so that a shorter
   value leaves nothing of the longer one drawn before it. The blanks go in
   one call: the handler draws seven fields a second. */
static void dibujarCampo(uint16 x, uint16 y, uint32 valor, uint32 ancho)
{
    lcd_putint(x, y, BLACK, (int32)valor);
    const uint32 n = cifras(valor, ancho);
    if (n < ancho)
        lcd_puts((uint16)(x + 8 * n), y, BLACK, &BLANCOS[sizeof BLANCOS - 1 - (ancho - n)]);
}

static void dibujarCampoX2(uint16 x, uint16 y, uint32 valor, uint32 ancho)
{
    lcd_putint_x2(x, y, BLACK, (int32)valor);
    const uint32 n = cifras(valor, ancho);
    if (n < ancho)
        lcd_puts_x2((uint16)(x + 16 * n), y, BLACK, &BLANCOS[sizeof BLANCOS - 1 - (ancho - n)]);
}

void isr_rtc(void)
{
    dibujarCampo(14, 40, vAct, ANCHO_VELOCIDAD);
    dibujarCampo(14, 90, vMed, ANCHO_VELOCIDAD);
    dibujarCampo(14, 140, vMax, ANCHO_VELOCIDAD);
    dibujarCampoX2(120, 150, distancia / 100, ANCHO_DISTANCIA);
    lcd_putchar_x2(235, 150, BLACK, 'm');
    dibujarCampo(120, 40, tiempo, ANCHO_CRONO);

    rtc_gettime(&rtc_time);
    /* The minutes' second cell touches x 60; the colon drawn after it
       repaints that column. */
    dibujarCampo(14, 190, rtc_time.hour, ANCHO_RELOJ);
    lcd_putchar(30, 190, BLACK, ':');
    dibujarCampo(45, 190, rtc_time.min, ANCHO_RELOJ);
    lcd_putchar(60, 190, BLACK, ':');
    dibujarCampo(75, 190, rtc_time.sec, ANCHO_RELOJ);

    I_ISPC = BIT_TICK;
}

/* Settings */

void menuConfiguracion(void)
{
    pantalla(menuCidioma1, menuCidioma2);
    uint8 scancode = keypad_getchar();
    while (scancode != KEYPAD_KEYF) {
        switch (scancode) {
        case KEYPAD_KEY1: configurarHora(); break;
        case KEYPAD_KEY2: configurarDiametro(); break;
        case KEYPAD_KEY3: configurarPeso(); break;
        case KEYPAD_KEY4: idioma = configurarIdioma(idioma); break;
        default: break;
        }
        pantalla(menuCidioma1, menuCidioma2);
        scancode = keypad_getchar();
    }
}

/* Fields of the date and time entry, in the order they are visited. */
static constexpr int CAMPO_ANO = 0;
static constexpr int CAMPO_MES = 1;
static constexpr int CAMPO_SEMANA = 2;
static constexpr int CAMPO_DIA_MES = 3;
static constexpr int CAMPO_HORA = 4;
static constexpr int SIN_CAMPO = 5;
static constexpr int DIGITOS_HORA = 4;   // HHMM

void configurarHora(void)
{
    hora = 0;
    minutos = 0;
    ano = 0;
    mes = 0;
    semana = 0;
    diaMes = 0;

    rtc_gettime(&rtc_time);
    pantalla(menuHoraidioma1, menuHoraidioma2);
    mostrarFechaInicial();

    int cuenta = 0;
    int i = CAMPO_ANO;
    uint8 scancode = keypad_getchar();
    while (scancode != KEYPAD_KEYA && scancode != KEYPAD_KEYF) {
        if (scancode <= KEYPAD_KEY9) {
            switch (i) {
            case CAMPO_ANO: setAno(cuenta, scancode); break;
            case CAMPO_MES: setMes(cuenta, scancode); break;
            case CAMPO_SEMANA: setSemana(cuenta, scancode); break;
            case CAMPO_DIA_MES: setDiaMes(cuenta, scancode); break;
            case CAMPO_HORA: setHoraUsuario(cuenta, scancode); break;
            default: break;
            }
            /* Past the last digit a field takes, more change nothing. */
            if (cuenta < DIGITOS_HORA)
                cuenta++;
        } else if (scancode == KEYPAD_KEYB) {
            cuenta = 0;
            mostrarHora(i);
            if (i < SIN_CAMPO)
                i++;
        }
        scancode = keypad_getchar();
    }
    rtc_puttime(&rtc_time);
}

/* Two digits: the field of rtc_time changes with the second one only. */
static void componerCampo(volatile int &valor, volatile uint8 &campo, int i, uint8 scan)
{
    if (i == 0) {
        valor = 10 * scan;
    } else if (i == 1) {
        const int v = valor + scan;
        valor = v;
        campo = (uint8)v;
    }
}

void setAno(int i, uint8 scan)
{
    componerCampo(ano, rtc_time.year, i, scan);
}

void setMes(int i, uint8 scan)
{
    componerCampo(mes, rtc_time.mon, i, scan);
}

void setSemana(int i, uint8 scan)
{
    componerCampo(semana, rtc_time.wday, i, scan);
}

void setDiaMes(int i, uint8 scan)
{
    componerCampo(diaMes, rtc_time.mday, i, scan);
}

/* HHMM. A minutes' tens digit above 5 is dropped, so the next digit alone
   becomes the minutes. */
void setHoraUsuario(int cuenta, uint8 scan)
{
    switch (cuenta) {
    case 0:
        hora = 10 * scan;
        break;
    case 1: {
        const int h = hora + scan;
        hora = h;
        rtc_time.hour = (uint8)h;
        break;
    }
    case 2:
        if (scan <= 5)
            minutos = 10 * scan;
        break;
    case 3: {
        const int m = minutos + scan;
        minutos = m;
        rtc_time.min = (uint8)m;
        break;
    }
    default:
        break;
    }
}

void mostrarHora(int i)
{
    const boolean espanol = idioma == ESPANOL;
    switch (i) {
    case CAMPO_ANO:
        lcd_putint(espanol ? 190 : 180, 60, BLACK, rtc_time.year);
        break;
    case CAMPO_MES:
        lcd_putint(espanol ? 190 : 180, 75, BLACK, rtc_time.mon);
        break;
    case CAMPO_SEMANA:
        lcd_putint(espanol ? 230 : 180, 90, BLACK, rtc_time.wday);
        break;
    case CAMPO_DIA_MES:
        lcd_putint(180, 105, BLACK, rtc_time.mday);
        break;
    case CAMPO_HORA:
        lcd_putint(180, 120, BLACK, rtc_time.hour);
        lcd_putint(180, 135, BLACK, rtc_time.min);
        break;
    default:
        break;
    }
}

void mostrarFechaInicial(void)
{
    lcd_putint(170, 30, BLACK, rtc_time.mday);
    lcd_puts(180, 30, BLACK, "/");
    lcd_putint(190, 30, BLACK, rtc_time.mon);
    lcd_puts(200, 30, BLACK, "/");
    lcd_putint(210, 30, BLACK, rtc_time.year);
}

void configurarDiametro(void)
{
    uint16 sumaDiametro = 1;
    pantalla(menuDiametroidioma1, menuDiametroidioma2);
    uint8 scancode = keypad_getchar();
    while (scancode != KEYPAD_KEYA && scancode != KEYPAD_KEYF) {
        if (scancode >= KEYPAD_KEY1 && scancode <= KEYPAD_KEY5)
            sumaDiametro = scancode;
        scancode = keypad_getchar();
    }
    if (scancode == KEYPAD_KEYA) {
        const int i = sumaDiametro - 1;
        di = ArrayPulgadas[i];
    }
}

void configurarPeso(void)
{
    pantalla(menuPesoidioma1, menuPesoidioma2);
}

/* The first key is taken while it is still held; keypad_getchar then reads
   that same press again once it is released. */
int configurarIdioma([[maybe_unused]] int i)
{
    pantalla(menuCambiarIdioma1, menuCambiarIdioma2);
    keypad_wait_any_keydown();
    uint8 scancode = keypad_scan();
    while (scancode != KEYPAD_KEYF) {
        if (scancode == KEYPAD_KEY1)
            idioma = ESPANOL;
        else if (scancode == KEYPAD_KEY2)
            idioma = INGLES;
        scancode = keypad_getchar();
    }
    pantalla(mensaje, message);
    return idioma;
}
