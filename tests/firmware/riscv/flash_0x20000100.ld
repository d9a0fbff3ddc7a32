/* Code in flash from 0x20000100, which is no page boundary: GNU ld maps the
 * ELF header and the program headers into the code's loadable entry, from
 * the page start 0x20000000 up, unless linked with -N or --nmagic. */
MEMORY
{
    ROM (rx)  : ORIGIN = 0x20000100, LENGTH = 32K - 256
    RAM (rwx) : ORIGIN = 0x20008000, LENGTH = 32K
}

INCLUDE sections.ld
