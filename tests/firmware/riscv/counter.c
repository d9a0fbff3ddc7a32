/* Sums a table in ROM into a buffer in RAM: code and constants in ROM,
 * initialised data in RAM and zero-initialised data behind it. */
static const unsigned short weights[12] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8};
unsigned int seed = 0x1234567u;
unsigned char banner[21] = "hexloom riscv32 test";
unsigned int totals[64]; /* .bss */

int main(void)
{
    for (unsigned int round = 0;; ++round) {
        unsigned int sum = seed + banner[round % sizeof banner];
        for (unsigned int i = 0; i < 12; ++i)
            sum += weights[i] * i;
        totals[round % 64] = sum;
    }
}
