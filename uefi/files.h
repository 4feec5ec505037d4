// Files for the kernel: "dtb=" files from the boot volume, the initrd.
#pragma once

#include <cstdint>

#include "uefi/efi.h"

// The device path on which the initrd is served: one vendor media node with
// ORVEL_EFI_INITRD_MEDIA_GUID (5568e427-68fc-4f3d-ac74-ca555231cc68), then
// the end node.
constexpr UINT8 INITRD_MEDIA_DEVICE_PATH[24] = {
    MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, 20, 0,
    0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f,
    0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68,
    END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};

// Initrd pages must lie below the destination rounded down to 4 MiB, plus
// 512 MiB; the sum saturates at the top of the address space.
inline std::uint32_t initrd_address_limit(std::uint32_t image_addr)
{
    constexpr std::uint32_t WINDOW_ALIGN = 0x400000;
    constexpr std::uint32_t WINDOW_SIZE = 0x20000000;
    const std::uint32_t base = image_addr & ~(WINDOW_ALIGN - 1);
    return base > 0xFFFFFFFF - WINDOW_SIZE ? 0xFFFFFFFF : base + WINDOW_SIZE;
}

extern "C" {
// The files named by `option` in the load options, joined in one page block
// (address 0 when none was named).
EFI_STATUS load_files_from_option(const EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* option,
                                  std::uint32_t option_length, std::uint32_t soft_limit,
                                  std::uint32_t hard_limit, std::uint32_t* block_addr,
                                  std::uint32_t* block_size);

// The initrd from the firmware's initrd media device path, below limit
// (address and sizes 0 when there is no such device). initrd_size is the
// count the load returned; initrd_pages_size the size the pages were
// allocated for (the announced size), which a release must use.
EFI_STATUS load_initrd_from_media_path(std::uint32_t* initrd_addr, std::uint32_t* initrd_size,
                                       std::uint32_t* initrd_pages_size, std::uint32_t limit);
}
