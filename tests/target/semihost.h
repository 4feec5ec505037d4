// Semihosting for the A32 test programs under QEMU (-semihosting-config
// enable=on,target=native): text out, and the exit that ends QEMU.
#pragma once

#include <cstdint>

namespace semihosting {

inline constexpr std::uint32_t SYS_WRITE0 = 0x04;
inline constexpr std::uint32_t SYS_EXIT = 0x18;
inline constexpr std::uint32_t ADP_STOPPED_APPLICATION_EXIT = 0x20026;
inline constexpr std::uint32_t ADP_STOPPED_RUN_TIME_ERROR = 0x20023;

// One request: operation in r0, argument in r1, result in r0.
inline std::uint32_t semihost(std::uint32_t op, const void* arg)
{
    register std::uint32_t r0 asm("r0") = op;
    register const void* r1 asm("r1") = arg;
    asm volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

// Writes `text` and ends the program, successfully or with a run-time error.
[[noreturn]] inline void finish(const char* text, bool ok)
{
    semihost(SYS_WRITE0, text);
    semihost(SYS_EXIT, reinterpret_cast<const void*>(ok ? ADP_STOPPED_APPLICATION_EXIT
                                                        : ADP_STOPPED_RUN_TIME_ERROR));
    for (;;) {
    }
}

}  // namespace semihosting
