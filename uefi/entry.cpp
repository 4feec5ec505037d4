// PE entry point. The UEFI road is not built yet: started by UEFI firmware,
// the image returns EFI_UNSUPPORTED at once and changes nothing.
#include "uefi/stub.h"

extern "C" {
EFI_SYSTEM_TABLE* efi_system_table;

EFI_STATUS uefi_image_entry(EFI_HANDLE /*image_handle*/, EFI_SYSTEM_TABLE* /*system_table*/)
{
    return EFI_UNSUPPORTED;
}
}
