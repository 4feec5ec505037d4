// LZMA2 chunk decoder: control bytes, chunk sizes, properties, the four
// reset levels, uncompressed chunks, and the look-ahead staging that lets
// the symbol decoder read without an end test. The output is the dictionary.
#include "boot_heap.h"
#include "xz/xz_private.h"

namespace {

// Control bytes are tested as ordered thresholds: from 0x80 up the chunk is LZMA, and a higher
// range resets whatever the lower ranges reset and more. So c >= LZMA2_LZMA_PROPS also holds for a
// dictionary reset, and the low five bits stay free for the size.
constexpr std::uint8_t LZMA2_END = 0x00;
constexpr std::uint8_t LZMA2_COPY_RESET = 0x01;     // uncompressed, dictionary reset
constexpr std::uint8_t LZMA2_COPY = 0x02;           // uncompressed
constexpr std::uint8_t LZMA2_LZMA = 0x80;           // LZMA, nothing reset
constexpr std::uint8_t LZMA2_LZMA_STATE = 0xA0;     // LZMA, state reset
constexpr std::uint8_t LZMA2_LZMA_PROPS = 0xC0;     // LZMA, new properties
constexpr std::uint8_t LZMA2_LZMA_DICT = 0xE0;      // LZMA, dictionary reset
constexpr std::uint8_t LZMA2_DICT_BYTE_MAX = 39;
constexpr std::uint8_t LZMA_PROPS_MAX = 224;        // (4 * 5 + 4) * 9 + 8
constexpr std::uint32_t LZMA_LC_LP_MAX = 4;
constexpr std::uint32_t LZMA_INIT_BYTES = 5;

void dictionary_reset(OutputDictionary& dict, const XzBuffers& b)
{
    // The dictionary is laid over the rest of the output, so position 0 is the next byte to be
    // written. Because the symbol decoder rejects rep0 >= pos, no match can reach output from
    // before the reset.
    dict.base = b.output + b.output_pos;
    dict.capacity = b.output_size - b.output_pos;
    dict.flushed = 0;
    dict.pos = 0;
    dict.limit = 0;
    dict.filled = 0;
}

// Counts the bytes produced since the last flush into output_pos.
std::uint32_t dictionary_flush(OutputDictionary& dict, XzBuffers& b)
{
    // The symbol decoder moves only dict.pos, so this difference is how output_pos learns of its
    // bytes: with flushed 100 and pos 164, 64 are counted. The caller takes the same number off
    // unpacked_left.
    std::uint32_t k = dict.pos - dict.flushed;
    dict.flushed = dict.pos;
    b.output_pos += k;
    return k;
}

std::uint32_t min_u32(std::uint32_t a, std::uint32_t b) { return a < b ? a : b; }

// Stored bytes of an uncompressed chunk become dictionary content.
void dictionary_copy_uncompressed(Lzma2DecoderState& s, XzBuffers& b)
{
    OutputDictionary& dict = s.dict;
    while (s.packed_left > 0 && b.input_pos < b.input_size && b.output_pos < b.output_size) {
        std::uint32_t n = min_u32(min_u32(b.input_size - b.input_pos, b.output_size - b.output_pos),
                                  min_u32(dict.capacity - dict.pos, s.packed_left));
        s.packed_left -= n;
        __builtin_memmove(dict.base + dict.pos, b.input + b.input_pos, n);
        dict.pos += n;
        if (dict.filled < dict.pos)
            dict.filled = dict.pos;
        // This copy advances output_pos itself, so flushed must follow pos, or the next
        // dictionary_flush would count the stored bytes a second time.
        dict.flushed = dict.pos;
        b.output_pos += n;
        b.input_pos += n;
    }
}

// One decoding run over `source`, starting at `source_pos`.
bool run_symbols(Lzma2DecoderState& s, const std::uint8_t* source, std::uint32_t source_pos,
                 std::uint32_t source_limit)
{
    // Position and limit are indexes into source. A symbol may start at the limit itself and end
    // beyond it, so callers must compare rc.source_pos with the chunk's real end afterwards.
    s.rc.source = source;
    s.rc.source_pos = source_pos;
    s.rc.source_limit = source_limit;
    return lzma_decode_symbols(s);
}

}  // namespace

// Look-ahead staging: feeds the symbol decoder either from the caller's input,
// at least LZMA_LOOKAHEAD bytes before its end, or from stage_buf, where the
// bytes past the chunk's end are zeros. Returns false for bad data.
bool lzma2_feed_lzma(Lzma2DecoderState& s, XzBuffers& b)
{
    std::uint32_t avail = b.input_size - b.input_pos;

    // Staged bytes have left the input but stay in packed_left until decoded, so stage_size never
    // exceeds packed_left. With packed_left at 0 the chunk may still owe output from the range
    // registers or a pending match, and this path lets it run over zeros.
    if (s.stage_size > 0 || s.packed_left == 0) {
        std::uint32_t n = min_u32(min_u32(LZMA2_STAGE_FILL - s.stage_size, avail),
                                  s.packed_left - s.stage_size);
        __builtin_memcpy(s.stage_buf + s.stage_size, b.input + b.input_pos, n);
        std::uint32_t staged = s.stage_size + n;
        std::uint32_t limit;
        // The rest of the chunk is staged, so decoding may go right up to its end; the zeros give
        // the look-ahead defined bytes to read.
        if (staged == s.packed_left) {
            __builtin_memset(s.stage_buf + staged, 0, LZMA2_STAGE_SIZE - staged);
            limit = staged;
        } else if (staged < LZMA_LOOKAHEAD) {
            // Too few bytes to decode even one symbol: they are kept for the next call, and true
            // is returned because this is no data error.
            s.stage_size = staged;
            b.input_pos += n;
            return true;
        } else {
            limit = staged - LZMA_LOOKAHEAD;
        }
        // A cursor beyond staged means that symbols consumed bytes the chunk does not have.
        if (!run_symbols(s, s.stage_buf, 0, limit) || s.rc.source_pos > staged)
            return false;
        std::uint32_t used = s.rc.source_pos;
        s.packed_left -= used;
        // No newly copied byte was consumed, so input_pos stays and those bytes are copied again
        // later. With 10 staged, 20 added and 6 used, the 4 old bytes left move to the front.
        if (used < s.stage_size) {
            s.stage_size -= used;
            __builtin_memmove(s.stage_buf, s.stage_buf + used, s.stage_size);
            return true;
        }
        // Only the new bytes that were used count as input. With 10 staged and 25 used, input_pos
        // moves by 15 and decoding goes on directly from the input.
        b.input_pos += used - s.stage_size;
        s.stage_size = 0;
    }

    avail = b.input_size - b.input_pos;
    if (avail >= LZMA_LOOKAHEAD) {
        // If the input reaches LZMA_LOOKAHEAD bytes past the chunk, the limit is the chunk's end.
        // Otherwise it lies before that end, and the remaining bytes go through stage_buf.
        std::uint32_t limit = avail >= s.packed_left + LZMA_LOOKAHEAD ? b.input_pos + s.packed_left
                                                                       : b.input_size - LZMA_LOOKAHEAD;
        if (!run_symbols(s, b.input, b.input_pos, limit))
            return false;
        std::uint32_t used = s.rc.source_pos - b.input_pos;
        if (used > s.packed_left)
            return false;
        s.packed_left -= used;
        b.input_pos = s.rc.source_pos;
    }

    avail = b.input_size - b.input_pos;
    if (avail < LZMA_LOOKAHEAD) {
        // The stage is empty here, so the tail goes to its start. Bytes beyond packed_left belong
        // to the next chunk and stay in the input.
        std::uint32_t n = min_u32(avail, s.packed_left);
        __builtin_memcpy(s.stage_buf, b.input + b.input_pos, n);
        s.stage_size = n;
        b.input_pos += n;
    }
    return true;
}

Lzma2DecoderState* lzma2_decoder_create(std::uint32_t mode, std::uint32_t dict_size_limit)
{
    // Only the single-call form is built: the output is the dictionary.
    if (mode != XZ_MODE_SINGLE_CALL)
        return nullptr;
    auto* s = static_cast<Lzma2DecoderState*>(heap_bump_alloc(sizeof(Lzma2DecoderState)));
    if (s == nullptr)
        return nullptr;
    // Nothing else is initialised here, so lzma2_reset_for_block must run before the first
    // lzma2_decode_chunks.
    s->dict.mode = mode;
    s->dict.dict_size_limit = dict_size_limit;
    return s;
}

XzResult lzma2_reset_for_block(Lzma2DecoderState& s, std::uint8_t dictionary_byte)
{
    if (dictionary_byte > LZMA2_DICT_BYTE_MAX)
        return XZ_RESULT_UNSUPPORTED;
    // The low bit picks a factor of 2 or 3 and the other bits the shift: byte 0 gives 2 << 11 = 4
    // KiB, 17 gives 3 << 19 = 1.5 MiB, and 39 gives 3 << 30, the largest that fits in 32 bits.
    s.dict.dict_size = (2u + (dictionary_byte & 1u)) << (dictionary_byte / 2 + 11);
    s.lzma.pending_length = 0;
    s.chunk_step = CHUNK_CONTROL;
    s.dict_reset_needed = true;
    s.stage_size = 0;
    return XZ_RESULT_CONTINUE;
}

// Reads the properties byte: pb * 45 + lp * 9 + lc.
static bool lzma2_set_properties(Lzma2DecoderState& s, std::uint32_t p)
{
    if (p > LZMA_PROPS_MAX)
        return false;
    std::uint32_t pb = 0;
    // Divides by repeated subtraction, at most four rounds each for pb and lp. For 93, two rounds
    // leave 3: pb = 2, lp = 0, lc = 3.
    while (p >= 45) {
        p -= 45;
        ++pb;
    }
    std::uint32_t lp = 0;
    while (p >= 9) {
        p -= 9;
        ++lp;
    }
    if (p + lp > LZMA_LC_LP_MAX)
        return false;
    s.lzma.lc = p;
    s.lzma.lp_mask = (1u << lp) - 1;
    s.lzma.pb_mask = (1u << pb) - 1;
    // New properties change which probabilities a context selects, so the learned values must go.
    lzma_state_reset(s);
    return true;
}

XzResult lzma2_decode_chunks(Lzma2DecoderState& s, XzBuffers& b)
{
    // A chunk's last bytes may all sit in stage_buf with the input used up, so an LZMA run
    // continues without input.
    while (b.input_pos < b.input_size || s.chunk_step == CHUNK_LZMA_RUN) {
        switch (s.chunk_step) {
        case CHUNK_CONTROL: {
            std::uint8_t c = b.input[b.input_pos++];
            if (c == LZMA2_END)
                return XZ_RESULT_END;
            if (c == LZMA2_COPY_RESET || c >= LZMA2_LZMA_DICT) {
                // A dictionary reset also voids the properties: after a stored chunk with reset,
                // the next LZMA chunk must bring its own.
                s.dict_reset_needed = false;
                s.props_needed = true;
                dictionary_reset(s.dict, b);
            } else if (s.dict_reset_needed) {
                return XZ_RESULT_CORRUPT;
            }
            if (c >= LZMA2_LZMA) {
                // Bits 16-20 of the unpacked size minus one. Control byte 0xE1 followed by 0x02
                // and 0x03 gives 0x10000 + 0x200 + 3 + 1 = 66052.
                s.unpacked_left = std::uint32_t(c & 0x1F) << 16;
                s.chunk_step = CHUNK_UNPACKED_1;
                if (c >= LZMA2_LZMA_PROPS) {
                    s.props_needed = false;
                    s.step_after_sizes = CHUNK_PROPERTIES;
                } else if (s.props_needed) {
                    return XZ_RESULT_CORRUPT;
                } else {
                    s.step_after_sizes = CHUNK_LZMA_START;
                    if (c >= LZMA2_LZMA_STATE)
                        lzma_state_reset(s);
                }
            } else {
                if (c != LZMA2_COPY_RESET && c != LZMA2_COPY)
                    return XZ_RESULT_CORRUPT;
                // A stored chunk has a single size field, which is read through the packed-size
                // steps.
                s.chunk_step = CHUNK_PACKED_1;
                s.step_after_sizes = CHUNK_COPY;
            }
            break;
        }
        case CHUNK_UNPACKED_1:
            s.unpacked_left += std::uint32_t(b.input[b.input_pos++]) << 8;
            s.chunk_step = CHUNK_UNPACKED_2;
            break;
        case CHUNK_UNPACKED_2:
            s.unpacked_left += std::uint32_t(b.input[b.input_pos++]) + 1;
            s.chunk_step = CHUNK_PACKED_1;
            break;
        case CHUNK_PACKED_1:
            s.packed_left = std::uint32_t(b.input[b.input_pos++]) << 8;
            s.chunk_step = CHUNK_PACKED_2;
            break;
        case CHUNK_PACKED_2:
            s.packed_left += std::uint32_t(b.input[b.input_pos++]) + 1;
            s.chunk_step = s.step_after_sizes;
            break;
        case CHUNK_PROPERTIES:
            if (!lzma2_set_properties(s, b.input[b.input_pos++]))
                return XZ_RESULT_CORRUPT;
            s.chunk_step = CHUNK_LZMA_START;
            [[fallthrough]];
        case CHUNK_LZMA_START:
            if (s.packed_left < LZMA_INIT_BYTES)
                return XZ_RESULT_CORRUPT;
            // The pending count and code survive a return, so loading resumes where the input
            // ended. Five bytes pass through a 32-bit register, so the first one is shifted out.
            while (s.rc.init_bytes_pending > 0) {
                if (b.input_pos == b.input_size)
                    return XZ_RESULT_CONTINUE;
                s.rc.code = (s.rc.code << 8) | b.input[b.input_pos++];
                --s.rc.init_bytes_pending;
            }
            s.packed_left -= LZMA_INIT_BYTES;
            s.chunk_step = CHUNK_LZMA_RUN;
            [[fallthrough]];
        case CHUNK_LZMA_RUN: {
            OutputDictionary& dict = s.dict;
            std::uint32_t m = min_u32(b.output_size - b.output_pos, s.unpacked_left);
            // Stops the decoder at the end of the chunk or of the output, whichever comes first.
            // Comparing the remaining room avoids a sum that could overflow.
            dict.limit = dict.capacity - dict.pos <= m ? dict.capacity : dict.pos + m;
            if (!lzma2_feed_lzma(s, b))
                return XZ_RESULT_CORRUPT;
            s.unpacked_left -= dictionary_flush(dict, b);
            if (s.unpacked_left == 0) {
                // A complete chunk has used up its packed bytes, has no match left over and leaves
                // the range code at 0.
                if (s.packed_left != 0 || s.lzma.pending_length != 0 || s.rc.code != 0)
                    return XZ_RESULT_CORRUPT;
                range_decoder_reset(s.rc);
                s.chunk_step = CHUNK_CONTROL;
            } else if (b.output_pos == b.output_size ||
                       (b.input_pos == b.input_size && s.stage_size < s.packed_left)) {
                return XZ_RESULT_CONTINUE;
            }
            break;
        }
        case CHUNK_COPY:
            dictionary_copy_uncompressed(s, b);
            if (s.packed_left > 0)
                return XZ_RESULT_CONTINUE;
            s.chunk_step = CHUNK_CONTROL;
            break;
        }
    }
    return XZ_RESULT_CONTINUE;
}
