/* A Cortex-R5 with its tightly coupled memories: the core starts at 0x0 in
 * the ATCM, which holds the code and the stored copy of initialised data;
 * the data runs in the BTCM. */
ENTRY(_start)

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 64K
    RAM   (rwx) : ORIGIN = 0x00800000, LENGTH = 64K
}

INCLUDE sections.ld
