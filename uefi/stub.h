// State shared by the whole loader stub, and the entry point.
//
// The stub runs before the image's Global offset table is corrected: it is
// compiled position-independent with hidden visibility and keeps no stored
// address in its initialised data.
#pragma once

#include <cstdint>

#include "uefi/efi.h"

extern "C" {

// The firmware's system table, stored first thing by uefi_image_entry; it
// keeps its value after boot services have ended.
extern EFI_SYSTEM_TABLE* efi_system_table;

// Set from the firmware's properties table: runtime regions keep their
// physical addresses as virtual addresses.
extern std::uint8_t runtime_identity_mapping;

// Start of the virtual range given to runtime regions; never changed.
extern std::uint64_t runtime_virtual_base;

// The options the stub reads from the command line, with their defaults.
struct BootOptionFlags {
    std::int32_t log_threshold;          // 7; "quiet" 4, "efi=debug" 10
    std::uint8_t nokaslr;                // always 1
    std::uint8_t spare_option_flag;      // 0; every "efi=..." sets 0
    std::uint8_t noinitrd;               // "noinitrd"
    std::uint8_t nochunk;                // "efi=nochunk"
    std::uint8_t novamap;                // "efi=novamap", or no SetVirtualAddressMap
    std::uint8_t disable_early_pci_dma;  // "efi=disable_early_pci_dma"
};
extern BootOptionFlags boot_option_flags;

// PE entry point: returns a status on failure, never returns on success.
EFI_STATUS uefi_image_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table);
}

// Values at image load (not `inline`: position-independent code reaches an
// inline variable through the GOT).
constexpr BootOptionFlags BOOT_OPTION_DEFAULTS = {
    .log_threshold = 7,
    .nokaslr = 1,
    .spare_option_flag = 0,
    .noinitrd = 0,
    .nochunk = 0,
    .novamap = 0,
    .disable_early_pci_dma = 0,
};
constexpr std::uint64_t RUNTIME_VIRTUAL_BASE = 0x20000000;

inline EFI_BOOT_SERVICES* efi_boot_services() { return efi_system_table->BootServices; }
inline EFI_RUNTIME_SERVICES* efi_runtime_services() { return efi_system_table->RuntimeServices; }

// Physical addresses inside the stub are 32-bit; the firmware's memory lies
// below 4 GiB.
inline void* efi_pointer(std::uint32_t address)
{
    return reinterpret_cast<void*>(std::uintptr_t(address));
}
inline std::uint32_t efi_address(const void* pointer)
{
    return std::uint32_t(reinterpret_cast<std::uintptr_t>(pointer));
}
