// Runs the image build of the XZ decoder (A32, ARMv4, -fpic) on an ARM
// processor under QEMU: unpacks an embedded Packed payload, compares the
// CRC-32 of the output with the expected one and reports through
// semihosting.
#include <cstdint>

#include "boot_heap.h"
#include "tests/target/semihost.h"
#include "xz/xz.h"
#include "xz/xz_private.h"

extern "C" {
extern const std::uint8_t payload_blob[];
extern const std::uint8_t payload_blob_end[];
}

namespace {

using namespace semihosting;

alignas(8) std::uint8_t heap[BOOT_HEAP_SIZE];
alignas(8) std::uint8_t output[EXPECTED_SIZE + 64];

void on_error(const char* message)
{
    semihost(SYS_WRITE0, "xz-arm: decoder failed: ");
    finish(message, false);
}

}  // namespace

extern "C" [[noreturn]] void arm_test_main()
{
    boot_heap_start = reinterpret_cast<std::uintptr_t>(heap);
    boot_heap_end = boot_heap_start + sizeof heap;
    std::uint32_t length = std::uint32_t(payload_blob_end - payload_blob);
    for (std::uint32_t i = 0; i < 64; ++i)
        output[EXPECTED_SIZE + i] = 0xA5;
    if (xz_unpack_single_call(payload_blob, length, output, on_error) != 0)
        finish("xz-arm: decoder returned an error\n", false);
    for (std::uint32_t i = 0; i < 64; ++i)
        if (output[EXPECTED_SIZE + i] != 0xA5)
            finish("xz-arm: wrote past the unpacked size\n", false);
    if (boot_heap_live_count != 0)
        finish("xz-arm: heap not released\n", false);
    if (crc32_continue(0, output, EXPECTED_SIZE) != EXPECTED_CRC32)
        finish("xz-arm: output differs\n", false);
    finish("xz-arm: ok\n", true);
}
