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

extern "C" {
extern const std::uint8_t char_class_table[256];

// UTF-8 command line in pool memory; *size = its length + 1. Null when the
// allocation fails.
char* load_options_to_utf8(const EFI_LOADED_IMAGE_PROTOCOL* image, std::uint32_t* size);

EFI_STATUS parse_boot_options(const char* command_line);

char* split_next_param(char* position, char** name, char** value);
int list_has_option(const char* list, const char* item);
char* skip_blanks(char* position);

// An unsigned number whose base follows from its prefix: 0x or 0X before a
// hexadecimal digit gives 16, another leading 0 gives 8, else 10. Stores it
// (0 when no digit was read) and returns the position after it, or text
// itself when no digit was read.
const char* read_unsigned(const char* text, std::uint64_t* value);

int spare_option_flag_clear();
int take_int_option(const char** cursor, std::int32_t* value);
const char* take_int_list(const char* text, std::int32_t* values, std::int32_t length);
std::uint64_t parse_size_suffix(const char* text, const char** end);
}
