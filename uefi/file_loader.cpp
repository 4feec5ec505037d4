// Files named on the command line: none are loaded yet.
#include "uefi/files.h"

extern "C" EFI_STATUS load_files_from_option(const EFI_LOADED_IMAGE_PROTOCOL* /*image*/,
                                             const CHAR16* /*option*/,
                                             std::uint32_t /*option_length*/,
                                             std::uint32_t /*soft_limit*/,
                                             std::uint32_t /*hard_limit*/,
                                             std::uint32_t* block_addr, std::uint32_t* block_size)
{
    *block_addr = 0;
    *block_size = 0;
    return EFI_SUCCESS;
}
