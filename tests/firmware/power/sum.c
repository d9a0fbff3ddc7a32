/* Adds up a table of initialised data and the bytes of a read-only string,
 * then stores the sum at RESULT, a word outside the memory that the
 * testbench watches: the sum is right only if the core fetched the code and
 * loaded both from the memory as the image set it. */
#define RESULT ((volatile unsigned long*)0xC0000000)

static const char message[] = "hexloom_memory.vhd under microwatt";
unsigned long table[4] = {0x1111, 0x2222000000, 0x3333000000000000, 0x44};

void main(void)
{
    unsigned long sum = 0;
    for (unsigned i = 0; i < sizeof table / sizeof table[0]; ++i)
        sum += table[i];
    for (const char* c = message; *c; ++c)
        sum += (unsigned char)*c;
    *RESULT = sum;
}
