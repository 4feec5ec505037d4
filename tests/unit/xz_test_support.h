// Test helpers for the XZ stream decoder: a Boot heap fixture, a front-end
// runner that catches the Error callback, xz-utils as the reference encoder,
// and builders for hand-made streams (container parts with correct CRCs,
// LZMA2 chunks, and a small LZMA symbol encoder) that let a case break one
// field at a time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "xz/xz_private.h"

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------- heap

// A 64 KiB Boot heap for the decoder; checks that every test leaves it empty.
class HeapFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

void heap_install(std::uint8_t* start, std::size_t size);

// ---------------------------------------------------------------- front end

struct FrontEndResult {
    std::int32_t status = 0;
    bool called = false;        // the Error callback ran
    std::string message;        // its message
};

// Runs xz_unpack_single_call over `payload` into `output`.
FrontEndResult run_front_end(const Bytes& payload, std::uint8_t* output);

// Appends the 32-bit little-endian size word of a Packed payload.
Bytes with_size_word(Bytes stream, std::uint32_t size);

// Unpacks `payload` into a buffer of the size its size word names.
FrontEndResult unpack(const Bytes& payload, Bytes& output);

extern const char* const MSG_CORRUPT;
extern const char* const MSG_BAD_MAGIC;
extern const char* const MSG_UNSUPPORTED;
extern const char* const MSG_NO_MEMORY;
extern const char* const MSG_BUG;

// Runs xz_decode_stream on `stream` with an output of `room` bytes.
struct StreamRun {
    XzResult result;
    std::uint32_t input_pos;
    std::uint32_t output_pos;
    Bytes output;
};
StreamRun run_stream(const Bytes& stream, std::uint32_t room);

// ---------------------------------------------------------------- xz-utils

// Compresses `data` with `xz --format=xz <args>`.
Bytes xz_compress(const Bytes& data, const std::string& args);

// Inputs.
Bytes text_data(std::size_t size, std::uint32_t seed);
Bytes random_data(std::size_t size, std::uint32_t seed);
Bytes arm_code_data(std::size_t size, std::uint32_t seed);   // A32-like words with BLs

// ---------------------------------------------------------------- containers

std::uint32_t reference_crc32(const std::uint8_t* p, std::size_t n, std::uint32_t crc = 0);
void put_le32(std::uint8_t* p, std::uint32_t v);
Bytes multibyte(std::uint64_t v);

struct BlockInput {
    Bytes lzma2;                 // the block's LZMA2 data, end marker included
    Bytes content;               // the uncompressed bytes (what the check covers)
    bool arm = false;
    bool compressed_size_field = false;
    bool uncompressed_size_field = false;
    std::uint8_t dict_byte = 0x10;
};

struct BlockParts {
    Bytes header;
    Bytes data;
    Bytes padding;
    Bytes check;
    std::uint64_t unpadded_size() const { return header.size() + data.size() + check.size(); }
};

struct StreamParts {
    Bytes header;
    std::vector<BlockParts> blocks;
    Bytes index;
    Bytes footer;
    Bytes bytes() const;
};

Bytes stream_header(std::uint8_t check_type);
Bytes block_header(const BlockInput& block);
// Block header from its fields after the flags byte; pads to a multiple of 4
// and seals it with the size byte and the CRC32.
Bytes seal_block_header(std::uint8_t flags, const Bytes& fields, std::size_t extra_padding = 0);
Bytes index_of(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& records);
Bytes stream_footer(std::uint32_t backward_size, std::uint8_t check_type);
// Recomputes a footer's CRC32 over bytes 4-9.
void reseal_footer(Bytes& footer);
StreamParts make_stream(const std::vector<BlockInput>& blocks, std::uint8_t check_type);

// LZMA2 uncompressed chunk(s) and end marker around `content`.
Bytes lzma2_stored(const Bytes& content, bool dict_reset = true);

// ---------------------------------------------------------------- LZMA

// Encodes chosen LZMA symbols, mirroring the decoder's model, and wraps them
// in LZMA2 chunks.
class LzmaTestEncoder {
public:
    enum Reset : std::uint8_t { RESET_NONE = 0x80, RESET_STATE = 0xA0, RESET_PROPS = 0xC0, RESET_DICT = 0xE0 };

    LzmaTestEncoder(std::uint32_t lc = 3, std::uint32_t lp = 0, std::uint32_t pb = 2);

    void start_chunk(Reset reset);
    void literal(std::uint8_t byte);
    void match(std::uint32_t distance, std::uint32_t length);   // distance >= 1
    void rep(std::uint32_t index, std::uint32_t length);         // index 0-3
    void short_rep();
    // The chunk so far: header, properties byte when due, packed data.
    Bytes end_chunk();
    // An uncompressed chunk that adds `content` to the dictionary.
    Bytes stored(const Bytes& content, bool dict_reset);

    std::uint8_t properties() const { return std::uint8_t((pb_ * 5 + lp_) * 9 + lc_); }
    const Bytes& produced() const { return all_; }     // every byte since construction
    std::uint32_t chunk_unpacked() const { return chunk_unpacked_; }

private:
    void bit(std::uint16_t& p, std::uint32_t b);
    void direct(std::uint32_t value, std::uint32_t count);
    void shift_low();
    void tree(std::uint16_t* probs, std::uint32_t bits, std::uint32_t value);
    void reverse_tree(std::uint16_t* probs, std::uint32_t bits, std::uint32_t value);
    void length(std::uint16_t* probs, std::uint32_t len, std::uint32_t pos_state);
    void put(std::uint8_t byte);
    std::uint32_t pos_state() const { return pos_ & ((1u << pb_) - 1); }

    std::uint32_t lc_, lp_, pb_;
    std::uint16_t probs_[LZMA_PROB_COUNT];
    std::uint32_t state_ = 0;
    std::uint32_t reps_[4] = {0, 0, 0, 0};
    Bytes dict_;            // bytes since the last dictionary reset
    Bytes all_;
    std::uint32_t pos_ = 0;
    // Range encoder.
    std::uint64_t low_ = 0;
    std::uint32_t range_ = 0xFFFFFFFF;
    std::uint8_t cache_ = 0;
    std::uint64_t cache_size_ = 1;
    Bytes packed_;
    Reset reset_ = RESET_DICT;
    std::uint32_t chunk_unpacked_ = 0;
};
