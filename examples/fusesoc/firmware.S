# A firmware of two loadable entries, code at 0x0 and data at 0x400, with a
# gap between them that the image leaves unset.
    .text
    .globl _start
_start:
    la t0, table
    lw t1, 0(t0)
    lw t2, 4(t0)
    add t1, t1, t2
    sw t1, 8(t0)
1:  j 1b

    .data
table:
    .word 0x01234567, 0x89abcdef, 0
