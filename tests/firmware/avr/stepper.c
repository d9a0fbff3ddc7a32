/* Steps a pattern from initialised data out of port B; the step count lives
 * in zero-initialised data. */
#include <avr/io.h>

static unsigned char pattern[6] = {0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F};
static unsigned int steps; /* .bss */

int main(void)
{
    DDRB = 0x3F;
    for (;;) {
        PORTB = pattern[steps % sizeof pattern];
        ++steps;
    }
}
