// Random seed for the kernel: 32 fresh bytes from the firmware's generator,
// followed by the seed of an earlier boot stage when it is small enough.
// Seed bytes are never printed, and are zeroed before their memory is
// released.
#include "uefi/tables.h"

#include "uefi/console.h"
#include "uefi/memory.h"
#include "uefi/stub.h"

namespace {

struct RandomSeedTable {
    std::uint32_t size;   // seed bytes that follow
    UINT8 bits[];
};
static_assert(__builtin_offsetof(RandomSeedTable, bits) == 4);

void wipe(void* bytes, std::uint32_t size)
{
    __builtin_memset(bytes, 0, size);
    // The zeros must reach memory before the block is handed back.
    asm volatile("" : : "r"(bytes) : "memory");
}

}  // namespace

extern "C" {

EFI_STATUS install_random_seed_table()
{
    EFI_BOOT_SERVICES* bs = efi_boot_services();
    void* interface = nullptr;
    EFI_STATUS status = bs->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &interface);
    if (status != EFI_SUCCESS)
        return status;
    auto* rng = static_cast<EFI_RNG_PROTOCOL*>(interface);

    auto* earlier = static_cast<RandomSeedTable*>(find_config_table(&SEED_TABLE_GUID));
    const std::uint32_t carried =
        earlier != nullptr && earlier->size <= SEED_CARRY_LIMIT ? earlier->size : 0;
    const std::uint32_t size = sizeof(RandomSeedTable) + SEED_FRESH_BYTES + carried;

    void* block = nullptr;
    status = bs->AllocatePool(EfiACPIReclaimMemory, size, &block);
    if (status != EFI_SUCCESS) {
        log_message(LOG_WARNING "WARNING: Failed to allocate memory for RNG seed.\n");
    } else {
        auto* seed = static_cast<RandomSeedTable*>(block);
        status = rng->GetRNG(rng, &EFI_RNG_ALGORITHM_RAW, SEED_FRESH_BYTES, seed->bits);
        if (status == EFI_UNSUPPORTED)
            status = rng->GetRNG(rng, nullptr, SEED_FRESH_BYTES, seed->bits);
        if (status == EFI_SUCCESS) {
            seed->size = SEED_FRESH_BYTES + carried;
            if (carried != 0)
                __builtin_memcpy(seed->bits + SEED_FRESH_BYTES, earlier->bits, carried);
            status = bs->InstallConfigurationTable(&SEED_TABLE_GUID, seed);
        }
        if (status == EFI_SUCCESS) {
            // The earlier seed now lives on in the new table only.
            if (carried != 0) {
                wipe(earlier->bits, carried);
                bs->FreePool(earlier);
            }
            return EFI_SUCCESS;
        }
        wipe(seed, size);
        bs->FreePool(seed);
        log_message(LOG_WARNING "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\n");
    }
    if (earlier != nullptr)
        log_message(LOG_WARNING "WARNING: Retaining bootloader-supplied seed only");
    return status;
}

EFI_STATUS read_rng_bytes(UINTN count, UINT8* buffer)
{
    void* interface = nullptr;
    const EFI_STATUS status =
        efi_boot_services()->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &interface);
    if (status != EFI_SUCCESS)
        return status;
    auto* rng = static_cast<EFI_RNG_PROTOCOL*>(interface);
    return rng->GetRNG(rng, nullptr, count, buffer);
}
}
