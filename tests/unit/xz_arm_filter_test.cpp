// ARM branch filter: conversion vectors, group alignment, per-block offsets
// and the check over the converted bytes.
#include "tests/unit/xz_test_support.h"

namespace {

struct ConvertCase {
    const char* name;
    std::uint32_t offset;   // block offset of the word
    Bytes word;
    Bytes expected;
};

// The field is the low 24 bits of the little-endian word, counted in words. A converted field is
// (field * 4 - (offset + 8)) / 4, cut to 24 bits. For 0x50 at 0x100: 0x140 - 0x108 = 0x38, and
// 0x38 / 4 = 0x0E. Field 0 there gives -0x42, stored as BE FF FF. Only a top byte of 0xEB is
// converted, so the EQ and BLX words stay as they are.
const ConvertCase convert_cases[] = {
    {"BL at 0x100, field 0x50", 0x100, {0x50, 0x00, 0x00, 0xEB}, {0x0E, 0x00, 0x00, 0xEB}},
    {"BL at 0x100, field 0", 0x100, {0x00, 0x00, 0x00, 0xEB}, {0xBE, 0xFF, 0xFF, 0xEB}},
    {"BL at 0, field 2", 0, {0x02, 0x00, 0x00, 0xEB}, {0x00, 0x00, 0x00, 0xEB}},
    {"BL with condition EQ", 0x40, {0x00, 0x00, 0x00, 0x0B}, {0x00, 0x00, 0x00, 0x0B}},
    {"BLX", 0x40, {0x12, 0x34, 0x56, 0xFA}, {0x12, 0x34, 0x56, 0xFA}},
    {"field wraps to the top", 0, {0xFF, 0xFF, 0xFF, 0xEB}, {0xFD, 0xFF, 0xFF, 0xEB}},
};

TEST(ArmFilter, ConvertsWords)
{
    for (const auto& c : convert_cases) {
        // Zero bytes in front put the word at its block offset; they hold no 0xEB, so the filter
        // leaves them alone.
        Bytes block(c.offset, 0x00);
        block.insert(block.end(), c.word.begin(), c.word.end());
        ArmFilterState f{};
        arm_filter_reset(f);
        EXPECT_EQ(arm_branch_convert(f, block.data(), std::uint32_t(block.size())), block.size());
        EXPECT_EQ(Bytes(block.begin() + c.offset, block.end()), c.expected) << c.name;
        EXPECT_EQ(f.position, 0u) << "the caller advances position";
    }
}

TEST(ArmFilter, OnlyWholeAlignedGroups)
{
    ArmFilterState f{};
    arm_filter_reset(f);
    // 0xEB at offsets 1, 2 and 4+3=7 (a whole group only from 4 to 7).
    Bytes b = {0x10, 0xEB, 0xEB, 0x00, 0x02, 0x00, 0x00, 0xEB};
    // The return value is the number of bytes in whole groups, so fewer than four bytes give 0 and
    // stay untouched.
    for (std::uint32_t size = 0; size < 4; ++size) {
        Bytes x = b;
        EXPECT_EQ(arm_branch_convert(f, x.data(), size), 0u);
        EXPECT_EQ(x, b);
    }
    for (std::uint32_t size = 4; size < 8; ++size) {
        Bytes x = b;
        EXPECT_EQ(arm_branch_convert(f, x.data(), size), 4u);
        EXPECT_EQ(x, b) << "group at 0 has no BL; the BL at 4 is cut off";
    }
    Bytes x = b;
    EXPECT_EQ(arm_branch_convert(f, x.data(), 8), 8u);
    Bytes expected = b;
    // -4 is -1 in words, which fills all three field bytes with 0xFF.
    expected[4] = expected[5] = expected[6] = 0xFF;   // 2 * 4 - (4 + 8) = -4
    EXPECT_EQ(x, expected);
}

TEST(ArmFilter, PositionCountsFromTheReset)
{
    ArmFilterState f{};
    arm_filter_reset(f);
    // A position of 0x100 stands for bytes already handled, so the word at index 0 converts
    // exactly like the table's first case.
    f.position = 0x100;
    Bytes w = {0x50, 0x00, 0x00, 0xEB};
    arm_branch_convert(f, w.data(), 4);
    EXPECT_EQ(w, (Bytes{0x0E, 0x00, 0x00, 0xEB}));
    arm_filter_reset(f);
    EXPECT_EQ(f.position, 0u);
}

using ArmStream = HeapFixture;

// A block with the filter over stored LZMA2 data: the stored bytes are the
// filtered form, the output and the check are the converted form.
TEST_F(ArmStream, CheckCoversTheConvertedBytes)
{
    // The BL at 8 becomes 0x50 * 4 - (8 + 8) = 0x130, field 0x4C. The thirteenth byte is a lone
    // 0xEB outside any whole group and must come through unchanged.
    Bytes stored = {0x02, 0x00, 0x00, 0xEB, 0x11, 0x22, 0x33, 0x44, 0x50, 0x00, 0x00, 0xEB, 0xEB};
    Bytes converted = {0x00, 0x00, 0x00, 0xEB, 0x11, 0x22, 0x33, 0x44, 0x4C, 0x00, 0x00, 0xEB, 0xEB};
    BlockInput block;
    block.arm = true;
    block.lzma2 = lzma2_stored(stored);
    block.content = converted;
    Bytes output;
    FrontEndResult r = unpack(with_size_word(make_stream({block}, 1).bytes(), 13), output);
    EXPECT_EQ(r.status, 0) << r.message;
    EXPECT_EQ(output, converted);

    // Both forms are 13 bytes long, so the sizes still agree and the check is what fails.
    block.content = stored;   // check made over the unconverted bytes
    EXPECT_EQ(unpack(with_size_word(make_stream({block}, 1).bytes(), 13), output).message, MSG_CORRUPT);
}

TEST_F(ArmStream, EachBlockCountsFromItsOwnStart)
{
    // Counted from the block start, 0x52 * 4 - (4 + 8) = 0x13C gives field 0x4F. Counted from the
    // start of the output, the third block's BL would lie at 20 and give 0x4B, so a position that
    // is not reset shows up.
    Bytes stored = {0x00, 0x00, 0x00, 0x00, 0x52, 0x00, 0x00, 0xEB};   // BL at 4
    Bytes converted = {0x00, 0x00, 0x00, 0x00, 0x4F, 0x00, 0x00, 0xEB};
    BlockInput block;
    block.arm = true;
    block.lzma2 = lzma2_stored(stored);
    block.content = converted;
    BlockInput plain;
    plain.lzma2 = lzma2_stored(stored);
    plain.content = stored;
    Bytes output;
    FrontEndResult r = unpack(with_size_word(make_stream({block, plain, block}, 1).bytes(), 24), output);
    EXPECT_EQ(r.status, 0) << r.message;
    Bytes expected = converted;
    expected.insert(expected.end(), stored.begin(), stored.end());
    expected.insert(expected.end(), converted.begin(), converted.end());
    EXPECT_EQ(output, expected);
}

}  // namespace
