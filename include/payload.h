// Packed payload: one XZ stream followed by a 32-bit little-endian word that
// holds the unpacked size. Neither part is aligned; readers use byte access.
#pragma once

#include <cstdint>

#include "byte_order.h"

extern "C" {
extern const std::uint8_t payload_start[];   // first byte of the XZ stream
extern const std::uint8_t payload_end[];     // just past the size word
}

inline constexpr std::uint32_t PAYLOAD_SIZE_WORD_BYTES = 4;

// Reads the unpacked-size word that ends a Packed payload of `length` bytes.
inline std::uint32_t payload_unpacked_size(const std::uint8_t* payload, std::uint32_t length)
{
    return load_le32(payload + length - PAYLOAD_SIZE_WORD_BYTES);
}
