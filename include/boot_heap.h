// Boot heap: 64 KiB bump allocator directly above the stack top.
//
// Blocks are 4-byte aligned and counted; a free only decrements the live
// count, and the heap rewinds to its start when the count reaches zero.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t BOOT_HEAP_SIZE = 0x10000;

extern "C" {
// boot_bss words; 0 after the boot_bss clear.
extern std::uintptr_t boot_heap_start;       // first heap address
extern std::uintptr_t boot_heap_end;         // end of the heap (exclusive)
extern std::uintptr_t boot_heap_next;        // next free address; 0 = boot_heap_start
extern std::int32_t boot_heap_live_count;    // allocations minus releases

// Returns a 4-byte aligned block, or nullptr when size is negative or the
// block would reach boot_heap_end - 1.
void* heap_bump_alloc(std::int32_t size);
}

// Release: a counter update, expanded inline at each release site. The
// address is not examined.
inline void heap_bump_free(void* /*block*/)
{
    if (--boot_heap_live_count == 0)
        boot_heap_next = boot_heap_start;
}
