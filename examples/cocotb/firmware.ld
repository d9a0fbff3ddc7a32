/* 8 KiB at 0x80000000, where PicoRV32 starts here: code first (../start.S
 * at the start), the initialised data in an entry of its own at 0x80001000,
 * the stack at the top. */
ENTRY(_start)

MEMORY
{
    RAM (rwx) : ORIGIN = 0x80000000, LENGTH = 8K
}

SECTIONS
{
    .text : { *(.text.start) *(.text*) *(.rodata*) *(.srodata*) } > RAM
    .data ALIGN(0x1000) : { *(.data*) *(.sdata*) } > RAM
    __stack_top = ORIGIN(RAM) + LENGTH(RAM);
}
