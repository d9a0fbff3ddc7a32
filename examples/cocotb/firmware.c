/* Computes the CRC-32 (that of zlib and Ethernet) of a text in its
 * initialised data and writes it to the result port, which ends the run. */
#include <stdint.h>

#define RESULT (*(volatile uint32_t *)0x10000000)

/* test_picorv32.py holds the same text. */
char message[] = "hexloom preloads this firmware into hexloom_memory";

static uint32_t crc32(const char *bytes, unsigned length)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned i = 0; i < length; i++) {
        crc ^= (unsigned char)bytes[i];
        for (int bit = 0; bit < 8; bit++)
            crc = (crc >> 1) ^ (0xEDB88320u & -(crc & 1u));
    }
    return ~crc;
}

void main(void)
{
    RESULT = crc32(message, sizeof message - 1);
}
