/* Probe layout: code at RAM_BASE + 1 MiB, clear of the translation tables
   that the probe asks for just below its Kernel destinations. */
ENTRY(_start)
SECTIONS
{
  . = RAM_BASE + 0x100000;
  .text : {
    *(.text.probe_entry)
    *(.text.cache_on)
    *(SORT_BY_NAME(.text.mmuoff.*))
    *(.text.hyp_monitor)
    *(.text .text.*)
    *(.rodata .rodata.*)
  }
  .data : { *(.data .data.*) }
  .bss (NOLOAD) : { *(.bss .bss.*) *(COMMON) }
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.comment) }
}
