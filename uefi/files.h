// Files for the kernel: "dtb=" files from the boot volume, the initrd.
#pragma once

#include <cstdint>

#include "uefi/efi.h"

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
// (address and size 0 when there is no such device).
EFI_STATUS load_initrd_from_media_path(std::uint32_t* initrd_addr, std::uint32_t* initrd_size,
                                       std::uint32_t limit);
}
