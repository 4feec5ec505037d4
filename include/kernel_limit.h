/* Largest unpacked kernel the image format allows, in bytes.
 *
 * Under UEFI the kernel gets 32 MiB reserved from its 2 MiB-aligned base
 * + 12 KiB and is placed at base + 32 KiB, so it (with its zero-initialised
 * data) must end inside 32 MiB - 20 KiB. tools/mkimage refuses larger
 * kernels; the start-up sequence halts on a size word above it.
 *
 * Read by C++, by the assembler and by tools/mkimage (which evaluates the
 * number after the name): keep it one line of plain numbers.
 */
#pragma once

#define UNPACKED_KERNEL_LIMIT (0x2000000 - (0x8000 - 0x3000))
