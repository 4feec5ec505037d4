// XZ stream decoder internals: records, result codes and the routines that
// the container, the LZMA2 chunk decoder, the LZMA symbol decoder and the ARM
// branch filter share. Only the single-call form is built: the output is the
// dictionary and a run sees all of its input at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "error_callback.h"

// ---------------------------------------------------------------- results

enum XzResult : std::uint32_t {
    XZ_RESULT_CONTINUE = 0,     // more input or output room needed
    XZ_RESULT_END = 1,          // stream footer checked / LZMA2 end marker
    XZ_RESULT_NO_MEMORY = 3,
    XZ_RESULT_DICT_LIMIT = 4,
    XZ_RESULT_BAD_MAGIC = 5,
    XZ_RESULT_UNSUPPORTED = 6,
    XZ_RESULT_CORRUPT = 7,
    XZ_RESULT_NO_PROGRESS = 8,  // input left, but the output room is used up
};

enum XzMode : std::uint32_t {
    XZ_MODE_SINGLE_CALL = 0,
    XZ_MODE_DYNAMIC = 2,        // multi-call form: not built
};

// Buffer description that the front end fills and every step advances.
struct XzBuffers {
    const std::uint8_t* input;
    std::uint32_t input_pos;
    std::uint32_t input_size;
    std::uint8_t* output;
    std::uint32_t output_pos;
    std::uint32_t output_size;    // the decoder never writes at or beyond it
};

// ---------------------------------------------------------------- CRC-32

extern "C" std::uint32_t crc32_table[256];

void crc32_build_table();
std::uint32_t crc32_continue(std::uint32_t previous, const std::uint8_t* bytes, std::uint32_t count);

// ---------------------------------------------------------------- LZMA

// Probability groups, in this order, in one array (a reset is one fill).
inline constexpr std::uint32_t LZMA_STATES = 12;
inline constexpr std::uint32_t LZMA_POS_STATES_MAX = 16;
inline constexpr std::uint32_t LZMA_LENGTH_PROBS = 514;   // choice, choice2, low, mid, high

inline constexpr std::uint32_t PROBS_MATCH_FLAG = 0;
inline constexpr std::uint32_t PROBS_REP_FLAG = PROBS_MATCH_FLAG + LZMA_STATES * LZMA_POS_STATES_MAX;
inline constexpr std::uint32_t PROBS_REP0_FLAG = PROBS_REP_FLAG + LZMA_STATES;
inline constexpr std::uint32_t PROBS_REP1_FLAG = PROBS_REP0_FLAG + LZMA_STATES;
inline constexpr std::uint32_t PROBS_REP2_FLAG = PROBS_REP1_FLAG + LZMA_STATES;
inline constexpr std::uint32_t PROBS_REP0_LONG_FLAG = PROBS_REP2_FLAG + LZMA_STATES;
inline constexpr std::uint32_t PROBS_SLOT = PROBS_REP0_LONG_FLAG + LZMA_STATES * LZMA_POS_STATES_MAX;
inline constexpr std::uint32_t PROBS_MID_DISTANCE = PROBS_SLOT + 4 * 64;
inline constexpr std::uint32_t PROBS_ALIGN = PROBS_MID_DISTANCE + 114;
inline constexpr std::uint32_t PROBS_MATCH_LENGTH = PROBS_ALIGN + 16;
inline constexpr std::uint32_t PROBS_REP_LENGTH = PROBS_MATCH_LENGTH + LZMA_LENGTH_PROBS;
inline constexpr std::uint32_t PROBS_LITERAL = PROBS_REP_LENGTH + LZMA_LENGTH_PROBS;
inline constexpr std::uint32_t LZMA_LITERAL_CODER_SIZE = 0x300;
inline constexpr std::uint32_t LZMA_PROB_COUNT = PROBS_LITERAL + 16 * LZMA_LITERAL_CODER_SIZE;
static_assert(LZMA_PROB_COUNT == 14134);

// Offsets inside a length-probability group.
inline constexpr std::uint32_t LENGTH_CHOICE = 0;
inline constexpr std::uint32_t LENGTH_CHOICE2 = 1;
inline constexpr std::uint32_t LENGTH_LOW = 2;                       // 16 trees of 8
inline constexpr std::uint32_t LENGTH_MID = LENGTH_LOW + 16 * 8;      // 16 trees of 8
inline constexpr std::uint32_t LENGTH_HIGH = LENGTH_MID + 16 * 8;     // 256
static_assert(LENGTH_HIGH + 256 == LZMA_LENGTH_PROBS);

// One LZMA symbol begun at `source_limit`, with the closing normalisation,
// never reads more than this many bytes past it.
inline constexpr std::uint32_t LZMA_LOOKAHEAD = 21;

struct RangeDecoder {
    std::uint32_t range;
    std::uint32_t code;
    std::uint32_t init_bytes_pending;
    const std::uint8_t* source;
    std::uint32_t source_pos;
    std::uint32_t source_limit;    // a symbol starts only while source_pos <= source_limit
};

// The output serves as the dictionary. In single call `pos` never wraps and
// `filled` equals `pos` after every step.
struct OutputDictionary {
    std::uint8_t* base;          // position 0: output + output_pos at the last reset
    std::uint32_t flushed;       // produced bytes already counted into output_pos
    std::uint32_t pos;           // next write position
    std::uint32_t filled;        // a match distance must stay below it
    std::uint32_t limit;         // the current decoding run stops here
    std::uint32_t capacity;      // end of the dictionary (output room at the reset)
    std::uint32_t dict_size;     // from the block header; distances stay below it
    std::uint32_t dict_size_limit;
    std::uint32_t allocated_size;
    std::uint32_t mode;
};

struct LzmaState {
    std::uint32_t rep0, rep1, rep2, rep3;    // distances minus one, rep0 newest
    std::uint32_t lzma_state;                // 0-6 after a literal, 7-11 after a match
    std::uint32_t pending_length;            // bytes of the current match still to copy
    std::uint32_t lc;
    std::uint32_t lp_mask;
    std::uint32_t pb_mask;
    std::uint16_t probs[LZMA_PROB_COUNT];
};

enum ChunkStep : std::uint32_t {
    CHUNK_CONTROL = 0,
    CHUNK_UNPACKED_1 = 1,
    CHUNK_UNPACKED_2 = 2,
    CHUNK_PACKED_1 = 3,
    CHUNK_PACKED_2 = 4,
    CHUNK_PROPERTIES = 5,
    CHUNK_LZMA_START = 6,
    CHUNK_LZMA_RUN = 7,
    CHUNK_COPY = 8,
};

inline constexpr std::uint32_t LZMA2_STAGE_FILL = 2 * LZMA_LOOKAHEAD;     // 42
inline constexpr std::uint32_t LZMA2_STAGE_SIZE = 3 * LZMA_LOOKAHEAD;     // 63

struct Lzma2DecoderState {
    RangeDecoder rc;
    OutputDictionary dict;
    std::uint32_t chunk_step;
    std::uint32_t step_after_sizes;
    std::uint32_t unpacked_left;
    std::uint32_t packed_left;
    bool dict_reset_needed;
    bool props_needed;
    std::uint32_t stage_size;
    std::uint8_t stage_buf[LZMA2_STAGE_SIZE];
    LzmaState lzma;
};

void range_decoder_reset(RangeDecoder& rc);
void lzma_state_reset(Lzma2DecoderState& s);
bool lzma_decode_symbols(Lzma2DecoderState& s);

Lzma2DecoderState* lzma2_decoder_create(std::uint32_t mode, std::uint32_t dict_size_limit);
XzResult lzma2_reset_for_block(Lzma2DecoderState& s, std::uint8_t dictionary_byte);
XzResult lzma2_decode_chunks(Lzma2DecoderState& s, XzBuffers& b);
bool lzma2_feed_lzma(Lzma2DecoderState& s, XzBuffers& b);

// ---------------------------------------------------------------- ARM filter

inline constexpr std::uint32_t ARM_FILTER_ID = 0x07;

struct ArmFilterState {
    std::uint32_t filter_type;     // ARM_FILTER_ID after the reset
    std::uint32_t last_result;
    bool single_call;
    std::uint32_t position;        // bytes of the block already converted
    struct {
        std::uint8_t* output;
        std::uint32_t output_pos;
        std::uint32_t output_size;
    } saved_output;                // multi-call only
    std::uint32_t filtered;        // multi-call only
    std::uint32_t staged;          // multi-call only
    std::uint8_t staging_buf[16];  // multi-call only
};

void arm_filter_reset(ArmFilterState& f);
std::uint32_t arm_branch_convert(ArmFilterState& f, std::uint8_t* bytes, std::uint32_t size);
XzResult arm_filter_run(ArmFilterState& f, Lzma2DecoderState& lzma2, XzBuffers& b);

// ---------------------------------------------------------------- container

inline constexpr std::uint64_t XZ_SIZE_UNKNOWN = ~std::uint64_t(0);
inline constexpr std::uint32_t XZ_STREAM_HEADER_SIZE = 12;
inline constexpr std::uint32_t XZ_STREAM_FOOTER_SIZE = 12;
inline constexpr std::uint32_t XZ_BLOCK_HEADER_MAX = 1024;

enum XzState : std::uint32_t {
    XZ_STATE_STREAM_HEADER = 0,
    XZ_STATE_BLOCK_START = 1,
    XZ_STATE_BLOCK_HEADER = 2,
    XZ_STATE_BLOCK_DATA = 3,
    XZ_STATE_BLOCK_PADDING = 4,
    XZ_STATE_BLOCK_CHECK = 5,
    XZ_STATE_INDEX = 6,
    XZ_STATE_INDEX_PADDING = 7,
    XZ_STATE_INDEX_CRC32 = 8,
    XZ_STATE_STREAM_FOOTER = 9,
};

enum IndexStep : std::uint32_t {
    INDEX_AT_COUNT = 0,
    INDEX_AT_UNPADDED = 1,
    INDEX_AT_UNCOMPRESSED = 2,
};

enum XzCheck : std::uint32_t {
    XZ_CHECK_NONE = 0,
    XZ_CHECK_CRC32 = 1,
};

struct XzSums {
    std::uint64_t unpadded_total;
    std::uint64_t uncompressed_total;
    std::uint32_t hash;
};

// Answers of xz_read_multibyte_integer.
enum MultibyteAnswer : std::uint32_t {
    MULTIBYTE_MORE = 0,       // the bytes ran out first
    MULTIBYTE_COMPLETE = 1,   // value in int_value
    MULTIBYTE_INVALID = XZ_RESULT_CORRUPT,
};

struct XzDecoder {
    std::uint32_t state;
    std::uint32_t int_shift;
    std::uint64_t int_value;
    std::uint32_t entry_input_pos;
    std::uint32_t entry_output_pos;
    std::uint32_t crc;
    std::uint32_t check_type;
    std::uint32_t mode;
    bool stalled_before;
    bool arm_active;
    std::uint64_t header_compressed_size;
    std::uint64_t header_uncompressed_size;
    std::uint32_t header_size;
    std::uint64_t block_compressed;
    std::uint64_t block_uncompressed;
    std::uint64_t block_count;
    XzSums block_sums;
    std::uint32_t index_step;
    std::uint64_t index_size;
    std::uint64_t index_records_left;
    XzSums index_sums;
    std::uint32_t gather_pos;
    std::uint32_t gather_size;
    std::uint8_t gather_buf[XZ_BLOCK_HEADER_MAX];
    Lzma2DecoderState* lzma2;
    ArmFilterState* arm;
};

XzDecoder* xz_decoder_create(std::uint32_t mode, std::uint32_t dict_size_limit);
void xz_decoder_reset(XzDecoder& d);
void xz_decoder_release(XzDecoder* d);
XzResult xz_decode_stream(XzDecoder& d, XzBuffers& b);

// xz_unpack_single_call that also tells how many bytes the stream produced
// (the output position where the run stopped).
std::int32_t xz_unpack_counted(const std::uint8_t* input, std::uint32_t length, std::uint8_t* output,
                               ErrorCallback error_callback, std::uint32_t& produced);

MultibyteAnswer xz_read_multibyte_integer(XzDecoder& d, const std::uint8_t* bytes,
                                          std::uint32_t& position, std::uint32_t size);
bool xz_gather_bytes(XzDecoder& d, XzBuffers& b);
void xz_index_account(XzDecoder& d, const XzBuffers& b);
