// Secure-boot state from the firmware's variables: "dtb=" files are loaded
// only while it is disabled.
#include "uefi/secure_boot.h"

#include "uefi/console.h"
#include "uefi/stub.h"

namespace {

// One byte of a variable; a longer value does not fit and fails the read,
// and so does a success that returns any size but 1 (no byte, or more than
// the buffer holds).
EFI_STATUS read_byte_variable(const CHAR16* name, const EFI_GUID* vendor, UINT32* attributes,
                              std::uint8_t* value)
{
    UINTN size = 1;
    const EFI_STATUS status =
        efi_runtime_services()->GetVariable(name, vendor, attributes, &size, value);
    return status == EFI_SUCCESS && size != 1 ? EFI_BAD_BUFFER_SIZE : status;
}

} // namespace

extern "C" SecureBootMode query_secure_boot_mode()
{
    std::uint8_t secure_boot = 0;
    const EFI_STATUS status =
        read_byte_variable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, nullptr, &secure_boot);
    if (status == EFI_NOT_FOUND)
        return SECURE_BOOT_DISABLED;
    if (status != EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: Could not determine UEFI Secure Boot status.\n");
        return SECURE_BOOT_UNKNOWN;
    }
    // Unreadable counts as 0, whatever the failed read left in the byte.
    std::uint8_t setup_mode = 0;
    if (read_byte_variable(u"SetupMode", &EFI_GLOBAL_VARIABLE, nullptr, &setup_mode) !=
        EFI_SUCCESS)
        setup_mode = 0;
    if (secure_boot == 0 || setup_mode == 1)
        return SECURE_BOOT_DISABLED;

    // Validation switched off by a volatile "MokSBStateRT" of 1.
    std::uint8_t mok_state = 0;
    UINT32 attributes = 0;
    if (read_byte_variable(u"MokSBStateRT", &MOK_VENDOR_GUID, &attributes, &mok_state) ==
            EFI_SUCCESS &&
        (attributes & EFI_VARIABLE_NON_VOLATILE) == 0 && mok_state == 1)
        return SECURE_BOOT_DISABLED;

    log_message(LOG_INFO "UEFI Secure Boot is enabled.\n");
    return SECURE_BOOT_ENABLED;
}
