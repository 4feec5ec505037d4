// .xz container: stream header, blocks (header, LZMA2 data through the
// optional ARM branch filter, padding, check), Index, Index padding, Index
// CRC32 and stream footer, each checked against the blocks decoded. Single
// call only: a run sees the whole stream and starts from its first byte.
#include "boot_heap.h"
#include "byte_order.h"
#include "xz/xz_private.h"

namespace {

constexpr std::uint8_t XZ_HEADER_MAGIC[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
constexpr std::uint8_t XZ_FOOTER_MAGIC[2] = {'Y', 'Z'};
constexpr std::uint8_t XZ_CHECK_TYPE_MAX = 15;
constexpr std::uint8_t BLOCK_FLAGS_FILTERS = 0x03;        // filter count - 1
// Bit 1 is in this mask, so once it has been tested the filter count field can only be 0 or 1.
constexpr std::uint8_t BLOCK_FLAGS_RESERVED = 0x3E;       // reserved, or more than two filters
constexpr std::uint8_t BLOCK_FLAGS_COMPRESSED = 0x40;
constexpr std::uint8_t BLOCK_FLAGS_UNCOMPRESSED = 0x80;
constexpr std::uint8_t FILTER_LZMA2 = 0x21;
constexpr std::uint32_t CHECK_CRC32_SIZE = 4;
constexpr std::uint32_t MULTIBYTE_SHIFT_MAX = 63;

void put_le(std::uint8_t* p, std::uint64_t v, int bytes)
{
    // Shifts out the low byte first, so the hashed image is the same whatever the host's byte
    // order.
    for (int i = 0; i < bytes; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

// Chains the record's 24-byte image into its hash: unpadded_total and
// uncompressed_total (8 bytes each), the hash (4 bytes), 4 zero bytes.
void record_hash(XzSums& sums)
{
    // The totals alone would still agree if two records were swapped. Feeding the running totals
    // and the previous hash into each new hash makes the result depend on the order and on every
    // single record.
    std::uint8_t image[24] = {};
    put_le(image, sums.unpadded_total, 8);
    put_le(image + 8, sums.uncompressed_total, 8);
    put_le(image + 16, sums.hash, 4);
    sums.hash = crc32_continue(sums.hash, image, sizeof image);
}

bool sums_equal(const XzSums& a, const XzSums& b)
{
    return a.unpadded_total == b.unpadded_total && a.uncompressed_total == b.uncompressed_total &&
           a.hash == b.hash;
}

// Outcome of one step: the stream goes on, the step stopped for more input,
// or the run ends with a result.
enum StepOutcome : std::uint32_t { STEP_NEXT, STEP_NEED_INPUT, STEP_RESULT };

struct Step {
    StepOutcome outcome;
    XzResult result;
};

constexpr Step next() { return {STEP_NEXT, XZ_RESULT_CONTINUE}; }
constexpr Step need_input() { return {STEP_NEED_INPUT, XZ_RESULT_CONTINUE}; }
constexpr Step end_run(XzResult r) { return {STEP_RESULT, r}; }

// Compares the next byte of a 4-byte CRC32 field; int_shift keeps the place.
Step compare_crc32(XzDecoder& d, XzBuffers& b)
{
    // The low byte comes first: a crc of 0x12345678 is compared with 78, 56, 34, 12.
    while (d.int_shift < 32) {
        if (b.input_pos == b.input_size)
            return need_input();
        if (b.input[b.input_pos] != std::uint8_t(d.crc >> d.int_shift))
            return end_run(XZ_RESULT_CORRUPT);
        ++b.input_pos;
        d.int_shift += 8;
    }
    // Both fields are shared. The next CRC must start from 0, and xz_read_multibyte_integer takes
    // a nonzero int_shift for a number already begun.
    d.crc = 0;
    d.int_shift = 0;
    return next();
}

Step stream_header(XzDecoder& d, XzBuffers& b)
{
    if (!xz_gather_bytes(d, b))
        return need_input();
    const std::uint8_t* h = d.gather_buf;
    // The magic is tested before the CRC, so input of another format yields BAD_MAGIC rather than
    // CORRUPT.
    for (std::uint32_t i = 0; i < sizeof XZ_HEADER_MAGIC; ++i)
        if (h[i] != XZ_HEADER_MAGIC[i])
            return end_run(XZ_RESULT_BAD_MAGIC);
    if (crc32_continue(0, h + 6, 2) != load_le32(h + 8))
        return end_run(XZ_RESULT_CORRUPT);
    if (h[6] != 0x00 || h[7] > XZ_CHECK_TYPE_MAX)
        return end_run(XZ_RESULT_UNSUPPORTED);
    d.check_type = h[7];
    if (d.check_type > XZ_CHECK_CRC32)
        return end_run(XZ_RESULT_UNSUPPORTED);
    d.state = XZ_STATE_BLOCK_START;
    return next();
}

Step block_start(XzDecoder& d, XzBuffers& b)
{
    if (b.input_pos == b.input_size)
        return need_input();
    // The size byte is only peeked at, because it belongs to the header and its CRC32;
    // xz_gather_bytes collects it again.
    std::uint8_t size_byte = b.input[b.input_pos];
    if (size_byte == 0x00) {
        // The Index indicator counts into index_size and the Index CRC32.
        d.entry_input_pos = b.input_pos++;
        d.state = XZ_STATE_INDEX;
        return next();
    }
    // The byte counts 4-byte units less one: 0x02 means 12 bytes and 0xFF means 1024, CRC32
    // included.
    d.header_size = (std::uint32_t(size_byte) + 1) * 4;
    d.gather_size = d.header_size;
    d.gather_pos = 0;
    d.state = XZ_STATE_BLOCK_HEADER;
    return next();
}

Step block_header(XzDecoder& d, XzBuffers& b)
{
    if (!xz_gather_bytes(d, b))
        return need_input();
    const std::uint8_t* h = d.gather_buf;
    // From here gather_size is the end of the fields, without the CRC32, and gather_pos the parse
    // cursor, so every read below is bounded by them.
    d.gather_size = d.header_size - CHECK_CRC32_SIZE;   // parse limit
    if (crc32_continue(0, h, d.gather_size) != load_le32(h + d.gather_size))
        return end_run(XZ_RESULT_CORRUPT);

    std::uint8_t flags = h[1];
    d.gather_pos = 2;
    if (flags & BLOCK_FLAGS_RESERVED)
        return end_run(XZ_RESULT_UNSUPPORTED);

    // block_data compares this field with its running count even if the header gave no size, so
    // the unknown value must not be less than any count.
    d.header_compressed_size = XZ_SIZE_UNKNOWN;
    if (flags & BLOCK_FLAGS_COMPRESSED) {
        // The whole header has been gathered, so even MULTIBYTE_MORE means that the number runs
        // into the end of the fields.
        if (xz_read_multibyte_integer(d, h, d.gather_pos, d.gather_size) != MULTIBYTE_COMPLETE)
            return end_run(XZ_RESULT_CORRUPT);
        d.header_compressed_size = d.int_value;
    }
    d.header_uncompressed_size = XZ_SIZE_UNKNOWN;
    if (flags & BLOCK_FLAGS_UNCOMPRESSED) {
        if (xz_read_multibyte_integer(d, h, d.gather_pos, d.gather_size) != MULTIBYTE_COMPLETE)
            return end_run(XZ_RESULT_CORRUPT);
        d.header_uncompressed_size = d.int_value;
    }

    // With two filters the first must be ARM, with an empty property field, and LZMA2 follows as
    // the last.
    d.arm_active = (flags & BLOCK_FLAGS_FILTERS) != 0;
    if (d.arm_active) {
        if (d.gather_size - d.gather_pos < 2)
            return end_run(XZ_RESULT_UNSUPPORTED);
        if (h[d.gather_pos++] != ARM_FILTER_ID)
            return end_run(XZ_RESULT_UNSUPPORTED);
        arm_filter_reset(*d.arm);
        if (h[d.gather_pos++] != 0x00)
            return end_run(XZ_RESULT_UNSUPPORTED);
    }

    // Two bytes are the filter id and its property size; the dictionary byte after them has its
    // own test below.
    if (d.gather_size - d.gather_pos < 2)
        return end_run(XZ_RESULT_CORRUPT);
    if (h[d.gather_pos++] != FILTER_LZMA2)
        return end_run(XZ_RESULT_UNSUPPORTED);
    if (h[d.gather_pos++] != 0x01)
        return end_run(XZ_RESULT_UNSUPPORTED);
    if (d.gather_size == d.gather_pos)
        return end_run(XZ_RESULT_CORRUPT);
    XzResult r = lzma2_reset_for_block(*d.lzma2, h[d.gather_pos++]);
    if (r != XZ_RESULT_CONTINUE)
        return end_run(r);

    while (d.gather_pos < d.gather_size)
        if (h[d.gather_pos++] != 0x00)
            return end_run(XZ_RESULT_UNSUPPORTED);

    // The parse cursor must return to 0, since index_crc32 sets only gather_size before the footer
    // is gathered.
    d.gather_pos = 0;
    d.block_compressed = 0;
    d.block_uncompressed = 0;
    d.state = XZ_STATE_BLOCK_DATA;
    return next();
}

Step block_data(XzDecoder& d, XzBuffers& b)
{
    d.entry_input_pos = b.input_pos;
    d.entry_output_pos = b.output_pos;
    XzResult r = d.arm_active ? arm_filter_run(*d.arm, *d.lzma2, b) : lzma2_decode_chunks(*d.lzma2, b);
    d.block_compressed += b.input_pos - d.entry_input_pos;
    d.block_uncompressed += b.output_pos - d.entry_output_pos;
    // Testing on every pass rejects a block as soon as it outgrows a size from its header; the
    // exact comparison waits for its end.
    if (d.header_compressed_size < d.block_compressed ||
        d.header_uncompressed_size < d.block_uncompressed)
        return end_run(XZ_RESULT_CORRUPT);
    if (d.check_type == XZ_CHECK_CRC32)
        d.crc = crc32_continue(d.crc, b.output + d.entry_output_pos, b.output_pos - d.entry_output_pos);

    if (r == XZ_RESULT_END) {
        if ((d.header_compressed_size != XZ_SIZE_UNKNOWN &&
             d.header_compressed_size != d.block_compressed) ||
            (d.header_uncompressed_size != XZ_SIZE_UNKNOWN &&
             d.header_uncompressed_size != d.block_uncompressed))
            return end_run(XZ_RESULT_CORRUPT);
        // The unpadded size leaves out the padding, so it must be added before block_padding
        // raises block_compressed. A 12-byte header, 101 data bytes and a CRC32 make 117.
        d.block_sums.unpadded_total += d.header_size + d.block_compressed +
                                       (d.check_type == XZ_CHECK_CRC32 ? CHECK_CRC32_SIZE : 0);
        d.block_sums.uncompressed_total += d.block_uncompressed;
        record_hash(d.block_sums);
        ++d.block_count;
        d.state = XZ_STATE_BLOCK_PADDING;
        return next();
    }
    if (r == XZ_RESULT_CONTINUE)
        return need_input();
    return end_run(r);
}

Step block_padding(XzDecoder& d, XzBuffers& b)
{
    // The header is a multiple of four long, so the data size alone decides the padding: 101 bytes
    // need three zeros.
    while (d.block_compressed & 3) {
        if (b.input_pos == b.input_size)
            return need_input();
        if (b.input[b.input_pos] != 0x00)
            return end_run(XZ_RESULT_CORRUPT);
        ++b.input_pos;
        ++d.block_compressed;
    }
    d.state = XZ_STATE_BLOCK_CHECK;
    return next();
}

Step block_check(XzDecoder& d, XzBuffers& b)
{
    if (d.check_type == XZ_CHECK_CRC32) {
        Step s = compare_crc32(d, b);
        if (s.outcome != STEP_NEXT)
            return s;
    }
    d.state = XZ_STATE_BLOCK_START;
    return next();
}

Step index_records(XzDecoder& d, XzBuffers& b)
{
    for (;;) {
        MultibyteAnswer a = xz_read_multibyte_integer(d, b.input, b.input_pos, b.input_size);
        if (a != MULTIBYTE_COMPLETE) {
            // The bytes of an unfinished number are accounted before leaving. The normal exit does
            // not account, so that index_padding can do it once for the whole Index.
            xz_index_account(d, b);
            return a == MULTIBYTE_MORE ? need_input() : end_run(XZ_RESULT_CORRUPT);
        }
        switch (d.index_step) {
        case INDEX_AT_COUNT:
            d.index_records_left = d.int_value;
            // The count must match the decoded blocks before a record is read, so the loop cannot
            // run for more records than there were blocks.
            if (d.index_records_left != d.block_count)
                return end_run(XZ_RESULT_CORRUPT);
            d.index_step = INDEX_AT_UNPADDED;
            break;
        case INDEX_AT_UNPADDED:
            d.index_sums.unpadded_total += d.int_value;
            d.index_step = INDEX_AT_UNCOMPRESSED;
            break;
        default:
            d.index_sums.uncompressed_total += d.int_value;
            record_hash(d.index_sums);
            --d.index_records_left;
            d.index_step = INDEX_AT_UNPADDED;
            break;
        }
        // This also covers an Index with a count of 0, which goes straight to its padding.
        if (d.index_records_left == 0) {
            d.state = XZ_STATE_INDEX_PADDING;
            return next();
        }
    }
}

Step index_padding(XzDecoder& d, XzBuffers& b)
{
    // entry_input_pos still marks the Index indicator, so the sum is the Index length so far. Six
    // bytes take two zeros.
    while ((d.index_size + (b.input_pos - d.entry_input_pos)) & 3) {
        if (b.input_pos == b.input_size) {
            xz_index_account(d, b);
            return need_input();
        }
        if (b.input[b.input_pos] != 0x00)
            return end_run(XZ_RESULT_CORRUPT);
        ++b.input_pos;
    }
    // Accounting must come before index_crc32, because it leaves in d.crc the value compared
    // there.
    xz_index_account(d, b);
    if (!sums_equal(d.block_sums, d.index_sums))
        return end_run(XZ_RESULT_CORRUPT);
    d.state = XZ_STATE_INDEX_CRC32;
    return next();
}

Step index_crc32(XzDecoder& d, XzBuffers& b)
{
    Step s = compare_crc32(d, b);
    if (s.outcome != STEP_NEXT)
        return s;
    d.gather_size = XZ_STREAM_FOOTER_SIZE;
    d.state = XZ_STATE_STREAM_FOOTER;
    return next();
}

Step stream_footer(XzDecoder& d, XzBuffers& b)
{
    if (!xz_gather_bytes(d, b))
        return need_input();
    const std::uint8_t* f = d.gather_buf;
    if (f[10] != XZ_FOOTER_MAGIC[0] || f[11] != XZ_FOOTER_MAGIC[1])
        return end_run(XZ_RESULT_CORRUPT);
    if (crc32_continue(0, f + 4, 6) != load_le32(f))
        return end_run(XZ_RESULT_CORRUPT);
    // The stored field is the Index size in 4-byte units less one, CRC32 included, while
    // index_size excludes the CRC32. An 8-byte Index with its CRC32 takes 12 bytes and is stored
    // as 2, which equals 8 / 4.
    if (d.index_size / 4 != load_le32(f + 4))
        return end_run(XZ_RESULT_CORRUPT);
    // The footer must repeat the stream flags from the header.
    if (f[8] != 0x00 || f[9] != d.check_type)
        return end_run(XZ_RESULT_CORRUPT);
    return end_run(XZ_RESULT_END);
}

Step stream_step(XzDecoder& d, XzBuffers& b)
{
    switch (d.state) {
    case XZ_STATE_STREAM_HEADER: return stream_header(d, b);
    case XZ_STATE_BLOCK_START: return block_start(d, b);
    case XZ_STATE_BLOCK_HEADER: return block_header(d, b);
    case XZ_STATE_BLOCK_DATA: return block_data(d, b);
    case XZ_STATE_BLOCK_PADDING: return block_padding(d, b);
    case XZ_STATE_BLOCK_CHECK: return block_check(d, b);
    case XZ_STATE_INDEX: return index_records(d, b);
    case XZ_STATE_INDEX_PADDING: return index_padding(d, b);
    case XZ_STATE_INDEX_CRC32: return index_crc32(d, b);
    case XZ_STATE_STREAM_FOOTER: return stream_footer(d, b);
    }
    return end_run(XZ_RESULT_CORRUPT);
}

}  // namespace

MultibyteAnswer xz_read_multibyte_integer(XzDecoder& d, const std::uint8_t* bytes,
                                          std::uint32_t& position, std::uint32_t size)
{
    // A nonzero shift means that the number was cut off by the end of input, and its value so far
    // is kept.
    if (d.int_shift == 0)
        d.int_value = 0;
    while (position < size) {
        std::uint8_t byte = bytes[position++];
        // Seven bits per byte, lowest group first: E5 8E 26 gives 101 + (14 << 7) + (38 << 14) =
        // 624485.
        d.int_value |= std::uint64_t(byte & 0x7F) << d.int_shift;
        if ((byte & 0x80) == 0) {
            // A zero last byte after the first byte is a non-minimal encoding.
            if (byte == 0x00 && d.int_shift != 0)
                return MULTIBYTE_INVALID;
            d.int_shift = 0;
            return MULTIBYTE_COMPLETE;
        }
        d.int_shift += 7;
        // Nine bytes hold 63 bits, so a ninth byte that still announces another is invalid.
        if (d.int_shift == MULTIBYTE_SHIFT_MAX)
            return MULTIBYTE_INVALID;
    }
    return MULTIBYTE_MORE;
}

bool xz_gather_bytes(XzDecoder& d, XzBuffers& b)
{
    std::uint32_t n = b.input_size - b.input_pos;
    if (n > d.gather_size - d.gather_pos)
        n = d.gather_size - d.gather_pos;
    if (n > 0)
        __builtin_memcpy(d.gather_buf + d.gather_pos, b.input + b.input_pos, n);
    b.input_pos += n;
    d.gather_pos += n;
    // A short input keeps its partial fill in gather_pos. Only a complete field resets the
    // position, ready for the next one.
    if (d.gather_pos != d.gather_size)
        return false;
    d.gather_pos = 0;
    return true;
}

void xz_index_account(XzDecoder& d, const XzBuffers& b)
{
    // entry_input_pos is not moved, so a second call in the same run would count and hash these
    // bytes twice.
    std::uint32_t used = b.input_pos - d.entry_input_pos;
    d.index_size += used;
    d.crc = crc32_continue(d.crc, b.input + d.entry_input_pos, used);
}

XzDecoder* xz_decoder_create(std::uint32_t mode, std::uint32_t dict_size_limit)
{
    auto* d = static_cast<XzDecoder*>(heap_bump_alloc(sizeof(XzDecoder)));
    if (d == nullptr)
        return nullptr;
    d->mode = mode;
    d->arm = static_cast<ArmFilterState*>(heap_bump_alloc(sizeof(ArmFilterState)));
    if (d->arm == nullptr) {
        heap_bump_free(d);
        return nullptr;
    }
    d->arm->single_call = mode == XZ_MODE_SINGLE_CALL;
    d->lzma2 = lzma2_decoder_create(mode, dict_size_limit);
    if (d->lzma2 == nullptr) {
        // Undoes the allocations newest first; d goes last because its pointers are still read.
        heap_bump_free(d->arm);
        heap_bump_free(d);
        return nullptr;
    }
    xz_decoder_reset(*d);
    return d;
}

void xz_decoder_reset(XzDecoder& d)
{
    // The ARM and LZMA2 records are left alone here, as block_header resets them for each block
    // that uses them.
    d.state = XZ_STATE_STREAM_HEADER;
    d.stalled_before = false;
    d.crc = 0;
    d.int_shift = 0;
    d.block_compressed = 0;
    d.block_uncompressed = 0;
    d.block_count = 0;
    d.block_sums = XzSums{};
    d.index_step = INDEX_AT_COUNT;
    d.index_size = 0;
    d.index_records_left = 0;
    d.index_sums = XzSums{};
    d.gather_pos = 0;
    d.gather_size = XZ_STREAM_HEADER_SIZE;
}

void xz_decoder_release(XzDecoder* d)
{
    // Single call holds no dictionary of its own: three records, three frees.
    heap_bump_free(d->lzma2);
    heap_bump_free(d->arm);
    heap_bump_free(d);
}

XzResult xz_decode_stream(XzDecoder& d, XzBuffers& b)
{
    xz_decoder_reset(d);
    const std::uint32_t entry_input = b.input_pos;
    const std::uint32_t entry_output = b.output_pos;
    d.entry_input_pos = b.input_pos;

    Step s;
    do
        s = stream_step(d, b);
    while (s.outcome == STEP_NEXT);

    XzResult r = s.result;
    // With the input used up, the stream is cut short and counts as corrupt. With input left over,
    // the step stopped for another reason, such as a full output.
    if (s.outcome == STEP_NEED_INPUT)
        r = b.input_pos == b.input_size ? XZ_RESULT_CORRUPT : XZ_RESULT_NO_PROGRESS;
    if (r != XZ_RESULT_END) {
        // On failure the caller gets its positions back as if nothing had been consumed, though
        // bytes already written to the output remain there.
        b.input_pos = entry_input;
        b.output_pos = entry_output;
    }
    return r;
}
