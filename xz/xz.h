// XZ stream decoder: the single entry point.
//
// Unpacks a Packed payload (one .xz stream followed by its 32-bit
// little-endian unpacked size) into `output`, which also serves as the LZMA2
// dictionary. All working memory comes from the Boot heap and is returned
// before the call ends. The output is bounded by the payload's size word: a
// stream that would produce more fails as corrupt and writes nothing beyond.
//
// Returns 0 on success. On failure it calls `error_callback` with one of its
// messages (the callback is not expected to return) and returns -1.
#pragma once

#include <cstdint>

#include "error_callback.h"

extern "C" std::int32_t xz_unpack_single_call(const std::uint8_t* input, std::uint32_t length,
                                              std::uint8_t* output, ErrorCallback error_callback);
