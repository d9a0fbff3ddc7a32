/* The usual vendor layout of a Cortex-M part: vectors and code in flash,
 * initialised data stored in flash and copied to RAM, zero-initialised data
 * and a reserved heap-and-stack area in RAM. */
ENTRY(reset_handler)

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 64K
    RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 20K
}

_heap_and_stack_size = 0x600;

SECTIONS
{
    .isr_vector : { KEEP(*(.isr_vector)) } > FLASH
    .text : { *(.text*) *(.rodata*) . = ALIGN(4); } > FLASH
    .data : {
        __data_start = .;
        *(.data*)
        . = ALIGN(4);
        __data_end = .;
    } > RAM AT> FLASH
    __data_load = LOADADDR(.data);
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss*) *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > RAM
    ._user_heap_stack (NOLOAD) : {
        . = ALIGN(8);
        . = . + _heap_and_stack_size;
        . = ALIGN(8);
        __stack_top = .;
    } > RAM
}
