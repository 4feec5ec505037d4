// Container rules: every header, padding, check, Index and footer rule, the
// front end's messages, truncation and damage.
#include <functional>
#include <set>

#include "boot_heap.h"
#include "tests/unit/case_name.h"
#include "tests/unit/xz_test_support.h"

namespace {

// The 305 bytes are a 3-byte chunk header, the 301 content bytes and the end marker. Keep a length
// that needs padding: the block padding case below has nothing to damage otherwise.
const Bytes CONTENT = text_data(301, 1);   // stored: 305 bytes of LZMA2, 3 of padding

// One block of stored LZMA2 data with a CRC32 check.
StreamParts base_stream(BlockInput block = {})
{
    // Empty fields mean "use the default", content first because the LZMA2 data is made from it. A
    // block that is really empty therefore cannot be built here and has to go to make_stream
    // directly.
    if (block.content.empty())
        block.content = CONTENT;
    if (block.lzma2.empty())
        block.lzma2 = lzma2_stored(block.content);
    return make_stream({block}, 1);
}

// The parts are joined only now, so a test may edit them freely before this call. The default size
// word is the exact length of CONTENT.
Bytes payload_of(const StreamParts& s, std::uint32_t size = std::uint32_t(CONTENT.size()))
{
    return with_size_word(s.bytes(), size);
}

// Header and stream header rewritten with a new check type or flags.
Bytes header_with(std::uint8_t flags0, std::uint8_t check)
{
    Bytes h = stream_header(check);
    // Byte 6 is the first flags byte and bytes 8 to 11 hold the CRC32 over bytes 6 and 7. Sealing
    // it again leaves the flags as the only fault; without that, the decoder would report
    // corruption instead of an unsupported option.
    h[6] = flags0;
    put_le32(&h[8], reference_crc32(&h[6], 2));
    return h;
}

// The payload is a function, so it is built while its test runs and an EXPECT inside it counts
// against that case.
struct FailureCase {
    const char* name;
    std::function<Bytes()> payload;
    const char* message;   // nullptr: decodes to CONTENT
};

Bytes with_block_header(Bytes header)
{
    StreamParts s = base_stream();
    // The new header goes in first, because unpadded_size() depends on its length. The Index and
    // then the footer are rebuilt from it; headers that are meant to be accepted would otherwise
    // fail at the Index.
    s.blocks[0].header = header;
    // Keep the Index consistent with the new header size.
    s.index = index_of({{s.blocks[0].unpadded_size(), CONTENT.size()}});
    // The footer stores the Index length in 4-byte words minus one: an Index of 12 bytes is
    // written as 12 / 4 - 1 = 2.
    s.footer = stream_footer(std::uint32_t(s.index.size() / 4 - 1), 1);
    return payload_of(s);
}

// Filter ID 0x21, a properties size of 1, then the dictionary size byte. The accepted range ends
// at 39, as the two dictionary cases below show.
Bytes lzma2_fields(std::uint8_t dict = 0x10) { return {0x21, 0x01, dict}; }

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Apart from the cases marked as double faults, a case should break one rule and reseal the CRC32
// values around it. Many rules share MSG_CORRUPT, so a forgotten reseal could let a case pass for
// the wrong reason.
const FailureCase failure_cases[] = {
    {"valid", [] { return payload_of(base_stream()); }, nullptr},
    {"empty input", [] { return Bytes{}; }, MSG_CORRUPT},
    {"three bytes", [] { return Bytes{0xFD, '7', 'z'}; }, MSG_CORRUPT},
    {"eleven bytes without magic", [] { return Bytes(11, 0x00); }, MSG_CORRUPT},
    {"twelve bytes, wrong first byte",
     [] {
         Bytes h = stream_header(1);
         // The header CRC32 covers the flags and not the magic, so it stays right and the magic is
         // the only fault.
         h[0] = 0xFE;
         return with_size_word(h, 0);
     },
     MSG_BAD_MAGIC},
    {"check type 4", [] { return with_size_word(header_with(0, 4), 0); }, MSG_UNSUPPORTED},
    {"check type 4 with wrong CRC32",
     [] {
         Bytes h = header_with(0, 4);
         // Breaks the CRC32 that header_with has just sealed. Corruption wins over the unsupported
         // check type, because flags are judged only once their CRC32 holds.
         h[8] ^= 1;
         return with_size_word(h, 0);
     },
     MSG_CORRUPT},
    {"check type 16", [] { return with_size_word(header_with(0, 16), 0); }, MSG_UNSUPPORTED},
    {"stream flags byte 0 set", [] { return with_size_word(header_with(1, 1), 0); }, MSG_UNSUPPORTED},
    {"stream header CRC32",
     [] {
         StreamParts s = base_stream();
         s.header[11] ^= 0x80;
         return payload_of(s);
     },
     MSG_CORRUPT},
    {"block header CRC32",
     [] {
         StreamParts s = base_stream();
         // The last four bytes of a block header are its CRC32, so the fields themselves stay
         // valid.
         s.blocks[0].header.back() ^= 1;
         return payload_of(s);
     },
     MSG_CORRUPT},
    {"three filters", [] { return with_block_header(seal_block_header(0x02, lzma2_fields())); },
     MSG_UNSUPPORTED},
    {"reserved flag bit",
     [] { return with_block_header(seal_block_header(0x04, lzma2_fields())); }, MSG_UNSUPPORTED},
    {"size field runs into the CRC32",
     [] { return with_block_header(seal_block_header(0x40, {0x80, 0x80})); }, MSG_CORRUPT},
    {"size field 80 00", [] { return with_block_header(seal_block_header(0x80, {0x80, 0x00, 0x21, 0x01, 0x10})); },
     MSG_CORRUPT},
    // Two faults at once: the earlier check decides.
    {"wrong magic and stream header CRC32",
     [] {
         Bytes h = stream_header(1);
         // The opposite order to the check type case: here the magic is judged before the CRC32.
         h[0] = 0xFE;
         h[8] ^= 1;
         return with_size_word(h, 0);
     },
     MSG_BAD_MAGIC},
    {"reserved flag bit and header CRC32",
     [] {
         Bytes h = seal_block_header(0x04, lzma2_fields());
         // With a right CRC32 the same flag gives MSG_UNSUPPORTED, so this pins that the CRC32 is
         // checked before the flags.
         h.back() ^= 1;
         return with_block_header(h);
     },
     MSG_CORRUPT},
    {"reserved flag bit and size 80 00",
     [] { return with_block_header(seal_block_header(0x84, {0x80, 0x00, 0x21, 0x01, 0x10})); },
     MSG_UNSUPPORTED},
    {"size 80 00, filter 0x08 then LZMA2",
     [] { return with_block_header(seal_block_header(0x81, {0x80, 0x00, 0x08, 0x00, 0x21, 0x01, 0x10})); },
     MSG_CORRUPT},
    {"two filters, first is LZMA2",
     [] { return with_block_header(seal_block_header(0x01, cat({lzma2_fields(), lzma2_fields()}))); },
     MSG_UNSUPPORTED},
    {"two filters, ARM properties size 1",
     [] { return with_block_header(seal_block_header(0x01, cat({{0x07, 0x01}, lzma2_fields()}))); },
     MSG_UNSUPPORTED},
    {"two filters, one byte for the first",
     [] { return with_block_header(seal_block_header(0x41, {0x7F, 0x07})); }, MSG_UNSUPPORTED},
    {"one byte for the last filter",
     [] { return with_block_header(seal_block_header(0x40, {0x7F, 0x21})); }, MSG_CORRUPT},
    {"no properties byte for LZMA2",
     [] { return with_block_header(seal_block_header(0x00, {0x21, 0x01})); }, MSG_CORRUPT},
    {"last filter not LZMA2",
     [] { return with_block_header(seal_block_header(0x00, {0x03, 0x01, 0x10})); }, MSG_UNSUPPORTED},
    {"LZMA2 properties size 2",
     [] { return with_block_header(seal_block_header(0x00, {0x21, 0x02, 0x10})); }, MSG_UNSUPPORTED},
    {"dictionary byte 40",
     [] { return with_block_header(seal_block_header(0x00, lzma2_fields(40))); }, MSG_UNSUPPORTED},
    {"dictionary byte 39",
     [] { return with_block_header(seal_block_header(0x00, lzma2_fields(39))); }, nullptr},
    {"non-zero header padding",
     [] { return with_block_header(seal_block_header(0x00, cat({lzma2_fields(), {0x00, 0x01}}))); },
     MSG_UNSUPPORTED},
    {"longest block header (1024 bytes)",
     [] { return with_block_header(seal_block_header(0x00, lzma2_fields(), 1024 - 4 - 5)); }, nullptr},
    {"both size fields right",
     [] {
         BlockInput block;
         // The accepted counterpart of BlockSizeFieldsOneOffEitherWay, which shifts these same two
         // fields by one.
         block.compressed_size_field = block.uncompressed_size_field = true;
         return payload_of(base_stream(block));
     },
     nullptr},
    {"corrupt LZMA2 control byte",
     [] {
         BlockInput block;
         block.lzma2 = lzma2_stored(CONTENT);
         // The last byte is the end marker 0x00. Control bytes from 0x03 to 0x7F are not defined
         // in LZMA2, so the decoder fails after it has written all the content.
         block.lzma2.back() = 0x03;
         return payload_of(base_stream(block));
     },
     MSG_CORRUPT},
    {"non-zero block padding",
     [] {
         StreamParts s = base_stream();
         // Guards the next line: back() on an empty vector is undefined.
         EXPECT_FALSE(s.blocks[0].padding.empty());
         s.blocks[0].padding.back() = 0x01;
         return payload_of(s);
     },
     MSG_CORRUPT},
    {"block CRC32",
     [] {
         StreamParts s = base_stream();
         s.blocks[0].check[2] ^= 0x10;
         return payload_of(s);
     },
     MSG_CORRUPT},
    {"ends after the block check",
     [] {
         StreamParts s = base_stream();
         // The input stops exactly on a block boundary with all content decoded and checked, and
         // still fails, because a stream has to end with an Index and a footer.
         s.index.clear();
         s.footer.clear();
         return payload_of(s);
     },
     MSG_CORRUPT},
    {"Index record count",
     [] {
         StreamParts s = base_stream();
         // The second record repeats the first, so each record is right in itself and only the
         // count disagrees with the one block. The footer is rebuilt for the longer Index to keep
         // it from being a second fault.
         s.index = index_of({{s.blocks[0].unpadded_size(), CONTENT.size()},
                             {s.blocks[0].unpadded_size(), CONTENT.size()}});
         s.footer = stream_footer(std::uint32_t(s.index.size() / 4 - 1), 1);
         return payload_of(s);
     },
     MSG_CORRUPT},
    {"Index unpadded size",
     [] {
         StreamParts s = base_stream();
         // The footer can stay: the old and the new size both take two bytes as multibyte
         // integers, so the Index keeps its length.
         s.index = index_of({{s.blocks[0].unpadded_size() + 4, CONTENT.size()}});
         return payload_of(s);
     },
     MSG_CORRUPT},
    {"Index uncompressed size",
     [] {
         StreamParts s = base_stream();
         // 300 takes two bytes like 301, so the Index length and the footer stay right here too.
         s.index = index_of({{s.blocks[0].unpadded_size(), CONTENT.size() - 1}});
         return payload_of(s);
     },
     MSG_CORRUPT},
    {"Index invalid integer",
     [] {
         StreamParts s = base_stream();
         // One record whose first integer is 80 00. A multibyte integer longer than one byte must
         // not end in a zero byte, since a shorter form exists. The CRC32 is then made over these
         // first four bytes, so it is not the fault.
         s.index = {0x00, 0x01, 0x80, 0x00, 0, 0, 0, 0};
         put_le32(&s.index[4], reference_crc32(s.index.data(), 4));
         return payload_of(s);
     },
     MSG_CORRUPT},
    {"Index non-zero padding",
     [] {
         StreamParts s = base_stream();
         Bytes& ix = s.index;
         std::size_t pad = ix.size() - 5;   // last padding byte
         // Without padding this position would hold the last byte of 301, encoded as AD 02, and
         // the test would damage a record instead.
         EXPECT_EQ(ix[pad], 0);
         ix[pad] = 1;
         put_le32(&ix[ix.size() - 4], reference_crc32(ix.data(), ix.size() - 4));
         return payload_of(s);
     },
     MSG_CORRUPT},
    {"Index CRC32",
     [] {
         StreamParts s = base_stream();
         s.index.back() ^= 0x01;
         return payload_of(s);
     },
     MSG_CORRUPT},
    {"footer magic",
     [] {
         StreamParts s = base_stream();
         // The footer's CRC32 covers bytes 4 to 9 only, so the magic in bytes 10 and 11 can change
         // without a reseal.
         s.footer[11] = 'X';
         return payload_of(s);
     },
     MSG_CORRUPT},
    {"footer CRC32",
     [] {
         StreamParts s = base_stream();
         s.footer[0] ^= 1;
         return payload_of(s);
     },
     MSG_CORRUPT},
    {"footer backward size",
     [] {
         StreamParts s = base_stream();
         // Leaves out the minus one, so the footer names an Index one 4-byte word longer than the
         // real one.
         s.footer = stream_footer(std::uint32_t(s.index.size() / 4), 1);
         return payload_of(s);
     },
     MSG_CORRUPT},
    {"footer flags byte 8",
     [] {
         StreamParts s = base_stream();
         s.footer[8] = 1;
         // Flags lie under the footer's CRC32; without the reseal this would only repeat the CRC32
         // case.
         reseal_footer(s.footer);
         return payload_of(s);
     },
     MSG_CORRUPT},
    {"footer check type differs",
     [] {
         StreamParts s = base_stream();
         // Type 0 is valid by itself. It is refused because the footer has to repeat the stream
         // header's type, which is 1 here.
         s.footer[9] = 0;
         reseal_footer(s.footer);
         return payload_of(s);
     },
     MSG_CORRUPT},
    {"footer cut by one byte",
     [] {
         Bytes b = base_stream().bytes();
         // The cut is made before the size word is added, so the size word itself stays whole.
         b.pop_back();
         return with_size_word(b, std::uint32_t(CONTENT.size()));
     },
     MSG_CORRUPT},
    {"trailing zeros after the footer",
     [] { return with_size_word(cat({base_stream().bytes(), Bytes(16, 0)}), std::uint32_t(CONTENT.size())); },
     nullptr},
    {"second stream after the footer",
     [] { return with_size_word(cat({base_stream().bytes(), base_stream().bytes()}), std::uint32_t(CONTENT.size())); }, nullptr},
};

class FailureTable : public HeapFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTable, GivesItsMessage)
{
    const FailureCase& c = GetParam();
    Bytes output;
    // unpack returns the decoded bytes through `output` and the status and message in the result.
    FrontEndResult r = unpack(c.payload(), output);
    if (c.message == nullptr) {
        EXPECT_EQ(r.status, 0);
        // Success must also be silent: the callback may not have been called at all.
        EXPECT_FALSE(r.called) << r.message;
        EXPECT_EQ(output, CONTENT);
    } else {
        EXPECT_EQ(r.status, -1);
        EXPECT_TRUE(r.called);
        EXPECT_EQ(r.message, c.message);
    }
}

// gtest allows only letters, digits and underscores in these names, while the table uses spaces
// and commas, so they pass through case_name. The results must also be unique.
INSTANTIATE_TEST_SUITE_P(, FailureTable, ::testing::ValuesIn(failure_cases),
                         [](const auto& info) { return case_name(info.param.name); });

using Container = HeapFixture;

TEST_F(Container, StreamWithoutBlocksDecodesToNothing)
{
    // An Index without records is 8 bytes: indicator, count, two bytes of padding and the CRC32.
    // The footer's size value is therefore 8 / 4 - 1 = 1.
    Bytes stream = cat({stream_header(1), index_of({}), stream_footer(1, 1)});
    // Pins the helper against fixed bytes, so that a mistake shared by index_of and the decoder
    // would not go unseen.
    ASSERT_EQ(cat({index_of({})}), (Bytes{0x00, 0x00, 0x00, 0x00, 0x1C, 0xDF, 0x44, 0x21}));
    Bytes output;
    FrontEndResult r = unpack(with_size_word(stream, 0), output);
    EXPECT_EQ(r.status, 0) << r.message;
    StreamRun run = run_stream(stream, 16);
    EXPECT_EQ(run.result, XZ_RESULT_END);
    EXPECT_EQ(run.input_pos, stream.size());
    EXPECT_EQ(run.output_pos, 0u);
}

TEST_F(Container, EndLeavesPositionsAfterTheFooterAndTheLastByte)
{
    Bytes stream = base_stream().bytes();
    // The decoder has to stop right after the footer, leaving the five extra bytes unread for its
    // caller.
    Bytes trailing = cat({stream, Bytes{1, 2, 3, 4, 5}});
    StreamRun run = run_stream(trailing, 1000);
    EXPECT_EQ(run.result, XZ_RESULT_END);
    EXPECT_EQ(run.input_pos, stream.size());
    EXPECT_EQ(run.output_pos, CONTENT.size());
}

TEST_F(Container, EveryPrefixIsCorruptAndRewindsThePositions)
{
    // Cuts at each length from 0 up to one byte short of the whole stream, so a cut falls inside
    // every field. Each prefix goes through the stream decoder, which shows the positions, and
    // through the front end, which shows the message.
    Bytes stream = base_stream().bytes();
    for (std::size_t n = 0; n < stream.size(); ++n) {
        Bytes prefix(stream.begin(), stream.begin() + long(n));
        StreamRun run = run_stream(prefix, 1000);
        ASSERT_EQ(run.result, XZ_RESULT_CORRUPT) << "prefix " << n;
        ASSERT_EQ(run.input_pos, 0u);
        ASSERT_EQ(run.output_pos, 0u);
        Bytes output;
        FrontEndResult r = unpack(with_size_word(prefix, std::uint32_t(CONTENT.size())), output);
        ASSERT_EQ(r.message, MSG_CORRUPT) << "prefix " << n;
    }
}

TEST_F(Container, FailurePutsPositionsBack)
{
    StreamParts s = base_stream();
    // Damages the footer magic, so the block has been decoded and its check passed before the
    // failure comes.
    s.footer[10] = 0;
    StreamRun run = run_stream(s.bytes(), 1000);
    EXPECT_EQ(run.result, XZ_RESULT_CORRUPT);
    EXPECT_EQ(run.input_pos, 0u);
    EXPECT_EQ(run.output_pos, 0u);
    // The bytes already written stay in the output.
    EXPECT_TRUE(std::equal(CONTENT.begin(), CONTENT.end(), run.output.begin()));
}

TEST_F(Container, FullOutputWithInputLeftIsNoProgress)
{
    // One byte of room is missing. At this level that is its own result; OutputBound in
    // xz_bound_test.cpp shows the front end turning a bound that is too small into MSG_CORRUPT.
    StreamRun run = run_stream(base_stream().bytes(), std::uint32_t(CONTENT.size() - 1));
    EXPECT_EQ(run.result, XZ_RESULT_NO_PROGRESS);
}

TEST_F(Container, BlockSizeFieldsOneOffEitherWay)
{
    // Field 0 is the compressed size and field 1 the uncompressed size. Both are present in each
    // round and only one is wrong: 305 becomes 304 or 306, or 301 becomes 300 or 302.
    for (int field = 0; field < 2; ++field) {
        for (int delta : {-1, +1}) {
            StreamParts s = base_stream();
            Bytes m_c = multibyte(s.blocks[0].data.size() + (field == 0 ? delta : 0));
            Bytes m_u = multibyte(CONTENT.size() + (field == 1 ? delta : 0));
            s.blocks[0].header = seal_block_header(0xC0, cat({m_c, m_u, lzma2_fields()}));
            // The longer header changes the unpadded size, so the Index and footer are made again,
            // after the header is in place.
            s.index = index_of({{s.blocks[0].unpadded_size(), CONTENT.size()}});
            s.footer = stream_footer(std::uint32_t(s.index.size() / 4 - 1), 1);
            Bytes output;
            FrontEndResult r = unpack(payload_of(s), output);
            EXPECT_EQ(r.message, MSG_CORRUPT) << "field " << field << " delta " << delta;
        }
    }
}

TEST_F(Container, IndexRecordsInAnotherOrderAreCorrupt)
{
    BlockInput a, b;
    a.content = text_data(100, 2);
    a.lzma2 = lzma2_stored(a.content);
    b.content = text_data(200, 3);
    b.lzma2 = lzma2_stored(b.content);
    StreamParts s = make_stream({a, b}, 1);
    Bytes joined = cat({a.content, b.content});
    Bytes output;
    EXPECT_EQ(unpack(with_size_word(s.bytes(), 300), output).status, 0);
    EXPECT_EQ(output, joined);
    // Swapping whole records keeps the count, the totals and the Index length, so the old footer
    // still fits. A decoder that compared only sums would accept this; the order has to count as
    // well.
    s.index = index_of({{s.blocks[1].unpadded_size(), 200}, {s.blocks[0].unpadded_size(), 100}});
    EXPECT_EQ(unpack(with_size_word(s.bytes(), 300), output).message, MSG_CORRUPT);
}

TEST_F(Container, CheckTypeNoneReadsNoCheckField)
{
    BlockInput block;
    block.content = CONTENT;
    block.lzma2 = lzma2_stored(CONTENT);
    // Check type 0 leaves no field between the block padding and the Index. A decoder that still
    // skipped four bytes would lose its place in the Index.
    StreamParts s = make_stream({block}, 0);
    EXPECT_TRUE(s.blocks[0].check.empty());
    Bytes output;
    EXPECT_EQ(unpack(payload_of(s), output).status, 0);
    EXPECT_EQ(output, CONTENT);
}

TEST_F(Container, EmptyBlockWithOnlyTheEndMarker)
{
    BlockInput block;
    // Calls make_stream directly, because base_stream would replace the empty content with
    // CONTENT.
    block.content = {};
    block.lzma2 = {0x00};
    StreamParts s = make_stream({block}, 1);
    Bytes output;
    EXPECT_EQ(unpack(with_size_word(s.bytes(), 0), output).status, 0);
}

TEST(Crc32, KnownValues)
{
    // The table has to be built before the first crc32_continue call, so both Crc32 tests do it
    // themselves and can run alone or in any order.
    crc32_build_table();
    const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc32_continue(0, digits, 9), 0xCBF43926u);
    // A zero length must return the previous value unchanged.
    EXPECT_EQ(crc32_continue(0x12345678, digits, 0), 0x12345678u);
    // A returned value can be passed straight back in: splitting the nine digits into 4 and 5
    // gives the same result as one call.
    EXPECT_EQ(crc32_continue(crc32_continue(0, digits, 4), digits + 4, 5), 0xCBF43926u);
    EXPECT_EQ(crc32_table[1], 0x77073096u);
    EXPECT_EQ(crc32_table[255], 0x2D02EF8Du);
}

TEST(Crc32, LongRunsMatchTheReference)
{
    // Around the length where the four-lane form takes over, and beyond.
    crc32_build_table();
    Bytes data = random_data(70000, 9);
    // Lengths that are not multiples of four leave a tail after the lanes, and the non-zero
    // starting values check that the lanes join onto earlier data correctly.
    for (std::uint32_t n : {0u, 1u, 4095u, 4096u, 4097u, 4099u, 10001u, 65536u, 70000u}) {
        for (std::uint32_t prev : {0u, 0xFFFFFFFFu, 0x1234ABCDu}) {
            EXPECT_EQ(crc32_continue(prev, data.data(), n), reference_crc32(data.data(), n, prev))
                << "length " << n;
        }
    }
}

// `value` is compared only for a complete integer, but `consumed` always, so invalid and
// unfinished input must also stop at the right byte.
struct MultibyteCase {
    Bytes bytes;
    MultibyteAnswer answer;
    std::uint64_t value;
    std::uint32_t consumed;
};

TEST(MultibyteInteger, Table)
{
    // Nine bytes of 7 bits give 63 bits, the largest value the format allows.
    const Bytes nine_max = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
    // The ninth byte still asks for another one, which already makes the integer invalid. The
    // tenth byte is never read, hence 9 consumed.
    Bytes ten = Bytes(9, 0xFF);
    ten.push_back(0x01);
    Bytes nine_zero_last = Bytes(8, 0xFF);
    nine_zero_last.push_back(0x00);
    const MultibyteCase cases[] = {
        {{0x00}, MULTIBYTE_COMPLETE, 0, 1},
        {{0x7F, 0x55}, MULTIBYTE_COMPLETE, 127, 1},
        {{0x80, 0x01}, MULTIBYTE_COMPLETE, 128, 2},
        {{0x80, 0x00}, MULTIBYTE_INVALID, 0, 2},
        {nine_max, MULTIBYTE_COMPLETE, 0x7FFFFFFFFFFFFFFFull, 9},
        {ten, MULTIBYTE_INVALID, 0, 9},
        {nine_zero_last, MULTIBYTE_INVALID, 0, 9},
        {{0x80, 0x80}, MULTIBYTE_MORE, 0, 2},
        {{}, MULTIBYTE_MORE, 0, 0},
    };
    for (const auto& c : cases) {
        XzDecoder d{};
        std::uint32_t pos = 0;
        MultibyteAnswer a = xz_read_multibyte_integer(d, c.bytes.data(), pos, std::uint32_t(c.bytes.size()));
        EXPECT_EQ(a, c.answer) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(pos, c.consumed) << ::testing::PrintToString(c.bytes);
        if (a == MULTIBYTE_COMPLETE) {
            EXPECT_EQ(d.int_value, c.value);
            // The shift must be back at zero, or the next integer read with this decoder would
            // start at the wrong bit.
            EXPECT_EQ(d.int_shift, 0u);
        }
    }
}

TEST(MultibyteInteger, ContinuesAcrossCalls)
{
    XzDecoder d{};
    const std::uint8_t first[] = {0xE5}, second[] = {0x8E, 0x26};
    std::uint32_t pos = 0;
    EXPECT_EQ(xz_read_multibyte_integer(d, first, pos, 1), MULTIBYTE_MORE);
    // The second piece is a buffer of its own, so the position restarts while the value so far
    // stays in the decoder: 0x65 + (0x0E << 7) + (0x26 << 14) = 101 + 1792 + 622592 = 624485.
    pos = 0;
    EXPECT_EQ(xz_read_multibyte_integer(d, second, pos, 2), MULTIBYTE_COMPLETE);
    EXPECT_EQ(d.int_value, 624485u);
}

// The parameter is the heap room in bytes.
class OutOfMemory : public HeapFixture, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(OutOfMemory, AtEachRecord)
{
    // Room for none, one or two of the three records.
    alignas(16) static std::uint8_t small[BOOT_HEAP_SIZE];
    std::size_t room = GetParam();
    heap_install(small, room);
    Bytes output;
    FrontEndResult r = unpack(payload_of(base_stream()), output);
    EXPECT_EQ(r.message, MSG_NO_MEMORY);
    // Records obtained before the failing request must have been released again.
    EXPECT_EQ(boot_heap_live_count, 0);
}

// Each sum fits one more record, with 8 bytes to spare that are too few for the next. The sums
// follow the order in which the records are allocated, so they have to change along with it.
INSTANTIATE_TEST_SUITE_P(, OutOfMemory,
                         ::testing::Values(100, sizeof(XzDecoder) + 8,
                                           sizeof(XzDecoder) + sizeof(ArmFilterState) + 8));

TEST_F(Container, RecordsFitTheHeapAndAreReleased)
{
    std::size_t used = sizeof(XzDecoder) + sizeof(ArmFilterState) + sizeof(Lzma2DecoderState);
    EXPECT_LT(used, BOOT_HEAP_SIZE / 2);
    Bytes output;
    EXPECT_EQ(unpack(payload_of(base_stream()), output).status, 0);
    EXPECT_EQ(boot_heap_live_count, 0);
    // With no live record left the heap is back at its start, so a second run would have the full
    // room again.
    EXPECT_EQ(boot_heap_next, boot_heap_start);
}

TEST_F(Container, ByteFlipsFailCleanlyOrDecodeTheSame)
{
    Bytes data = arm_code_data(3000, 7);
    Bytes text = text_data(2000, 8);
    data.insert(data.end(), text.begin(), text.end());
    Bytes stream = xz_compress(data, "--check=crc32 --arm --lzma2=preset=6");
    // An empty stream would let the loop below pass without testing anything.
    ASSERT_FALSE(stream.empty());
    // MSG_NO_MEMORY is left out on purpose of strictness: damaged input must not be reported as a
    // lack of heap.
    const std::set<std::string> messages = {MSG_CORRUPT, MSG_BAD_MAGIC, MSG_UNSUPPORTED};
    for (std::size_t i = 0; i < stream.size(); ++i) {
        // Flips the lowest bit, a middle bit, the top bit and then the whole byte, at each
        // position of the stream.
        for (std::uint8_t mask : {0x01, 0x10, 0x80, 0xFF}) {
            Bytes damaged = stream;
            damaged[i] ^= mask;
            Bytes output;
            FrontEndResult r = unpack(with_size_word(damaged, std::uint32_t(data.size())), output);
            // A flip may go unnoticed only if the output is still right; wrong bytes together with
            // status 0 are the one result that must not happen.
            if (r.status == 0)
                ASSERT_EQ(output, data) << "byte " << i << " mask " << int(mask);
            else
                ASSERT_TRUE(messages.count(r.message)) << r.message << " at byte " << i;
        }
    }
}

}  // namespace
