/*
 * Supplies the XZ tests with streams to decode and with ways to run the decoder on them. Streams
 * come either from the xz command line tool or from builders that assemble headers, blocks, index
 * and footer around LZMA2 chunks. Those chunks are stored bytes or the output of a small range
 * encoder, driven as start_chunk, then symbols, then end_chunk. Decoding goes through the
 * single-call front end, where an error callback jumps back to the runner, or straight to the
 * stream decoder. Both use the global Boot heap, which the fixture reinstalls before a test and
 * checks for leftovers after it.
 */
#include "tests/unit/xz_test_support.h"

#include <lzma.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "boot_heap.h"
#include "xz/xz.h"

// A const at namespace scope would normally be private to this file. The extern declarations in
// the header, included first, are what let the tests link to these.
const char* const MSG_CORRUPT = "XZ-compressed data is corrupt";
const char* const MSG_BAD_MAGIC = "Input is not in the XZ format (wrong magic bytes)";
const char* const MSG_UNSUPPORTED =
    "Input was encoded with settings that are not supported by this XZ decoder";
const char* const MSG_NO_MEMORY = "XZ decompressor ran out of memory";
const char* const MSG_BUG = "Bug in the XZ decompressor";

// ---------------------------------------------------------------- heap

namespace {
alignas(16) std::uint8_t test_heap[BOOT_HEAP_SIZE];
}

// The region stays owned by the caller and must outlive its use as the heap. Zeroing the live
// count forgets records left by an earlier test, so one leak does not fail the tests after it.
void heap_install(std::uint8_t* start, std::size_t size)
{
    boot_heap_start = reinterpret_cast<std::uintptr_t>(start);
    boot_heap_end = boot_heap_start + size;
    boot_heap_next = 0;
    boot_heap_live_count = 0;
}

void HeapFixture::SetUp() { heap_install(test_heap, sizeof test_heap); }

void HeapFixture::TearDown()
{
    EXPECT_EQ(boot_heap_live_count, 0) << "decoder records not released";
}

// ---------------------------------------------------------------- front end

namespace {
// Points at a jmp_buf on the stack of run_front_end, so it is usable only while that call is
// active.
std::jmp_buf* callback_return;
std::string callback_message;

// Leaves the decoder without returning to it. The message is copied first, and longjmp runs no
// destructors in the frames it skips.
void record_and_jump(const char* message)
{
    callback_message = message;
    std::longjmp(*callback_return, 1);
}
}  // namespace

FrontEndResult run_front_end(const Bytes& payload, std::uint8_t* output)
{
    FrontEndResult r;
    std::jmp_buf env;
    callback_return = &env;
    callback_message.clear();
    // setjmp yields 0 on the first pass and 1 when the callback jumps back. r is not changed
    // between setjmp and the jump, so its value is still defined in the else branch.
    if (setjmp(env) == 0) {
        r.status = xz_unpack_single_call(payload.data(), std::uint32_t(payload.size()), output,
                                         record_and_jump);
    } else {
        r.status = -1;
        r.called = true;
        r.message = callback_message;
    }
    return r;
}

Bytes with_size_word(Bytes stream, std::uint32_t size)
{
    for (int i = 0; i < 4; ++i)
        stream.push_back(std::uint8_t(size >> (8 * i)));
    return stream;
}

// The expected size comes from the last four bytes of the payload, low byte first; a payload
// shorter than four bytes counts as size 0. Output gets that size even when decoding fails, and
// then holds whatever was written before the error.
FrontEndResult unpack(const Bytes& payload, Bytes& output)
{
    std::uint32_t size = 0;
    if (payload.size() >= 4)
        for (int i = 0; i < 4; ++i)
            size |= std::uint32_t(payload[payload.size() - 4 + i]) << (8 * i);
    output.assign(size, 0);
    // The extra byte gives the decoder a real buffer address when the size is 0.
    Bytes room(size + 1);
    FrontEndResult r = run_front_end(payload, room.data());
    std::copy(room.begin(), room.begin() + size, output.begin());
    return r;
}

StreamRun run_stream(const Bytes& stream, std::uint32_t room)
{
    StreamRun run{};
    run.output.assign(room, 0);
    // This path bypasses xz_unpack_single_call, so the CRC table is built here before decoding
    // starts.
    crc32_build_table();
    XzDecoder* d = xz_decoder_create(XZ_MODE_SINGLE_CALL, 0);
    if (d == nullptr) {
        ADD_FAILURE() << "no decoder";
        return run;
    }
    XzBuffers b{stream.data(), 0, std::uint32_t(stream.size()), run.output.data(), 0, room};
    run.result = xz_decode_stream(*d, b);
    xz_decoder_release(d);
    // The decoder advances the positions in b, which is separate from the released record, so they
    // can still be read here. They show how far it got, also on an error.
    run.input_pos = b.input_pos;
    run.output_pos = b.output_pos;
    return run;
}

// ---------------------------------------------------------------- xz-utils

Bytes xz_compress(const Bytes& data, const std::string& args)
{
    // mkdtemp overwrites the X characters in place, so this has to be a writable array.
    char dir[] = "/tmp/xz_test_XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        ADD_FAILURE() << "mkdtemp";
        return {};
    }
    std::string in = std::string(dir) + "/in", out = in + ".xz";
    // The temporary ofstream is destroyed at the end of this statement, which flushes and closes
    // the file before xz reads it.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                              std::streamsize(data.size()));
    // args is left unquoted so that the shell splits it into separate options.
    std::string cmd = "xz --format=xz -q -k " + args + " '" + in + "'";
    int rc = std::system(cmd.c_str());
    Bytes result;
    if (rc != 0) {
        ADD_FAILURE() << "failed: " << cmd;
    } else {
        std::ifstream f(out, std::ios::binary);
        result.assign(std::istreambuf_iterator<char>(f), {});
    }
    // Both files are removed on the failure path too, since rmdir works only on an empty
    // directory.
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);
    return result;
}

Bytes text_data(std::size_t size, std::uint32_t seed)
{
    static const char* const words[] = {"boot ", "kernel ", "image ", "stream ", "block ",
                                        "the ", "of ", "a ", "decoder\n", "0x8000 "};
    // The output of mt19937 is fixed by the C++ standard, and using it without a distribution
    // gives the same bytes for a seed on every platform.
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < size) {
        const char* w = words[rng() % 10];
        b.insert(b.end(), w, w + std::strlen(w));
    }
    b.resize(size);
    return b;
}

Bytes random_data(std::size_t size, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(size);
    for (auto& x : b)
        x = std::uint8_t(rng());
    return b;
}

Bytes arm_code_data(std::size_t size, std::uint32_t seed)
{
    // Words from a small repertoire, every fourth a BL to a nearby function.
    std::mt19937 rng(seed);
    static const std::uint32_t ops[] = {0xE1A00000, 0xE59F3010, 0xE3A00001, 0xE12FFF1E,
                                        0xE92D4010, 0xE8BD8010, 0xE5933000, 0x0A000003};
    Bytes b;
    for (std::size_t i = 0; b.size() < size; ++i) {
        std::uint32_t w = ops[rng() % 8];
        if (rng() % 4 == 0) {
            // The offset is relative to word i, so calls to one function differ until the ARM
            // filter makes them absolute. For the function at word 192, i = 150 gives 42
            // (0xEB00002A) and i = 200 gives -8 (0xEBFFFFF8).
            std::int32_t target = std::int32_t(rng() % 64) * 64 - std::int32_t(i);
            w = 0xEB000000 | (std::uint32_t(target) & 0xFFFFFF);
        }
        for (int k = 0; k < 4; ++k)
            b.push_back(std::uint8_t(w >> (8 * k)));
    }
    b.resize(size);
    return b;
}

// ---------------------------------------------------------------- containers

std::uint32_t reference_crc32(const std::uint8_t* p, std::size_t n, std::uint32_t crc)
{
    // Uses liblzma and not the decoder's own table, so a mistake in that table cannot cancel out
    // in the tests.
    return lzma_crc32(p, n, crc);
}

void put_le32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

// Seven bits per byte, lowest first, with the top bit set on all but the last. 300 becomes AC 02,
// and 0 still gives one byte.
Bytes multibyte(std::uint64_t v)
{
    Bytes b;
    while (v >= 0x80) {
        b.push_back(std::uint8_t(v | 0x80));
        v >>= 7;
    }
    b.push_back(std::uint8_t(v));
    return b;
}

// Joins the parts as they stand and recomputes nothing, so a part changed by a test reaches the
// decoder unchanged.
Bytes StreamParts::bytes() const
{
    Bytes out = header;
    for (const auto& bl : blocks)
        for (const Bytes* p : {&bl.header, &bl.data, &bl.padding, &bl.check})
            out.insert(out.end(), p->begin(), p->end());
    out.insert(out.end(), index.begin(), index.end());
    out.insert(out.end(), footer.begin(), footer.end());
    return out;
}

Bytes stream_header(std::uint8_t check_type)
{
    Bytes h = {0xFD, '7', 'z', 'X', 'Z', 0x00, 0x00, check_type, 0, 0, 0, 0};
    put_le32(&h[8], reference_crc32(&h[6], 2));
    return h;
}

Bytes seal_block_header(std::uint8_t flags, const Bytes& fields, std::size_t extra_padding)
{
    Bytes h = {0, flags};
    h.insert(h.end(), fields.begin(), fields.end());
    h.resize(h.size() + extra_padding, 0);
    while ((h.size() + 4) % 4 != 0)
        h.push_back(0);
    // The size byte counts four-byte units minus one, CRC included. Three field bytes make h 5
    // long, padding takes it to 8, and 12 / 4 - 1 stores 2. It must be set before the CRC, which
    // covers it.
    h[0] = std::uint8_t((h.size() + 4) / 4 - 1);
    h.resize(h.size() + 4);
    put_le32(&h[h.size() - 4], reference_crc32(h.data(), h.size() - 4));
    return h;
}

Bytes block_header(const BlockInput& block)
{
    // The low flag bits hold the number of filters minus one, so ARM plus LZMA2 gives 1. The
    // fields must follow in this order: compressed size, uncompressed size, ARM, then LZMA2 last.
    std::uint8_t flags = block.arm ? 0x01 : 0x00;
    Bytes fields;
    if (block.compressed_size_field) {
        flags |= 0x40;
        Bytes m = multibyte(block.lzma2.size());
        fields.insert(fields.end(), m.begin(), m.end());
    }
    if (block.uncompressed_size_field) {
        flags |= 0x80;
        Bytes m = multibyte(block.content.size());
        fields.insert(fields.end(), m.begin(), m.end());
    }
    if (block.arm) {
        fields.push_back(0x07);
        fields.push_back(0x00);
    }
    fields.push_back(0x21);
    fields.push_back(0x01);
    fields.push_back(block.dict_byte);
    return seal_block_header(flags, fields);
}

// One record (28, 300) gives 00 01 1C AC 02, is padded to 8 bytes and ends at 12 with the CRC,
// which covers the padding as well.
Bytes index_of(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& records)
{
    Bytes ix = {0x00};
    Bytes m = multibyte(records.size());
    ix.insert(ix.end(), m.begin(), m.end());
    for (auto [unpadded, uncompressed] : records) {
        Bytes a = multibyte(unpadded), b = multibyte(uncompressed);
        ix.insert(ix.end(), a.begin(), a.end());
        ix.insert(ix.end(), b.begin(), b.end());
    }
    while (ix.size() % 4 != 0)
        ix.push_back(0);
    std::uint32_t crc = reference_crc32(ix.data(), ix.size());
    ix.resize(ix.size() + 4);
    put_le32(&ix[ix.size() - 4], crc);
    return ix;
}

// backward_size is stored as given, so the caller passes the index size already divided by 4,
// minus 1: a 12-byte index is passed as 2.
Bytes stream_footer(std::uint32_t backward_size, std::uint8_t check_type)
{
    Bytes f(12, 0);
    put_le32(&f[4], backward_size);
    f[8] = 0x00;
    f[9] = check_type;
    f[10] = 'Y';
    f[11] = 'Z';
    reseal_footer(f);
    return f;
}

void reseal_footer(Bytes& f) { put_le32(&f[0], reference_crc32(&f[4], 6)); }

StreamParts make_stream(const std::vector<BlockInput>& blocks, std::uint8_t check_type)
{
    StreamParts s;
    s.header = stream_header(check_type);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> records;
    for (const auto& block : blocks) {
        BlockParts p;
        p.header = block_header(block);
        p.data = block.lzma2;
        // The outer remainder turns 4 into 0 for data that is already aligned; 5 bytes get 3 of
        // padding.
        p.padding.assign((4 - p.data.size() % 4) % 4, 0);
        if (check_type == 1) {
            p.check.resize(4);
            put_le32(p.check.data(), reference_crc32(block.content.data(), block.content.size()));
        }
        // Must come after the check is filled in, because unpadded_size counts it. The padding is
        // left out of that size.
        records.emplace_back(p.unpadded_size(), block.content.size());
        s.blocks.push_back(p);
    }
    s.index = index_of(records);
    s.footer = stream_footer(std::uint32_t(s.index.size() / 4 - 1), check_type);
    return s;
}

// Splits content into chunks of at most 65,536 bytes and stores each size minus one, high byte
// first. 70,000 bytes give FF FF and then 11 6F for the remaining 4,464. Empty content gives just
// the end marker.
Bytes lzma2_stored(const Bytes& content, bool dict_reset)
{
    Bytes out;
    std::size_t at = 0;
    do {
        std::size_t n = std::min<std::size_t>(content.size() - at, 65536);
        if (n == 0)
            break;
        out.push_back(at == 0 && dict_reset ? 0x01 : 0x02);
        out.push_back(std::uint8_t((n - 1) >> 8));
        out.push_back(std::uint8_t(n - 1));
        out.insert(out.end(), content.begin() + long(at), content.begin() + long(at + n));
        at += n;
    } while (at < content.size());
    out.push_back(0x00);
    return out;
}

// ---------------------------------------------------------------- LZMA

LzmaTestEncoder::LzmaTestEncoder(std::uint32_t lc, std::uint32_t lp, std::uint32_t pb)
    : lc_(lc), lp_(lp), pb_(pb)
{
    // Probabilities are in units of 1/2048, so 1024 makes 0 and 1 equally likely.
    for (auto& p : probs_)
        p = 1024;
}

// Call before the symbols of each chunk. The range coder restarts every time, while the model
// survives RESET_NONE and the dictionary survives everything but RESET_DICT. all_ is never cleared
// here.
void LzmaTestEncoder::start_chunk(Reset reset)
{
    reset_ = reset;
    if (reset == RESET_DICT) {
        dict_.clear();
        pos_ = 0;
    }
    if (reset != RESET_NONE) {
        for (auto& p : probs_)
            p = 1024;
        state_ = 0;
        for (auto& r : reps_)
            r = 0;
    }
    low_ = 0;
    range_ = 0xFFFFFFFF;
    cache_ = 0;
    cache_size_ = 1;
    packed_.clear();
    chunk_unpacked_ = 0;
}

// A later carry can still change bytes already produced, so the last one waits in cache_ and any
// FF bytes after it are merely counted. With cache_ 0x12, one FF waiting and a carry, 13 00 is
// written.
void LzmaTestEncoder::shift_low()
{
    if (std::uint32_t(low_) < 0xFF000000u || (low_ >> 32) != 0) {
        std::uint8_t carry = std::uint8_t(low_ >> 32);
        std::uint8_t temp = cache_;
        do {
            packed_.push_back(std::uint8_t(temp + carry));
            temp = 0xFF;
        } while (--cache_size_ != 0);
        cache_ = std::uint8_t(low_ >> 24);
    }
    ++cache_size_;
    low_ = (low_ & 0x00FFFFFF) << 8;
}

// p is the chance of a 0 and moves 1/32 of the way towards the coded bit: from 1024 to 1056 after
// a 0, to 992 after a 1. The rounding shift keeps it from reaching 0 or 2048, so neither bit gets
// an empty range.
void LzmaTestEncoder::bit(std::uint16_t& p, std::uint32_t b)
{
    std::uint32_t bound = (range_ >> 11) * p;
    if (b == 0) {
        range_ = bound;
        p = std::uint16_t(p + ((2048 - p) >> 5));
    } else {
        low_ += bound;
        range_ -= bound;
        p = std::uint16_t(p - (p >> 5));
    }
    while (range_ < (1u << 24)) {
        range_ <<= 8;
        shift_low();
    }
}

void LzmaTestEncoder::direct(std::uint32_t value, std::uint32_t count)
{
    while (count-- > 0) {
        range_ >>= 1;
        if ((value >> count) & 1)
            low_ += range_;
        while (range_ < (1u << 24)) {
            range_ <<= 8;
            shift_low();
        }
    }
}

// Codes the highest bit first, and the bits so far choose the next probability. For 5 in three
// bits the nodes are 1, 3 and 6; index 0 is unused.
void LzmaTestEncoder::tree(std::uint16_t* probs, std::uint32_t bits, std::uint32_t value)
{
    std::uint32_t node = 1;
    for (std::uint32_t i = bits; i-- > 0;) {
        std::uint32_t b = (value >> i) & 1;
        bit(probs[node], b);
        node = node * 2 + b;
    }
}

void LzmaTestEncoder::reverse_tree(std::uint16_t* probs, std::uint32_t bits, std::uint32_t value)
{
    std::uint32_t node = 1;
    for (std::uint32_t i = 0; i < bits; ++i) {
        std::uint32_t b = (value >> i) & 1;
        bit(probs[node], b);
        node = node * 2 + b;
    }
}

// Lengths 2-9 use the low tree, 10-17 the middle and 18-273 the high one, which is shared by all
// position states. Length 12 is coded as 2 in the middle tree.
void LzmaTestEncoder::length(std::uint16_t* probs, std::uint32_t len, std::uint32_t ps)
{
    std::uint32_t l = len - 2;
    if (l < 8) {
        bit(probs[LENGTH_CHOICE], 0);
        tree(probs + LENGTH_LOW + ps * 8, 3, l);
    } else if (l < 16) {
        bit(probs[LENGTH_CHOICE], 1);
        bit(probs[LENGTH_CHOICE2], 0);
        tree(probs + LENGTH_MID + ps * 8, 3, l - 8);
    } else {
        bit(probs[LENGTH_CHOICE], 1);
        bit(probs[LENGTH_CHOICE2], 1);
        tree(probs + LENGTH_HIGH, 8, l - 16);
    }
}

void LzmaTestEncoder::put(std::uint8_t byte)
{
    dict_.push_back(byte);
    all_.push_back(byte);
    ++pos_;
    ++chunk_unpacked_;
}

void LzmaTestEncoder::literal(std::uint8_t byte)
{
    bit(probs_[PROBS_MATCH_FLAG + state_ * 16 + pos_state()], 0);
    std::uint32_t prev = pos_ ? dict_[pos_ - 1] : 0;
    // Each literal context has 0x300 probabilities, chosen by the top lc_ bits of the previous
    // byte and the low lp_ bits of the position. With lc 3 and lp 0, a previous 0x61 selects
    // context 3, at 0x900.
    std::uint16_t* coder =
        probs_ + PROBS_LITERAL + 0x300 * ((prev >> (8 - lc_)) + ((pos_ & ((1u << lp_) - 1)) << lc_));
    if (state_ < 7) {
        tree(coder, 8, byte);
        state_ = state_ < 4 ? 0 : state_ - 3;
    } else {
        // After a match the byte at the latest distance helps predict the literal. Once a coded
        // bit differs from it, offset drops to 0 and the remaining bits use the plain tree.
        std::uint32_t match_byte = reps_[0] < pos_ ? dict_[pos_ - reps_[0] - 1] : 0;
        std::uint32_t symbol = 1, offset = 0x100;
        for (int i = 7; i >= 0; --i) {
            std::uint32_t b = (byte >> i) & 1;
            match_byte <<= 1;
            std::uint32_t match_bit = match_byte & offset;
            bit(coder[offset + match_bit + symbol], b);
            symbol = symbol * 2 + b;
            offset &= b ? match_bit : ~match_bit;
        }
        state_ = state_ < 10 ? state_ - 3 : state_ - 6;
    }
    put(byte);
}

void LzmaTestEncoder::match(std::uint32_t distance, std::uint32_t len)
{
    // Taken before put moves pos_, and the flag bits below need the old state_ too, so both must
    // be used before they change.
    std::uint32_t ps = pos_state();
    bit(probs_[PROBS_MATCH_FLAG + state_ * 16 + ps], 1);
    bit(probs_[PROBS_REP_FLAG + state_], 0);
    state_ = state_ < 7 ? 7 : 10;
    reps_[3] = reps_[2];
    reps_[2] = reps_[1];
    reps_[1] = reps_[0];
    length(probs_ + PROBS_MATCH_LENGTH, len, ps);
    std::uint32_t d = distance - 1;
    std::uint32_t slot = d;
    if (d >= 4) {
        std::uint32_t n = 31 - std::uint32_t(__builtin_clz(d));
        // The slot holds the top two bits of d and its magnitude. For d = 20, n is 4 and the next
        // bit 0, giving slot 8; below, base is 16 and extra 4, sent in 3 bits.
        slot = 2 * n + ((d >> (n - 1)) & 1);
    }
    std::uint32_t len_state = (len < 5 ? len : 5) - 2;
    tree(probs_ + PROBS_SLOT + len_state * 64, 6, slot);
    if (slot >= 4) {
        std::uint32_t n = slot / 2 - 1;
        std::uint32_t base = (2 | (slot & 1)) << n;
        std::uint32_t extra = d - base;
        if (slot < 14) {
            reverse_tree(probs_ + PROBS_MID_DISTANCE + base - slot - 1, n, extra);
        } else {
            direct(extra >> 4, n - 4);
            reverse_tree(probs_ + PROBS_ALIGN, 4, extra & 15);
        }
    }
    reps_[0] = d;
    // Copies byte by byte because source and target may overlap: distance 1 repeats the last byte.
    // A distance reaching before the dictionary adds zeros, so a test can still encode such a
    // match.
    for (std::uint32_t i = 0; i < len; ++i)
        put(d < pos_ ? dict_[pos_ - d - 1] : 0);
}

void LzmaTestEncoder::rep(std::uint32_t index, std::uint32_t len)
{
    std::uint32_t ps = pos_state();
    bit(probs_[PROBS_MATCH_FLAG + state_ * 16 + ps], 1);
    bit(probs_[PROBS_REP_FLAG + state_], 1);
    if (index == 0) {
        bit(probs_[PROBS_REP0_FLAG + state_], 0);
        bit(probs_[PROBS_REP0_LONG_FLAG + state_ * 16 + ps], 1);
    } else {
        bit(probs_[PROBS_REP0_FLAG + state_], 1);
        if (index == 1) {
            bit(probs_[PROBS_REP1_FLAG + state_], 0);
        } else {
            bit(probs_[PROBS_REP1_FLAG + state_], 1);
            bit(probs_[PROBS_REP2_FLAG + state_], index == 3);
        }
        std::uint32_t d = reps_[index];
        // Moves the chosen distance to the front and keeps the order of the others: index 2 turns
        // a, b, c, d into c, a, b, d.
        for (std::uint32_t i = index; i > 0; --i)
            reps_[i] = reps_[i - 1];
        reps_[0] = d;
    }
    state_ = state_ < 7 ? 8 : 11;
    length(probs_ + PROBS_REP_LENGTH, len, ps);
    std::uint32_t d = reps_[0];
    for (std::uint32_t i = 0; i < len; ++i)
        put(d < pos_ ? dict_[pos_ - d - 1] : 0);
}

void LzmaTestEncoder::short_rep()
{
    std::uint32_t ps = pos_state();
    bit(probs_[PROBS_MATCH_FLAG + state_ * 16 + ps], 1);
    bit(probs_[PROBS_REP_FLAG + state_], 1);
    bit(probs_[PROBS_REP0_FLAG + state_], 0);
    // This 0 is what separates a one-byte repeat from rep(0, len), which codes a 1 here and then a
    // length.
    bit(probs_[PROBS_REP0_LONG_FLAG + state_ * 16 + ps], 0);
    state_ = state_ < 7 ? 9 : 11;
    std::uint32_t d = reps_[0];
    put(d < pos_ ? dict_[pos_ - d - 1] : 0);
}

// Five shifts push out the cached byte and the four bytes of low_. The chunk needs 1 byte to 2 MiB
// unpacked and at most 64 KiB packed, which is not checked. 70,000 unpacked bytes store 69,999 as
// 0x1116F, whose top bits go into the control byte.
Bytes LzmaTestEncoder::end_chunk()
{
    for (int i = 0; i < 5; ++i)
        shift_low();
    std::uint32_t u = chunk_unpacked_ - 1, p = std::uint32_t(packed_.size()) - 1;
    Bytes c = {std::uint8_t(reset_ | (u >> 16)), std::uint8_t(u >> 8), std::uint8_t(u),
               std::uint8_t(p >> 8), std::uint8_t(p)};
    if (reset_ >= RESET_PROPS)
        c.push_back(properties());
    c.insert(c.end(), packed_.begin(), packed_.end());
    return c;
}

// Content must be 1 to 65,536 bytes. It joins the dictionary without touching probabilities, state
// or distances, so a chunk started afterwards with RESET_PROPS can match against it.
Bytes LzmaTestEncoder::stored(const Bytes& content, bool dict_reset)
{
    if (dict_reset) {
        dict_.clear();
        pos_ = 0;
    }
    Bytes c = {std::uint8_t(dict_reset ? 0x01 : 0x02), std::uint8_t((content.size() - 1) >> 8),
               std::uint8_t(content.size() - 1)};
    c.insert(c.end(), content.begin(), content.end());
    for (auto x : content) {
        dict_.push_back(x);
        all_.push_back(x);
        ++pos_;
    }
    return c;
}
