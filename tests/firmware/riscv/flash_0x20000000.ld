/* Code in flash at 0x20000000, a common flash base, data behind it. */
MEMORY
{
    ROM (rx)  : ORIGIN = 0x20000000, LENGTH = 32K
    RAM (rwx) : ORIGIN = 0x20008000, LENGTH = 32K
}

INCLUDE sections.ld
