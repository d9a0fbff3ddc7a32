# Entered at 0 in 64-bit little-endian mode: a stack, then main through its
# global entry point, which sets up the TOC pointer from r12.
	.section .start, "ax"
	.globl _start
_start:
	lis	%r1, __stack_top@h
	ori	%r1, %r1, __stack_top@l
	lis	%r12, main@h
	ori	%r12, %r12, main@l
	mtctr	%r12
	bctrl
1:	b	1b
