// The framebuffer description record: installed as a configuration table
// before it is filled, so that the kernel finds the mode finally in force.
#include "uefi/graphics.h"

#include "uefi/stub.h"

extern "C" {

FramebufferInfoRecord* create_framebuffer_info_table()
{
    EFI_BOOT_SERVICES* services = efi_boot_services();
    void* block = nullptr;
    if (services->AllocatePool(EfiRuntimeServicesData, sizeof(FramebufferInfoRecord), &block) !=
        EFI_SUCCESS)
        return nullptr;
    __builtin_memset(block, 0, sizeof(FramebufferInfoRecord));
    if (services->InstallConfigurationTable(&FRAMEBUFFER_INFO_TABLE_GUID, block) != EFI_SUCCESS) {
        services->FreePool(block);
        return nullptr;
    }
    return static_cast<FramebufferInfoRecord*>(block);
}

void remove_framebuffer_info_table(FramebufferInfoRecord* record)
{
    if (record == nullptr)
        return;
    efi_boot_services()->InstallConfigurationTable(&FRAMEBUFFER_INFO_TABLE_GUID, nullptr);
    efi_boot_services()->FreePool(record);
}

void mask_to_field(std::uint32_t mask, std::uint8_t* position, std::uint8_t* size)
{
    if (mask == 0) {
        *position = 0;
        *size = 0;
        return;
    }
    const std::uint32_t low = std::uint32_t(__builtin_ctz(mask));
    *position = std::uint8_t(low);
    *size = std::uint8_t(32 - std::uint32_t(__builtin_clz(mask)) - low);
}

void fill_framebuffer_info(FramebufferInfoRecord* record,
                           const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode)
{
    const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = mode->Info;
    const std::uint64_t base = mode->FrameBufferBase;
    record->type = FRAMEBUFFER_TYPE_UEFI;
    record->width = std::uint16_t(info->HorizontalResolution);
    record->height = std::uint16_t(info->VerticalResolution);
    record->base_low = std::uint32_t(base);
    record->base_high = std::uint32_t(base >> 32);
    if (record->base_high != 0)
        record->capabilities |= FRAMEBUFFER_CAP_BASE_ABOVE_4G;
    record->one = 1;

    // The 8-bit formats as the masks they stand for: red, green, blue and
    // reserved bytes in ascending order, or blue and red swapped.
    std::uint32_t masks[COLOUR_COUNT];
    if (info->PixelFormat == PixelBitMask) {
        __builtin_memcpy(masks, &info->PixelInformation, sizeof masks);
    } else {
        for (std::uint32_t i = 0; i < COLOUR_COUNT; ++i)
            masks[i] = 0xFFu << (8 * i);
        if (info->PixelFormat == PixelBlueGreenRedReserved8BitPerColor) {
            masks[COLOUR_RED] = 0xFF0000;
            masks[COLOUR_BLUE] = 0xFF;
        }
    }
    std::uint32_t depth = 0;
    for (std::uint32_t i = 0; i < COLOUR_COUNT; ++i) {
        FramebufferColourField& field = record->colour[i];
        mask_to_field(masks[i], &field.position, &field.size);
        depth += field.size;
    }
    record->depth = std::uint16_t(depth);
    // For the 8-bit formats (depth 32) the low 16 bits equal those of PPSL * 4.
    record->line_length = std::uint16_t(info->PixelsPerScanLine * depth / 8);
    record->size = std::uint32_t(record->line_length) * record->height;
    record->capabilities |= FRAMEBUFFER_CAP_FILLED;
}
}
