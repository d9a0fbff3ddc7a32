/* The boot sector at 0x7C00, which is no page boundary: GNU ld gives the ELF
 * header and the program headers an entry of their own below it, unless
 * linked with -N or --nmagic. */
ENTRY(_start)

SECTIONS
{
    . = 0x7C00;
    .text : { *(.text) }
}
