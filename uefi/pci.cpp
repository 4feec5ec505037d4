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

// The handle's PCI I/O instance, or null.
EFI_PCI_IO_PROTOCOL* pci_io(EFI_HANDLE handle)
{
    void* interface = nullptr;
    if (efi_boot_services()->HandleProtocol(handle, &EFI_PCI_IO_PROTOCOL_GUID, &interface) !=
        EFI_SUCCESS)
        return nullptr;
    return static_cast<EFI_PCI_IO_PROTOCOL*>(interface);
}

// Drivers detached from every device off bus 0 but VGA displays.
void disconnect_devices_off_bus_0(const EFI_HANDLE* handles, UINTN count)
{
    for (UINTN i = 0; i < count; ++i) {
        EFI_PCI_IO_PROTOCOL* pci = pci_io(handles[i]);
        UINTN segment, bus, device, function;
        UINT16 class_code;
        if (pci == nullptr ||
            pci->GetLocation(pci, &segment, &bus, &device, &function) != EFI_SUCCESS || bus == 0 ||
            !read_config16(pci, PCI_CLASS, &class_code) || class_code == PCI_CLASS_DISPLAY_VGA)
            continue;
        efi_boot_services()->DisconnectController(handles[i], nullptr, nullptr);
    }
}

// Bus Master Enable cleared on every PCI-to-PCI bridge that has it set.
void stop_bridges(const EFI_HANDLE* handles, UINTN count)
{
    for (UINTN i = 0; i < count; ++i) {
        EFI_PCI_IO_PROTOCOL* pci = pci_io(handles[i]);
        UINT16 class_code, command;
        if (pci == nullptr || !read_config16(pci, PCI_CLASS, &class_code) ||
            class_code != PCI_CLASS_BRIDGE_PCI || !read_config16(pci, PCI_COMMAND, &command) ||
            (command & PCI_COMMAND_BUS_MASTER) == 0)
            continue;
        command &= ~PCI_COMMAND_BUS_MASTER;
        if (pci->Pci.Write(pci, EfiPciIoWidthUint16, PCI_COMMAND, 1, &command) != EFI_SUCCESS)
            log_message(LOG_ERROR "ERROR: Failed to disable PCI busmastering\n");
    }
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
    disconnect_devices_off_bus_0(handles, count);
    stop_bridges(handles, count);
    bs->FreePool(buffer);
}
