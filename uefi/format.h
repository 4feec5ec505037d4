// The stub's formatter: UTF-8 text into a buffer of fixed capacity.
#pragma once

#include <cstdarg>
#include <cstdint>

extern "C" {
// Length of the complete text (without its NUL); never writes past capacity.
std::uint32_t text_vformat(char* buffer, std::uint32_t capacity, const char* format,
                           va_list args);
std::uint32_t text_format(char* buffer, std::uint32_t capacity, const char* format, ...);

// A run of decimal digits (wrapping at 32 bits), or '*' and the next
// argument; anything else gives 0 and moves neither cursor.
std::int32_t read_format_number(const char** format, va_list* args);

// The four decimal digits of value (0 to 9999) into the bytes before end.
void emit_4_digits(char* end, std::uint32_t value);

// value % 10000 as four digits before end; returns value / 10000. For values
// below 1,128,869,999.
std::uint32_t emit_low_4_digits(char* end, std::uint32_t value);
}
