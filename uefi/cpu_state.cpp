// CPU state record for the kernel, and the LPAE check.
#include "uefi/console.h"
#include "uefi/cpu_registers.h"
#include "uefi/cpu_state.h"
#include "uefi/stub.h"

namespace {

// Four words: CPSR and control register at entry, then at the handoff.
struct CpuStateRecord {
    std::uint32_t entry_cpsr;
    std::uint32_t entry_control;
    std::uint32_t exit_cpsr;
    std::uint32_t exit_control;
};
// The record is four 32-bit words without padding; the size check fails the build if a field is
// added or widened.
static_assert(sizeof(CpuStateRecord) == 16);

constexpr std::uint32_t PSR_MODE_MASK = 0x1F;
constexpr std::uint32_t PSR_MODE_HYP = 0x1A;
constexpr std::uint32_t CONTROL_M = 1;
constexpr std::uint32_t ID_MMFR0_VMSA_MASK = 0xF;

// Non-null after record_cpu_state_and_check_lpae succeeds and null after any of its failures, so
// record_cpu_state_at_exit can tell whether there is a block to fill.
CpuStateRecord* cpu_state_record;

// The low five bits hold the mode: 0x600001DA masks to 0x1A and is hyp, while 0x600001D3 masks to
// 0x13 and is SVC.
bool in_hyp_mode(std::uint32_t cpsr) { return (cpsr & PSR_MODE_MASK) == PSR_MODE_HYP; }

// HSCTLR in hyp mode, SCTLR in any other mode.
std::uint32_t control_register(std::uint32_t cpsr)
{
    return in_hyp_mode(cpsr) ? cpu_read_hsctlr() : cpu_read_sctlr();
}

// Long descriptors: VMSAv7 with LPAE (5), or later (6, 7).
bool lpae_supported(std::uint32_t id_mmfr0)
{
    const std::uint32_t vmsa = id_mmfr0 & ID_MMFR0_VMSA_MASK;
    // 0x10201105 leaves 5 and passes; a value ending in 3 fails.
    return vmsa >= 5 && vmsa <= 7;
}

}  // namespace

extern "C" {

EFI_STATUS record_cpu_state_and_check_lpae()
{
    const std::uint32_t cpsr = cpu_read_cpsr();
    const std::uint32_t control = control_register(cpsr);
    log_message(LOG_INFO "Entering in %s mode with MMU %sabled\n", in_hyp_mode(cpsr) ? "HYP" : "SVC",
                (control & CONTROL_M) != 0 ? "en" : "dis");

    void* block = nullptr;
    EFI_STATUS status = efi_boot_services()->AllocatePool(EfiLoaderData, sizeof(CpuStateRecord),
                                                          &block);
    if (status != EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: allocate_pool() failed\n");
        return status;
    }
    cpu_state_record = static_cast<CpuStateRecord*>(block);
    cpu_state_record->entry_cpsr = cpsr;
    cpu_state_record->entry_control = control;

    // The firmware keeps the pointer, not a copy, so the block must stay allocated while the entry
    // exists, and the exit words can be filled in later.
    status = efi_boot_services()->InstallConfigurationTable(&CPU_STATE_TABLE_GUID, cpu_state_record);
    if (status != EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: install_configuration_table() failed\n");
        efi_boot_services()->FreePool(cpu_state_record);
        cpu_state_record = nullptr;
        return status;
    }

    if (!lpae_supported(cpu_read_id_mmfr0())) {
        log_message(LOG_ERROR "ERROR: This LPAE kernel is not supported by your CPU\n");
        // A null table removes the entry. This comes before FreePool so that the table list never
        // points at a freed block.
        efi_boot_services()->InstallConfigurationTable(&CPU_STATE_TABLE_GUID, nullptr);
        efi_boot_services()->FreePool(cpu_state_record);
        cpu_state_record = nullptr;
        return EFI_UNSUPPORTED;
    }
    return EFI_SUCCESS;
}

// After ExitBootServices: registers and memory only.
void record_cpu_state_at_exit()
{
    if (cpu_state_record == nullptr)
        return;
    // The mode is read again because it may have changed since entry, and it decides which control
    // register is read.
    const std::uint32_t cpsr = cpu_read_cpsr();
    cpu_state_record->exit_cpsr = cpsr;
    cpu_state_record->exit_control = control_register(cpsr);
}
}
