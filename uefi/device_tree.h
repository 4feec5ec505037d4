// The device tree handed to the kernel, and the exit from boot services.
#pragma once

#include <cstdint>

#include "uefi/efi.h"
#include "uefi/memory.h"

extern "C" {

inline constexpr std::uint32_t NEW_TREE_SIZE = 0x200000;   // 2 MiB block

// What the exit callback needs. runtime_map_size is the byte size of the
// first map's buffer: the runtime copies never run past it.
struct ExitHookContext {
    EFI_MEMORY_DESCRIPTOR* runtime_map;
    std::uint32_t* runtime_count;
    void* tree;
    std::uint32_t runtime_map_size;
};

// True exactly when ExitBootServices has been called and failed: false at
// image load and at the start of finalize_device_tree_and_exit, set by
// exit_boot_services_with_retry. While it is true, UEFI allows only the
// memory services: no console output, no table changes; pages and pool
// blocks may still be released.
extern bool exit_boot_services_failed;

using ExitBootServicesHook = EFI_STATUS (*)(const MemoryMapRefs* refs, void* context);

// A tree's total size: the big-endian header word at offset 4.
std::uint32_t tree_total_size(const void* tree);

// The firmware's own tree (storing its total size), or null.
void* find_firmware_device_tree(std::uint32_t* size);

// Builds the new tree, exits boot services and settles the runtime map.
// source_tree 0: none; source_size 0: no truncation test.
EFI_STATUS finalize_device_tree_and_exit(EFI_HANDLE image_handle, std::uint32_t* new_tree,
                                         std::uint64_t initrd_addr, std::uint64_t initrd_size,
                                         const char* command_line, std::uint32_t source_tree,
                                         std::uint32_t source_size);

EFI_STATUS exit_boot_services_with_retry(EFI_HANDLE image_handle, const MemoryMapRefs* refs,
                                         void* context, ExitBootServicesHook hook);

EFI_STATUS on_exit_boot_services(const MemoryMapRefs* refs, void* context);

// Sets VirtualStart in the final map and appends the runtime descriptors'
// copies to runtime_map; false when they would not fit in runtime_map_size.
bool build_runtime_map(EFI_MEMORY_DESCRIPTOR* map, std::uint32_t map_size,
                       std::uint32_t desc_size, EFI_MEMORY_DESCRIPTOR* runtime_map,
                       std::uint32_t runtime_map_size, std::uint32_t* runtime_count);
}
