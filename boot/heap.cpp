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
    boot_heap_next = start + std::uintptr_t(size);
    // The block must lie in the heap and end below boot_heap_end - 1 (the
    // last heap byte is never handed out). The tests are written so that a
    // start + size that wraps past the top of the address space, or a next
    // address that wrapped after such a failure, cannot pass.
    std::uintptr_t last = boot_heap_end - 1;
    if (start < boot_heap_start || start > last || std::uintptr_t(size) > last - start)
        return nullptr;
    ++boot_heap_live_count;
    return reinterpret_cast<void*>(start);
}
}
