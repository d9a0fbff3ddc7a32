# A 32-bit x86 program that checksums a message in its data.
    .section .text
    .globl _start
_start:
    movl    $message, %esi
    movl    $message_end - message, %ecx
    xorl    %eax, %eax
1:  addb    (%esi), %al
    incl    %esi
    loop    1b
    movl    %eax, checksum
2:  hlt
    jmp     2b

    .section .data
message:
    .ascii  "hexloom i386 test, linked by the host's own binutils"
message_end:
    .balign 4
checksum:
    .long   0xDEADBEEF
