// Initrd: served by a LoadFile2 instance on the initrd media device path,
// loaded into pages below a limit.
#include "uefi/files.h"

#include "uefi/console.h"
#include "uefi/memory.h"
#include "uefi/stub.h"

extern "C" EFI_STATUS load_initrd_from_media_path(std::uint32_t* initrd_addr,
                                                  std::uint32_t* initrd_size,
                                                  std::uint32_t* initrd_pages_size,
                                                  std::uint32_t limit)
{
    if (initrd_addr == nullptr || initrd_size == nullptr || initrd_pages_size == nullptr)
        return EFI_INVALID_PARAMETER;

    EFI_BOOT_SERVICES* bs = efi_boot_services();
    // LocateDevicePath advances this past the matched nodes; the firmware
    // never writes the path itself.
    void* path = const_cast<UINT8*>(INITRD_MEDIA_DEVICE_PATH);
    EFI_HANDLE handle = nullptr;
    void* interface = nullptr;
    std::uint32_t address = 0;
    EFI_STATUS status = bs->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &path, &handle);
    if (status == EFI_SUCCESS)
        status = bs->HandleProtocol(handle, &EFI_LOAD_FILE2_PROTOCOL_GUID, &interface);
    if (status == EFI_SUCCESS) {
        auto* file = static_cast<EFI_LOAD_FILE2_PROTOCOL*>(interface);
        UINTN size = 0;
        if (file->LoadFile(file, path, 0, &size, nullptr) != EFI_BUFFER_TOO_SMALL)
            return EFI_LOAD_ERROR;
        const std::uint32_t announced = std::uint32_t(size);
        status = alloc_pages_below(announced, &address, limit);
        if (status == EFI_SUCCESS) {
            // A load that claims more than the pages hold is refused too.
            if (file->LoadFile(file, path, 0, &size, efi_pointer(address)) != EFI_SUCCESS ||
                size > announced) {
                release_pages(announced, address);
                return EFI_LOAD_ERROR;
            }
            *initrd_addr = address;
            *initrd_size = std::uint32_t(size);
            *initrd_pages_size = announced;
            log_message(LOG_INFO "Loaded initrd from ORVEL_EFI_INITRD_MEDIA_GUID device path\n");
            return EFI_SUCCESS;
        }
    }
    // No such device, or no room below the limit: boot without an initrd.
    if (status == EFI_NOT_FOUND) {
        *initrd_addr = 0;
        *initrd_size = 0;
        *initrd_pages_size = 0;
        return EFI_SUCCESS;
    }
    return status;
}
