// Counts the A32 instructions of one xz_unpack_single_call on a versatilepb
// ARM926 under QEMU with -icount shift=0, where one instruction advances the
// virtual clock by 1 ns: the board's 24 MHz counter is read before and after
// the call. Reports the count and the unpacked size through semihosting.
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

constexpr std::uintptr_t SYS_24MHZ = 0x1000005C;   // versatilepb system register

alignas(8) std::uint8_t heap[BOOT_HEAP_SIZE];
alignas(8) std::uint8_t output[UNPACKED_SIZE];

void on_error(const char* message)
{
    semihost(SYS_WRITE0, "xz-arm-count: decoder failed: ");
    finish(message, false);
}

std::uint32_t ticks()
{
    return *reinterpret_cast<volatile const std::uint32_t*>(SYS_24MHZ);
}

// Writes "<label><value>\n" (value in decimal).
void report(const char* label, std::uint64_t value)
{
    char digits[24];
    char* p = digits + sizeof digits;
    *--p = 0;
    *--p = '\n';
    do {
        *--p = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    semihost(SYS_WRITE0, label);
    semihost(SYS_WRITE0, p);
}

}  // namespace

extern "C" [[noreturn]] void arm_test_main()
{
    boot_heap_start = reinterpret_cast<std::uintptr_t>(heap);
    boot_heap_end = boot_heap_start + sizeof heap;
    std::uint32_t length = std::uint32_t(payload_blob_end - payload_blob);
    std::uint32_t t0 = ticks();
    std::int32_t r = xz_unpack_single_call(payload_blob, length, output, on_error);
    std::uint32_t t1 = ticks();
    if (r != 0)
        finish("xz-arm-count: decoder returned an error\n", false);
    // 24 ticks per microsecond, 1000 instructions per microsecond.
    report("instructions ", std::uint64_t(t1 - t0) * 1000 / 24);
    report("bytes ", UNPACKED_SIZE);
    finish("xz-arm-count: ok\n", true);
}
