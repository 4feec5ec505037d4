// The stub's shared state, for host tests that do not link the entry.
#include "uefi/stub.h"

extern "C" {
EFI_SYSTEM_TABLE* efi_system_table;
std::uint8_t runtime_identity_mapping;
std::uint64_t runtime_virtual_base = RUNTIME_VIRTUAL_BASE;
BootOptionFlags boot_option_flags = BOOT_OPTION_DEFAULTS;
}
