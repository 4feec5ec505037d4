// Unpack driver: the one call into the XZ stream decoder.
#include "boot/text.h"
#include "boot_bss.h"
#include "boot_heap.h"
#include "payload.h"
#include "xz/xz.h"

extern "C" {
// Recorded for inspection; nothing reads them afterwards.
BOOT_BSS(3) std::uint32_t unpack_output_start;
BOOT_BSS(4) std::uint32_t boot_machine_number;

void unpack_kernel_image(std::uint32_t output, std::uint32_t heap_start, std::uint32_t heap_end,
                         std::uint32_t machine_number)
{
    unpack_output_start = output;
    boot_heap_start = heap_start;
    boot_heap_end = heap_end;
    boot_machine_number = machine_number;

    boot_write_text("Uncompressing Orvel...");
    std::int32_t result =
        xz_unpack_single_call(payload_start, std::uint32_t(payload_end - payload_start),
                              reinterpret_cast<std::uint8_t*>(output), halt_with_message);
    if (result != 0)
        halt_with_message("decompressor returned an error");
    boot_write_text(" done, booting the kernel.\n");
}
}
