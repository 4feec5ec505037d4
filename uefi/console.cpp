// Console output and levelled messages. The stub's text is UTF-8; the
// firmware console takes UTF-16, written in chunks from a buffer on the
// stack.
#include "uefi/console.h"

#include <cstdarg>
#include <cstdint>

#include "uefi/format.h"
#include "uefi/stub.h"

namespace {

constexpr std::uint32_t MESSAGE_CAPACITY = 256;   // 255 bytes of text and the NUL
constexpr std::uint32_t MESSAGE_TEXT_MAX = MESSAGE_CAPACITY - 1;
constexpr std::uint32_t CHUNK_UNITS = 130;
// A chunk is written once more than this many units are pending; one
// character adds at most two (a carriage return and its line feed, or a
// surrogate pair), so a chunk holds at most 127 units and its 0.
constexpr std::uint32_t CHUNK_FLUSH_AFTER = 125;

constexpr char LEVEL_MARKER = 0x01;
constexpr char CONTINUATION = 'c';
constexpr char MESSAGE_PREFIX[] = "EFI stub: ";
constexpr char TRUNCATED_NOTICE[] = "[Message truncated]\n";

std::uint32_t leading_ones(std::uint32_t byte)
{
    std::uint32_t n = 0;
    while (n < 8 && (byte & (0x80u >> n)))
        ++n;
    return n;
}

// The smallest value that needs an n-byte sequence.
std::uint32_t shortest_form_minimum(std::uint32_t n)
{
    return n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
}

struct Decoded {
    std::uint32_t value;
    std::uint32_t length;   // bytes taken
};

// One character at text: a valid 2- to 4-byte sequence, or else the lead
// byte alone as a Latin-1 character. A NUL is no continuation byte, so
// nothing past the terminator is read.
Decoded decode_utf8(const std::uint8_t* text)
{
    const std::uint32_t lead = text[0];
    const std::uint32_t n = leading_ones(lead);
    if (n < 2 || n > 4)
        return {lead, 1};
    std::uint32_t value = lead & (0x7Fu >> n);
    for (std::uint32_t i = 1; i < n; ++i) {
        const std::uint32_t byte = text[i];
        if (byte < 0x80 || byte > 0xBF)
            return {lead, 1};
        value = value * 64 + (byte - 0x80);
    }
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    // n bytes hold at most the values below the next length's minimum.
    if (value >= 0x110000 || surrogate || value < shortest_form_minimum(n))
        return {lead, 1};
    return {value, n};
}

} // namespace

extern "C" {

EFI_STATUS console_write_utf16(const CHAR16* text)
{
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console = efi_system_table->ConOut;
    return console->OutputString(console, text);
}

void console_write_utf8(const char* text)
{
    CHAR16 chunk[CHUNK_UNITS];
    std::uint32_t pending = 0;
    const auto* position = reinterpret_cast<const std::uint8_t*>(text);
    while (*position != 0) {
        if (*position == '\n')
            chunk[pending++] = u'\r';
        const Decoded character = decode_utf8(position);
        if (character.value >= 0x10000) {
            chunk[pending++] = CHAR16(0xD7C0 + (character.value >> 10));
            chunk[pending++] = CHAR16(0xDC00 + (character.value & 0x3FF));
        } else {
            chunk[pending++] = CHAR16(character.value);
        }
        position += character.length;
        if (pending > CHUNK_FLUSH_AFTER || *position == 0) {
            chunk[pending] = 0;
            console_write_utf16(chunk);
            pending = 0;
        }
    }
}

int log_message(const char* format, ...)
{
    const std::int32_t threshold = boot_option_flags.log_threshold;
    const char* text = format;
    if (format[0] == LEVEL_MARKER && format[1] >= '0' && format[1] <= '7') {
        if (format[1] - '0' >= threshold)
            return 0;
        console_write_utf8(MESSAGE_PREFIX);
        text += 2;
    } else {
        if (threshold < 0)
            return 0;
        if (format[0] == LEVEL_MARKER && format[1] == CONTINUATION)
            text += 2;
    }

    char message[MESSAGE_CAPACITY];
    va_list args;
    va_start(args, format);
    const std::uint32_t length = text_vformat(message, MESSAGE_CAPACITY, text, args);
    va_end(args);

    console_write_utf8(message);
    if (length > MESSAGE_TEXT_MAX) {
        console_write_utf8(TRUNCATED_NOTICE);
        return -1;
    }
    return int(length);
}

} // extern "C"
