// Graphics mode setup and the framebuffer description for the kernel.
#pragma once

#include <cstddef>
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

// One colour channel of a pixel: its width in bits and its lowest bit.
struct FramebufferColourField {
    std::uint8_t size;
    std::uint8_t position;
};

enum FramebufferColour { COLOUR_RED, COLOUR_GREEN, COLOUR_BLUE, COLOUR_RESERVED, COLOUR_COUNT };

// The framebuffer as the kernel reads it: 64 little-endian bytes, zero
// wherever no field is named.
struct [[gnu::packed]] FramebufferInfoRecord {
    std::uint8_t zero_00[15];
    std::uint8_t type;                 // FRAMEBUFFER_TYPE_UEFI
    std::uint16_t zero_10;
    std::uint16_t width;
    std::uint16_t height;
    std::uint16_t depth;               // bits per pixel
    std::uint32_t base_low;
    std::uint32_t size;                // line_length * height
    std::uint32_t zero_20;
    std::uint16_t line_length;         // bytes
    FramebufferColourField colour[COLOUR_COUNT];
    std::uint8_t zero_2e[4];
    std::uint16_t one;                 // always 1
    std::uint16_t zero_34;
    std::uint32_t capabilities;        // FRAMEBUFFER_CAP_*
    std::uint32_t base_high;
    std::uint16_t zero_3e;
};

inline constexpr std::uint8_t FRAMEBUFFER_TYPE_UEFI = 0x70;
inline constexpr std::uint32_t FRAMEBUFFER_CAP_FILLED = 1;
inline constexpr std::uint32_t FRAMEBUFFER_CAP_BASE_ABOVE_4G = 2;

static_assert(sizeof(FramebufferInfoRecord) == 64);
static_assert(offsetof(FramebufferInfoRecord, type) == 0x0F);
static_assert(offsetof(FramebufferInfoRecord, width) == 0x12);
static_assert(offsetof(FramebufferInfoRecord, height) == 0x14);
static_assert(offsetof(FramebufferInfoRecord, depth) == 0x16);
static_assert(offsetof(FramebufferInfoRecord, base_low) == 0x18);
static_assert(offsetof(FramebufferInfoRecord, size) == 0x1C);
static_assert(offsetof(FramebufferInfoRecord, line_length) == 0x24);
static_assert(offsetof(FramebufferInfoRecord, colour) == 0x26);
static_assert(offsetof(FramebufferInfoRecord, one) == 0x32);
static_assert(offsetof(FramebufferInfoRecord, capabilities) == 0x36);
static_assert(offsetof(FramebufferInfoRecord, base_high) == 0x3A);

constexpr EFI_GUID FRAMEBUFFER_INFO_TABLE_GUID = {
    0xe03fc20a, 0x85dc, 0x406e, {0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};

extern "C" {
extern GraphicsRequest graphics_request;

// The text after "efifb:".
void parse_video_options(const char* text);

// Chooses a GOP (the console-out device first), switches the mode as
// requested and fills record. On failure the record and mode are untouched.
EFI_STATUS setup_graphics_output(FramebufferInfoRecord* record, const EFI_GUID* protocol_guid,
                                 UINTN handle_buffer_size);

// Bits per pixel for the mode choice and the listing: for PixelBitMask the
// span of the union of the masks, else 32.
std::uint32_t pixel_format_bits(std::uint32_t pixel_format, std::uint32_t red_mask,
                                std::uint32_t green_mask, std::uint32_t blue_mask,
                                std::uint32_t reserved_mask);

// The first strlen(prefix) bytes of text equal prefix.
bool has_prefix(const char* text, const char* prefix);

// A key read (EFI_SUCCESS), EFI_TIMEOUT, or the failing step's status.
EFI_STATUS wait_key_with_timeout(std::uint32_t microseconds, EFI_INPUT_KEY* key);

// Installed, zero-filled record, or null.
FramebufferInfoRecord* create_framebuffer_info_table();
void remove_framebuffer_info_table(FramebufferInfoRecord* record);

// The record's fields from the mode in force.
void fill_framebuffer_info(FramebufferInfoRecord* record,
                           const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode);

// Lowest set bit and span to the highest one; both 0 for mask 0.
void mask_to_field(std::uint32_t mask, std::uint8_t* position, std::uint8_t* size);
}
