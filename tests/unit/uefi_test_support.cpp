/*
 * Runs the stub's image entry on the host and reports how it ended. boot() resets the stub's
 * globals, calls the entry and either keeps its status or catches the Handover that
 * firmware_handover_entry throws to unwind out of the stub. Register reads are answered from the
 * shared cpu object.
 */
#include "uefi_test_support.h"

#include "boot_registers.h"
#include "uefi/device_tree.h"
#include "uefi/graphics.h"
#include "uefi/stub.h"

namespace stubtest {

// Not touched by reset_stub_state, so values set before boot() are the ones the stub reads.
Cpu cpu;

void reset_stub_state()
{
    efi_system_table = nullptr;
    runtime_identity_mapping = 0;
    runtime_virtual_base = RUNTIME_VIRTUAL_BASE;
    boot_option_flags = BOOT_OPTION_DEFAULTS;
    exit_boot_services_failed = false;
    graphics_request = {};
}

BootResult boot(fake::Firmware& firmware)
{
    reset_stub_state();
    BootResult result;
    try {
        result.status = uefi_image_entry(firmware.image_handle(), firmware.system_table());
    } catch (const Handover& h) {
        result.handed_over = true;
        result.handover = h;
    }
    return result;
}

}  // namespace stubtest

extern "C" {
std::uint32_t cpu_read_cpsr() { return stubtest::cpu.cpsr; }
std::uint32_t cpu_read_sctlr() { return stubtest::cpu.sctlr; }
std::uint32_t cpu_read_hsctlr() { return stubtest::cpu.hsctlr; }
std::uint32_t cpu_read_id_mmfr0() { return stubtest::cpu.id_mmfr0; }

void firmware_handover_entry(std::uint32_t kernel_destination, const void* device_tree,
                             std::uint32_t device_tree_size)
{
    throw stubtest::Handover{kernel_destination, device_tree, device_tree_size};
}
}
