/* Test kernel image: linked at 0, entered at its first byte, run anywhere.
 *
 *   0                 kernel_entry, code and read-only data
 *   FILLER_OFFSET     filler (the large variant's bulk), part of the image
 *   kernel_image_end  end of the image; the stack follows in the kernel's
 *                     zero-initialised area (KERNEL_STACK_SIZE bytes)
 *
 * The image has no writable data: everything it writes is on the stack.
 */
ENTRY(kernel_entry)

FILLER_OFFSET = 0x4000;
KERNEL_STACK_SIZE = 0x4000;

SECTIONS
{
    . = 0;
    .image : {
        kernel_image_start = .;
        KEEP(*(.text.entry))
        *(.text .text.*)
        *(.rodata .rodata.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        ASSERT(. <= FILLER_OFFSET, "test kernel code overruns FILLER_OFFSET");
        . = FILLER_OFFSET;
        KEEP(*(.filler))
        . = ALIGN(4);
        kernel_image_end = .;
    }
    kernel_stack_top = kernel_image_end + KERNEL_STACK_SIZE;

    /* Position independence: nothing that needs a relocation or a GOT. */
    .writable : { *(.data .data.* .bss .bss.* COMMON .got .got.* .igot.plt .iplt .rel.*) }
    ASSERT(SIZEOF(.writable) == 0, "test kernel: no writable data, no GOT entries")

    .ARM.attributes 0 : { *(.ARM.attributes) }
    /DISCARD/ : { *(.comment) *(.ARM.exidx*) *(.ARM.extab*) *(.note*) }
}
