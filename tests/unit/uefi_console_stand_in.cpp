// Stand-in for the stub console in host tests, until console.cpp is in the
// tree: levelled messages as the console writes them (level filter against
// log_threshold, "EFI stub: " as a separate write, the 255-byte cut and its
// notice, a carriage return before each line feed), through the firmware's
// OutputString. Messages are ASCII here.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "uefi/console.h"
#include "uefi/stub.h"

extern "C" EFI_STATUS console_write_utf16(const CHAR16* text)
{
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = efi_system_table->ConOut;
    return out->OutputString(out, text);
}

extern "C" void console_write_utf8(const char* text)
{
    std::u16string units;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\n')
            units += u'\r';
        units += char16_t(static_cast<unsigned char>(*p));
    }
    if (!units.empty())
        console_write_utf16(units.c_str());
}

extern "C" int log_message(const char* format, ...)
{
    const int threshold = boot_option_flags.log_threshold;
    if (format[0] == '\x01' && format[1] >= '0' && format[1] <= '7') {
        if (format[1] - '0' >= threshold)
            return 0;
        console_write_utf8("EFI stub: ");
        format += 2;
    } else if (threshold < 0) {
        return 0;
    } else if (format[0] == '\x01' && format[1] == 'c') {
        format += 2;
    }
    char buffer[256];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    console_write_utf8(buffer);
    if (length > 255) {
        console_write_utf8("[Message truncated]\n");
        return -1;
    }
    return length;
}
