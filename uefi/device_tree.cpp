// The device tree handed to the kernel, the exit from boot services and the
// runtime map.
//
// The new tree is built in a 2 MiB page block, packed, and written with
// placeholders for the final memory map, which the exit callback overwrites
// in place right before ExitBootServices: the map the firmware checks is the
// map the kernel is told about. The first map's buffer is reused for the
// runtime map handed to SetVirtualAddressMap.
#include "uefi/device_tree.h"

#include "byte_order.h"
#include "uefi/console.h"
#include "uefi/stub.h"
#include "uefi/tables.h"

#include "libfdt.h"

extern "C" {
bool exit_boot_services_failed;
}

namespace {

constexpr std::uint32_t PLACEHOLDER32 = 0xFFFFFFFF;
constexpr std::uint64_t PLACEHOLDER64 = 0xFFFFFFFFFFFFFFFF;
constexpr std::uint32_t ROOT_CELLS = 2;

constexpr std::uint64_t VIRTUAL_ALIGN_LARGE = 0x200000;   // 2 MiB
constexpr std::uint64_t VIRTUAL_ALIGN = 0x10000;          // 64 KiB

bool is_runtime(const EFI_MEMORY_DESCRIPTOR& d) { return (d.Attribute & EFI_MEMORY_RUNTIME) != 0; }

// A property's value as a 32- or 64-bit big-endian number. set_be32 and
// set_be64 add the property or change its value and size; replace_be32 and
// replace_be64 overwrite the value of an existing property of that size, so
// that nothing in the tree moves.
int set_be32(void* tree, int node, const char* name, std::uint32_t value)
{
    std::uint8_t bytes[4];
    store_be32(bytes, value);
    return fdt_setprop(tree, node, name, bytes, sizeof bytes);
}

int set_be64(void* tree, int node, const char* name, std::uint64_t value)
{
    std::uint8_t bytes[8];
    store_be64(bytes, value);
    return fdt_setprop(tree, node, name, bytes, sizeof bytes);
}

int replace_be32(void* tree, int node, const char* name, std::uint32_t value)
{
    std::uint8_t bytes[4];
    store_be32(bytes, value);
    return fdt_setprop_inplace(tree, node, name, bytes, sizeof bytes);
}

int replace_be64(void* tree, int node, const char* name, std::uint64_t value)
{
    std::uint8_t bytes[8];
    store_be64(bytes, value);
    return fdt_setprop_inplace(tree, node, name, bytes, sizeof bytes);
}

// Copies the source tree into the block, or creates an empty one there.
bool open_tree(void* tree, const void* source, std::uint32_t source_size)
{
    if (source == nullptr) {
        if (fdt_create_empty_tree(tree, int(NEW_TREE_SIZE)) < 0)
            return false;
        const int root = fdt_path_offset(tree, "/");
        set_be32(tree, root, "#address-cells", ROOT_CELLS);
        set_be32(tree, root, "#size-cells", ROOT_CELLS);
        return true;
    }
    if (fdt_check_header(source) != 0) {
        log_message(LOG_ERROR "ERROR: Device Tree header not valid!\n");
        return false;
    }
    if (source_size != 0 && source_size < tree_total_size(source)) {
        log_message(LOG_ERROR "ERROR: Truncated device tree! foo!\n");
        return false;
    }
    return fdt_open_into(source, tree, int(NEW_TREE_SIZE)) >= 0;
}

// Writes /chosen: the command line, the initrd range, the system table and
// the memory-map placeholders, in that order.
bool write_chosen(void* tree, std::uint64_t initrd_addr, std::uint64_t initrd_size,
                  const char* command_line)
{
    int chosen = fdt_subnode_offset(tree, 0, "chosen");
    if (chosen < 0)
        chosen = fdt_add_subnode(tree, 0, "chosen");
    if (chosen < 0)
        return false;

    if (command_line != nullptr && command_line[0] != '\0' &&
        fdt_setprop(tree, chosen, "bootargs", command_line,
                    int(__builtin_strlen(command_line) + 1)) < 0)
        return false;

    if (initrd_size != 0 &&
        (set_be64(tree, chosen, "orvel,initrd-start", initrd_addr) < 0 ||
         set_be64(tree, chosen, "orvel,initrd-end", initrd_addr + initrd_size) < 0))
        return false;

    chosen = fdt_subnode_offset(tree, 0, "chosen");
    if (chosen < 0)
        return false;
    return set_be64(tree, chosen, "orvel,uefi-system-table",
                    efi_address(efi_system_table)) >= 0 &&
           set_be64(tree, chosen, "orvel,uefi-mmap-start", PLACEHOLDER64) >= 0 &&
           set_be32(tree, chosen, "orvel,uefi-mmap-size", PLACEHOLDER32) >= 0 &&
           set_be32(tree, chosen, "orvel,uefi-mmap-desc-size", PLACEHOLDER32) >= 0 &&
           set_be32(tree, chosen, "orvel,uefi-mmap-desc-ver", PLACEHOLDER32) >= 0;
}

bool build_tree(void* tree, std::uint64_t initrd_addr, std::uint64_t initrd_size,
                const char* command_line, const void* source, std::uint32_t source_size)
{
    if (!open_tree(tree, source, source_size))
        return false;
    // The last reservation first; results not used.
    for (int n = fdt_num_mem_rsv(tree); n > 0; --n)
        fdt_del_mem_rsv(tree, n - 1);
    if (!write_chosen(tree, initrd_addr, initrd_size, command_line))
        return false;
    fdt_pack(tree);
    return true;
}

} // namespace

extern "C" {

std::uint32_t tree_total_size(const void* tree)
{
    return load_be32(static_cast<const std::uint8_t*>(tree) + 4);
}

void* find_firmware_device_tree(std::uint32_t* size)
{
    void* tree = find_config_table(&EFI_DTB_TABLE_GUID);
    if (tree == nullptr)
        return nullptr;
    if (fdt_check_header(tree) != 0) {
        log_message(LOG_ERROR "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
        return nullptr;
    }
    *size = tree_total_size(tree);
    return tree;
}

EFI_STATUS finalize_device_tree_and_exit(EFI_HANDLE image_handle, std::uint32_t* new_tree,
                                         std::uint64_t initrd_addr, std::uint64_t initrd_size,
                                         const char* command_line, std::uint32_t source_tree,
                                         std::uint32_t source_size)
{
    exit_boot_services_failed = false;

    EFI_MEMORY_DESCRIPTOR* runtime_map = nullptr;
    EFI_MEMORY_DESCRIPTOR* final_map = nullptr;
    UINTN map_size = 0;
    UINTN desc_size = 0;
    UINTN map_key = 0;
    UINTN buffer_size = 0;
    UINT32 desc_ver = 0;
    MemoryMapRefs refs = {&runtime_map, &map_size, &desc_size, &desc_ver, &map_key, &buffer_size};

    EFI_STATUS status = read_memory_map(&refs);
    if (status != EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: Unable to retrieve UEFI memory map.\n");
        return status;
    }
    const std::uint32_t runtime_map_size = std::uint32_t(buffer_size);

    log_message(LOG_INFO "Exiting boot services...\n");
    refs.map = &final_map;

    if (alloc_pages_below(NEW_TREE_SIZE, new_tree, 0xFFFFFFFF) != EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: Unable to allocate memory for new device tree.\n");
        efi_boot_services()->FreePool(runtime_map);
        return EFI_LOAD_ERROR;
    }
    void* tree = efi_pointer(*new_tree);

    if (!build_tree(tree, initrd_addr, initrd_size, command_line,
                    source_tree != 0 ? efi_pointer(source_tree) : nullptr, source_size)) {
        log_message(LOG_ERROR "ERROR: Unable to construct new device tree.\n");
        release_pages(NEW_TREE_SIZE, *new_tree);
        efi_boot_services()->FreePool(runtime_map);
        return EFI_LOAD_ERROR;
    }

    std::uint32_t runtime_count = 0;
    ExitHookContext context = {runtime_map, &runtime_count, tree, runtime_map_size};
    status = exit_boot_services_with_retry(image_handle, &refs, &context, on_exit_boot_services);
    if (status != EFI_SUCCESS) {
        // No message once ExitBootServices has failed; the blocks are
        // released either way.
        if (!exit_boot_services_failed)
            log_message(LOG_ERROR "ERROR: Exit boot services failed.\n");
        release_pages(NEW_TREE_SIZE, *new_tree);
        efi_boot_services()->FreePool(runtime_map);
        return EFI_LOAD_ERROR;
    }

    // Boot services have ended: only SetVirtualAddressMap from here.
    if (boot_option_flags.novamap)
        return EFI_SUCCESS;

    status = efi_runtime_services()->SetVirtualAddressMap(runtime_count * desc_size, desc_size,
                                                          desc_ver, runtime_map);
    if (status != EFI_SUCCESS) {
        const std::uint32_t count = std::uint32_t(map_size / desc_size);
        for (std::uint32_t i = 0; i < count; ++i) {
            EFI_MEMORY_DESCRIPTOR* d = descriptor_at(final_map, i, desc_size);
            if (is_runtime(*d))
                d->VirtualStart = 0;
        }
    }
    return EFI_SUCCESS;
}

EFI_STATUS exit_boot_services_with_retry(EFI_HANDLE image_handle, const MemoryMapRefs* refs,
                                         void* context, ExitBootServicesHook hook)
{
    if (boot_option_flags.disable_early_pci_dma)
        stop_bridge_bus_mastering();

    EFI_STATUS status = read_memory_map(refs);
    if (status != EFI_SUCCESS)
        return status;
    EFI_BOOT_SERVICES* bs = efi_boot_services();
    EFI_MEMORY_DESCRIPTOR* map = *refs->map;

    status = hook(refs, context);
    if (status == EFI_SUCCESS) {
        status = bs->ExitBootServices(image_handle, *refs->map_key);
        if (status != EFI_SUCCESS)
            exit_boot_services_failed = true;
        if (status == EFI_INVALID_PARAMETER) {
            // Stale map key: one more try, re-reading into the same buffer
            // (no allocation), with the same check as every map read.
            *refs->map_size = *refs->buffer_size;
            status = bs->GetMemoryMap(refs->map_size, map, refs->map_key, refs->desc_size,
                                      refs->desc_ver);
            if (status == EFI_SUCCESS &&
                !map_is_walkable(*refs->map_size, *refs->desc_size, *refs->buffer_size))
                status = EFI_UNSUPPORTED;
            if (status == EFI_SUCCESS)
                status = hook(refs, context);
            if (status == EFI_SUCCESS)
                status = bs->ExitBootServices(image_handle, *refs->map_key);
        }
    }
    // A failure releases the final map; FreePool is a memory allocation
    // service, still allowed after a failed ExitBootServices.
    if (status != EFI_SUCCESS)
        bs->FreePool(map);
    return status;
}

EFI_STATUS on_exit_boot_services(const MemoryMapRefs* refs, void* context)
{
    const auto* ctx = static_cast<const ExitHookContext*>(context);
    *ctx->runtime_count = 0;
    if (!build_runtime_map(*refs->map, std::uint32_t(*refs->map_size),
                           std::uint32_t(*refs->desc_size), ctx->runtime_map,
                           ctx->runtime_map_size, ctx->runtime_count))
        return EFI_LOAD_ERROR;

    const int chosen = fdt_path_offset(ctx->tree, "/chosen");
    if (chosen < 0)
        return EFI_LOAD_ERROR;
    if (replace_be64(ctx->tree, chosen, "orvel,uefi-mmap-start", efi_address(*refs->map)) < 0 ||
        replace_be32(ctx->tree, chosen, "orvel,uefi-mmap-size",
                     std::uint32_t(*refs->map_size)) < 0 ||
        replace_be32(ctx->tree, chosen, "orvel,uefi-mmap-desc-size",
                     std::uint32_t(*refs->desc_size)) < 0 ||
        replace_be32(ctx->tree, chosen, "orvel,uefi-mmap-desc-ver", *refs->desc_ver) < 0)
        return EFI_LOAD_ERROR;
    return EFI_SUCCESS;
}

bool build_runtime_map(EFI_MEMORY_DESCRIPTOR* map, std::uint32_t map_size,
                       std::uint32_t desc_size, EFI_MEMORY_DESCRIPTOR* runtime_map,
                       std::uint32_t runtime_map_size, std::uint32_t* runtime_count)
{
    const std::uint32_t capacity = runtime_map_size / desc_size;
    std::uint64_t base = runtime_virtual_base;
    const std::uint32_t count = map_size / desc_size;
    for (std::uint32_t i = 0; i < count; ++i) {
        EFI_MEMORY_DESCRIPTOR* d = descriptor_at(map, i, desc_size);
        if (!is_runtime(*d))
            continue;
        d->VirtualStart = d->PhysicalStart;
        if (boot_option_flags.novamap)
            continue;

        if (!runtime_identity_mapping) {
            // The low 16 bits follow the physical address; large 2 MiB-aligned
            // regions stay 2 MiB-aligned.
            const std::uint64_t offset = d->PhysicalStart & (VIRTUAL_ALIGN - 1);
            const std::uint64_t size = (d->NumberOfPages << 12) + offset;
            const std::uint64_t align =
                size >= VIRTUAL_ALIGN_LARGE && (d->PhysicalStart & (VIRTUAL_ALIGN_LARGE - 1)) == 0
                    ? VIRTUAL_ALIGN_LARGE
                    : VIRTUAL_ALIGN;
            base = (base + align - 1) & ~(align - 1);
            d->VirtualStart = base + offset;
            base += size;
        }

        if (*runtime_count >= capacity)
            return false;
        __builtin_memcpy(descriptor_at(runtime_map, *runtime_count, desc_size), d, desc_size);
        ++*runtime_count;
    }
    return true;
}

} // extern "C"
