// The CPU state record for the kernel, and the LPAE check.
#pragma once

#include "uefi/efi.h"

constexpr EFI_GUID CPU_STATE_TABLE_GUID = {
    0xef79e4aa, 0x3c3d, 0x4989, {0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2}};

extern "C" {
EFI_STATUS record_cpu_state_and_check_lpae();
void record_cpu_state_at_exit();
}
