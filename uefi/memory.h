// Firmware memory services and the kernel's placement.
#pragma once

#include <cstdint>

#include "uefi/efi.h"

// The descriptor at index in a map whose entries lie desc_size bytes apart
// (the firmware's DescriptorSize, which may exceed the structure's size).
inline EFI_MEMORY_DESCRIPTOR* descriptor_at(EFI_MEMORY_DESCRIPTOR* map, UINTN index,
                                            UINTN desc_size)
{
    return reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(reinterpret_cast<std::uint8_t*>(map) +
                                                    index * desc_size);
}

extern "C" {

// References to the caller's variables that read_memory_map fills.
struct MemoryMapRefs {
    EFI_MEMORY_DESCRIPTOR** map;   // the pool buffer holding the map
    UINTN* map_size;               // in: the size offered; out: the map's size
    UINTN* desc_size;
    UINT32* desc_ver;              // may be null
    UINTN* map_key;                // may be null
    UINTN* buffer_size;            // the allocated buffer's size
};

// A map that GetMemoryMap returned can be walked: each descriptor holds the
// 40 bytes of fields read from it, and the map lies within its buffer.
inline bool map_is_walkable(UINTN map_size, UINTN desc_size, UINTN buffer_size)
{
    return desc_size >= sizeof(EFI_MEMORY_DESCRIPTOR) && map_size <= buffer_size;
}

inline constexpr std::uint32_t KERNEL_ALLOCATION_SIZE = 0x2200000;   // 34 MiB
inline constexpr std::uint32_t KERNEL_BASE_ALIGN = 0x200000;         // 2 MiB
inline constexpr std::uint32_t KERNEL_RESERVE_OFFSET = 0x3000;       // base -> reservation
inline constexpr std::uint32_t KERNEL_RESERVE_SIZE = 0x2000000;      // 32 MiB
inline constexpr std::uint32_t KERNEL_IMAGE_OFFSET = 0x8000;         // base -> destination

// The map in a new pool buffer with room for 8 more descriptors. A map that
// is not walkable (map_is_walkable) is refused with EFI_UNSUPPORTED, the
// buffer released.
EFI_STATUS read_memory_map(const MemoryMapRefs* refs);

// ceil(size / 4096) pages of EfiLoaderData, none above max.
EFI_STATUS alloc_pages_below(std::uint32_t size, std::uint32_t* address, std::uint32_t max);

// Returns the ceil(size / 4096) pages at address; size 0 does nothing.
void release_pages(std::uint32_t size, std::uint32_t address);

// VendorTable of the first configuration table with that GUID, or null.
void* find_config_table(const EFI_GUID* guid);

// Pages at the first fitting conventional range in map order, at or above
// min, aligned to align (at least 4 KiB).
EFI_STATUS alloc_lowest_pages(std::uint32_t size, std::uint32_t align, std::uint32_t* address,
                              std::uint32_t min);

// Reserves 32 MiB for the kernel; stores the Kernel destination and the
// reservation.
EFI_STATUS place_kernel_image(std::uint32_t* image_addr, std::uint32_t* reserve_addr,
                              std::uint32_t* reserve_size);

// Copies an image to new pages (not used by the boot flow).
EFI_STATUS move_image(std::uint32_t* image_addr, std::uint32_t image_size,
                      std::uint32_t alloc_size, std::uint32_t preferred_addr,
                      std::uint32_t align, std::uint32_t min);
}
