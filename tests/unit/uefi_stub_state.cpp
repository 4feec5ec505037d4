// The stub's shared state, for host tests that do not link the entry.
#include "uefi/stub.h"

extern "C" {
EFI_SYSTEM_TABLE* efi_system_table;
std::uint8_t runtime_identity_mapping;
std::uint64_t runtime_virtual_base = 0x20000000;
BootOptionFlags boot_option_flags = {7, 1, 0, 0, 0, 0, 0};
}
