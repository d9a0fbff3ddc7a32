# A PC boot sector: 512 bytes that the BIOS loads at 0x7C00, ending in 55 AA.
    .code16
    .section .text
    .globl _start
_start:
    cli
1:  hlt
    jmp     1b
    . = _start + 510
    .byte   0x55, 0xAA
