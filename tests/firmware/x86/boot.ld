ENTRY(_start)

SECTIONS
{
    . = 0x00100000;
    .text : { *(.text*) }
    . = 0x00102000;
    .data : { *(.data*) }
}
