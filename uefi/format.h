// The stub's formatter: UTF-8 text into a buffer of fixed capacity.
#pragma once

#include <cstdarg>
#include <cstdint>

extern "C" {
// Length of the complete text (without its NUL); never writes past capacity.
std::uint32_t text_vformat(char* buffer, std::uint32_t capacity, const char* format,
                           va_list args);
std::uint32_t text_format(char* buffer, std::uint32_t capacity, const char* format, ...);
}
