/* Code, read-only data and data from 0 on, in an 8 KiB memory, the stack at its top. */
SECTIONS
{
	. = 0;
	.text : { KEEP(*(.start)) *(.text) *(.text.*) }
	.rodata : { *(.rodata) *(.rodata.*) }
	.data : { *(.data) *(.data.*) *(.toc) *(.got) }
	.bss : { *(.bss) *(.bss.*) *(COMMON) }
	__stack_top = 0x2000;
	/DISCARD/ : { *(.comment) *(.note*) *(.eh_frame) }
}
