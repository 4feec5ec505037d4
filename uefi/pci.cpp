// Bus-master shutdown before the exit from boot services: drivers are
// disconnected from every device off bus 0 (VGA displays excepted), then
// every PCI-to-PCI bridge stops bus mastering.
#include "uefi/tables.h"

#include "uefi/console.h"
#include "uefi/stub.h"

namespace {

constexpr UINT32 PCI_COMMAND = 0x04;
constexpr UINT32 PCI_CLASS = 0x0A;   // sub class, base class
constexpr UINT16 PCI_COMMAND_BUS_MASTER = 0x0004;
constexpr UINT16 PCI_CLASS_DISPLAY_VGA = 0x0300;
constexpr UINT16 PCI_CLASS_BRIDGE_PCI = 0x0604;

bool read_config16(EFI_PCI_IO_PROTOCOL* pci, UINT32 offset, UINT16* value)
{
    return pci->Pci.Read(pci, EfiPciIoWidthUint16, offset, 1, value) == EFI_SUCCESS;
}

}  // namespace

extern "C" void stop_bridge_bus_mastering()
{
    EFI_BOOT_SERVICES* bs = efi_boot_services();
    UINTN size = 0;
    EFI_STATUS status = bs->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size,
                                         nullptr);
    if (status != EFI_BUFFER_TOO_SMALL) {
        if (status != EFI_SUCCESS && status != EFI_NOT_FOUND)
            log_message(LOG_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
        return;
    }
    void* buffer = nullptr;
    if (bs->AllocatePool(EfiLoaderData, size, &buffer) != EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: Failed to allocate memory for 'pci_handle'\n");
        return;
    }
    auto* handles = static_cast<EFI_HANDLE*>(buffer);
    if (bs->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size, handles) !=
        EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
        bs->FreePool(buffer);
        return;
    }
    const UINTN count = size / sizeof(EFI_HANDLE);

    // Every disconnection comes before any bridge loses bus mastering.
    for (int pass = 0; pass < 2; ++pass) {
        for (UINTN i = 0; i < count; ++i) {
            void* interface = nullptr;
            if (bs->HandleProtocol(handles[i], &EFI_PCI_IO_PROTOCOL_GUID, &interface) !=
                    EFI_SUCCESS ||
                interface == nullptr)
                continue;
            auto* pci = static_cast<EFI_PCI_IO_PROTOCOL*>(interface);
            UINT16 class_code;
            if (pass == 0) {
                UINTN segment, bus, device, function;
                if (pci->GetLocation(pci, &segment, &bus, &device, &function) != EFI_SUCCESS ||
                    bus == 0 || !read_config16(pci, PCI_CLASS, &class_code) ||
                    class_code == PCI_CLASS_DISPLAY_VGA)
                    continue;
                bs->DisconnectController(handles[i], nullptr, nullptr);
                continue;
            }
            UINT16 command;
            if (!read_config16(pci, PCI_CLASS, &class_code) ||
                class_code != PCI_CLASS_BRIDGE_PCI || !read_config16(pci, PCI_COMMAND, &command) ||
                (command & PCI_COMMAND_BUS_MASTER) == 0)
                continue;
            command &= ~PCI_COMMAND_BUS_MASTER;
            if (pci->Pci.Write(pci, EfiPciIoWidthUint16, PCI_COMMAND, 1, &command) != EFI_SUCCESS)
                log_message(LOG_ERROR "ERROR: Failed to disable PCI busmastering\n");
        }
    }
    bs->FreePool(buffer);
}
