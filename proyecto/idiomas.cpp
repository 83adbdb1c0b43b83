// Screens of the ride application. Each is a table of texts, drawn in BLACK
// on a cleared screen; the framed ones have a rule above and below the title.

#include "idiomas.h"

#include "common_types.h"
#include "lcd.h"

// Puts the fixed texts of the ride application's screens on the LCD; reading keys and drawing
// changing values is left to the callers. A screen function holds its table as constant data and
// hands it to one of two templates, which pass it with its row count to a single drawing routine,
// where a null title selects the unframed look. Nothing is remembered between calls, so a redraw
// starts from scratch. Key numbers and positions in the tables must agree with the code that
// handles those keys and fills in the values.
struct Texto {
    uint16 x;
    uint16 y;
    const char *s;
};

/* The rules run to x 340, past the last column: the line's tail wraps onto
   the start of the next pixel row, and the screens are drawn that way. */
static constexpr uint16 REGLA_XD = 340;
static constexpr uint16 REGLA_GROSOR = 5;

/* One drawing routine for every screen; the templates only pass the size of
   each table along. */
static void dibujar(const Texto *titulo, const Texto *textos, uint32 n)
{
    // This also wipes figures drawn by the caller, so the ride loop calls olvidarCampos after
    // drawing its screen; otherwise isr_rtc would take old digits as still visible and skip them.
    lcd_clear();
    // Titles sit at y 30, between the rules, and the framed tables start at y 60 to stay clear of
    // the lower one.
    if (titulo != nullptr) {
        lcd_draw_hline(0, REGLA_XD, 10, BLACK, REGLA_GROSOR);
        lcd_puts(titulo->x, titulo->y, BLACK, titulo->s);
        lcd_draw_hline(0, REGLA_XD, 50, BLACK, REGLA_GROSOR);
    }
    for (const Texto *t = textos; t != textos + n; ++t)
        lcd_puts(t->x, t->y, BLACK, t->s);
}

// Taking the table as a reference to an array keeps its length in the type, so N follows the rows:
// the main menu's three give N = 3.
template <uint32 N>
static inline void dibujarPantalla(const Texto &titulo, const Texto (&lineas)[N])
{
    dibujar(&titulo, lineas, N);
}

template <uint32 N>
static inline void dibujarSinMarco(const Texto (&textos)[N])
{
    dibujar(nullptr, textos, N);
}

/* Main menu */

void menuPidioma1(void)
{
    static constexpr Texto titulo = {36, 30, " Emulador del par rueda+sensor "};
    static constexpr Texto lineas[] = {
        {20, 60, " 1) Configuracion "},
        {20, 75, " 2) Comenzar emulacion "},
        {20, 90, " F) Salir"},
    };
    dibujarPantalla(titulo, lineas);
}

void menuPidioma2(void)
{
    static constexpr Texto titulo = {36, 30, " Emulator bike speedometer "};
    static constexpr Texto lineas[] = {
        {20, 60, " 1) Settings "},
        {20, 75, " 2) Start emulator "},
        {20, 90, " F) Exit"},
    };
    dibujarPantalla(titulo, lineas);
}

/* Ride screen: the labels only; the values are drawn once a second. */

void menuEmulador1(void)
{
    // isr_rtc fills in the values at the positions in CAMPOS: each speed 30 below its label (10 to
    // 40, 60 to 90, 110 to 140), the distance at y 150, the time at y 190. A label and its field
    // have to move together.
    static constexpr Texto textos[] = {
        {10, 10, "Vel Act: "},
        {10, 60, "Vel Med: "},
        {10, 110, "Vel Max: "},
        {120, 10, "CRONO "},
        {120, 130, "DISTANCIA "},
        {10, 165, "HORA "},
        {70, 220, "Cualquier tecla para finalizar "},
    };
    dibujarSinMarco(textos);
}

void menuEmulador2(void)
{
    // Row order matters: at 8 pixels a character, the first label's 15 characters cover x 10 to
    // 129, past the start of CRONO at 120. Blanks paint paper, so CRONO must be drawn later or
    // lose its first letter.
    static constexpr Texto textos[] = {
        {10, 10, "Current speed: "},      {10, 60, "Avg speed: "},
        {10, 110, "Max speed: "},         {120, 10, "CRONO "},
        {120, 130, "DISTANCE "},          {10, 165, "HOUR "},
        {70, 220, "Any key for finish "},
    };
    dibujarSinMarco(textos);
}

/* Settings menu */

void menuCidioma1(void)
{
    static constexpr Texto titulo = {36, 30, " Configuracion "};
    // The digits are the keys menuConfiguracion switches on, so renumbering a row means changing
    // that switch and the English table too.
    static constexpr Texto lineas[] = {
        {20, 60, " 1) Ajustar hora "}, {20, 75, " 2) Ajustar diametro "},
        {20, 90, " 3) Ajustar peso"},  {20, 105, " 4) Idiomas"},
        {20, 120, " F) Volver"},
    };
    dibujarPantalla(titulo, lineas);
}

void menuCidioma2(void)
{
    static constexpr Texto titulo = {36, 30, " Settings "};
    static constexpr Texto lineas[] = {
        {20, 60, " 1) Set time "},  {20, 75, " 2) Set diameter of the wheel"},
        {20, 90, " 3) Set weight"}, {20, 105, " 4) Set  language"},
        {20, 120, " F) Back"},
    };
    dibujarPantalla(titulo, lineas);
}

/* Date and time entry */

void menuHoraidioma1(void)
{
    // mostrarFechaInicial adds the date on this line from x 170. The 19 characters end at x 162
    // from here; starting at x 36 they would reach 188 and collide with it.
    static constexpr Texto titulo = {10, 30, "  Ajuste fecha/hora"};
    // Rows follow the order in which configurarHora visits the fields; hour and minutes are one
    // field there, typed as four digits.
    static constexpr Texto lineas[] = {
        {10, 60, " Anio (0-99): "},
        {10, 75, " Mes  (1-12): "},
        {10, 90, " Dia de la semana (1-7): "},
        {10, 105, " Dia del mes (1-31): "},
        {10, 120, " Hora (0-23): "},
        {10, 135, " Minutos (0-59): "},
        {90, 175, " B) Siguiente "},
        {150, 190, " A) Confirmar "},
        {20, 190, " F)Volver "},
    };
    dibujarPantalla(titulo, lineas);
}

void menuHoraidioma2(void)
{
    static constexpr Texto titulo = {10, 30, " Set date"};
    static constexpr Texto lineas[] = {
        {10, 60, " Set year (0-99): "},
        {10, 75, " Set month  (1-12): "},
        {10, 90, " Set day of the week (1-7)  : "},
        {10, 105, " Set day of month  (1-31): "},
        {10, 120, " Set hour (0-23): "},
        {10, 135, " Set minutes (0-59):  "},
        {90, 175, " B) Next"},
        {150, 190, " A) Confirm "},
        {20, 190, "  F) Back  "},
    };
    dibujarPantalla(titulo, lineas);
}

/* Wheel size */

void menuDiametroidioma1(void)
{
    static constexpr Texto titulo = {36, 30, "  Ajustar diametro de la rueda"};
    // Key k selects ArrayPulgadas[k - 1]: key 3, 26 inches, gives index 2 and 207 cm. The rows
    // must keep that array's order.
    static constexpr Texto lineas[] = {
        {20, 60, "  Selecciona el diametro:  "},
        {20, 90, " 1) 20 pulgadas "},
        {20, 105, " 2) 24 pulgadas "},
        {20, 120, " 3) 26 pulgadas"},
        {20, 135, " 4) 27 pulgadas "},
        {20, 150, " 5) 29 pulgadas "},
        {150, 190, " A) Confirmar "},
        {20, 190, " F)Volver "},
    };
    dibujarPantalla(titulo, lineas);
}

void menuDiametroidioma2(void)
{
    static constexpr Texto titulo = {36, 30, "  Set diameter of the wheel"};
    static constexpr Texto lineas[] = {
        {20, 60, "  Select the diameter: "}, {20, 90, " 1) 20 inch "},
        {20, 105, " 2) 24 inch "},           {20, 120, " 3) 26 inch"},
        {20, 135, " 4) 27 inch "},           {20, 150, " 5) 29 inch"},
        {150, 190, " A) Confirm "},          {20, 190, "  F)  Back  "},
    };
    dibujarPantalla(titulo, lineas);
}

/* Rider's weight */

void menuPesoidioma1(void)
{
    static constexpr Texto titulo = {36, 30, "  Ajuste de peso"};
    static constexpr Texto lineas[] = {
        {20, 60, "  Introduce el peso:  "},
    };
    dibujarPantalla(titulo, lineas);
}

void menuPesoidioma2(void)
{
    static constexpr Texto titulo = {36, 30, "  Set weight"};
    static constexpr Texto lineas[] = {
        {20, 60, "  Enter the weight:   "},
    };
    dibujarPantalla(titulo, lineas);
}

/* Language: both variants share the English title and F line. */

void menuCambiarIdioma1(void)
{
    static constexpr Texto titulo = {36, 30, " Set language"};
    static constexpr Texto lineas[] = {
        {20, 60, " 1) Espaniol "},
        {20, 75, " 2) Ingles"},
        {20, 105, " F) Back"},
    };
    dibujarPantalla(titulo, lineas);
}

void menuCambiarIdioma2(void)
{
    static constexpr Texto titulo = {36, 30, " Set language"};
    static constexpr Texto lineas[] = {
        {20, 60, " 1) Spanish "},
        {20, 75, " 2) English"},
        {20, 105, " F) Back"},
    };
    dibujarPantalla(titulo, lineas);
}

/* Confirmations: no rules, the text between two dashed lines. */

static constexpr const char *GUIONES = " ----------------------------------- ";

// configurarIdioma chooses between this and message after storing the new language, so the
// confirmation appears in the language just picked.
void mensaje(void)
{
    static constexpr Texto textos[] = {
        {20, 16, GUIONES},
        {36, 30, " Parametro introducido"},
        {20, 45, GUIONES},
    };
    dibujarSinMarco(textos);
}

void message(void)
{
    static constexpr Texto textos[] = {
        {20, 16, GUIONES},
        {36, 30, " Parameter confirmed"},
        {20, 45, GUIONES},
    };
    dibujarSinMarco(textos);
}
