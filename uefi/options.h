// The command line from the load options, and the options the stub reads.
#pragma once

#include <cstdint>

#include "uefi/efi.h"

enum CharClass : std::uint8_t {
    CLASS_UPPER = 0x01,
    CLASS_LOWER = 0x02,
    CLASS_DIGIT = 0x04,
    CLASS_CONTROL = 0x08,
    CLASS_PUNCT = 0x10,
    CLASS_SPACE = 0x20,
    CLASS_HEX_LETTER = 0x40,
    CLASS_HARD_SPACE = 0x80,
};

inline constexpr std::uint32_t COMMAND_LINE_LIMIT = 1024;

// What take_int_option found at its cursor.
enum TakeIntResult : int {
    TAKE_INT_NONE = 0,    // no cursor, an empty text or no digit: nothing read
    TAKE_INT_LAST = 1,    // a number, followed by neither ',' nor '-'
    TAKE_INT_NEXT = 2,    // a number and ','; the cursor is past the ','
    TAKE_INT_RANGE = 3,   // a number and '-' (a range); the cursor is on the '-'
};

extern "C" {
extern const std::uint8_t char_class_table[256];

// UTF-8 command line in pool memory; *size = its length + 1. Null when the
// allocation fails.
char* load_options_to_utf8(const EFI_LOADED_IMAGE_PROTOCOL* image, std::uint32_t* size);

// Applies the stub's options in command_line (null allowed) to the boot
// option flags and the graphics request; works on a copy of its first 1023
// bytes. EFI_SUCCESS, or the status of the copy's failed allocation.
EFI_STATUS parse_boot_options(const char* command_line);

// Cuts the param at position (not a blank) out of the text in place: *name
// at its start, *value after the first '=' past its first byte (null
// without one); a quote that opens the param or its value goes, with the
// param's last quote. Returns the start of the next param.
char* split_next_param(char* position, char** name, char** value);
// 1 when one of the comma-separated list's items equals item, else 0.
int list_has_option(const char* list, const char* item);
// The first byte at or after position that is no blank (or the NUL).
char* skip_blanks(char* position);

// An unsigned number whose base follows from its prefix: 0x or 0X before a
// hexadecimal digit gives 16, another leading 0 gives 8, else 10. Stores it
// (0 when no digit was read) and returns the position after it, or text
// itself when no digit was read.
const char* read_unsigned(const char* text, std::uint64_t* value);

// 1 when the spare option flag is 0, else 0.
int spare_option_flag_clear();
// One integer item of a comma-separated text at *cursor: an optional '-'
// and an unsigned number as read_unsigned reads it. Its low 32 bits,
// negated after '-', go to *value when value is given.
TakeIntResult take_int_option(const char** cursor, std::int32_t* value);
// Integers and ranges a-b from text into values[0..length-1]: values[0]
// receives the count, values[1] onwards the values, at most length - 1 of
// them; reading stops when they are full. A range stores a up to b - 1 and
// the item read next takes b; a range with b below a ends the list. With
// length 0 nothing is stored (values may be null) and the list is only
// walked. Returns where reading stopped.
const char* take_int_list(const char* text, std::int32_t* values, std::int32_t length);
// A number as read_unsigned reads it, times 2^10, 2^20, ... 2^60 after a
// suffix K, M, G, T, P or E in either case. *end (when given) receives the
// position after the number and its suffix.
std::uint64_t parse_size_suffix(const char* text, const char** end);
}
