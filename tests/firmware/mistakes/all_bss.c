/* Firmware whose code was left out (its start-up file not linked): all that
 * is left is zero-initialised data, a .bss, which has no bytes in the file. */
unsigned int buffer[256];
