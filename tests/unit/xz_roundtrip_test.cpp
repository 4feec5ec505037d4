// Round trips against xz-utils over a table of inputs and settings.
#include "tests/unit/xz_test_support.h"

namespace {

// The input is held as a generator function, so its bytes are built inside the running test and
// not while the static table is initialised.
struct RoundTrip {
    const char* name;
    Bytes (*data)();
    const char* args;
    bool size_fields;   // the block headers carry both sizes
};

Bytes text_100k() { return text_data(100000, 11); }
Bytes arm_200k() { return arm_code_data(200000, 12); }
Bytes empty() { return {}; }
Bytes random_200k() { return random_data(200000, 13); }
Bytes one_byte() { return {0x42}; }
// Yields 707,200 bytes: 300,000 zeros, 300 copies of a 1,024-byte block, then 100,000 bytes of
// period 3. The block repeats at distance 1,024, so even the 4 KiB dictionary case can reach the
// previous copy.
Bytes long_runs()
{
    // Long matches: zeros, a repeated short pattern, a repeated 1 KiB block.
    Bytes b(300000, 0);
    Bytes pattern = text_data(1024, 14);
    for (int i = 0; i < 300; ++i)
        b.insert(b.end(), pattern.begin(), pattern.end());
    for (int i = 0; i < 100000; ++i)
        b.push_back(std::uint8_t("abc"[i % 3]));
    return b;
}
Bytes mixed_3m()
{
    // More than one LZMA chunk (> 2 MiB) with incompressible stretches that
    // become uncompressed chunks.
    Bytes b;
    for (int i = 0; i < 6; ++i) {
        // The seed changes with i, so no stretch is a plain copy of an earlier one that the
        // encoder could replace with long matches.
        Bytes t = i % 2 ? random_data(150000, 20 + i) : text_data(400000, 20 + i);
        b.insert(b.end(), t.begin(), t.end());
    }
    return b;
}
// Yields 700,000 bytes, so a block size of 65,536 gives 11 blocks and 100,000 gives 7. Those rows
// take the decoder across block boundaries and through an index with several records.
Bytes kernel_like()
{
    Bytes b = arm_code_data(600000, 15);
    Bytes t = text_data(100000, 16);
    b.insert(b.end(), t.begin(), t.end());
    return b;
}

// The rows use no integrity check other than CRC32 or none. In size_fields, -T2 selects the
// threaded encoder, which writes both sizes into the block headers.
const RoundTrip round_trips[] = {
    {"crc32", text_100k, "--check=crc32 -6", false},
    {"check_none", text_100k, "--check=none -6", false},
    {"arm_crc32", arm_200k, "--check=crc32 --arm --lzma2=preset=6", false},
    {"arm_none", arm_200k, "--check=none --arm --lzma2=preset=6", false},
    {"lc4_lp0", text_100k, "--check=crc32 --lzma2=lc=4,lp=0", false},
    {"lc0_lp4", text_100k, "--check=crc32 --lzma2=lc=0,lp=4", false},
    {"lc0_lp0_pb0", arm_200k, "--check=crc32 --lzma2=lc=0,lp=0,pb=0", false},
    {"pb0", text_100k, "--check=crc32 --lzma2=pb=0", false},
    {"pb4", arm_200k, "--check=crc32 --lzma2=pb=4", false},
    {"dict_4k", long_runs, "--check=crc32 --lzma2=dict=4KiB", false},
    {"empty", empty, "--check=crc32", false},
    {"empty_arm", empty, "--check=none --arm --lzma2=preset=6", false},
    {"one_byte", one_byte, "--check=crc32 --arm --lzma2=preset=6", false},
    {"incompressible", random_200k, "--check=crc32", false},
    {"long_matches", long_runs, "--check=crc32 -9", false},
    {"chunks_over_2mib", mixed_3m, "--check=crc32 -1", false},
    {"several_blocks", kernel_like, "--check=crc32 --block-size=65536 --arm --lzma2=preset=6", false},
    {"size_fields", kernel_like, "--check=crc32 -T2 --block-size=100000", true},
    {"payload_settings", kernel_like, "--check=crc32 --arm --lzma2=preset=9,dict=32MiB", false},
    {"extreme", text_100k, "--check=crc32 -e --lzma2=preset=9e,nice=273,mf=bt4", false},
};

class RoundTrips : public HeapFixture, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(RoundTrips, DecodeToTheOriginal)
{
    const RoundTrip& c = GetParam();
    Bytes data = c.data();
    Bytes stream = xz_compress(data, c.args);
    // An xz file without blocks is 32 bytes: 12 of header, 8 of index and 12 of footer. The empty
    // result of a failed xz_compress stops here, before stream[13] is read.
    ASSERT_GE(stream.size(), 32u);
    if (c.size_fields) {
        // The stream header takes bytes 0-11 and the block header's size byte is 12, so 13 holds
        // the block flags: 0x40 for compressed size, 0x80 for uncompressed size.
        ASSERT_EQ(stream[13] & 0xC0, 0xC0) << "expected both size fields in the first block header";
    }
    Bytes output;
    FrontEndResult r = unpack(with_size_word(stream, std::uint32_t(data.size())), output);
    ASSERT_EQ(r.status, 0) << r.message;
    EXPECT_TRUE(output == data);
}

// Row names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(, RoundTrips, ::testing::ValuesIn(round_trips),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
