// Single-call front end: the one entry into the XZ stream decoder.
#include "xz/xz.h"

#include "boot_heap.h"
#include "payload.h"
#include "xz/xz_private.h"

namespace {

const char* result_message(XzResult r)
{
    switch (r) {
    case XZ_RESULT_NO_MEMORY:
        return "XZ decompressor ran out of memory";
    case XZ_RESULT_BAD_MAGIC:
        return "Input is not in the XZ format (wrong magic bytes)";
    case XZ_RESULT_UNSUPPORTED:
        return "Input was encoded with settings that are not supported by this XZ decoder";
    case XZ_RESULT_CORRUPT:
    case XZ_RESULT_NO_PROGRESS:
        return "XZ-compressed data is corrupt";
    default:
        return "Bug in the XZ decompressor";
    }
}

}  // namespace

std::int32_t xz_unpack_counted(const std::uint8_t* input, std::uint32_t length, std::uint8_t* output,
                               ErrorCallback error_callback, std::uint32_t& produced)
{
    produced = 0;
    crc32_build_table();
    XzDecoder* d = xz_decoder_create(XZ_MODE_SINGLE_CALL, 0);
    if (d == nullptr) {
        error_callback(result_message(XZ_RESULT_NO_MEMORY));
        return -1;
    }

    // The payload's last 4 bytes hold the unpacked size; it bounds the
    // output. An input too short to hold it decodes nothing and fails.
    XzBuffers b{};
    b.input = input;
    b.input_size = length;
    b.output = output;
    b.output_size = length >= PAYLOAD_SIZE_WORD_BYTES ? payload_unpacked_size(input, length) : 0;

    XzResult r = xz_decode_stream(*d, b);
    xz_decoder_release(d);
    produced = b.output_pos;
    if (r == XZ_RESULT_END)
        return 0;
    error_callback(result_message(r));
    return -1;
}

extern "C" std::int32_t xz_unpack_single_call(const std::uint8_t* input, std::uint32_t length,
                                              std::uint8_t* output, ErrorCallback error_callback)
{
    std::uint32_t produced;
    return xz_unpack_counted(input, length, output, error_callback, produced);
}
