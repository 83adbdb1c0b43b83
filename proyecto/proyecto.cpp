// The ride application: start-up, the main menu with the ride loop and its
// interrupt handlers, and the settings.
//
// The ride loop and the handlers share only volatile variables of at most 32
// bits, each written by one side with single loads and stores; nothing is
// locked. The wheel emulator, once started by the first ride, runs for good,
// but a revolution adds to the distance only while the stopwatch measures
// it: the average must stay one of periods taken, so neither the time
// between rides nor a standstill counts, nor the revolution that ends it.

#include "proyecto.h"

#include "common_types.h"
#include "conversiones.h"
#include "format.h"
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

/* TRUE from the first revolution a ride takes, which starts the stopwatch,
   to the key that ends it: only a revolution that is measured adds to the
   distance. */
static volatile boolean midiendo = FALSE;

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
static void olvidarCampos(void);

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
    boolean primer_tick;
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
            /* What happened between rides is not measured: the first
               revolution a ride takes only starts its stopwatch. */
            primer_tick = FALSE;
            keypad_open(terminar);
            olvidarCampos();
            rtc_open(isr_rtc, TICK_UN_SEGUNDO);
            startWheelEmulator(wheelTickHandler, VELOCIDAD_INICIAL);

            uint8 segundo = rtc_time.sec;
            while (running != 1) {
                /* The stopwatch is looked at once a refresh and before a
                   revolution is taken, not at every pass: a wait that reads
                   only memory is one the virtual board skips to the next
                   interrupt, one that polls a running counter it runs. */
                if (!wheelTick && rtc_time.sec == segundo)
                    continue;
                segundo = rtc_time.sec;
                /* No revolution in the longest period the stopwatch
                   measures: the wheel stands, and the revolution that ends
                   the standstill only starts the stopwatch again. */
                if (primer_tick && timer3_timeout()) {
                    primer_tick = FALSE;
                    vAct = 0;
                }
                if (!wheelTick)
                    continue;
                wheelTick = FALSE;
                led_toggle(LEFT_LED);
                if (!primer_tick) {
                    timer3_start();
                    primer_tick = TRUE;
                    midiendo = TRUE;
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
            midiendo = FALSE;  // a pass that terminar interrupted may have set it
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
    /* Once the stopwatch has run out (its count at 0) the revolution is not
       measured. Read here rather than called: the handler stays a leaf. */
    if (midiendo && TCNTO3 != 0)
        distancia = distancia + di;
    I_ISPC = BIT_WHEELEMULATOR;
}

/* Leaves the key unread: it is still there for the menu. */
static void terminar(void)
{
    running = 1;
    midiendo = FALSE;
    I_ISPC = BIT_KEYPAD;
}

/* The number fields of the ride screen: where, and how wide in characters
   (the largest value each holds, within the layout). A refresh draws only
   the characters that changed: the shorter the tick handler, the less it
   can delay a revolution's interrupt and so the period measured after it. */
struct Campo {
    uint16 x;
    uint8 y;
    uint8 ancho;
};

static constexpr uint32 RUTA_VACT = 0, RUTA_VMED = 1, RUTA_VMAX = 2, RUTA_CRONO = 3, RUTA_HORA = 4,
                        RUTA_MINUTOS = 5, RUTA_SEGUNDOS = 6, RUTA_DISTANCIA = 7, NUM_CAMPOS = 8;

static constexpr Campo CAMPOS[NUM_CAMPOS] = {
    {14, 40, 5},   // vAct, up to 65535 km/h
    {14, 90, 5},   // vMed
    {14, 140, 5},  // vMax
    {120, 40, 5},  // the period, up to 65535 counts
    {14, 190, 2},  // hours, minutes and seconds between colons at 30 and 60
    {45, 190, 2},  {75, 190, 2},
    {120, 150, 7},  // double size: distance in m, x 120-231, before the "m" at 235
};
static_assert(120 + 16 * 7 <= 235, "the distance field must end before its unit");
static_assert(14 + 8 * 2 <= 30, "the hours must end before the first colon");

/* The characters each field shows, as drawn (blank is paper); a distance of
   more than seven digits runs into the unit's cell. */
static constexpr uint32 ANCHO_MAX = 8;
static char mostrado[NUM_CAMPOS][ANCHO_MAX];

/* The colons of the time of day and the distance's unit are the first
   refresh's to draw, with the first figures. */
static volatile boolean sinFijos;

/* The ride screen was drawn afresh: every field shows paper, but for the
   unit's cell, where the distance's eighth digit would go. */
static void olvidarCampos(void)
{
    for (auto &campo : mostrado)
        for (char &ch : campo)
            ch = ' ';
    mostrado[RUTA_DISTANCIA][7] = '\0';
    sinFijos = TRUE;
}

/* A number followed by blanks up to the field's width, so that a shorter
   value leaves nothing of the longer one drawn before it; of these, the
   characters that differ from what the field shows go in one call, from
   the first to the last of them. Returns the index past the last one drawn,
   0 when nothing changed. */
static uint32 dibujarCampo(uint32 campo, uint32 valor)
{
    const Campo &c = CAMPOS[campo];
    char *visto = mostrado[campo];
    char cifras[12];
    const char *d = format_int(&cifras[sizeof cifras - 1], (int32)valor);
    char texto[ANCHO_MAX + 1];
    uint32 n = 0;
    while (d[n] != '\0' && n < ANCHO_MAX) {  // eight digits at most: 42,949,672 m
        texto[n] = d[n];
        n++;
    }
    for (; n < c.ancho; n++)
        texto[n] = ' ';
    uint32 primera = n, ultima = 0;
    for (uint32 i = 0; i < n; i++)
        if (texto[i] != visto[i]) {
            if (primera == n)
                primera = i;
            ultima = i + 1;
            visto[i] = texto[i];
        }
    if (ultima == 0)
        return 0;
    texto[ultima] = '\0';
    if (campo == RUTA_DISTANCIA)
        lcd_puts_x2((uint16)(c.x + 16 * primera), c.y, BLACK, &texto[primera]);
    else
        lcd_puts((uint16)(c.x + 8 * primera), c.y, BLACK, &texto[primera]);
    return ultima;
}

void isr_rtc(void)
{
    dibujarCampo(RUTA_VACT, vAct);
    dibujarCampo(RUTA_VMED, vMed);
    dibujarCampo(RUTA_VMAX, vMax);
    /* An eighth digit runs under the unit, drawn after it. */
    if (dibujarCampo(RUTA_DISTANCIA, distancia / 100) > 7)
        lcd_putchar_x2(235, 150, BLACK, 'm');
    dibujarCampo(RUTA_CRONO, tiempo);

    rtc_gettime(&rtc_time);
    dibujarCampo(RUTA_HORA, rtc_time.hour);
    /* The minutes' second cell touches x 60; the colon drawn after it
       repaints that column. */
    if (dibujarCampo(RUTA_MINUTOS, rtc_time.min) > 1)
        lcd_putchar(60, 190, BLACK, ':');
    dibujarCampo(RUTA_SEGUNDOS, rtc_time.sec);
    /* After the figures they stand beside, and never drawn again. */
    if (sinFijos) {
        sinFijos = FALSE;
        lcd_putchar_x2(235, 150, BLACK, 'm');
        lcd_putchar(30, 190, BLACK, ':');
        lcd_putchar(60, 190, BLACK, ':');
    }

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
static constexpr int DIGITOS_HORA = 4;  // HHMM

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
    case 0: hora = 10 * scan; break;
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
    default: break;
    }
}

void mostrarHora(int i)
{
    const boolean espanol = idioma == ESPANOL;
    switch (i) {
    case CAMPO_ANO: lcd_putint(espanol ? 190 : 180, 60, BLACK, rtc_time.year); break;
    case CAMPO_MES: lcd_putint(espanol ? 190 : 180, 75, BLACK, rtc_time.mon); break;
    case CAMPO_SEMANA: lcd_putint(espanol ? 230 : 180, 90, BLACK, rtc_time.wday); break;
    case CAMPO_DIA_MES: lcd_putint(180, 105, BLACK, rtc_time.mday); break;
    case CAMPO_HORA:
        lcd_putint(180, 120, BLACK, rtc_time.hour);
        lcd_putint(180, 135, BLACK, rtc_time.min);
        break;
    default: break;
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
