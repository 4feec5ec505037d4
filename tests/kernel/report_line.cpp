// Report output: "key=value" lines through semihosting.
#include "kernel.h"

namespace {
// Builds each line in a caller's stack buffer and sends it in one semihosting call. line_start or
// line_begin must come first, because they set the length that the appending functions advance
// through put; line_end finishes and writes the line.
constexpr char HEX_DIGITS[] = "0123456789abcdef";

void put(ReportLine& line, char c)
{
    // Two bytes stay free for the line feed and the NUL.
    if (line.length + 2 < sizeof line.text)
        line.text[line.length++] = c;
}
}  // namespace

void line_start(ReportLine& line) { line.length = 0; }

void line_begin(ReportLine& line, const char* key)
{
    line_start(line);
    line_text(line, key);
    put(line, '=');
}

void line_text(ReportLine& line, const char* text)
{
    while (*text)
        put(line, *text++);
}

void line_bytes(ReportLine& line, const char* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        put(line, bytes[i]);
}

void line_hex_byte(ReportLine& line, std::uint8_t value)
{
    put(line, HEX_DIGITS[value >> 4]);
    put(line, HEX_DIGITS[value & 0xF]);
}

void line_hex(ReportLine& line, std::uint32_t value)
{
    put(line, '0');
    put(line, 'x');
    // Leading zeros are kept, so 0x1F prints as 0x0000001f.
    for (int shift = 28; shift >= 0; shift -= 4)
        put(line, HEX_DIGITS[(value >> shift) & 0xF]);
}

void line_end(ReportLine& line)
{
    // No check is needed: put stops at length 158, so the line feed lands at index 158 at most and
    // the NUL, which SYS_WRITE0 needs to find the end, at 159.
    line.text[line.length++] = '\n';
    line.text[line.length] = '\0';
    semihost_call(SYS_WRITE0, reinterpret_cast<std::uintptr_t>(line.text));
}

void report_hex(const char* key, std::uint32_t value)
{
    ReportLine line;
    line_begin(line, key);
    line_hex(line, value);
    line_end(line);
}

void report_text(const char* key, const char* value)
{
    ReportLine line;
    line_begin(line, key);
    line_text(line, value);
    line_end(line);
}
