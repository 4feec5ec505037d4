// Configuration tables gathered for the kernel: random seed, TPM event log;
// and the bus-master shutdown before the exit from boot services.
#pragma once

#include "uefi/efi.h"

extern "C" {
EFI_STATUS install_random_seed_table();
void capture_tpm_event_log();
void stop_bridge_bus_mastering();
}
