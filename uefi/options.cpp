// The command line from the image's UTF-16 load options, the options the
// stub reads from it, and the character classes and number readers that the
// command-line code shares.
#include "uefi/options.h"

#include <cstdint>

#include "uefi/console.h"
#include "uefi/format.h"
#include "uefi/graphics.h"
#include "uefi/stub.h"

extern "C" {
BootOptionFlags boot_option_flags = BOOT_OPTION_DEFAULTS;
}

namespace {

// Latin-1 classification, by ranges of byte values.
struct ClassRange {
    std::uint8_t last;
    std::uint8_t classes;
};

constexpr std::uint8_t CTRL = CLASS_CONTROL, SPACE = CLASS_SPACE, PUNCT = CLASS_PUNCT,
                       DIGIT = CLASS_DIGIT, UPPER = CLASS_UPPER, LOWER = CLASS_LOWER,
                       HEX = CLASS_HEX_LETTER, HARD = CLASS_HARD_SPACE;

constexpr ClassRange CLASS_RANGES[] = {
    {0x08, CTRL},        {0x0D, CTRL | SPACE}, {0x1F, CTRL},        {0x20, SPACE | HARD},
    {0x2F, PUNCT},       {0x39, DIGIT},        {0x40, PUNCT},       {0x46, UPPER | HEX},
    {0x5A, UPPER},       {0x60, PUNCT},        {0x66, LOWER | HEX}, {0x7A, LOWER},
    {0x7E, PUNCT},       {0x7F, CTRL},         {0x9F, 0},           {0xA0, SPACE | HARD},
    {0xBF, PUNCT},       {0xD6, UPPER},        {0xD7, PUNCT},       {0xDE, UPPER},
    {0xF6, LOWER},       {0xF7, PUNCT},        {0xFF, LOWER},
};

constexpr std::uint8_t class_of(unsigned byte)
{
    for (const ClassRange& range : CLASS_RANGES)
        if (byte <= range.last)
            return range.classes;
    return 0;
}

} // namespace

#define CLASS_ROW(first)                                                                     \
    class_of(first + 0x0), class_of(first + 0x1), class_of(first + 0x2), class_of(first + 0x3), \
        class_of(first + 0x4), class_of(first + 0x5), class_of(first + 0x6),                  \
        class_of(first + 0x7), class_of(first + 0x8), class_of(first + 0x9),                  \
        class_of(first + 0xA), class_of(first + 0xB), class_of(first + 0xC),                  \
        class_of(first + 0xD), class_of(first + 0xE), class_of(first + 0xF)

extern "C" constinit const std::uint8_t char_class_table[256] = {
    CLASS_ROW(0x00), CLASS_ROW(0x10), CLASS_ROW(0x20), CLASS_ROW(0x30),
    CLASS_ROW(0x40), CLASS_ROW(0x50), CLASS_ROW(0x60), CLASS_ROW(0x70),
    CLASS_ROW(0x80), CLASS_ROW(0x90), CLASS_ROW(0xA0), CLASS_ROW(0xB0),
    CLASS_ROW(0xC0), CLASS_ROW(0xD0), CLASS_ROW(0xE0), CLASS_ROW(0xF0),
};

#undef CLASS_ROW

namespace {

constexpr std::uint32_t PARSE_COPY_MAX = COMMAND_LINE_LIMIT - 1;
constexpr char VIDEO_PREFIX[] = "efifb:";
constexpr std::uint32_t VIDEO_PREFIX_LENGTH = sizeof(VIDEO_PREFIX) - 1;

bool is_blank(char c) { return char_class_table[std::uint8_t(c)] & CLASS_SPACE; }

bool is_high_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

bool same_text(const char* a, const char* b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Compares at most prefix's length, stopping at the end of text.
bool starts_with(const char* text, const char* prefix)
{
    for (; *prefix != '\0'; ++text, ++prefix)
        if (*text != *prefix)
            return false;
    return true;
}

// UTF-8 length of the load options up to the first NUL or line feed, read
// from at most `available` units; cut back to the last blank outside double
// quotes when it reaches the limit.
std::uint32_t command_line_length(const CHAR16* units, std::uint32_t available)
{
    std::uint32_t count = 0;
    std::uint32_t cut = 0;
    bool quoted = false;
    for (std::uint32_t i = 0; i < available; ++i) {
        const std::uint32_t unit = units[i];
        if (unit == 0 || unit == '\n')
            break;
        if (unit <= 0x7F) {
            if (unit == '"')
                quoted = !quoted;
            else if (!quoted && (char_class_table[unit] & CLASS_SPACE))
                cut = count;
            count += 1;
        } else if (unit <= 0x7FF) {
            count += 2;
        } else if (is_high_surrogate(unit)) {
            if (i + 1 == available)
                break;
            if (is_low_surrogate(units[i + 1])) {
                count += 4;
                ++i;
            } else {
                count += 3;   // becomes the replacement character
            }
        } else {
            count += 3;
        }
        if (count >= COMMAND_LINE_LIMIT) {
            log_message(LOG_ERROR "ERROR: Command line is too long: truncated to %d bytes\n",
                        int(cut));
            return cut;
        }
    }
    return count;
}

void apply_efi_items(const char* list)
{
    BootOptionFlags& flags = boot_option_flags;
    flags.nochunk = std::uint8_t(list_has_option(list, "nochunk"));
    flags.novamap = std::uint8_t(list_has_option(list, "novamap"));
    flags.spare_option_flag = 0;
    if (list_has_option(list, "disable_early_pci_dma"))
        flags.disable_early_pci_dma = 1;
    if (list_has_option(list, "no_disable_early_pci_dma"))
        flags.disable_early_pci_dma = 0;
    if (list_has_option(list, "debug"))
        flags.log_threshold = 10;
}

void apply_option(const char* name, const char* value)
{
    if (same_text(name, "nokaslr")) {
        boot_option_flags.nokaslr = 1;
    } else if (same_text(name, "quiet")) {
        boot_option_flags.log_threshold = 4;
    } else if (same_text(name, "noinitrd")) {
        boot_option_flags.noinitrd = 1;
    } else if (same_text(name, "efi")) {
        if (value)
            apply_efi_items(value);
    } else if (same_text(name, "video")) {
        if (value && starts_with(value, VIDEO_PREFIX))
            parse_video_options(value + VIDEO_PREFIX_LENGTH);
    }
}

// A digit of the base: a decimal digit or a hexadecimal letter below it.
bool digit_value(char c, std::uint32_t base, std::uint32_t* digit)
{
    const std::uint8_t byte = std::uint8_t(c);
    const std::uint8_t classes = char_class_table[byte];
    if (classes & CLASS_DIGIT)
        *digit = byte - '0';
    else if (classes & CLASS_HEX_LETTER)
        *digit = (byte | 0x20) - 'a' + 10;
    else
        return false;
    return *digit < base;
}

} // namespace

extern "C" const char* read_unsigned(const char* text, std::uint64_t* value)
{
    std::uint32_t base = 10;
    const char* p = text;
    std::uint32_t digit;
    if (p[0] == '0') {
        if ((p[1] == 'x' || p[1] == 'X') && digit_value(p[2], 16, &digit)) {
            base = 16;
            p += 2;
        } else {
            base = 8;
        }
    }
    const char* digits = p;
    std::uint64_t number = 0;
    for (; digit_value(*p, base, &digit); ++p)
        number = number * base + digit;
    *value = number;
    return p == digits ? text : p;
}

extern "C" {

char* load_options_to_utf8(const EFI_LOADED_IMAGE_PROTOCOL* image, std::uint32_t* size)
{
    const auto* units = static_cast<const CHAR16*>(image->LoadOptions);
    std::uint32_t length = 0;
    if (units && image->LoadOptionsSize >= 2)
        length = command_line_length(units, image->LoadOptionsSize / 2);

    void* buffer = nullptr;
    if (efi_boot_services()->AllocatePool(EfiLoaderData, length + 1, &buffer) != EFI_SUCCESS)
        return nullptr;
    auto* line = static_cast<char*>(buffer);
    text_format(line, length + 1, "%.*ls", int(length), units);
    *size = length + 1;
    return line;
}

EFI_STATUS parse_boot_options(const char* command_line)
{
    if (!command_line)
        return EFI_SUCCESS;
    std::uint32_t length = 0;
    while (length < PARSE_COPY_MAX && command_line[length] != '\0')
        ++length;

    void* buffer = nullptr;
    const EFI_STATUS status = efi_boot_services()->AllocatePool(EfiLoaderData, length + 1, &buffer);
    if (status != EFI_SUCCESS)
        return status;
    auto* copy = static_cast<char*>(buffer);
    for (std::uint32_t i = 0; i < length; ++i)
        copy[i] = command_line[i];
    copy[length] = '\0';

    char* position = skip_blanks(copy);
    while (*position != '\0') {
        char* name;
        char* value;
        position = split_next_param(position, &name, &value);
        if (!value && same_text(name, "--"))
            break;
        apply_option(name, value);
    }
    efi_boot_services()->FreePool(copy);
    return EFI_SUCCESS;
}

char* split_next_param(char* position, char** name, char** value)
{
    char* start = position;
    bool quoted = false;
    if (*start == '"') {
        ++start;
        quoted = true;
    }
    char* split = nullptr;
    char* end = start;
    for (; *end != '\0'; ++end) {
        if (!quoted && is_blank(*end))
            break;
        if (*end == '"')
            quoted = !quoted;
        else if (*end == '=' && !split && end != start)
            split = end;
    }
    // The param's last byte: the one before where the scan stopped.
    char* last = end > position ? end - 1 : nullptr;

    *name = start;
    *value = nullptr;
    if (split) {
        *split = '\0';
        *value = split + 1;
        if (**value == '"') {
            ++*value;
            if (last && *last == '"')
                *last = '\0';
        }
    }
    if (start != position && last && *last == '"')
        *last = '\0';

    if (*end != '\0')
        *end++ = '\0';
    return skip_blanks(end);
}

int list_has_option(const char* list, const char* item)
{
    for (;;) {
        if (*list == '\0')
            return 0;
        std::uint32_t i = 0;
        while (item[i] != '\0' && list[i] == item[i])
            ++i;
        if (item[i] == '\0' && (list[i] == ',' || list[i] == '\0'))
            return 1;
        while (*list != '\0' && *list != ',')
            ++list;
        if (*list == '\0')
            return 0;
        ++list;
    }
}

char* skip_blanks(char* position)
{
    while (*position != '\0' && is_blank(*position))
        ++position;
    return position;
}

int spare_option_flag_clear()
{
    return boot_option_flags.spare_option_flag == 0 ? 1 : 0;
}

TakeIntResult take_int_option(const char** cursor, std::int32_t* value)
{
    if (!cursor || !*cursor || **cursor == '\0')
        return TAKE_INT_NONE;
    const char* p = *cursor;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    std::uint64_t number;
    const char* end = read_unsigned(p, &number);
    if (end == p)
        return TAKE_INT_NONE;
    const auto low = std::uint32_t(number);
    if (value)
        *value = std::int32_t(negative ? 0 - low : low);
    if (*end == ',') {
        *cursor = end + 1;
        return TAKE_INT_NEXT;
    }
    *cursor = end;
    return *end == '-' ? TAKE_INT_RANGE : TAKE_INT_LAST;
}

const char* take_int_list(const char* text, std::int32_t* values, std::int32_t length)
{
    // values[0] is the count. With length 0 the array has no room at all:
    // the list is walked and counted, and nothing is stored.
    const bool counting = length <= 0;
    const std::uint32_t room = counting ? 0 : std::uint32_t(length) - 1;
    std::uint32_t count = 0;
    const char* position = text;
    while (counting || count < room) {
        std::int32_t first;
        const TakeIntResult result = take_int_option(&position, &first);
        if (result == TAKE_INT_NONE)
            break;
        if (result != TAKE_INT_RANGE) {
            if (!counting)
                values[1 + count] = first;
            ++count;
            if (result == TAKE_INT_LAST)
                break;
            continue;
        }
        // A range first-last: first up to last - 1 now; last is read next.
        const char* upper = position + 1;
        const char* probe = upper;
        std::int32_t last;
        if (take_int_option(&probe, &last) == TAKE_INT_NONE || last < first)
            break;
        if (counting) {
            count += std::uint32_t(last) - std::uint32_t(first);
        } else {
            for (std::int32_t v = first; v < last && count < room; ++v)
                values[1 + count++] = v;
        }
        position = upper;
    }
    if (!counting)
        values[0] = std::int32_t(count);
    return position;
}

std::uint64_t parse_size_suffix(const char* text, const char** end)
{
    std::uint64_t value;
    const char* p = read_unsigned(text, &value);
    std::uint32_t shift = 0;
    switch (*p) {
    case 'E': case 'e': shift = 60; break;
    case 'P': case 'p': shift = 50; break;
    case 'T': case 't': shift = 40; break;
    case 'G': case 'g': shift = 30; break;
    case 'M': case 'm': shift = 20; break;
    case 'K': case 'k': shift = 10; break;
    default: break;
    }
    if (shift != 0) {
        value <<= shift;
        ++p;
    }
    if (end)
        *end = p;
    return value;
}

} // extern "C"
