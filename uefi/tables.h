// Configuration tables gathered for the kernel: random seed, TPM event log;
// and the bus-master shutdown before the exit from boot services.
#pragma once

#include <cstdint>

#include "uefi/efi.h"

// RandomSeedTable: a byte count, then that many seed bytes.
constexpr EFI_GUID SEED_TABLE_GUID = {
    0x1ce1e5bc, 0x7ceb, 0x42f2, {0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b}};
inline constexpr std::uint32_t SEED_FRESH_BYTES = 32;
inline constexpr std::uint32_t SEED_CARRY_LIMIT = 512;   // larger earlier seeds are dropped

// TpmLogTable: log size, final-events size, format, the log, three zeros.
constexpr EFI_GUID TPM_LOG_TABLE_GUID = {
    0xb7799cb0, 0xeca2, 0x4943, {0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa}};
inline constexpr std::uint32_t TPM_LOG_HEADER_SIZE = 9;
inline constexpr std::uint32_t TPM_LOG_TABLE_EXTRA = 12;   // header and the zero tail

extern "C" {
EFI_STATUS install_random_seed_table();
// count bytes from the generator's default algorithm (not used by the boot).
EFI_STATUS read_rng_bytes(UINTN count, UINT8* buffer);
void capture_tpm_event_log();
void stop_bridge_bus_mastering();
}
