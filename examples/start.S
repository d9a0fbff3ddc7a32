# Reset entry: set up the stack at the top of RAM and run main forever.
    .section .text.start
    .globl _start
_start:
    la      sp, __stack_top
    call    main
1:  j       1b
