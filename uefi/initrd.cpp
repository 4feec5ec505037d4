// Initrd: not loaded yet; behaves as when no initrd device exists.
#include "uefi/files.h"

extern "C" EFI_STATUS load_initrd_from_media_path(std::uint32_t* initrd_addr,
                                                  std::uint32_t* initrd_size,
                                                  std::uint32_t /*limit*/)
{
    *initrd_addr = 0;
    *initrd_size = 0;
    return EFI_SUCCESS;
}
