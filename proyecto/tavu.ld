/*
 * Tavu image: linked to run at 0x0C100000 in the S3CEV40's SDRAM and, for a
 * start from reset, stored from ROM address 0 too.
 *
 * Everything up to _image_end is file contents, .bss included: the reset
 * code copies ROM to RAM up to _image_end and a loader writes what the file
 * holds, so the zeros of .bss travel with the image and no clearing step is
 * needed in either boot mode.
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(main)

PHDRS
{
    image PT_LOAD FLAGS(7);   /* one segment: the whole image, RWX */
}

SECTIONS
{
    . = 0x0C100000;
    _image_start = .;
    _code_start = .;

    .text : ALIGN(4)
    {
        KEEP(*(.vectors))     /* vector table, dispatch stubs, reset code: first */
        *(.text .text.* .gnu.linkonce.t.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        . = ALIGN(4);
    } :image

    _code_end = .;
    _data_start = .;

    .rodata : ALIGN(4)
    {
        *(.rodata .rodata.* .gnu.linkonce.r.*)
        *(.ARM.extab* .gnu.linkonce.armextab.*)
        . = ALIGN(4);
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        /* Nothing runs constructors before main: the link fails if any
           object needs one. */
        __ctors_start = .;
        KEEP(*(.preinit_array*))
        KEEP(*(.init_array*))
        KEEP(*(.ctors*))
        __ctors_end = .;
        . = ALIGN(4);
    } :image

    .data : ALIGN(4)
    {
        *(.data .data.* .gnu.linkonce.d.*)
        . = ALIGN(4);
    } :image

    .lcdbuffer : ALIGN(4)
    {
        KEEP(*(.lcdbuffer))
        . = ALIGN(4);
    } :image

    /* The drawing's sink comes first, right after the buffer, where a word
       that spills past its end lands; it is an initialised input section,
       so it also gives .bss contents and the linker writes the zeros of the
       variables after it into the file. */
    .bss : ALIGN(4)
    {
        _lcd_sink_start = .;
        KEEP(*(.lcdbuffer.sink))
        *(.bss .bss.* .gnu.linkonce.b.* COMMON)
        . = ALIGN(4);
    } :image

    _data_end = .;
    _image_end = .;
    end = .;

    _code_size = _code_end - _code_start;
    /* The frame buffer is not counted. */
    _data_size = SIZEOF(.rodata) + SIZEOF(.data) + SIZEOF(.bss);
    _total_size = _code_size + _data_size;

    /* Global destructors are never run either. */
    /DISCARD/ : { *(.fini_array*) *(.dtors*) }

    .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
    .comment 0 : { *(.comment) }
    .debug_info 0 : { *(.debug_info .gnu.linkonce.wi.*) }
    .debug_abbrev 0 : { *(.debug_abbrev) }
    .debug_line 0 : { *(.debug_line .debug_line.* .debug_line_end) }
    .debug_frame 0 : { *(.debug_frame) }
    .debug_str 0 : { *(.debug_str) }
    .debug_line_str 0 : { *(.debug_line_str) }
    .debug_loc 0 : { *(.debug_loc) }
    .debug_loclists 0 : { *(.debug_loclists) }
    .debug_aranges 0 : { *(.debug_aranges) }
    .debug_ranges 0 : { *(.debug_ranges) }
    .debug_rnglists 0 : { *(.debug_rnglists) }
    .debug_macro 0 : { *(.debug_macro) }
}

ASSERT(__ctors_end == __ctors_start,
       "global constructors are not supported: make the object constinit or constexpr")
ASSERT(_image_start == 0x0C100000, "the image must start at 0x0C100000")
ASSERT(_image_end - _image_start <= 0x00200000, "the image does not fit the 2 MB ROM")
ASSERT(SIZEOF(.lcdbuffer) == 0 || (ADDR(.lcdbuffer) >> 22) == ((ADDR(.lcdbuffer) + SIZEOF(.lcdbuffer) - 1) >> 22),
       "lcd_buffer must lie in one 4 MB window")
ASSERT(SIZEOF(.lcdbuffer) == 0 || _lcd_sink_start == ADDR(.lcdbuffer) + SIZEOF(.lcdbuffer),
       "the LCD sink must follow the frame buffer")
