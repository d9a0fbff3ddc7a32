/* The sections of the ARM firmware, for a memory map that names a FLASH
 * region for code and the stored copy of initialised data and a RAM region
 * where that data runs, zero-initialised data and a reserved heap-and-stack
 * area: INCLUDEd by the map scripts beside it. */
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
