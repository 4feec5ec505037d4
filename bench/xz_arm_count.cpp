// Counts the A32 instructions of one xz_unpack_single_call on a versatilepb
// ARM926 under QEMU with -icount shift=0, where one instruction advances the
// virtual clock by 1 ns: the board's 24 MHz counter is read before and after
// the call. Reports the count and the unpacked size through semihosting.
#include <cstdint>

#include "boot_heap.h"
#include "xz/xz.h"
#include "xz/xz_private.h"

extern "C" {
extern const std::uint8_t payload_blob[];
extern const std::uint8_t payload_blob_end[];
}

namespace {

constexpr std::uint32_t SYS_WRITE0 = 0x04;
constexpr std::uint32_t SYS_EXIT = 0x18;
constexpr std::uint32_t ADP_STOPPED_APPLICATION_EXIT = 0x20026;
constexpr std::uint32_t ADP_STOPPED_RUN_TIME_ERROR = 0x20023;
constexpr std::uintptr_t SYS_24MHZ = 0x1000005C;   // versatilepb system register

alignas(8) std::uint8_t heap[BOOT_HEAP_SIZE];
alignas(8) std::uint8_t output[UNPACKED_SIZE];

std::uint32_t semihost(std::uint32_t op, const void* arg)
{
    register std::uint32_t r0 asm("r0") = op;
    register const void* r1 asm("r1") = arg;
    asm volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

[[noreturn]] void finish(const char* text, bool ok)
{
    semihost(SYS_WRITE0, text);
    semihost(SYS_EXIT, reinterpret_cast<const void*>(ok ? ADP_STOPPED_APPLICATION_EXIT
                                                        : ADP_STOPPED_RUN_TIME_ERROR));
    for (;;) {
    }
}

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

extern "C" [[noreturn]] void xz_arm_main()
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
