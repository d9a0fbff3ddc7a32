@ Cortex-R5 reset entry, in ARM state at address 0: a stack at the top of
@ the RAM, then the C start-up that copies .data and zeroes .bss.
    .section .isr_vector, "ax"
    .arm
    .globl _start
_start:
    ldr     sp, =__stack_top
    b       reset_handler
    .ltorg
