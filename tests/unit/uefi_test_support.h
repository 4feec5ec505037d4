// Host stand-ins for what the loader stub reaches outside the firmware: the
// processor registers it reads and the handover into the start-up sequence.
#pragma once

#include <cstdint>

#include "fake_firmware.h"

namespace stubtest {

// Register values the stub reads (cpu_read_*).
struct Cpu {
    std::uint32_t cpsr = 0x600000D3;   // supervisor mode, IRQ and FIQ masked
    std::uint32_t sctlr = 0x00C5187D;  // MMU and caches on
    std::uint32_t hsctlr = 0;
    std::uint32_t id_mmfr0 = 0x10201105;   // VMSA field 5: LPAE
};
extern Cpu cpu;

// firmware_handover_entry throws this with its registers.
struct Handover {
    std::uint32_t kernel_destination;
    const void* tree;
    std::uint32_t tree_size;
};

// The stub's globals back to their values at image load.
void reset_stub_state();

struct BootResult {
    EFI_STATUS status = EFI_SUCCESS;   // returned to the firmware
    bool handed_over = false;
    Handover handover{};
};

// uefi_image_entry under `firmware`, from a fresh stub state.
BootResult boot(fake::Firmware& firmware);

}  // namespace stubtest
