/* Test shim: linked and run at the top MiB of a 512 MiB virt RAM, clear of
 * every place the tests load images or trees. */
ENTRY(shim_start)

SECTIONS
{
    . = 0x5FF00000;
    .text : { KEEP(*(.text.start)) *(.text .text.*) *(.rodata .rodata.*) }
    .bss : { *(.bss .bss.*) }
    .ARM.attributes 0 : { *(.ARM.attributes) }
    /DISCARD/ : { *(.comment) *(.note*) }
}
