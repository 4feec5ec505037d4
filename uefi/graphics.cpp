// Graphics mode setup: the "video=efifb:" request, the choice of the
// graphics output and of its mode, the mode listing with its key wait.
#include "uefi/graphics.h"

#include "uefi/console.h"
#include "uefi/options.h"
#include "uefi/stub.h"

namespace {

constexpr std::uint32_t KEY_WAIT_MICROSECONDS = 10000000;
constexpr std::uint32_t MODE_PREFIX_LENGTH = 5;   // "mode="
constexpr std::uint32_t WORD_LENGTH = 4;          // "auto", "list"
constexpr std::uint32_t FORMAT_WORD_LENGTH = 3;   // "rgb", "bgr"

// Format names of the listing by pixel format, 4 bytes each; the last
// stands for every format above PixelBltOnly.
constexpr char FORMAT_NAMES[] = "rgb\0bgr\0\0\0\0\0blt\0xxx";
constexpr std::uint32_t FORMAT_NAME_OTHER = 4;

bool usable(std::uint32_t pixel_format) { return pixel_format <= PixelBitMask; }

bool is_digit(char c) { return std::uint32_t(c - '0') < 10; }

bool item_end(const char* p) { return *p == '\0' || *p == ','; }

// Decimal digits at *p (there is at least one), wrapping at 32 bits.
std::uint32_t read_decimal(const char** p)
{
    std::uint32_t value = 0;
    for (; is_digit(**p); ++*p)
        value = value * 10 + std::uint32_t(**p - '0');
    return value;
}

// A resolution item: width "x" height, then optionally "-" and "rgb", "bgr"
// or a depth, up to the item's end.
void parse_resolution(const char* p)
{
    const std::uint32_t width = read_decimal(&p);
    if (*p != 'x' || !is_digit(p[1]))
        return;
    ++p;
    const std::uint32_t height = read_decimal(&p);
    std::int32_t format = -1;
    std::uint32_t depth = 0;
    if (*p == '-') {
        const char* suffix = p + 1;
        if (has_prefix(suffix, "rgb")) {
            format = PixelRedGreenBlueReserved8BitPerColor;
            p = suffix + FORMAT_WORD_LENGTH;
        } else if (has_prefix(suffix, "bgr")) {
            format = PixelBlueGreenRedReserved8BitPerColor;
            p = suffix + FORMAT_WORD_LENGTH;
        } else if (is_digit(*suffix)) {
            p = suffix;
            depth = read_decimal(&p);
        }
    }
    if (!item_end(p))
        return;
    GraphicsRequest& request = graphics_request;
    request.kind = GRAPHICS_RESOLUTION;
    request.width = width;
    request.height = height;
    request.format = format;
    request.depth = std::uint8_t(depth);
}

std::uint32_t mode_bits(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info)
{
    const EFI_PIXEL_BITMASK& m = info.PixelInformation;
    return pixel_format_bits(info.PixelFormat, m.RedMask, m.GreenMask, m.BlueMask, m.ReservedMask);
}

// QueryMode's answer copied, its buffer freed; false when QueryMode fails.
bool query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, std::uint32_t mode,
                EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info)
{
    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* answer = nullptr;
    if (gop->QueryMode(gop, mode, &size, &answer) != EFI_SUCCESS)
        return false;
    *info = *answer;
    efi_boot_services()->FreePool(answer);
    return true;
}

// "mode=": the requested number when it names another usable mode.
std::uint32_t requested_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop)
{
    const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = gop->Mode;
    const std::uint32_t wanted = graphics_request.mode;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
    if (wanted == mode->Mode)
        return wanted;
    if (wanted >= mode->MaxMode)
        log_message(LOG_ERROR "ERROR: Requested mode is invalid\n");
    else if (!query_mode(gop, wanted, &info))
        log_message(LOG_ERROR "ERROR: Couldn't get mode information\n");
    else if (!usable(info.PixelFormat))
        log_message(LOG_ERROR "ERROR: Invalid PixelFormat\n");
    else
        return wanted;
    return mode->Mode;
}

bool matches_request(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info)
{
    const GraphicsRequest& r = graphics_request;
    return info.HorizontalResolution == r.width && info.VerticalResolution == r.height &&
           (r.format < 0 || info.PixelFormat == std::uint32_t(r.format)) &&
           (r.depth == 0 || mode_bits(info) == r.depth);
}

std::uint32_t mode_area(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info)
{
    return info.HorizontalResolution * info.VerticalResolution;
}

// Mode n, described in *info, is a usable mode other than the current one.
bool query_other_usable_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, std::uint32_t n,
                       EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info)
{
    return n != gop->Mode->Mode && query_mode(gop, n, info) && usable(info->PixelFormat);
}

// A resolution: the current mode when it matches, else the first other
// usable mode that does, in ascending order.
std::uint32_t matching_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop)
{
    const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = gop->Mode;
    if (matches_request(*mode->Info))
        return mode->Mode;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
    for (std::uint32_t n = 0; n < mode->MaxMode; ++n)
        if (query_other_usable_mode(gop, n, &info) && matches_request(info))
            return n;
    log_message(LOG_ERROR "ERROR: Couldn't find requested mode\n");
    return mode->Mode;
}

// "auto": the largest area, then the largest depth, among the current mode
// and the other usable ones; a tie keeps the current mode, else the lower
// mode number.
std::uint32_t largest_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop)
{
    const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = gop->Mode;
    std::uint32_t best = mode->Mode;
    std::uint32_t best_area = mode_area(*mode->Info);
    std::uint32_t best_depth = mode_bits(*mode->Info);
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
    for (std::uint32_t n = 0; n < mode->MaxMode; ++n) {
        if (!query_other_usable_mode(gop, n, &info))
            continue;
        const std::uint32_t area = mode_area(info);
        const std::uint32_t depth = mode_bits(info);
        if (area > best_area || (area == best_area && depth > best_depth)) {
            best = n;
            best_area = area;
            best_depth = depth;
        }
    }
    return best;
}

// "list": every mode QueryMode describes, then a wait for a key or for the
// time to pass.
void list_modes_and_wait(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop)
{
    const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = gop->Mode;
    log_message("Available graphics modes are 0-%u\n", mode->MaxMode - 1);
    console_write_utf8("  * = current mode\n  - = unusable mode\n");
    for (std::uint32_t n = 0; n < mode->MaxMode; ++n) {
        EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
        if (!query_mode(gop, n, &info))
            continue;
        const std::uint32_t format = info.PixelFormat;
        const std::uint32_t name = format < FORMAT_NAME_OTHER ? format : FORMAT_NAME_OTHER;
        log_message("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", n, n == mode->Mode ? '*' : ' ',
                    usable(format) ? ' ' : '-', info.HorizontalResolution,
                    info.VerticalResolution, FORMAT_NAMES + name * 4,
                    format == PixelBitMask ? mode_bits(info) : 0u);
    }
    console_write_utf8("\nPress any key to continue (or wait 10 seconds)\n");
    EFI_INPUT_KEY key;
    const EFI_STATUS status = wait_key_with_timeout(KEY_WAIT_MICROSECONDS, &key);
    if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
        log_message(LOG_ERROR "ERROR: Unable to read key, continuing in 10 seconds\n");
        efi_boot_services()->Stall(KEY_WAIT_MICROSECONDS);
    }
}

// The mode that the request asks for; the current mode for "list" and
// for no request.
std::uint32_t target_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop)
{
    switch (graphics_request.kind) {
    case GRAPHICS_MODE:
        return requested_mode(gop);
    case GRAPHICS_RESOLUTION:
        return matching_mode(gop);
    case GRAPHICS_AUTO:
        return largest_mode(gop);
    default:
        return gop->Mode->Mode;
    }
}

// The first usable GOP that is also the console-out device, else the first
// usable one.
EFI_GRAPHICS_OUTPUT_PROTOCOL* choose_gop(const EFI_HANDLE* handles, UINTN count,
                                         const EFI_GUID* protocol_guid)
{
    EFI_BOOT_SERVICES* services = efi_boot_services();
    EFI_GRAPHICS_OUTPUT_PROTOCOL* chosen = nullptr;
    for (UINTN i = 0; i < count; ++i) {
        void* interface = nullptr;
        if (services->HandleProtocol(handles[i], protocol_guid, &interface) != EFI_SUCCESS)
            continue;
        auto* gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(interface);
        if (!usable(gop->Mode->Info->PixelFormat))
            continue;
        void* console = nullptr;
        if (services->HandleProtocol(handles[i], &EFI_CONSOLE_OUT_DEVICE_GUID, &console) ==
            EFI_SUCCESS)
            return gop;
        if (chosen == nullptr)
            chosen = gop;
    }
    return chosen;
}

} // namespace

extern "C" {

GraphicsRequest graphics_request;

bool has_prefix(const char* text, const char* prefix)
{
    for (; *prefix != '\0'; ++text, ++prefix)
        if (*text != *prefix)
            return false;
    return true;
}

std::uint32_t pixel_format_bits(std::uint32_t pixel_format, std::uint32_t red_mask,
                                std::uint32_t green_mask, std::uint32_t blue_mask,
                                std::uint32_t reserved_mask)
{
    if (pixel_format != PixelBitMask)
        return 32;
    std::uint8_t position, size;
    mask_to_field(red_mask | green_mask | blue_mask | reserved_mask, &position, &size);
    return size;
}

void parse_video_options(const char* text)
{
    GraphicsRequest& request = graphics_request;
    for (;;) {
        if (has_prefix(text, "mode=")) {
            std::uint64_t number;
            const char* end = read_unsigned(text + MODE_PREFIX_LENGTH, &number);
            if (item_end(end)) {
                request.kind = GRAPHICS_MODE;
                request.mode = std::uint32_t(number);
            }
        } else if (is_digit(*text)) {
            parse_resolution(text);
        } else if (has_prefix(text, "auto") && item_end(text + WORD_LENGTH)) {
            request.kind = GRAPHICS_AUTO;
        } else if (has_prefix(text, "list") && item_end(text + WORD_LENGTH)) {
            request.kind = GRAPHICS_LIST;
        }
        // A parsed item ends at the first ',' too: go past it either way.
        while (!item_end(text))
            ++text;
        if (*text == '\0')
            return;
        ++text;
    }
}

EFI_STATUS wait_key_with_timeout(std::uint32_t microseconds, EFI_INPUT_KEY* key)
{
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* input = efi_system_table->ConIn;
    if (input == nullptr)
        return EFI_UNSUPPORTED;
    EFI_BOOT_SERVICES* services = efi_boot_services();
    EFI_EVENT events[2];   // the key, the timer
    EFI_STATUS status = services->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &events[1]);
    if (status != EFI_SUCCESS)
        return status;
    status = services->SetTimer(events[1], TimerRelative, std::uint64_t(microseconds) * 10);
    if (status == EFI_SUCCESS) {
        events[0] = input->WaitForKey;
        UINTN index = 0;
        status = services->WaitForEvent(2, events, &index);
        if (status == EFI_SUCCESS)
            status = index != 0 ? EFI_TIMEOUT : input->ReadKeyStroke(input, key);
    }
    services->CloseEvent(events[1]);
    return status;
}

EFI_STATUS setup_graphics_output(FramebufferInfoRecord* record, const EFI_GUID* protocol_guid,
                                 UINTN handle_buffer_size)
{
    EFI_BOOT_SERVICES* services = efi_boot_services();
    void* buffer = nullptr;
    EFI_STATUS status = services->AllocatePool(EfiLoaderData, handle_buffer_size, &buffer);
    if (status != EFI_SUCCESS)
        return status;
    auto* handles = static_cast<EFI_HANDLE*>(buffer);
    status = services->LocateHandle(ByProtocol, protocol_guid, nullptr, &handle_buffer_size,
                                    handles);
    if (status == EFI_SUCCESS) {
        EFI_GRAPHICS_OUTPUT_PROTOCOL* gop =
            choose_gop(handles, handle_buffer_size / sizeof(EFI_HANDLE), protocol_guid);
        if (gop == nullptr) {
            status = EFI_NOT_FOUND;
        } else {
            if (graphics_request.kind == GRAPHICS_LIST)
                list_modes_and_wait(gop);
            const std::uint32_t target = target_mode(gop);
            if (target != gop->Mode->Mode && gop->SetMode(gop, target) != EFI_SUCCESS)
                log_message(LOG_ERROR "ERROR: Failed to set requested mode\n");
            fill_framebuffer_info(record, gop->Mode);
        }
    }
    services->FreePool(buffer);
    return status;
}
}
