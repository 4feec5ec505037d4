// Text path of the boot program: every byte goes through boot_write_char.
#pragma once

#include "boot_registers.h"

inline void boot_write_text(const char* text)
{
    while (*text != '\0')
        boot_write_char(*text++);
}
