// Files for the kernel: "dtb=" files from the boot volume, the initrd.
#pragma once

#include <cstdint>

#include "uefi/efi.h"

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
