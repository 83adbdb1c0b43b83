// Chip bring-up, default interrupt handlers, fatal errors, the start-up
// banner and the few memory services of the firmware.
#include "system.h"

#include "common_types.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "uart.h"

/* Link-time symbols of the image (tavu.ld): positions, and byte counts
   whose address is the count. */
extern uint8 _code_start[], _code_end[], _data_start[], _data_end[], _image_end[];
extern uint8 _code_size[], _data_size[], _total_size[];

constinit uint32 clk_normal = CLKIN;
constinit uint32 clk_slow = CLKIN;
constinit uint32 mclk = CLKIN;

constinit static uint8 *heap_base = _image_end;

void sys_init(void)
{
    WTCON = 0;
    INTMSK = 0xFFFFFFFF;

    LOCKTIME = 0xFFF;
    PLLCON = 0x38021;  // (56 + 8) * 8 MHz / ((2 + 2) * 2^1) = 64 MHz
    clk_normal = 64000000;

    CLKSLOW = 8;
    clk_slow = CLKIN / (2 * 8);

    CLKCON = 0x7FF8;
    mclk = clk_normal;

    SBUSCON = 0x8000001B;  // fixed priority: LCD DMA, ZDMA, BDMA, bus request
    SYSCFG = 0;            // cache and write buffer off

    I_PMST = 0x1F1B;
    I_PSLV = 0x1B1B1B1B;
    INTMOD = 0;  // every source is an IRQ

    install_dummy_isr();

    EXTINTPND = 0xFFFFFFFF;
    I_ISPC = 0xFFFFFFFF;

    INTCON = 1;  // vectored IRQ, IRQ line on, FIQ line off

    SET_OPMODE(SVCMODE);
    SET_IRQFLAG(0);
    SET_FIQFLAG(1);

    port_init();
    uart0_init();
    show_sys_info();
}

/* One pass over the port registers, A to G, data register first. */
struct port_conf {
    uint32 pcona, pconb;
    uint32 pconc, pupc;
    uint32 pcond, pupd;
    uint32 pcone, pupe;
    uint32 pconf, pupf;
    uint32 pcong, pupg;
    uint32 spucr, extint;
};

/* A uniform start: nearly every pin an output driven high, pull-ups off. */
static constexpr port_conf ports_start = {
    0xFE,       0x14F,  0x55555555, 0xFFFFFFFF, 0x5555,     0xFFFFFFFF, 0x15555,
    0xFFFFFFFF, 0x2555, 0xFFFFFFFF, 0x5555,     0xFFFFFFFF, 7,          0x22222222,
};

/* The board: address lines, SDRAM control and chip selects, LCD, UART0,
   keypad and push-button interrupts, LEDs. */
static constexpr port_conf ports_board = {
    0xFE,   0x14F, 0x5FF555FF, 0x94FB, 0xAAAA, 0xFF,       0x255A9, 0x1FB,
    0x251A, 0x74,  0xF5FF,     0x30,   7,      0x22000220,  // EINT1, 2, 6, 7 falling edge; 0, 3, 4, 5 low level
};

static void ports_write(const port_conf &c)
{
    PDATA = 0xFFFFFFFF;
    PCONA = c.pcona;
    PDATB = 0xFFFFFFFF;
    PCONB = c.pconb;
    PDATC = 0xFFFFFFFF;
    PCONC = c.pconc;
    PUPC = c.pupc;
    PDATD = 0xFFFFFFFF;
    PCOND = c.pcond;
    PUPD = c.pupd;
    PDATE = 0xFFFFFFFF;
    PCONE = c.pcone;
    PUPE = c.pupe;
    PDATF = 0xFFFFFFFF;
    PCONF = c.pconf;
    PUPF = c.pupf;
    PDATG = 0xFFFFFFFF;
    PCONG = c.pcong;
    PUPG = c.pupg;
    SPUCR = c.spucr;
    EXTINT = c.extint;
}

void port_init(void)
{
    ports_write(ports_start);
    ports_write(ports_board);
}

static char *append(char *to, const char *s)
{
    while (*s != '\0')
        *to++ = *s++;
    return to;
}

/* The 32 messages differ only in the source's name: the common words are
   stored once and the text is put together on the handler's stack. */
[[noreturn]] static void dummy_fatal(const char *source)
{
    char msg[sizeof "ejecutando isr_ETHERNET_dummy"];
    *append(append(append(msg, "ejecutando isr_"), source), "_dummy") = '\0';
    fatalerror(msg);
}

#define DUMMY_ISR(name)                                   \
    void ISR_ATTR isr_##name##_dummy(void)                \
    {                                                     \
        static_assert(sizeof #name <= sizeof "ETHERNET"); \
        dummy_fatal(#name);                               \
    }

DUMMY_ISR(UNDEF)
DUMMY_ISR(SWI)
DUMMY_ISR(PABORT)
DUMMY_ISR(DABORT)
DUMMY_ISR(IRQ)
DUMMY_ISR(FIQ)
DUMMY_ISR(ADC)
DUMMY_ISR(RTC)
DUMMY_ISR(UTXD1)
DUMMY_ISR(UTXD0)
DUMMY_ISR(SIO)
DUMMY_ISR(IIC)
DUMMY_ISR(URXD1)
DUMMY_ISR(URXD0)
DUMMY_ISR(TIMER5)
DUMMY_ISR(TIMER4)
DUMMY_ISR(TIMER3)
DUMMY_ISR(TIMER2)
DUMMY_ISR(TIMER1)
DUMMY_ISR(TIMER0)
DUMMY_ISR(UERR01)
DUMMY_ISR(WDT)
DUMMY_ISR(BDMA1)
DUMMY_ISR(BDMA0)
DUMMY_ISR(ZDMA1)
DUMMY_ISR(ZDMA0)
DUMMY_ISR(TICK)
DUMMY_ISR(PB)
DUMMY_ISR(ETHERNET)
DUMMY_ISR(TS)
DUMMY_ISR(KEYPAD)
DUMMY_ISR(USB)

/* The default handlers in slot order, pISR_UNDEF upwards; the reserved word
   between pISR_DABORT and pISR_IRQ is left alone. */
static constexpr isr_t dummy_handlers[] = {
    isr_UNDEF_dummy,  isr_SWI_dummy,    isr_PABORT_dummy, isr_DABORT_dummy, nullptr,
    isr_IRQ_dummy,    isr_FIQ_dummy,    isr_ADC_dummy,    isr_RTC_dummy,    isr_UTXD1_dummy,
    isr_UTXD0_dummy,  isr_SIO_dummy,    isr_IIC_dummy,    isr_URXD1_dummy,  isr_URXD0_dummy,
    isr_TIMER5_dummy, isr_TIMER4_dummy, isr_TIMER3_dummy, isr_TIMER2_dummy, isr_TIMER1_dummy,
    isr_TIMER0_dummy, isr_UERR01_dummy, isr_WDT_dummy,    isr_BDMA1_dummy,  isr_BDMA0_dummy,
    isr_ZDMA1_dummy,  isr_ZDMA0_dummy,  isr_TICK_dummy,   isr_PB_dummy,     isr_ETHERNET_dummy,
    isr_TS_dummy,     isr_KEYPAD_dummy, isr_USB_dummy,
};
static_assert(sizeof dummy_handlers / sizeof dummy_handlers[0] == (0x0C7FFF84 - 0x0C7FFF04) / 4 + 1,
              "one entry per slot word");

void install_dummy_isr(void)
{
    volatile uint32 *slot = &pISR_UNDEF;
    for (isr_t handler : dummy_handlers) {
        if (handler != nullptr)
            *slot = (uint32)handler;
        ++slot;
    }
}

/* The blink's time base: an empty loop the compiler must keep. */
static void blink_wait(void)
{
    volatile uint32 i = 0;
    while (i < 100000)
        i = i + 1;
}

void fatalerror(const char *msg)
{
    /* Called from an exception, interrupts are off already; from anywhere
       else, no handler may run on past a fatal error either. */
    (void)int_save_disable();

    uart0_puts("\n\n*** ERROR FATAL: ");
    uart0_puts(msg);

    PCONB = 0x14F;
    for (;;) {
        SEGS = 0x70;
        PDATB = 0;  // both LEDs on
        blink_wait();
        SEGS = 0xFF;
        PDATB = 0x600;  // both LEDs off
        blink_wait();
    }
}

#define STR_(x)  #x
#define STR(x)   STR_(x)
#define COMPILER "gcc " STR(__GNUC__) "." STR(__GNUC_MINOR__) "." STR(__GNUC_PATCHLEVEL__)

static const char stars[] = "*******************************************";
static_assert(sizeof(stars) - 1 == 43);

/* "<n/1024>KB (<n> B" */
static void put_size(uint32 n)
{
    uart0_putint((int32)(n / 1024));
    uart0_puts("KB (");
    uart0_putint((int32)n);
    uart0_puts(" B");
}

/* "\n    Dir. de inicio ... 0x<first>\n    Dir. de fin ...... 0x<last>" */
static void put_range(const uint8 *first, const uint8 *past)
{
    uart0_puts("\n    Dir. de inicio ... 0x");
    uart0_puthex((uint32)first);
    uart0_puts("\n    Dir. de fin ...... 0x");
    uart0_puthex((uint32)past - 1);
}

void show_sys_info(void)
{
    const uint32 total = (uint32)_total_size;

    uart0_puts(stars);
    uart0_puts("\n");
    uart0_puts("\nTavu Firmware 0.01");
    uart0_puts("\nTavu developers\n");
    uart0_puts("\nCompilado: " __DATE__ " (" __TIME__ ")");
    uart0_puts("\n- Compilador ......... " COMPILER);
    uart0_puts("\n- Plataforma ......... Embest S3CEV40");
    uart0_puts("\n- CPU ................ " CPU " (ARM7TDMI)");
    uart0_puts("\n- Memoria ROM ........ ");
    uart0_putint(ROM_SIZE >> 20);
    uart0_puts(" MB");
    uart0_puts("\n- Memoria RAM ........ ");
    uart0_putint(RAM_SIZE >> 20);
    uart0_puts(" MB");
    uart0_puts("\n- Memoria Cache ...... desactivada");
    uart0_puts("\n- Reloj .............. ");
    uart0_putint((int32)(mclk / 1000000));
    uart0_puts(" MHz\n");

    uart0_puts("\nMemoria total usada: ");
    put_size(total);
    uart0_puts(", ");
    uart0_putint((int32)(total * 100 / RAM_SIZE));
    uart0_puts("%)");

    uart0_puts("\n- Programa ........... ");
    put_size((uint32)_code_size);
    uart0_puts(")");
    put_range(_code_start, _code_end);

    uart0_puts("\n- Datos globales ..... ");
    put_size((uint32)_data_size);
    uart0_puts(")");
    put_range(_data_start, _data_end);

    uart0_puts("\n");
    uart0_puts(stars);
    uart0_puts("\n");
}

void *getmem(uint32 nbytes)
{
    const uint32 start = ((uint32)heap_base + 3) & ~3U;
    if (start > GETMEM_LIMIT || nbytes > GETMEM_LIMIT - start)
        return NULL;
    heap_base = (uint8 *)(start + nbytes);
    return (void *)start;
}

void sleep(void)
{
    CLKCON |= 1U << 2;  // IDLE: the core stops until an interrupt
}
