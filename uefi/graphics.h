// Graphics mode setup and the framebuffer description for the kernel.
#pragma once

#include <cstdint>

#include "uefi/efi.h"

// What "video=efifb:..." asked for.
enum GraphicsRequestKind : std::uint32_t {
    GRAPHICS_KEEP = 0,
    GRAPHICS_MODE = 1,
    GRAPHICS_RESOLUTION = 2,
    GRAPHICS_AUTO = 3,
    GRAPHICS_LIST = 4,
};

struct GraphicsRequest {
    std::uint32_t kind;
    std::uint32_t mode;
    std::uint32_t width;
    std::uint32_t height;
    std::int32_t format;     // -1 any, 0 rgb, 1 bgr
    std::uint8_t depth;      // 0 any
};

struct FramebufferInfoRecord;

extern "C" {
extern GraphicsRequest graphics_request;

// The text after "efifb:".
void parse_video_options(const char* text);

EFI_STATUS setup_graphics_output(FramebufferInfoRecord* record, const EFI_GUID* protocol_guid,
                                 UINTN handle_buffer_size);

// Installed, zero-filled record, or null.
FramebufferInfoRecord* create_framebuffer_info_table();
void remove_framebuffer_info_table(FramebufferInfoRecord* record);
}
