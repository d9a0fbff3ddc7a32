/* Code in flash at 0x20000000 and its constants behind it at the next
 * 256-byte boundary: two sections in one loadable entry, with the alignment
 * gap between them in the file. */
MEMORY
{
    ROM (rx)  : ORIGIN = 0x20000000, LENGTH = 32K
    RAM (rwx) : ORIGIN = 0x20008000, LENGTH = 32K
}

ENTRY(_start)

SECTIONS
{
    .text : { *(.text.start) *(.text*) } > ROM
    .rodata : ALIGN(256) { *(.rodata*) *(.srodata*) } > ROM
    .data : { *(.data*) *(.sdata*) } > RAM
    .bss (NOLOAD) : {
        . = ALIGN(4);
        __bss_start = .;
        *(.sbss*) *(.bss*) *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > RAM
    __stack_top = ORIGIN(RAM) + LENGTH(RAM);
}
