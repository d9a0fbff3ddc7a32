/* Code in ROM at 0x0, initialised data in RAM at 0x10000: both are loaded
 * where they run, so the image preloads them in place. */
ENTRY(_start)

MEMORY
{
    ROM (rx)  : ORIGIN = 0x00000000, LENGTH = 16K
    RAM (rwx) : ORIGIN = 0x00010000, LENGTH = 16K
}

SECTIONS
{
    .text : { *(.text.start) *(.text*) *(.rodata*) *(.srodata*) } > ROM
    .data : { *(.data*) *(.sdata*) } > RAM
    __stack_top = ORIGIN(RAM) + LENGTH(RAM);
}
