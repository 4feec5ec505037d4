// CRC-32 (reflected, polynomial 0xEDB88320) over a 256-entry table that the
// front end rebuilds on every call.
#include "boot_bss.h"
#include "xz/xz_private.h"

extern "C" {
BOOT_BSS(5) std::uint32_t crc32_table[256];
}

namespace {
constexpr std::uint32_t CRC32_POLYNOMIAL = 0xEDB88320;
}

void crc32_build_table()
{
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int round = 0; round < 8; ++round)
            c = (c & 1) ? (c >> 1) ^ CRC32_POLYNOMIAL : c >> 1;
        crc32_table[i] = c;
    }
}

std::uint32_t crc32_continue(std::uint32_t previous, const std::uint8_t* bytes, std::uint32_t count)
{
    const std::uint32_t* table = crc32_table;
    std::uint32_t c = ~previous;
    for (std::uint32_t i = 0; i < count; ++i)
        c = table[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}
