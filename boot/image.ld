/*
 * Boot image layout. Linked at 0: every address equals its file offset and
 * its PE relative virtual address. The image runs wherever it is loaded.
 *
 *   0x0000  legacy boot header (64 bytes), its first word also reads "MZ"
 *   0x0040  PE signature, COFF header, optional header, two section headers
 *   0x0138  two no-op words, zero fill
 *   0x1000  .text: start-up sequence, cache routines (MMU-off range),
 *           monitor stub, compiled code, loader_size_table, read-only data,
 *           Packed payload (XZ stream + unpacked-size word), fill to 4 KiB
 *   .data   Global offset table (first), UEFI stub data, fill to 0x200
 *   ------  end of file
 *   boot_bss, boot_stack (4 KiB), Boot heap (64 KiB): not in the file
 *
 * The PE data section's virtual size covers boot_bss, the stack and the
 * Boot heap, so that UEFI firmware reserves all three with the image.
 *
 * Link-time inputs: kernel_bss_size (--defsym), the KLSZ entry's
 * zero-initialised data size of the kernel build.
 */

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(image_start)
/* The UEFI entry point, named only in the PE header: a root for --gc-sections. */
EXTERN(uefi_image_entry)

BOOT_STACK_SIZE = 0x1000;
BOOT_HEAP_SIZE  = 0x10000;
KERNEL_RAM_OFFSET = 0x8000;
NOP_A32   = 0xE320F000;   /* hint no-op, used for fill words */
MOV_R0_R0 = 0xE1A00000;

SECTIONS
{
    . = 0;

    .head : {
        image_start = .;
        /* Legacy boot header. */
        LONG(0xE2255A4D)            /* eor r5, r5, #0x4D000: "MZ" */
        LONG(0xE2255A4D)            /* the same again, r5 restored */
        LONG(MOV_R0_R0) LONG(MOV_R0_R0) LONG(MOV_R0_R0)
        LONG(MOV_R0_R0) LONG(MOV_R0_R0) LONG(MOV_R0_R0)
        LONG(0xEA000000 | (((boot_entry_sequence - 0x28) >> 2) & 0xFFFFFF))
        LONG(0x016F2818)            /* boot-image magic */
        LONG(image_start)           /* start */
        LONG(file_end)              /* end: the file size */
        LONG(0x04030201)            /* endianness word */
        LONG(0x45454545)            /* marker: loader table present */
        LONG(loader_size_table)     /* offset of the loader table */
        LONG(pe_header)             /* offset of the PE header (e_lfanew) */

        /* PE signature and COFF file header. */
        pe_header = .;
        LONG(0x00004550)            /* "PE\0\0" */
        SHORT(0x01C2)               /* Machine: 32-bit ARM (UEFI) */
        SHORT(2)                    /* NumberOfSections */
        LONG(0)                     /* TimeDateStamp */
        LONG(0) LONG(0)             /* PointerToSymbolTable, NumberOfSymbols */
        SHORT(0x90)                 /* SizeOfOptionalHeader */
        SHORT(0x0306)               /* executable, no line numbers, 32-bit, no debug info */

        /* PE32 optional header. */
        SHORT(0x010B)               /* Magic */
        BYTE(2) BYTE(20)            /* linker version */
        LONG(text_size)             /* SizeOfCode */
        LONG(data_virtual_size)     /* SizeOfInitializedData */
        LONG(0)                     /* SizeOfUninitializedData */
        LONG(uefi_image_entry)      /* AddressOfEntryPoint */
        LONG(text_start)            /* BaseOfCode */
        LONG(data_start)            /* BaseOfData */
        LONG(0)                     /* ImageBase: the link address */
        LONG(0x1000)                /* SectionAlignment */
        LONG(0x200)                 /* FileAlignment */
        SHORT(0) SHORT(0)           /* operating-system version */
        SHORT(1) SHORT(0)           /* image version */
        SHORT(0) SHORT(0)           /* subsystem version */
        LONG(0)                     /* Win32VersionValue */
        LONG(data_start + data_virtual_size)   /* SizeOfImage */
        LONG(text_start)            /* SizeOfHeaders */
        LONG(0)                     /* CheckSum */
        SHORT(10)                   /* Subsystem: EFI application */
        SHORT(0)                    /* DllCharacteristics */
        LONG(0) LONG(0) LONG(0) LONG(0)        /* stack and heap reserve, commit */
        LONG(0)                     /* LoaderFlags */
        LONG(6)                     /* NumberOfRvaAndSizes */
        LONG(0) LONG(0) LONG(0) LONG(0) LONG(0) LONG(0)   /* data directories: */
        LONG(0) LONG(0) LONG(0) LONG(0) LONG(0) LONG(0)   /* all empty */

        /* Section table. */
        LONG(0x7865742E) LONG(0x00000074)      /* ".text" */
        LONG(text_size)             /* VirtualSize */
        LONG(text_start)            /* VirtualAddress */
        LONG(text_size)             /* SizeOfRawData */
        LONG(text_start)            /* PointerToRawData */
        LONG(0) LONG(0) SHORT(0) SHORT(0)      /* relocations, line numbers */
        LONG(0x60000020)            /* code, execute, read */

        LONG(0x7461642E) LONG(0x00000061)      /* ".data" */
        LONG(data_virtual_size)     /* VirtualSize */
        LONG(data_start)            /* VirtualAddress */
        LONG(data_file_size)        /* SizeOfRawData */
        LONG(data_start)            /* PointerToRawData */
        LONG(0) LONG(0) SHORT(0) SHORT(0)
        LONG(0xC0000040)            /* initialised data, read, write */

        LONG(NOP_A32) LONG(NOP_A32)
        . = 0x1000;
    }

    .text : {
        text_start = .;
        KEEP(*(.text.start))                /* boot_entry_sequence, boot_link_table */
        *(.text.cache_on)                   /* switch_caches_on and the on routines */
        KEEP(*(SORT(.text.mmuoff.1*)))      /* MMU-off code range, in its order; */
        FILL(0x0000A0E1)                    /* mov r0, r0 words (FILL takes the */
        . = ALIGN(32);                      /* bytes in order) up to the hyp */
        FILL(0)                             /* vectors, 32-byte aligned */
        KEEP(*(.text.mmuoff.2))
        *(.text.hyp_monitor)                /* monitor stub */
        *(.text .text.*)

        . = ALIGN(4);
        loader_size_table = .;
        LONG(6)                             /* entry length in words */
        LONG(0x5A534C4B)                    /* "KLSZ" */
        LONG(payload_size_word)             /* offset of the unpacked-size word */
        LONG(kernel_bss_size)               /* kernel's zero-initialised data */
        LONG(KERNEL_RAM_OFFSET)
        LONG(BOOT_HEAP_SIZE)
        LONG(0)                             /* end of the table */

        *(.rodata .rodata.*)

        payload_start = .;
        KEEP(*(.payload))
        payload_end = .;
        payload_size_word = payload_end - 4;
        . = ALIGN(0x1000);
        text_end = .;
    }
    text_size = text_end - text_start;

    .data : {
        data_start = .;
        got_start = .;
        *(.got)                             /* Global offset table */
        got_end = .;
        *(.got.plt)                         /* reserved words, all zero here */
        *(.data .data.*)
        *(.bss .bss.* COMMON)               /* UEFI stub's zero-initialised data */
        . = ALIGN(0x200);
        file_end = .;
    }
    data_file_size = file_end - data_start;

    .boot_bss file_end (NOLOAD) : {
        boot_bss_start = .;
        KEEP(*(SORT(.boot_bss.*)))
        boot_bss_end = .;
        boot_stack = .;
        . += BOOT_STACK_SIZE;
        boot_stack_top = .;
        boot_heap_area = .;
        . += BOOT_HEAP_SIZE;
        boot_heap_area_end = .;
    }
    data_virtual_size = ALIGN(boot_heap_area_end - data_start, 0x200);

    /* The image carries no unwind tables, dynamic sections or notes. The
       build attributes stay in the ELF only (tools/check-image reads them). */
    /DISCARD/ : {
        *(.ARM.exidx*) *(.ARM.extab*)
        *(.comment) *(.note*) *(.interp) *(.dynamic) *(.dynsym) *(.dynstr) *(.hash)
        *(.rel.*) *(.rela.*)
    }
}

ASSERT(boot_entry_sequence == 0x1000, "the start-up sequence must be the first code")
ASSERT(got_end - got_start == 40, "the Global offset table must hold exactly ten words")
ASSERT(boot_bss_end - boot_bss_start == 1048, "boot_bss has an unexpected size")
ASSERT(handoff_hyp_vectors % 32 == 0, "handoff_hyp_vectors must be 32-byte aligned")
