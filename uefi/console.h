// Console output and levelled messages.
#pragma once

#include <cstdint>

#include "uefi/efi.h"

// Message markers: LOG_ERROR "ERROR: ..." and so on, as a format's first
// two bytes.
#define LOG_LEVEL(digit) "\x01" #digit
#define LOG_ERROR LOG_LEVEL(3)
#define LOG_WARNING LOG_LEVEL(4)
#define LOG_INFO LOG_LEVEL(6)
#define LOG_DEBUG LOG_LEVEL(7)

extern "C" {
EFI_STATUS console_write_utf16(const CHAR16* text);
void console_write_utf8(const char* text);

// 0 when filtered out, the text's length when printed whole, -1 when cut.
int log_message(const char* format, ...);
}
