// Big- and little-endian numbers at any byte address, read and written a byte
// at a time: the data may be unaligned, and the image is built without
// unaligned access.
//
// Always inlined: an out-of-line copy would be one symbol shared by objects
// built for different processors (the ARMv4 start-up, decoder and
// device-tree code, the ARMv7 UEFI stub), and the linker keeps only one of
// them.
#pragma once

#include <cstdint>

[[gnu::always_inline]] constexpr std::uint32_t load_be32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}

[[gnu::always_inline]] constexpr std::uint32_t load_le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

[[gnu::always_inline]] constexpr std::uint16_t load_le16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

[[gnu::always_inline]] constexpr void store_be32(std::uint8_t* p, std::uint32_t value)
{
    p[0] = std::uint8_t(value >> 24);
    p[1] = std::uint8_t(value >> 16);
    p[2] = std::uint8_t(value >> 8);
    p[3] = std::uint8_t(value);
}

[[gnu::always_inline]] constexpr void store_be64(std::uint8_t* p, std::uint64_t value)
{
    store_be32(p, std::uint32_t(value >> 32));
    store_be32(p + 4, std::uint32_t(value));
}
