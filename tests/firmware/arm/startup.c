/* Start-up: the reset handler copies .data from its load address in flash to
 * RAM and zeroes .bss before main runs. A Cortex-M finds it through the
 * vector table at the start of flash; other cores enter through their own
 * assembly (cortex_r5.S). */
extern unsigned int __data_load, __data_start, __data_end, __bss_start, __bss_end, __stack_top;
int main(void);

void reset_handler(void)
{
    unsigned int *from = &__data_load;
    for (unsigned int *to = &__data_start; to < &__data_end;)
        *to++ = *from++;
    for (unsigned int *to = &__bss_start; to < &__bss_end;)
        *to++ = 0;
    main();
    for (;;)
        ;
}

#if __ARM_ARCH_PROFILE == 'M'
__attribute__((section(".isr_vector"), used))
static void *const vectors[4] = {&__stack_top, (void *)reset_handler, (void *)reset_handler,
                                 (void *)reset_handler};
#endif
