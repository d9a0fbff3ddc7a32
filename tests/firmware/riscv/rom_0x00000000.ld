/* Code and constants at 0x0, data at 0x10000: the bundled example's map. */
MEMORY
{
    ROM (rx)  : ORIGIN = 0x00000000, LENGTH = 16K
    RAM (rwx) : ORIGIN = 0x00010000, LENGTH = 16K
}

INCLUDE sections.ld
