// Firmware memory services: the memory map, page and pool blocks,
// configuration tables, and the kernel's 2 MiB-aligned placement.
//
// The stub's addresses are 32-bit. Only memory below 4 GiB is ever handed
// out: alloc_lowest_pages considers the part of a conventional range that
// lies below 4 GiB (a range starting at or above it never serves), and
// alloc_pages_below caps its limit at 0xFFFFFFFF.
#include "uefi/memory.h"

#include "uefi/console.h"
#include "uefi/stub.h"

namespace {

constexpr std::uint32_t PAGE_SHIFT = 12;
constexpr std::uint32_t PAGE_MASK = EFI_PAGE_SIZE - 1;

// The first map read offers room for 32 descriptors; every growth adds 8.
constexpr UINTN INITIAL_MAP_DESCRIPTORS = 32;
constexpr UINTN SPARE_DESCRIPTORS = 8;

constexpr std::uint64_t ADDRESS_LIMIT = std::uint64_t(1) << 32;   // 4 GiB

std::uint32_t page_count(std::uint32_t size)
{
    return (size >> PAGE_SHIFT) + ((size & PAGE_MASK) != 0 ? 1 : 0);
}

// End of the part of a range that lies below 4 GiB (64-bit, no overflow for
// any page count).
std::uint64_t end_below_limit(const EFI_MEMORY_DESCRIPTOR& d)
{
    if (d.PhysicalStart >= ADDRESS_LIMIT)
        return 0;
    std::uint64_t pages = d.NumberOfPages;
    if (pages > (ADDRESS_LIMIT >> PAGE_SHIFT))
        pages = ADDRESS_LIMIT >> PAGE_SHIFT;
    const std::uint64_t end = d.PhysicalStart + (pages << PAGE_SHIFT);
    return end < ADDRESS_LIMIT ? end : ADDRESS_LIMIT;
}

} // namespace

extern "C" {

EFI_STATUS read_memory_map(const MemoryMapRefs* refs)
{
    EFI_BOOT_SERVICES* bs = efi_boot_services();
    *refs->desc_size = sizeof(EFI_MEMORY_DESCRIPTOR);
    *refs->map_size = INITIAL_MAP_DESCRIPTORS * sizeof(EFI_MEMORY_DESCRIPTOR);
    *refs->buffer_size = *refs->map_size;

    for (;;) {
        void* buffer = nullptr;
        EFI_STATUS status = bs->AllocatePool(EfiLoaderData, *refs->map_size, &buffer);
        if (status != EFI_SUCCESS)
            return status;

        UINTN key = 0;
        UINT32 version = 0;
        *refs->desc_size = 0;
        status = bs->GetMemoryMap(refs->map_size, static_cast<EFI_MEMORY_DESCRIPTOR*>(buffer),
                                  &key, refs->desc_size, &version);

        if (status == EFI_SUCCESS) {
            // A descriptor shorter than the fields read from it (or of size
            // 0), or a map larger than the buffer, cannot be walked: refuse
            // the map rather than divide by zero or read past the buffer.
            if (!map_is_walkable(*refs->map_size, *refs->desc_size, *refs->buffer_size)) {
                bs->FreePool(buffer);
                return EFI_UNSUPPORTED;
            }
            const UINTN spare = (*refs->buffer_size - *refs->map_size) / *refs->desc_size;
            if (spare >= SPARE_DESCRIPTORS) {
                if (refs->map_key != nullptr)
                    *refs->map_key = key;
                if (refs->desc_ver != nullptr)
                    *refs->desc_ver = version;
                *refs->map = static_cast<EFI_MEMORY_DESCRIPTOR*>(buffer);
                return EFI_SUCCESS;
            }
        } else if (status != EFI_BUFFER_TOO_SMALL) {
            bs->FreePool(buffer);
            return status;
        }

        // Too small, or too few spare: the reported size plus 8 descriptors.
        bs->FreePool(buffer);
        *refs->map_size += SPARE_DESCRIPTORS * *refs->desc_size;
        *refs->buffer_size = *refs->map_size;
    }
}

EFI_STATUS alloc_pages_below(std::uint32_t size, std::uint32_t* address, std::uint32_t max)
{
    // The last byte the pages may reach: max + 1 rounded down to a page, less
    // one, in 32 bits (0xFFFFFFFF stays 0xFFFFFFFF).
    const std::uint32_t top = ((max + 1) & ~PAGE_MASK) - 1;
    EFI_PHYSICAL_ADDRESS memory = top;
    const EFI_STATUS status =
        efi_boot_services()->AllocatePages(AllocateMaxAddress, EfiLoaderData, page_count(size),
                                           &memory);
    if (status != EFI_SUCCESS)
        return status;
    *address = std::uint32_t(memory);
    return EFI_SUCCESS;
}

void release_pages(std::uint32_t size, std::uint32_t address)
{
    if (size == 0)
        return;
    efi_boot_services()->FreePages(address, page_count(size));
}

void* find_config_table(const EFI_GUID* guid)
{
    const EFI_CONFIGURATION_TABLE* tables = efi_system_table->ConfigurationTable;
    for (UINTN i = 0; i < efi_system_table->NumberOfTableEntries; ++i)
        if (efi_guid_equal(tables[i].VendorGuid, *guid))
            return tables[i].VendorTable;
    return nullptr;
}

EFI_STATUS alloc_lowest_pages(std::uint32_t size, std::uint32_t align, std::uint32_t* address,
                              std::uint32_t min)
{
    EFI_MEMORY_DESCRIPTOR* map = nullptr;
    UINTN map_size = 0;
    UINTN desc_size = 0;
    UINTN buffer_size = 0;
    const MemoryMapRefs refs = {&map, &map_size, &desc_size, nullptr, nullptr, &buffer_size};
    EFI_STATUS status = read_memory_map(&refs);
    if (status != EFI_SUCCESS)
        return status;

    const std::uint32_t pages = page_count(size);
    const std::uint64_t bytes = std::uint64_t(pages) << PAGE_SHIFT;
    if (align < EFI_PAGE_SIZE)
        align = EFI_PAGE_SIZE;
    const std::uint64_t align_mask = std::uint64_t(align) - 1;

    status = EFI_NOT_FOUND;
    const UINTN count = map_size / desc_size;
    for (UINTN i = 0; i < count; ++i) {
        const EFI_MEMORY_DESCRIPTOR& d = *descriptor_at(map, i, desc_size);
        if (d.Type != EfiConventionalMemory || d.NumberOfPages < pages)
            continue;
        std::uint64_t start = d.PhysicalStart > min ? d.PhysicalStart : min;
        start = (start + align_mask) & ~align_mask;
        // Ends at or before the range's end, and below 4 GiB.
        if (start + bytes > end_below_limit(d))
            continue;
        EFI_PHYSICAL_ADDRESS memory = start;
        if (efi_boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, pages, &memory) ==
            EFI_SUCCESS) {
            *address = std::uint32_t(start);
            status = EFI_SUCCESS;
            break;
        }
    }

    efi_boot_services()->FreePool(map);
    return status;
}

EFI_STATUS place_kernel_image(std::uint32_t* image_addr, std::uint32_t* reserve_addr,
                              std::uint32_t* reserve_size)
{
    std::uint32_t a = 0;
    const EFI_STATUS status = alloc_lowest_pages(KERNEL_ALLOCATION_SIZE, EFI_PAGE_SIZE, &a, 0);
    if (status != EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: Unable to allocate memory for uncompressed kernel.\n");
        return status;
    }

    // Down when a lies at most 12 KiB above a 2 MiB boundary, else up.
    constexpr std::uint32_t base_mask = KERNEL_BASE_ALIGN - 1;
    std::uint32_t kernel_base;
    if ((a & base_mask) <= KERNEL_RESERVE_OFFSET) {
        kernel_base = a & ~base_mask;
    } else {
        kernel_base = (a + base_mask) & ~base_mask;
        // The stub's %lx reads 32 bits, as %x does.
        log_message(LOG_INFO "Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n", a,
                    kernel_base);
    }

    // Keep only [reserve, reserve + 32 MiB) of the 34 MiB: give back the head
    // and the tail (at least one page).
    const std::uint32_t reserve = kernel_base + KERNEL_RESERVE_OFFSET;
    if (reserve > a)
        release_pages(reserve - a, a);
    const std::uint32_t reserve_end = reserve + KERNEL_RESERVE_SIZE;
    release_pages(a + KERNEL_ALLOCATION_SIZE - reserve_end, reserve_end);

    *reserve_addr = reserve;
    *reserve_size = KERNEL_RESERVE_SIZE;
    *image_addr = kernel_base + KERNEL_IMAGE_OFFSET;
    log_message(LOG_DEBUG "DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n", *image_addr,
                reserve);
    return EFI_SUCCESS;
}

EFI_STATUS move_image(std::uint32_t* image_addr, std::uint32_t image_size,
                      std::uint32_t alloc_size, std::uint32_t preferred_addr,
                      std::uint32_t align, std::uint32_t min)
{
    if (image_addr == nullptr || image_size == 0 || alloc_size == 0 || image_size > alloc_size)
        return EFI_INVALID_PARAMETER;

    std::uint32_t new_addr = preferred_addr;
    EFI_PHYSICAL_ADDRESS memory = preferred_addr;
    EFI_STATUS status = efi_boot_services()->AllocatePages(AllocateAddress, EfiLoaderData,
                                                           page_count(alloc_size), &memory);
    if (status != EFI_SUCCESS)
        status = alloc_lowest_pages(alloc_size, align, &new_addr, min);
    if (status != EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: Failed to allocate usable memory for kernel.\n");
        return status;
    }

    __builtin_memmove(efi_pointer(new_addr), efi_pointer(*image_addr), image_size);
    *image_addr = new_addr;
    return EFI_SUCCESS;
}

} // extern "C"
