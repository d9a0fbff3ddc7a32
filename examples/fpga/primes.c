// Counts the primes below 100 with a sieve of bytes in .bss.
static unsigned char composite[100];

int main(void)
{
    int count = 0;
    for (int n = 2; n < 100; n++) {
        if (composite[n])
            continue;
        count++;
        for (int m = 2 * n; m < 100; m += n)
            composite[m] = 1;
    }
    return count;
}
