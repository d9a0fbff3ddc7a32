# Reset entry: set up the stack and run main, then wait.
    .section .text.start
    .globl _start
_start:
    la      sp, __stack_top
    call    main
1:  j       1b
