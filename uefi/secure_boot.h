// The firmware's secure-boot state.
#pragma once

#include <cstdint>

enum SecureBootMode : std::uint32_t {
    SECURE_BOOT_UNKNOWN = 1,
    SECURE_BOOT_DISABLED = 2,
    SECURE_BOOT_ENABLED = 3,
};

extern "C" SecureBootMode query_secure_boot_mode();
