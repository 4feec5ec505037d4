// Fatal halt and the reports built on it.
#include "boot/text.h"

extern "C" {

#if !defined(__arm__)
// Host builds (unit tests) supply the final loop.
[[noreturn]] void halt_loop();
#endif

[[noreturn]] void halt_with_message(const char* message)
{
    boot_write_text("\n\n");
    boot_write_text(message);
    boot_write_text("\n\n -- System halted");
    // Interrupt masks, caches and MMU stay as they are.
#if defined(__arm__)
    asm volatile(
        "	.global halt_loop\n"
        "halt_loop:\n"
        "	b halt_loop\n");
    __builtin_unreachable();
#else
    halt_loop();
#endif
}

[[noreturn]] void report_division_by_zero()
{
    halt_with_message("Attempting division by 0!");
}

[[noreturn]] void report_stack_corruption()
{
    halt_with_message("stack-protector: Kernel stack is corrupted\n");
}

[[noreturn]] void report_buffer_overflow(const char* /*routine*/)
{
    halt_with_message("detected buffer overflow");
}

// libgcc's division routines call these when the divisor is 0.
[[noreturn]] void __aeabi_idiv0()
{
    report_division_by_zero();
}

[[noreturn]] void __aeabi_ldiv0()
{
    report_division_by_zero();
}
}
