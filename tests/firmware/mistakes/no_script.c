/* Firmware linked with a text address alone, no linker script: the linker
 * puts the ELF header into the first loadable entry, below that address. */
unsigned int counter = 7;

void _start(void)
{
    for (;;)
        ++counter;
}
