// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320, initial value and
// final XOR 0xFFFFFFFF): the value zlib's crc32() and `xz --check=crc32`
// compute. The table is built at compile time and lies in read-only data.
#include <array>

#include "kernel.h"

namespace {
constexpr std::array<std::uint32_t, 256> make_table()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> CRC32_TABLE = make_table();
}  // namespace

std::uint32_t crc32(const std::uint8_t* data, std::uint32_t size)
{
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint32_t i = 0; i < size; ++i)
        c = CRC32_TABLE[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}
