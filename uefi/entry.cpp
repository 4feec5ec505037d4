// PE entry point: the whole UEFI road, from the firmware's call to the
// handover into the start-up sequence.
#include "boot_registers.h"
#include "byte_order.h"
#include "uefi/console.h"
#include "uefi/cpu_state.h"
#include "uefi/device_tree.h"
#include "uefi/files.h"
#include "uefi/graphics.h"
#include "uefi/memory.h"
#include "uefi/options.h"
#include "uefi/secure_boot.h"
#include "uefi/stub.h"
#include "uefi/tables.h"

namespace {

// Installed empty for the kernel: 16 zero bytes.
struct ReservedRangesTable {
    std::uint32_t reserved0;
    std::uint32_t reserved1;
    std::uint64_t next;
};
static_assert(sizeof(ReservedRangesTable) == 16);

constexpr EFI_GUID RESERVED_RANGES_TABLE_GUID = {
    0x888eb0c6, 0x8ede, 0x4ff5, {0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}};

constexpr std::uint32_t NO_ADDRESS_LIMIT = 0xFFFFFFFF;

// The "dtb=" option as the file loader looks for it in the load options.
constexpr CHAR16 DTB_OPTION[] = u"dtb=";
constexpr std::uint32_t DTB_OPTION_BYTES = 8;

bool contains(const char* text, const char* wanted)
{
    for (; *text != 0; ++text) {
        std::uint32_t i = 0;
        while (wanted[i] != 0 && text[i] == wanted[i])
            ++i;
        if (wanted[i] == 0)
            return true;
    }
    return false;
}

// What the boot sequence has obtained so far and gives back on a fatal
// failure; a part not yet obtained is 0 (release_pages and
// remove_framebuffer_info_table then do nothing). Each failure gives back
// everything obtained before it: option parsing the command line; placement
// also the framebuffer record; the "dtb=" load also the reservation; the
// finalisation also the initrd and a "dtb=" tree.
struct Obtained {
    char* command_line;
    FramebufferInfoRecord* framebuffer;
    std::uint32_t reserve_addr, reserve_size;
    std::uint32_t dtb_addr, dtb_size;               // a tree loaded from "dtb=" only
    std::uint32_t initrd_addr, initrd_pages_size;   // the size the pages were allocated for
};

// Releases in the failure table's order and passes the status on. After a
// failed ExitBootServices no table may change: the framebuffer record stays
// installed, and so allocated; the pages and the command line still go.
EFI_STATUS give_back(const Obtained& held, EFI_STATUS status)
{
    release_pages(held.initrd_pages_size, held.initrd_addr);
    release_pages(held.dtb_size, held.dtb_addr);
    release_pages(held.reserve_size, held.reserve_addr);
    if (!exit_boot_services_failed)
        remove_framebuffer_info_table(held.framebuffer);
    efi_boot_services()->FreePool(held.command_line);
    return status;
}

void install_reserved_ranges_table()
{
    void* block = nullptr;
    if (efi_boot_services()->AllocatePool(EfiLoaderData, sizeof(ReservedRangesTable), &block) !=
        EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: Failed to allocate memreserve entry!\n");
        return;
    }
    auto* table = static_cast<ReservedRangesTable*>(block);
    table->reserved0 = 0;
    table->reserved1 = 0;
    table->next = 0;
    if (efi_boot_services()->InstallConfigurationTable(&RESERVED_RANGES_TABLE_GUID, table) !=
        EFI_SUCCESS)
        log_message(LOG_ERROR "ERROR: Failed to install memreserve config table!\n");
}

// What the firmware's two properties tables change: identity-mapped
// runtime regions, and no SetVirtualAddressMap when it is not supported.
void read_properties_tables()
{
    const auto* properties =
        static_cast<const std::uint8_t*>(find_config_table(&EFI_PROPERTIES_TABLE_GUID));
    runtime_identity_mapping =
        properties != nullptr
            ? load_le32(properties + EFI_PROPERTIES_TABLE_ATTRIBUTE_OFFSET) &
                  EFI_PROPERTIES_RUNTIME_MEMORY_PROTECTION_NON_EXECUTABLE_PE_DATA
            : 0;

    const auto* rt_properties =
        static_cast<const std::uint8_t*>(find_config_table(&EFI_RT_PROPERTIES_TABLE_GUID));
    const std::uint32_t supported =
        rt_properties != nullptr
            ? load_le32(rt_properties + EFI_RT_PROPERTIES_TABLE_SUPPORTED_OFFSET) &
                  EFI_RT_SUPPORTED_ALL
            : EFI_RT_SUPPORTED_ALL;
    if ((supported & EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP) == 0)
        boot_option_flags.novamap = 1;
}

}  // namespace

extern "C" {

EFI_SYSTEM_TABLE* efi_system_table;
std::uint8_t runtime_identity_mapping;
std::uint64_t runtime_virtual_base = RUNTIME_VIRTUAL_BASE;

EFI_STATUS uefi_image_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table)
{
    efi_system_table = system_table;
    if (system_table == nullptr || system_table->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE)
        return EFI_INVALID_PARAMETER;

    EFI_STATUS status = record_cpu_state_and_check_lpae();
    if (status != EFI_SUCCESS)
        return status;

    void* interface = nullptr;
    status = efi_boot_services()->HandleProtocol(image_handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                 &interface);
    if (status != EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: Failed to get loaded image protocol\n");
        return status;
    }
    const auto* image = static_cast<const EFI_LOADED_IMAGE_PROTOCOL*>(interface);

    Obtained held = {};
    std::uint32_t command_line_size = 0;
    held.command_line = load_options_to_utf8(image, &command_line_size);
    if (held.command_line == nullptr) {
        log_message(LOG_ERROR "ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n");
        return EFI_OUT_OF_RESOURCES;
    }

    status = parse_boot_options(held.command_line);
    if (status != EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: Failed to parse options\n");
        return give_back(held, status);
    }

    log_message(LOG_INFO "Booting Orvel Kernel...\n");

    UINTN handles_size = 0;
    if (efi_boot_services()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr,
                                          &handles_size, nullptr) == EFI_BUFFER_TOO_SMALL) {
        held.framebuffer = create_framebuffer_info_table();
        if (held.framebuffer != nullptr &&
            setup_graphics_output(held.framebuffer, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                                  handles_size) != EFI_SUCCESS) {
            remove_framebuffer_info_table(held.framebuffer);
            held.framebuffer = nullptr;
        }
    }

    std::uint32_t image_addr = 0;
    status = place_kernel_image(&image_addr, &held.reserve_addr, &held.reserve_size);
    if (status != EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: Failed to relocate kernel\n");
        return give_back(held, status);
    }

    capture_tpm_event_log();

    std::uint32_t tree_addr = 0, tree_size = 0;
    if (query_secure_boot_mode() == SECURE_BOOT_DISABLED) {
        status = load_files_from_option(image, DTB_OPTION, DTB_OPTION_BYTES, NO_ADDRESS_LIMIT,
                                        NO_ADDRESS_LIMIT, &tree_addr, &tree_size);
        if (status != EFI_SUCCESS) {
            log_message(LOG_ERROR "ERROR: Failed to load device tree!\n");
            return give_back(held, status);
        }
        if (tree_addr != 0) {
            held.dtb_addr = tree_addr;
            held.dtb_size = tree_size;
        }
    } else if (contains(held.command_line, "dtb=")) {
        log_message(LOG_ERROR "ERROR: Ignoring DTB from command line.\n");
    }

    if (held.dtb_addr != 0) {
        log_message(LOG_INFO "Using DTB from command line\n");
    } else {
        tree_addr = efi_address(find_firmware_device_tree(&tree_size));
        if (tree_addr != 0)
            log_message(LOG_INFO "Using DTB from configuration table\n");
    }
    if (tree_addr == 0) {
        log_message(LOG_INFO "Generating empty DTB\n");
        tree_size = 0;
    }

    std::uint32_t initrd_size = 0;
    if (!boot_option_flags.noinitrd &&
        load_initrd_from_media_path(&held.initrd_addr, &initrd_size, &held.initrd_pages_size,
                                    initrd_address_limit(image_addr)) != EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: Failed to load initrd!\n");
        held.initrd_addr = 0;
        held.initrd_pages_size = 0;
        initrd_size = 0;
    }

    install_random_seed_table();
    read_properties_tables();
    install_reserved_ranges_table();

    std::uint32_t new_tree = 0;
    status = finalize_device_tree_and_exit(image_handle, &new_tree, held.initrd_addr, initrd_size,
                                           held.command_line, tree_addr, tree_size);
    if (status != EFI_SUCCESS) {
        // No message once ExitBootServices has failed.
        if (!exit_boot_services_failed)
            log_message(LOG_ERROR "ERROR: Failed to update FDT and exit boot services\n");
        return give_back(held, status);
    }

    record_cpu_state_at_exit();
    firmware_handover_entry(image_addr, efi_pointer(new_tree),
                            tree_total_size(efi_pointer(new_tree)));
}
}
