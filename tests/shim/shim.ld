/* Test shim: linked and run at SHIM_BASE (--defsym), the top MiB of the
 * test machine's RAM, clear of every place the tests load images or trees. */
ENTRY(shim_start)

SECTIONS
{
    . = SHIM_BASE;
    .text : { KEEP(*(.text.start)) *(.text .text.*) *(.rodata .rodata.*) }
    .bss : { *(.bss .bss.*) }
    .ARM.attributes 0 : { *(.ARM.attributes) }
    /DISCARD/ : { *(.comment) *(.note*) }
}
