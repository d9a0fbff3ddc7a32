/* AVR firmware with EEPROM data: avr-gcc links .eeprom at 0x810000, far
 * beyond the 32 KiB of flash, as an entry of its own. */
#include <avr/eeprom.h>
#include <avr/io.h>

uint8_t EEMEM calibration[4] = {0x11, 0x22, 0x33, 0x44};

int main(void)
{
    DDRB = 0xFF;
    for (;;)
        PORTB = eeprom_read_byte(&calibration[PORTB & 3]);
}
