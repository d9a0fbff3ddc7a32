/* Toggles a GPIO pin through a table kept in initialised data, which runs in
 * RAM but is stored in flash. */
#define GPIO_ODR (*(volatile unsigned int *)0x40010C0Cu)

unsigned int delays[6] = {100000, 50000, 25000, 12500, 6250, 3125};
const char message[] = "hexloom cortex-m3 test";
unsigned int cycles; /* .bss */

int main(void)
{
    for (unsigned int i = 0;; i = (i + 1) % 6) {
        GPIO_ODR ^= 1u << (message[i] & 15);
        for (volatile unsigned int n = 0; n < delays[i]; ++n)
            ++cycles;
    }
}
