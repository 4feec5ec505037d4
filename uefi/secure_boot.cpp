// Secure-boot state: not read yet, so always unknown (no "dtb=" files).
#include "uefi/secure_boot.h"

extern "C" SecureBootMode query_secure_boot_mode()
{
    return SECURE_BOOT_UNKNOWN;
}
