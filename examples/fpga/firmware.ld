/* One memory for code, data and stack, at BASE (-Wl,--defsym=BASE=...),
   of SIZE bytes (-Wl,--defsym=SIZE=...). */
ENTRY(_start)
SECTIONS
{
    . = BASE;
    .text : { *(.text.start) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.* .srodata .srodata.*) }
    .data : { *(.data .data.* .sdata .sdata.*) }
    . = ALIGN(4);
    __bss_start = .;
    .bss : { *(.bss .bss.* .sbss .sbss.* COMMON) }
    . = ALIGN(4);
    __bss_end = .;
    __stack_top = BASE + SIZE;
    ASSERT(__bss_end <= BASE + SIZE - 256, "the firmware leaves no room for its stack in the memory")
}
