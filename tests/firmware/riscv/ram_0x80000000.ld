/* One RAM at 0x80000000, where many RISC-V cores start: code in its first half. */
MEMORY
{
    ROM (rx)  : ORIGIN = 0x80000000, LENGTH = 32K
    RAM (rwx) : ORIGIN = 0x80008000, LENGTH = 32K
}

INCLUDE sections.ld
