// ARM branch filter (ID 0x07): turns the absolute targets that the encoder
// stored in every BL-always instruction back into relative offsets. In single
// call the block is converted in place once LZMA2 has produced all of it.
#include "xz/xz_private.h"

namespace {
constexpr std::uint8_t ARM_BL_ALWAYS = 0xEB;   // byte 3 of a BL with condition AL
constexpr std::uint32_t ARM_BRANCH_BASE = 8;   // a BL counts from its own address + 8
}

void arm_filter_reset(ArmFilterState& f)
{
    f.filter_type = ARM_FILTER_ID;
    f.last_result = XZ_RESULT_CONTINUE;
    f.position = 0;
    f.filtered = 0;
    f.staged = 0;
}

std::uint32_t arm_branch_convert(ArmFilterState& f, std::uint8_t* bytes, std::uint32_t size)
{
    if (size < 4)
        return 0;
    std::uint32_t end = size & ~3u;
    if (f.filter_type != ARM_FILTER_ID)
        return end;
    for (std::uint32_t i = 0; i < end; i += 4) {
        if (bytes[i + 3] != ARM_BL_ALWAYS)
            continue;
        std::uint32_t v = std::uint32_t(bytes[i]) | std::uint32_t(bytes[i + 1]) << 8 |
                          std::uint32_t(bytes[i + 2]) << 16;
        v = (v << 2) - (f.position + i + ARM_BRANCH_BASE);
        v >>= 2;
        bytes[i] = std::uint8_t(v);
        bytes[i + 1] = std::uint8_t(v >> 8);
        bytes[i + 2] = std::uint8_t(v >> 16);
    }
    return end;
}

XzResult arm_filter_run(ArmFilterState& f, Lzma2DecoderState& lzma2, XzBuffers& b)
{
    // Single call: nothing is staged and the whole block lands in the output.
    std::uint32_t start = b.output_pos;
    XzResult r = lzma2_decode_chunks(lzma2, b);
    f.last_result = r;
    if (r != XZ_RESULT_END)
        return r;
    f.position += arm_branch_convert(f, b.output + start, b.output_pos - start);
    return XZ_RESULT_END;
}
