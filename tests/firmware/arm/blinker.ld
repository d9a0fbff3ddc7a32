/* The usual vendor layout of a Cortex-M part: vectors and code in flash,
 * initialised data stored in flash and copied to RAM, zero-initialised data
 * and a reserved heap-and-stack area in RAM. */
ENTRY(reset_handler)

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 64K
    RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 20K
}

INCLUDE sections.ld
