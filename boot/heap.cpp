// Boot heap: bump allocator over the 64 KiB above the stack top.
#include "boot_heap.h"
#include "boot_bss.h"

extern "C" {
BOOT_BSS(1) std::uintptr_t boot_heap_end;
BOOT_BSS(2) std::uintptr_t boot_heap_start;
BOOT_BSS(6) std::int32_t boot_heap_live_count;
BOOT_BSS(7) std::uintptr_t boot_heap_next;

void* heap_bump_alloc(std::int32_t size)
{
    if (size < 0)
        return nullptr;
    std::uintptr_t p = boot_heap_next != 0 ? boot_heap_next : boot_heap_start;
    std::uintptr_t start = (p + 3) & ~std::uintptr_t(3);
    std::uintptr_t end = start + std::uintptr_t(size);
    boot_heap_next = end;
    // The last heap byte is never handed out.
    if (end > boot_heap_end - 1)
        return nullptr;
    ++boot_heap_live_count;
    return reinterpret_cast<void*>(start);
}
}
