/* The same map as flash_0x20000100.ld, with a PHDRS block: entries named
 * here hold only the sections placed in them, not the ELF header (FILEHDR)
 * or the program headers (PHDRS), so the code's entry starts at 0x20000100. */
MEMORY
{
    ROM (rx)  : ORIGIN = 0x20000100, LENGTH = 32K - 256
    RAM (rwx) : ORIGIN = 0x20008000, LENGTH = 32K
}

PHDRS
{
    code PT_LOAD;
    data PT_LOAD;
}

ENTRY(_start)

SECTIONS
{
    .text : { *(.text.start) *(.text*) *(.rodata*) *(.srodata*) } > ROM :code
    .data : { *(.data*) *(.sdata*) } > RAM :data
    .bss (NOLOAD) : {
        . = ALIGN(4);
        __bss_start = .;
        *(.sbss*) *(.bss*) *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > RAM :data
    __stack_top = ORIGIN(RAM) + LENGTH(RAM);
}
