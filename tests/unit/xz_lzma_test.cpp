// LZMA2 chunk rules and the LZMA symbol decoder, on chunks made by the test
// encoder so that each case names the symbols it needs.
#include <algorithm>
#include <functional>
#include <random>

#include <sys/mman.h>
#include <unistd.h>

#include "boot_heap.h"
#include "tests/unit/case_name.h"
#include "tests/unit/xz_test_support.h"

namespace {

using E = LzmaTestEncoder;

struct ChunkRun {
    XzResult result;
    std::uint32_t input_pos;
    std::uint32_t output_pos;
    Bytes output;
};

// Runs lzma2_decode_chunks over `data` after a block reset with `dict_byte`.
ChunkRun run_chunks(const Bytes& data, std::uint32_t room = 1 << 20, std::uint8_t dict_byte = 0x16)
{
    ChunkRun run{};
    run.output.assign(room, 0xAA);
    Lzma2DecoderState* s = lzma2_decoder_create(XZ_MODE_SINGLE_CALL, 0);
    if (s == nullptr) {
        ADD_FAILURE() << "no LZMA2 state";
        return run;
    }
    EXPECT_EQ(lzma2_reset_for_block(*s, dict_byte), XZ_RESULT_CONTINUE);
    XzBuffers b{data.data(), 0, std::uint32_t(data.size()), run.output.data(), 0, room};
    run.result = lzma2_decode_chunks(*s, b);
    heap_bump_free(s);
    run.input_pos = b.input_pos;
    run.output_pos = b.output_pos;
    run.output.resize(b.output_pos);
    return run;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes END = {0x00};

// A first chunk of literals "0123456789" resetting the dictionary.
Bytes literal_chunk(E& e, E::Reset reset = E::RESET_DICT, const char* text = "0123456789")
{
    e.start_chunk(reset);
    for (const char* p = text; *p; ++p)
        e.literal(std::uint8_t(*p));
    return e.end_chunk();
}

using Lzma2 = HeapFixture;

TEST_F(Lzma2, EndMarkerAloneEndsWithoutAnyReset)
{
    ChunkRun r = run_chunks(END);
    EXPECT_EQ(r.result, XZ_RESULT_END);
    EXPECT_EQ(r.input_pos, 1u);
    EXPECT_EQ(r.output_pos, 0u);
}

struct ControlCase {
    const char* name;
    std::function<Bytes()> data;
    XzResult result;
};

const ControlCase control_cases[] = {
    {"stored with reset first", [] { return lzma2_stored({1, 2, 3}, true); }, XZ_RESULT_END},
    {"stored without reset first", [] { return lzma2_stored({1, 2, 3}, false); }, XZ_RESULT_CORRUPT},
    {"LZMA 0xE0 first", [] { E e; return cat({literal_chunk(e), END}); }, XZ_RESULT_END},
    {"LZMA 0xC0 first", [] { E e; return cat({literal_chunk(e, E::RESET_PROPS)}); }, XZ_RESULT_CORRUPT},
    {"LZMA 0xA0 first", [] { E e; return cat({literal_chunk(e, E::RESET_STATE)}); }, XZ_RESULT_CORRUPT},
    {"LZMA 0x80 first", [] { E e; return cat({literal_chunk(e, E::RESET_NONE)}); }, XZ_RESULT_CORRUPT},
    {"stored reset, then 0x80",
     [] {
         E e;
         Bytes s = e.stored({1, 2, 3}, true);
         return cat({s, literal_chunk(e, E::RESET_NONE), END});
     },
     XZ_RESULT_CORRUPT},
    {"stored reset, then 0xA0",
     [] {
         E e;
         Bytes s = e.stored({1, 2, 3}, true);
         return cat({s, literal_chunk(e, E::RESET_STATE), END});
     },
     XZ_RESULT_CORRUPT},
    {"stored reset, then 0xC0",
     [] {
         E e;
         Bytes s = e.stored({1, 2, 3}, true);
         return cat({s, literal_chunk(e, E::RESET_PROPS), END});
     },
     XZ_RESULT_END},
    {"0xE0 then 0x80 then 0xA0 then stored",
     [] {
         E e;
         Bytes a = literal_chunk(e), b = literal_chunk(e, E::RESET_NONE, "abc"),
               c = literal_chunk(e, E::RESET_STATE, "xyz");
         return cat({a, b, c, e.stored({9, 9}, false), END});
     },
     XZ_RESULT_END},
    {"control 0x03", [] { return Bytes{0x03}; }, XZ_RESULT_CORRUPT},
    {"control 0x7F after a reset", [] { E e; return cat({e.stored({1}, true), {0x7F}}); }, XZ_RESULT_CORRUPT},
};

class ControlBytes : public HeapFixture, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ControlBytes, Result)
{
    EXPECT_EQ(run_chunks(GetParam().data()).result, GetParam().result) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(, ControlBytes, ::testing::ValuesIn(control_cases));

TEST_F(Lzma2, PropertiesByte)
{
    struct Case {
        std::uint8_t props;
        XzResult result;
    };
    const Case cases[] = {
        {225, XZ_RESULT_CORRUPT},
        {224, XZ_RESULT_CORRUPT},                 // pb 4, lp 4, lc 8
        {0x5D, XZ_RESULT_END},                    // pb 2, lp 0, lc 3
        {std::uint8_t(9 + 4), XZ_RESULT_CORRUPT}, // lc 4, lp 1
        {std::uint8_t(4 * 9 + 0), XZ_RESULT_END}, // lc 0, lp 4
        {std::uint8_t(45 * 4 + 4), XZ_RESULT_END},// pb 4, lc 4
    };
    for (const auto& c : cases) {
        // A chunk of literals only, coded with lc = lp = pb = 0, decodes the same
        // under any valid lc/lp/pb when all its bytes are the same literal coder...
        // so use the encoder with the case's own properties where they are valid.
        std::uint32_t p = c.props, pb = 0, lp = 0;
        while (p >= 45) p -= 45, ++pb;
        while (p >= 9) p -= 9, ++lp;
        std::uint32_t lc = p;
        Bytes chunk;
        if (c.result == XZ_RESULT_END) {
            E e(lc, lp, pb);
            chunk = literal_chunk(e);
            ASSERT_EQ(chunk[5], c.props);
        } else {
            E e;
            chunk = literal_chunk(e);
            chunk[5] = c.props;
        }
        ChunkRun r = run_chunks(cat({chunk, END}));
        EXPECT_EQ(r.result, c.result) << int(c.props);
        if (c.result == XZ_RESULT_END) {
            EXPECT_EQ(r.output, Bytes(std::begin("0123456789"), std::end("0123456789") - 1));
        }
    }
}

TEST_F(Lzma2, PackedSizeRules)
{
    E e;
    Bytes chunk = literal_chunk(e);
    EXPECT_EQ(run_chunks(cat({chunk, END})).result, XZ_RESULT_END);

    Bytes four = chunk;   // packed size 4: below the five initial bytes
    four[3] = 0;
    four[4] = 3;
    EXPECT_EQ(run_chunks(cat({four, Bytes(16, 0), END})).result, XZ_RESULT_CORRUPT);

    Bytes longer = chunk;   // one byte more than its symbols consume
    std::uint32_t packed = (std::uint32_t(chunk[3]) << 8 | chunk[4]) + 1;
    longer[3] = std::uint8_t(packed >> 8);
    longer[4] = std::uint8_t(packed);
    longer.push_back(0);
    EXPECT_EQ(run_chunks(cat({longer, END})).result, XZ_RESULT_CORRUPT);
}

TEST_F(Lzma2, MatchPastTheUnpackedSizeIsCorrupt)
{
    E e;
    e.start_chunk(E::RESET_DICT);
    e.literal('a');
    e.match(1, 20);
    Bytes chunk = e.end_chunk();
    EXPECT_EQ(run_chunks(cat({chunk, END})).output, Bytes(21, 'a'));
    chunk[2] -= 1;   // unpacked size 20: the match runs one byte past it
    ChunkRun r = run_chunks(cat({chunk, END}));
    EXPECT_EQ(r.result, XZ_RESULT_CORRUPT);
    EXPECT_EQ(r.output, Bytes(20, 'a'));   // written up to the limit
}

// Chunks whose last packed byte is damaged: the symbols may still decode,
// but the range decoder's code does not end at zero.
struct DamagedEndCase {
    const char* name;
    std::function<void(E&)> symbols;
    std::uint8_t flip;
};

const DamagedEndCase damaged_end_cases[] = {
    {"literals, low bit", [](E& e) { for (char c : std::string("0123456789")) e.literal(std::uint8_t(c)); }, 0x01},
    {"literals, high bit", [](E& e) { for (char c : std::string("0123456789")) e.literal(std::uint8_t(c)); }, 0x80},
    {"literal and long match", [](E& e) { e.literal('a'); e.match(1, 200); }, 0x01},
    {"text with matches and reps",
     [](E& e) {
         Bytes t = text_data(400, 9);
         for (std::size_t i = 0; i < t.size(); ++i) {
             if (i >= 16 && i % 9 == 0)
                 e.match(16, 4);
             else if (i >= 16 && i % 13 == 0)
                 e.rep(0, 3);
             else
                 e.literal(t[i]);
         }
     },
     0x10},
};

Bytes damaged_end_chunk(const DamagedEndCase& c, E& e)
{
    e.start_chunk(E::RESET_DICT);
    c.symbols(e);
    return e.end_chunk();
}

class DamagedChunkEnd : public HeapFixture, public ::testing::WithParamInterface<DamagedEndCase> {};

TEST_P(DamagedChunkEnd, IsCorrupt)
{
    E e;
    Bytes chunk = damaged_end_chunk(GetParam(), e);
    ASSERT_EQ(run_chunks(cat({chunk, END})).result, XZ_RESULT_END);
    chunk.back() ^= GetParam().flip;
    EXPECT_EQ(run_chunks(cat({chunk, END})).result, XZ_RESULT_CORRUPT);
}

INSTANTIATE_TEST_SUITE_P(, DamagedChunkEnd, ::testing::ValuesIn(damaged_end_cases),
                         [](const auto& info) { return case_name(info.param.name); });

TEST_F(Lzma2, DamagedChunkEndWithoutCheckFailsThroughTheFrontEnd)
{
    // Check type 0: only the range decoder's end state sees the damage.
    E e;
    BlockInput block;
    block.lzma2 = cat({damaged_end_chunk(damaged_end_cases[3], e), END});
    block.content = e.produced();
    std::uint32_t size = std::uint32_t(block.content.size());
    Bytes output;
    ASSERT_EQ(unpack(with_size_word(make_stream({block}, 0).bytes(), size), output).status, 0);
    ASSERT_EQ(output, block.content);
    block.lzma2[block.lzma2.size() - 2] ^= 0x10;
    FrontEndResult r = unpack(with_size_word(make_stream({block}, 0).bytes(), size), output);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.message, MSG_CORRUPT);
}

TEST_F(Lzma2, UnpackedSizeBeyondThePackedDataAtTheInputEndIsCorrupt)
{
    // The symbol decoder runs on into the zeros after the staged bytes; a run
    // that used more than was staged must end the chunk, not loop. A hang
    // ends the test through the alarm.
    for (const char* text : {"0123456789", "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz"}) {
        for (bool end_marker : {false, true}) {
            E e;
            Bytes chunk = literal_chunk(e, E::RESET_DICT, text);
            std::uint32_t unpacked = (std::uint32_t(chunk[0] & 0x1F) << 16 | chunk[1] << 8 | chunk[2]) + 200;
            chunk[0] = std::uint8_t((chunk[0] & 0xE0) | unpacked >> 16);
            chunk[1] = std::uint8_t(unpacked >> 8);
            chunk[2] = std::uint8_t(unpacked);
            alarm(10);
            ChunkRun r = run_chunks(end_marker ? cat({chunk, END}) : chunk);
            alarm(0);
            EXPECT_EQ(r.result, XZ_RESULT_CORRUPT) << text << (end_marker ? " with" : " without") << " end marker";
        }
    }
}

TEST_F(Lzma2, TruncationContinuesAndKeepsStoredBytes)
{
    E e;
    Bytes lz = literal_chunk(e, E::RESET_DICT, "abcdefghijklmnopqrstuvwxyz0123456789");
    Bytes stored = e.stored(text_data(100, 4), false);
    Bytes data = cat({lz, stored, END});
    std::size_t stored_at = lz.size();
    for (std::size_t n : {std::size_t(0), std::size_t(2), std::size_t(6), std::size_t(8), lz.size() - 3,
                          stored_at + 2, stored_at + 3 + 40}) {
        Bytes cut(data.begin(), data.begin() + long(n));
        ChunkRun r = run_chunks(cut);
        EXPECT_EQ(r.result, XZ_RESULT_CONTINUE) << "cut at " << n;
        if (n == stored_at + 3 + 40) {
            EXPECT_EQ(r.output_pos, 36u + 40u);
            EXPECT_EQ(Bytes(r.output.begin() + 36, r.output.end()), Bytes(stored.begin() + 3, stored.begin() + 43));
        }
    }
    ChunkRun whole = run_chunks(data);
    EXPECT_EQ(whole.result, XZ_RESULT_END);
    EXPECT_EQ(whole.output, e.produced());
}

TEST_F(Lzma2, FirstInitialByteHasNoEffect)
{
    E e;
    Bytes chunk = literal_chunk(e);
    Bytes other = chunk;
    other[6] ^= 0x5A;   // header 5 bytes + properties, then the five initial bytes
    ChunkRun a = run_chunks(cat({chunk, END})), b = run_chunks(cat({other, END}));
    EXPECT_EQ(a.result, XZ_RESULT_END);
    EXPECT_EQ(b.result, XZ_RESULT_END);
    EXPECT_EQ(a.output, b.output);
}

TEST_F(Lzma2, StoredBytesFeedALaterChunkWithoutStateReset)
{
    E e;
    Bytes a = literal_chunk(e, E::RESET_DICT, "hello, world");
    Bytes s = e.stored({'X', 'Y', 'Z', 'W'}, false);
    e.start_chunk(E::RESET_NONE);
    e.match(4, 8);        // copies from the stored bytes
    e.literal('!');       // matched literal, with probabilities carried on
    e.rep(0, 3);
    Bytes b = e.end_chunk();
    ChunkRun r = run_chunks(cat({a, s, b, END}));
    EXPECT_EQ(r.result, XZ_RESULT_END);
    EXPECT_EQ(r.output, e.produced());
}

TEST_F(Lzma2, MatchesNeverReachBeforeADictionaryReset)
{
    E e;
    Bytes a = literal_chunk(e, E::RESET_DICT, "abcdefgh");
    e.start_chunk(E::RESET_DICT);
    e.literal('x');
    e.match(3, 4);        // two bytes before the reset
    Bytes b = e.end_chunk();
    EXPECT_EQ(run_chunks(cat({a, b, END})).result, XZ_RESULT_CORRUPT);
}

TEST_F(Lzma2, RepsCannotReachBeforeADictionaryReset)
{
    // After the reset every rep distance is 1 and the dictionary is empty,
    // while the output already holds the first chunk's bytes.
    for (std::uint32_t index = 0; index < 4; ++index) {
        E e;
        Bytes a = literal_chunk(e, E::RESET_DICT, "abcdefgh");
        e.start_chunk(E::RESET_DICT);
        e.rep(index, 3);
        Bytes b = e.end_chunk();
        EXPECT_EQ(run_chunks(cat({a, b, END})).result, XZ_RESULT_CORRUPT) << "rep" << index;
    }
}

TEST_F(Lzma2, ChunkEndingNearTheInputEndDecodesThroughStaging)
{
    // The whole input is shorter than the look-ahead: every byte goes
    // through stage_buf.
    E e;
    e.start_chunk(E::RESET_DICT);
    e.literal('q');
    Bytes chunk = e.end_chunk();
    ASSERT_LT(chunk.size() + 1, LZMA_LOOKAHEAD);
    ChunkRun r = run_chunks(cat({chunk, END}));
    EXPECT_EQ(r.result, XZ_RESULT_END);
    EXPECT_EQ(r.output, Bytes{'q'});
    EXPECT_EQ(r.input_pos, chunk.size() + 1);
}

TEST_F(Lzma2, ResumesWhereTheInputEnded)
{
    // A later call with more input continues exactly where the first one
    // stopped, whether that was in a header, in staged packed data or in
    // stored bytes.
    E e;
    e.start_chunk(E::RESET_DICT);
    Bytes text = text_data(3000, 17);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i >= 8 && i % 7 == 0)
            e.match(8, 3);
        else
            e.literal(text[i]);
    }
    Bytes data = cat({e.end_chunk(), e.stored(text_data(200, 18), false), END});
    Bytes output(1 << 16);
    for (std::uint32_t split = 1; split < data.size(); split += split < 64 ? 1 : 37) {
        Lzma2DecoderState* s = lzma2_decoder_create(XZ_MODE_SINGLE_CALL, 0);
        ASSERT_NE(s, nullptr);
        lzma2_reset_for_block(*s, 0x16);
        XzBuffers b{data.data(), 0, split, output.data(), 0, std::uint32_t(output.size())};
        ASSERT_EQ(lzma2_decode_chunks(*s, b), XZ_RESULT_CONTINUE) << "split " << split;
        EXPECT_EQ(b.input_pos, split);
        b.input_size = std::uint32_t(data.size());
        XzResult r = lzma2_decode_chunks(*s, b);
        heap_bump_free(s);
        ASSERT_EQ(r, XZ_RESULT_END) << "split " << split;
        ASSERT_EQ(Bytes(output.begin(), output.begin() + b.output_pos), e.produced()) << "split " << split;
    }

    // One more byte per call.
    Lzma2DecoderState* s = lzma2_decoder_create(XZ_MODE_SINGLE_CALL, 0);
    ASSERT_NE(s, nullptr);
    lzma2_reset_for_block(*s, 0x16);
    XzBuffers b{data.data(), 0, 0, output.data(), 0, std::uint32_t(output.size())};
    XzResult r = XZ_RESULT_CONTINUE;
    while (r == XZ_RESULT_CONTINUE && b.input_size < data.size()) {
        ++b.input_size;
        r = lzma2_decode_chunks(*s, b);
    }
    heap_bump_free(s);
    EXPECT_EQ(r, XZ_RESULT_END);
    EXPECT_EQ(b.input_pos, data.size());
    EXPECT_EQ(Bytes(output.begin(), output.begin() + b.output_pos), e.produced());
}

TEST_F(Lzma2, DictionaryByte)
{
    Lzma2DecoderState* s = lzma2_decoder_create(XZ_MODE_SINGLE_CALL, 0);
    ASSERT_NE(s, nullptr);
    struct Case {
        std::uint8_t byte;
        std::uint32_t size;
    };
    for (auto c : {Case{0, 4096}, Case{1, 6144}, Case{2, 8192}, Case{0x1A, 32u << 20}, Case{39, 3u << 30}}) {
        EXPECT_EQ(lzma2_reset_for_block(*s, c.byte), XZ_RESULT_CONTINUE);
        EXPECT_EQ(s->dict.dict_size, c.size) << int(c.byte);
    }
    s->dict.dict_size = 1234;
    EXPECT_EQ(lzma2_reset_for_block(*s, 40), XZ_RESULT_UNSUPPORTED);
    EXPECT_EQ(s->dict.dict_size, 1234u);
    heap_bump_free(s);
}

// ---------------------------------------------------------------- look-ahead margin

// The longest symbol reads LZMA_LOOKAHEAD bytes from where it begins, with
// the closing normalisation: a match with a 26-direct-bit distance (slot 62)
// and length 273, every modelled bit the unlikely one, begun with the range
// just above its lowest value. The state such a symbol needs (2 GiB of
// output, probabilities at their limits) is set directly; a range encoder
// over the same probabilities makes the packed bytes.
struct MarginEncoder {
    std::uint16_t probs[LZMA_PROB_COUNT];   // a copy of the decoder's
    std::uint64_t low = 0;
    std::uint32_t range = 0xFFFFFFFF;
    std::uint8_t cache = 0;
    std::uint64_t cache_size = 1;
    Bytes out;

    void shift_low()
    {
        if (std::uint32_t(low) < 0xFF000000u || (low >> 32) != 0) {
            std::uint8_t carry = std::uint8_t(low >> 32), temp = cache;
            do {
                out.push_back(std::uint8_t(temp + carry));
                temp = 0xFF;
            } while (--cache_size != 0);
            cache = std::uint8_t(low >> 24);
        }
        ++cache_size;
        low = (low & 0x00FFFFFF) << 8;
    }
    void normalise()
    {
        while (range < (1u << 24)) {
            range <<= 8;
            shift_low();
        }
    }
    void bit(std::uint32_t index, std::uint32_t b)
    {
        std::uint16_t& p = probs[index];
        std::uint32_t bound = (range >> 11) * p;
        if (b == 0) {
            range = bound;
            p = std::uint16_t(p + ((2048 - p) >> 5));
        } else {
            low += bound;
            range -= bound;
            p = std::uint16_t(p - (p >> 5));
        }
        normalise();
    }
    void direct(std::uint32_t value, std::uint32_t count)
    {
        while (count-- > 0) {
            range >>= 1;
            if ((value >> count) & 1)
                low += range;
            normalise();
        }
    }
    void tree(std::uint32_t base, std::uint32_t bits, std::uint32_t value)
    {
        for (std::uint32_t node = 1, i = bits; i-- > 0;) {
            std::uint32_t b = (value >> i) & 1;
            bit(base + node, b);
            node = node * 2 + b;
        }
    }
    void reverse_tree(std::uint32_t base, std::uint32_t bits, std::uint32_t value)
    {
        for (std::uint32_t node = 1, i = 0; i < bits; ++i) {
            std::uint32_t b = (value >> i) & 1;
            bit(base + node, b);
            node = node * 2 + b;
        }
    }
};

constexpr std::uint16_t PROB_LIKELY_0 = 2017;   // the limits of the probability update
constexpr std::uint16_t PROB_LIKELY_1 = 31;
constexpr std::uint32_t MARGIN_POS = 0x90000000;          // output before the symbols
constexpr std::uint32_t MARGIN_SLOT_PROBS = PROBS_SLOT + 3 * 64;   // lengths of 5 and more
constexpr std::uint8_t MARGIN_LITERAL = 0x00;
constexpr std::uint32_t MARGIN_CHEAP_LITERAL_BITS = 0x22;   // puts the range low for the match
constexpr std::uint32_t MARGIN_DIRECT = 0x12345;
constexpr std::uint32_t MARGIN_UNPACKED = 1 + 273;
constexpr std::uint32_t INIT_BYTES = 5;

// Sets the probabilities along a tree path so that each bit of `value` is
// the unlikely one, except those in `cheap`.
void make_path_unlikely(std::uint16_t* probs, std::uint32_t base, std::uint32_t bits, std::uint32_t value,
                        bool reverse, std::uint32_t cheap = 0)
{
    for (std::uint32_t node = 1, i = 0; i < bits; ++i) {
        std::uint32_t k = reverse ? i : bits - 1 - i;
        std::uint32_t b = (value >> k) & 1;
        bool unlikely = ((cheap >> k) & 1) == 0;
        probs[base + node] = (b == 1) == unlikely ? PROB_LIKELY_0 : PROB_LIKELY_1;
        node = node * 2 + b;
    }
}

void set_margin_probabilities(std::uint16_t* p)
{
    make_path_unlikely(p, PROBS_LITERAL, 8, MARGIN_LITERAL, false, MARGIN_CHEAP_LITERAL_BITS);
    p[PROBS_MATCH_FLAG] = PROB_LIKELY_0;                    // literal first, then the match
    p[PROBS_REP_FLAG] = PROB_LIKELY_1;                      // new distance
    p[PROBS_MATCH_LENGTH + LENGTH_CHOICE] = PROB_LIKELY_0;
    p[PROBS_MATCH_LENGTH + LENGTH_CHOICE2] = PROB_LIKELY_0;
    make_path_unlikely(p, PROBS_MATCH_LENGTH + LENGTH_HIGH, 8, 255, false);
    make_path_unlikely(p, MARGIN_SLOT_PROBS, 6, 62, false);
    make_path_unlikely(p, PROBS_ALIGN, 4, 0, true);
}

// Packed data of the margin chunk: the five initial bytes, one literal,
// then the long match.
Bytes margin_packed(const std::uint16_t* probs)
{
    MarginEncoder e;
    std::copy(probs, probs + LZMA_PROB_COUNT, e.probs);
    e.bit(PROBS_MATCH_FLAG, 0);
    e.tree(PROBS_LITERAL, 8, MARGIN_LITERAL);
    e.bit(PROBS_MATCH_FLAG, 1);
    e.bit(PROBS_REP_FLAG, 0);
    e.bit(PROBS_MATCH_LENGTH + LENGTH_CHOICE, 1);
    e.bit(PROBS_MATCH_LENGTH + LENGTH_CHOICE2, 1);
    e.tree(PROBS_MATCH_LENGTH + LENGTH_HIGH, 8, 255);
    e.tree(MARGIN_SLOT_PROBS, 6, 62);
    e.direct(MARGIN_DIRECT, 26);
    e.reverse_tree(PROBS_ALIGN, 4, 0);
    for (int i = 0; i < 5; ++i)
        e.shift_low();
    return e.out;
}

class LookAheadMargin : public HeapFixture {
protected:
    void SetUp() override
    {
        HeapFixture::SetUp();
        room_ = std::size_t(MARGIN_POS) + 4096;
        void* m = mmap(nullptr, room_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE(m, MAP_FAILED);
        output_ = static_cast<std::uint8_t*>(m);
        s_ = lzma2_decoder_create(XZ_MODE_SINGLE_CALL, 0);
        ASSERT_NE(s_, nullptr);
        ASSERT_EQ(lzma2_reset_for_block(*s_, 39), XZ_RESULT_CONTINUE);   // 3 GiB dictionary

        // Chunk header and initial bytes, then the state injected.
        std::uint16_t probs[LZMA_PROB_COUNT];
        std::fill(std::begin(probs), std::end(probs), std::uint16_t(1024));
        set_margin_probabilities(probs);
        packed_ = margin_packed(probs);
        const std::uint32_t u = MARGIN_UNPACKED - 1, p = std::uint32_t(packed_.size()) - 1;
        Bytes start = {std::uint8_t(0xE0 | u >> 16), std::uint8_t(u >> 8), std::uint8_t(u),
                       std::uint8_t(p >> 8), std::uint8_t(p), 0x00};
        start.insert(start.end(), packed_.begin(), packed_.begin() + INIT_BYTES);
        b_ = XzBuffers{start.data(), 0, std::uint32_t(start.size()), output_, 0, std::uint32_t(room_)};
        ASSERT_EQ(lzma2_decode_chunks(*s_, b_), XZ_RESULT_CONTINUE);
        ASSERT_EQ(s_->chunk_step, CHUNK_LZMA_RUN);
        std::copy(std::begin(probs), std::end(probs), s_->lzma.probs);
        s_->dict.pos = s_->dict.flushed = s_->dict.filled = MARGIN_POS;
        b_.output_pos = MARGIN_POS;
    }
    void TearDown() override
    {
        if (s_ != nullptr)
            heap_bump_free(s_);
        if (output_ != nullptr)
            munmap(output_, room_);
        HeapFixture::TearDown();
    }

    // Feeds packed bytes [from, to) from a buffer of exactly that size.
    XzResult feed(std::uint32_t from, std::uint32_t to, bool end_marker = false)
    {
        Bytes part(packed_.begin() + from, packed_.begin() + to);
        if (end_marker)
            part.push_back(0x00);
        b_.input = part.data();
        b_.input_pos = 0;
        b_.input_size = std::uint32_t(part.size());
        XzResult r = lzma2_decode_chunks(*s_, b_);
        EXPECT_EQ(b_.input_pos, b_.input_size);
        return r;
    }

    void expect_whole_chunk_decoded()
    {
        EXPECT_EQ(b_.output_pos, MARGIN_POS + MARGIN_UNPACKED);
        EXPECT_EQ(output_[MARGIN_POS], MARGIN_LITERAL);
        EXPECT_EQ(s_->lzma.rep0, 0x80000000u + (MARGIN_DIRECT << 4));
    }

    std::size_t room_ = 0;
    std::uint8_t* output_ = nullptr;
    Lzma2DecoderState* s_ = nullptr;
    XzBuffers b_{};
    Bytes packed_;
};

// The literal takes the first bytes after the initial ones; the match then
// reads exactly LZMA_LOOKAHEAD bytes, up to the chunk's last byte.
constexpr std::uint32_t MARGIN_MATCH_START = INIT_BYTES + 3;

TEST_F(LookAheadMargin, TheMatchReadsTheWholeMargin)
{
    ASSERT_EQ(packed_.size(), MARGIN_MATCH_START + LZMA_LOOKAHEAD);
    EXPECT_EQ(feed(INIT_BYTES, std::uint32_t(packed_.size()), true), XZ_RESULT_END);
    expect_whole_chunk_decoded();
}

TEST_F(LookAheadMargin, DirectRunStopsBeforeReadingPastEnd)
{
    // The input ends one byte before the match's last byte: the match must
    // wait (an exact-size buffer shows a read past it under the sanitizers).
    const std::uint32_t end = std::uint32_t(packed_.size());
    EXPECT_EQ(feed(INIT_BYTES, end - 1), XZ_RESULT_CONTINUE);
    EXPECT_EQ(b_.output_pos, MARGIN_POS + 1);
    EXPECT_EQ(feed(end - 1, end, true), XZ_RESULT_END);
    expect_whole_chunk_decoded();
}

TEST_F(LookAheadMargin, StagedRunStopsBeforeReadingPastEnd)
{
    // Ten bytes go to stage_buf; then up to one byte short of the match's
    // end: the staged run decodes the literal and leaves the match.
    const std::uint32_t end = std::uint32_t(packed_.size());
    EXPECT_EQ(feed(INIT_BYTES, INIT_BYTES + 10), XZ_RESULT_CONTINUE);
    EXPECT_EQ(feed(INIT_BYTES + 10, end - 1), XZ_RESULT_CONTINUE);
    EXPECT_EQ(b_.output_pos, MARGIN_POS + 1);
    EXPECT_EQ(feed(end - 1, end, true), XZ_RESULT_END);
    expect_whole_chunk_decoded();
}

using Lzma = HeapFixture;

struct DistanceCase {
    const char* name;
    std::function<void(E&)> symbols;
    bool valid;
};

const DistanceCase distance_cases[] = {
    {"match as the first symbol", [](E& e) { e.match(1, 2); }, false},
    {"short rep as the first symbol", [](E& e) { e.short_rep(); }, false},
    {"short rep after one literal repeats it", [](E& e) { e.literal('k'); e.short_rep(); }, true},
    {"rep0 = filled - 1",
     [](E& e) {
         for (char c : std::string("abcdefghij")) e.literal(std::uint8_t(c));
         e.match(10, 5);
     },
     true},
    {"rep0 = filled",
     [](E& e) {
         for (char c : std::string("abcdefghij")) e.literal(std::uint8_t(c));
         e.match(11, 5);
     },
     false},
    {"rep1 and rep2 still hold distance 1",
     [](E& e) {
         e.literal('a');
         e.literal('b');
         e.match(2, 2);
         e.rep(1, 2);     // rep1 is still 0 from the reset: distance 1, valid
         e.rep(2, 2);     // rep2 = 0 as well
     },
     true},
    {"length 273 from distance 1",
     [](E& e) {
         e.literal('z');
         e.match(1, 273);
     },
     true},
    {"slots 4, 5 and 14",
     [](E& e) {
         Bytes r = random_data(300, 5);
         for (auto b : r) e.literal(b);
         e.match(5, 3);     // slot 4, rep0 4
         e.match(6, 3);     // slot 4, rep0 5
         e.match(7, 4);     // slot 5
         e.match(129, 6);   // slot 14, rep0 128
         e.match(192, 6);   // slot 14, rep0 191
         e.match(300, 2);
     },
     true},
};

class Distances : public HeapFixture, public ::testing::WithParamInterface<DistanceCase> {};

TEST_P(Distances, CheckedAgainstFilled)
{
    E e;
    e.start_chunk(E::RESET_DICT);
    GetParam().symbols(e);
    Bytes chunk = e.end_chunk();
    ChunkRun r = run_chunks(cat({chunk, END}));
    if (GetParam().valid) {
        EXPECT_EQ(r.result, XZ_RESULT_END);
        EXPECT_EQ(r.output, e.produced());
    } else {
        EXPECT_EQ(r.result, XZ_RESULT_CORRUPT);
    }
}

INSTANTIATE_TEST_SUITE_P(, Distances, ::testing::ValuesIn(distance_cases));

TEST_F(Lzma, DistanceBoundByDictSize)
{
    // Dictionary byte 0: 4 KiB. 5000 bytes made, then distances 4096 and 4097.
    for (std::uint32_t distance : {4096u, 4097u}) {
        E e;
        e.start_chunk(E::RESET_DICT);
        Bytes r = random_data(5000, 6);
        for (auto b : r)
            e.literal(b);
        e.match(distance, 10);
        Bytes chunk = e.end_chunk();
        ChunkRun run = run_chunks(cat({chunk, END}), 1 << 16, 0);
        EXPECT_EQ(run.result, distance == 4096 ? XZ_RESULT_END : XZ_RESULT_CORRUPT) << distance;
        if (distance == 4096) {
            EXPECT_EQ(run.output, e.produced());
        }
    }
}

// Random symbol mixes under every lc/lp/pb extreme: literals, matched
// literals, matches over all slot ranges, all rep kinds, short reps, long
// lengths, several chunks with and without resets.
struct PropsCase {
    std::uint32_t lc, lp, pb;
};

class SymbolMix : public HeapFixture, public ::testing::WithParamInterface<PropsCase> {};

TEST_P(SymbolMix, DecodesWhatWasEncoded)
{
    const PropsCase p = GetParam();
    E e(p.lc, p.lp, p.pb);
    std::mt19937 rng(p.lc * 100 + p.lp * 10 + p.pb);
    Bytes data;
    const E::Reset resets[] = {E::RESET_DICT, E::RESET_NONE, E::RESET_STATE, E::RESET_PROPS};
    std::uint32_t since_reset = 0;
    for (int chunk = 0; chunk < 8; ++chunk) {
        E::Reset reset = chunk == 0 ? E::RESET_DICT : resets[rng() % 4];
        e.start_chunk(reset);
        if (reset == E::RESET_DICT)
            since_reset = 0;
        bool fresh_state = reset != E::RESET_NONE;
        for (int i = 0; i < 3000 && e.chunk_unpacked() < 60000; ++i) {
            std::uint32_t kind = rng() % 10;
            if (since_reset == 0 || kind < 4 || (fresh_state && kind < 9)) {
                e.literal(std::uint8_t(rng() % 8 == 0 ? rng() : 'a' + rng() % 4));
                ++since_reset;
                fresh_state = false;
                continue;
            }
            std::uint32_t len = rng() % 8 == 0 ? 2 + rng() % 272 : 2 + rng() % 16;
            if (kind < 7) {
                std::uint32_t d = 1 + rng() % std::min<std::uint32_t>(since_reset, rng() % 2 ? 64 : 1u << 20);
                e.match(d, len);
            } else if (kind < 9) {
                e.rep(0, len);
            } else {
                e.short_rep();
                len = 1;
            }
            since_reset += len;
        }
        Bytes c = e.end_chunk();
        data.insert(data.end(), c.begin(), c.end());
    }
    data.push_back(0x00);
    ChunkRun r = run_chunks(data, 1 << 20);
    ASSERT_EQ(r.result, XZ_RESULT_END);
    EXPECT_EQ(r.output, e.produced());
}

INSTANTIATE_TEST_SUITE_P(, SymbolMix,
                         ::testing::Values(PropsCase{3, 0, 2}, PropsCase{0, 0, 0}, PropsCase{0, 4, 0},
                                           PropsCase{4, 0, 0}, PropsCase{4, 0, 4}, PropsCase{2, 2, 4},
                                           PropsCase{1, 3, 1}));

}  // namespace
