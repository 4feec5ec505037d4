// PE entry point. The UEFI road is not built yet: started by UEFI firmware,
// the image returns EFI_UNSUPPORTED at once and changes nothing.
#include <cstdint>

namespace {
constexpr std::uint32_t EFI_UNSUPPORTED = 0x80000003;
}

extern "C" std::uint32_t uefi_image_entry(void* /*image_handle*/, void* /*system_table*/)
{
    return EFI_UNSUPPORTED;
}
