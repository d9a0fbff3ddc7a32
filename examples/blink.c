/* A tiny firmware that walks a pattern across eight LEDs behind a
 * memory-mapped register; its table is initialised data in RAM. */
#define LEDS (*(volatile unsigned int *)0x80000000u)

static const unsigned char steps = 8;
unsigned char pattern[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
unsigned int ticks = 3;

int main(void)
{
    for (unsigned int i = 0;; i = (i + 1) % steps) {
        LEDS = pattern[i];
        for (volatile unsigned int wait = 0; wait < ticks; ++wait)
            ;
    }
}
