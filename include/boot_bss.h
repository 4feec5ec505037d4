// boot_bss: zero-initialised data of the boot entry and decompressor and of
// the XZ decoder, directly after the file image, cleared by the start-up
// sequence. The linker script lays the variables out in the order of their
// `order` number:
//   1 boot_heap_end  2 boot_heap_start  3 unpack_output_start
//   4 boot_machine_number  5 crc32_table  6 boot_heap_live_count
//   7 boot_heap_next
#pragma once

#if defined(__arm__)
#define BOOT_BSS(order) __attribute__((section(".boot_bss." #order)))
#else
#define BOOT_BSS(order)
#endif
