// The stub's formatter: against the host's snprintf where the two agree, and
// its own rules where they differ (wide strings and their budget, pointers,
// the end of output at an unknown conversion, characters at the capacity).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "uefi/format.h"

namespace {

// Runs the stub's formatter on tables of formats and compares both the stored text and the
// returned length. Calls mostly pass through format_into, which guards the bytes after the
// capacity and hands back a Formatted. The first group takes its expected values from snprintf at
// run time, by way of run_both or directly. The second group has literal expected texts, because
// the host would print something else or the behaviour is undefined there. The last tests call the
// helpers for number reading and digit output directly, without a format around them.
constexpr char CANARY = 0x5A;

// The two members differ when the output is cut: "abc%d" with 12 at capacity 1 stores an empty
// text but still returns length 5, the size the whole text needs without its NUL.
struct Formatted {
    std::string text;       // the buffer up to the stored NUL
    std::uint32_t length;   // the result
};

// Formats into a buffer of `capacity` bytes inside a larger canary-filled
// one, and checks that nothing past the capacity was written.
Formatted format_into(std::uint32_t capacity, const char* format, ...)
{
    // A capacity above 512 would let the formatter run off this array, so callers must stay within
    // it; the largest used here is 200.
    char area[512];
    std::memset(area, CANARY, sizeof area);
    va_list args;
    va_start(args, format);
    const std::uint32_t length = text_vformat(area, capacity, format, args);
    va_end(args);
    // Starts at the capacity itself, so with capacity 0 the whole area is checked. The canary is
    // not zero, so a stray NUL shows up too.
    for (std::size_t i = capacity; i < sizeof area; ++i)
        if (area[i] != CANARY) {
            ADD_FAILURE() << "byte " << i << " written past capacity " << capacity << " by \""
                          << format << '"';
            break;
        }
    // With no room even for a NUL, none is stored. Going on would compare a stored length of 0
    // with a capacity of 0 and report a failure.
    if (capacity == 0)
        return {"", length};
    // strnlen returns the capacity itself when it meets no NUL, which the next line reports. That
    // check is an EXPECT because gtest's ASSERT macros return without a value and cannot be used
    // in a function that returns one.
    const std::size_t stored = strnlen(area, capacity);
    EXPECT_LT(stored, capacity) << "no NUL within the capacity for \"" << format << '"';
    return {std::string(area, stored), length};
}

// --- Where the host's snprintf agrees --------------------------------------

enum class Arg { INT, UINT, LLONG, ULLONG, STRING, CHAR };

// The kind decides which of the other two members run_both reads: the string for STRING, the
// number for the rest.
struct AgreedCase {
    const char* format;
    Arg kind;
    // Held in 64 bits and cast to the argument type in run_both, so -1 with ULLONG becomes the
    // value with 64 set bits, which %llo prints in 22 digits.
    std::int64_t number;
    const char* string;
};

// A row belongs here only if the host prints the same text; %#x of zero, for one, does not and has
// its own test. The h and hh rows pass values too wide for the type to show the narrowing: 0x1FF
// prints as 255 with %hhu, 0x80 as -128 with %hhd, and 0x18000 as -32768 with %hd. A precision
// counts digits without the sign, so -7 under %8.3d is four spaces and then -007.
const AgreedCase agreed_cases[] = {
    {"plain text, no conversion", Arg::INT, 0, nullptr},
    {"100%% sure", Arg::INT, 0, nullptr},
    {"[%d]", Arg::INT, 0, nullptr},
    {"[%d]", Arg::INT, -42, nullptr},
    {"[%5d]", Arg::INT, -42, nullptr},
    {"[%-5d]", Arg::INT, -42, nullptr},
    {"[%05d]", Arg::INT, -42, nullptr},
    {"[%-05d]", Arg::INT, -42, nullptr},
    {"[%+d]", Arg::INT, 5, nullptr},
    {"[% d]", Arg::INT, 5, nullptr},
    {"[%+ d]", Arg::INT, 5, nullptr},
    {"[% +d]", Arg::INT, 5, nullptr},
    {"[% 05d]", Arg::INT, 5, nullptr},
    {"[%+i]", Arg::INT, -5, nullptr},
    {"[%3u]", Arg::UINT, 5, nullptr},
    {"[%d]", Arg::INT, INT32_MIN, nullptr},
    {"[%i]", Arg::INT, INT32_MAX, nullptr},
    {"[%u]", Arg::UINT, UINT32_MAX, nullptr},
    {"[%lld]", Arg::LLONG, INT64_MIN, nullptr},
    {"[%lli]", Arg::LLONG, INT64_MAX, nullptr},
    {"[%llu]", Arg::ULLONG, -1, nullptr},
    {"[%llx]", Arg::ULLONG, -1, nullptr},
    {"[%llo]", Arg::ULLONG, -1, nullptr},
    {"[%llX]", Arg::ULLONG, 0x0123456789ABCDEF, nullptr},
    {"[%llu]", Arg::ULLONG, std::int64_t(10000000000000000000ull), nullptr},
    {"[%llu]", Arg::ULLONG, std::int64_t(9999999999999999999ull), nullptr},
    {"[%.0hhu]", Arg::UINT, 0, nullptr},
    {"[%.0hhu]", Arg::UINT, 24, nullptr},
    {"[%hhu]", Arg::UINT, 0x1FF, nullptr},
    {"[%hhd]", Arg::INT, 0x80, nullptr},
    {"[%hhx]", Arg::UINT, 0xABCD, nullptr},
    {"[%hd]", Arg::INT, 0x18000, nullptr},
    {"[%hu]", Arg::UINT, 0x12345, nullptr},
    {"[%3.0d]", Arg::INT, 0, nullptr},
    {"[%.0d]", Arg::INT, 0, nullptr},
    {"[%.3d]", Arg::INT, 7, nullptr},
    {"[%.3d]", Arg::INT, -7, nullptr},
    {"[%8.3d]", Arg::INT, -7, nullptr},
    {"[%-8.3d]", Arg::INT, -7, nullptr},
    {"[%08.3d]", Arg::INT, 7, nullptr},   // a precision cancels '0'
    {"[%.10u]", Arg::UINT, 123, nullptr},
    {"[%#o]", Arg::UINT, 0, nullptr},
    {"[%#o]", Arg::UINT, 8, nullptr},
    {"[%#.3o]", Arg::UINT, 8, nullptr},
    {"[%#.0o]", Arg::UINT, 0, nullptr},
    {"[%#5o]", Arg::UINT, 8, nullptr},
    {"[%#x]", Arg::UINT, 0x1F, nullptr},
    {"[%#X]", Arg::UINT, 0x1F, nullptr},
    {"[%#08x]", Arg::UINT, 0x1F, nullptr},
    {"[%#-8x]", Arg::UINT, 0x1F, nullptr},
    {"[%#.0x]", Arg::UINT, 0, nullptr},
    {"[%#5.0x]", Arg::UINT, 0, nullptr},
    {"[%x]", Arg::UINT, 0xDEADBEEF, nullptr},
    {"[%X]", Arg::UINT, 0xDEADBEEF, nullptr},
    {"[%lx]", Arg::UINT, 0xCAFE, nullptr},
    {"[%lu]", Arg::UINT, 4000000000u, nullptr},
    {"[%#u]", Arg::UINT, 9, nullptr},
    {"[%s]", Arg::STRING, 0, "hello"},
    {"[%10s]", Arg::STRING, 0, "hello"},
    {"[%-10s]", Arg::STRING, 0, "hello"},
    {"[%010s]", Arg::STRING, 0, "hello"},   // '0' does not pad strings
    {"[%.3s]", Arg::STRING, 0, "hello"},
    {"[%.0s]", Arg::STRING, 0, "hello"},
    {"[%.s]", Arg::STRING, 0, "hello"},
    {"[%7.2s]", Arg::STRING, 0, "hello"},
    {"[%.9s]", Arg::STRING, 0, "hello"},
    {"[%.2s]", Arg::STRING, 0, "\xC3\xA9t\xC3\xA9"},   // may cut inside a character
    {"[%s]", Arg::STRING, 0, ""},
    {"[%hhs]", Arg::STRING, 0, "only l changes s"},
    {"[%c]", Arg::CHAR, 'x', nullptr},
    {"[%3c]", Arg::CHAR, 'x', nullptr},
    {"[%-3c]", Arg::CHAR, 'x', nullptr},
    {"[%.0c]", Arg::CHAR, 'x', nullptr},   // precision ignored
    {"[%c]", Arg::CHAR, 0x141, nullptr},    // low byte
    {"x=%d, y=%d.", Arg::INT, 3, nullptr},  // second value also 3 (see run_both)
    {"\xE2\x82\xAC %u \xF0\x9F\x98\x80", Arg::UINT, 1, nullptr},   // UTF-8 passes through
};

// Formats a case with the formatter and with snprintf at one capacity. Two
// conversions in one format get the same value twice.
void run_both(const AgreedCase& c, std::uint32_t capacity, Formatted* ours, Formatted* host)
{
    // Smaller than the area in format_into, so 256 is the limit for the capacities passed to this
    // function.
    char area[256];
    std::memset(area, CANARY, sizeof area);
    // Arguments passed through "..." are not converted to what the format expects, so each kind
    // casts the number first. Surplus arguments are evaluated and then ignored, which lets formats
    // with one conversion or none share the two-value call.
    switch (c.kind) {
    case Arg::INT:
        *ours = format_into(capacity, c.format, int(c.number), int(c.number));
        // snprintf also returns the length of the uncut text, whatever the capacity, so the two
        // lengths can be compared at each size.
        host->length = std::snprintf(area, capacity, c.format, int(c.number), int(c.number));
        break;
    case Arg::UINT:
        *ours = format_into(capacity, c.format, unsigned(c.number), unsigned(c.number));
        host->length = std::snprintf(area, capacity, c.format, unsigned(c.number),
                                     unsigned(c.number));
        break;
    case Arg::LLONG:
        *ours = format_into(capacity, c.format, (long long)c.number);
        host->length = std::snprintf(area, capacity, c.format, (long long)c.number);
        break;
    case Arg::ULLONG:
        *ours = format_into(capacity, c.format, (unsigned long long)c.number);
        host->length = std::snprintf(area, capacity, c.format, (unsigned long long)c.number);
        break;
    case Arg::STRING:
        *ours = format_into(capacity, c.format, c.string);
        host->length = std::snprintf(area, capacity, c.format, c.string);
        break;
    // A character travels as an int, and the conversion keeps the low byte: 0x141 prints as 0x41,
    // the letter A.
    case Arg::CHAR:
        *ours = format_into(capacity, c.format, int(c.number));
        host->length = std::snprintf(area, capacity, c.format, int(c.number));
        break;
    }
    host->text = capacity ? std::string(area, strnlen(area, capacity)) : "";
}

// The roomy run at 200 comes first because it sets host.length, the bound of the loop below. Its
// checks are ASSERTs, so a wrong text stops the test before it is reported again at each smaller
// capacity.
TEST(FormatAgreesWithSnprintf, EveryCapacityFromZeroToBeyondTheText)
{
    for (const AgreedCase& c : agreed_cases) {
        Formatted ours, host;
        run_both(c, 200, &ours, &host);
        ASSERT_EQ(ours.text, host.text) << "format \"" << c.format << "\" value " << c.number;
        ASSERT_EQ(ours.length, host.length) << c.format;
        // The length plus one is the first capacity that holds the text and its NUL. "[0]" has
        // length 3, so the capacities 0 to 4 are tried: 3 stores "[0" and 4 stores it whole. The
        // bound stays the same while run_both rewrites host.length, since the returned length does
        // not depend on the capacity.
        for (std::uint32_t capacity = 0; capacity <= host.length + 1; ++capacity) {
            run_both(c, capacity, &ours, &host);
            EXPECT_EQ(ours.text, host.text) << c.format << " capacity " << capacity;
            EXPECT_EQ(ours.length, host.length) << c.format << " capacity " << capacity;
        }
    }
}

TEST(FormatAgreesWithSnprintf, StarWidthAndPrecision)
{
    // A negative width from '*' means left alignment in its absolute value, and a negative
    // precision counts as none. So -6, 3, 42 gives "[042   ]", while "%0*.*d" with 6, -3, 42 gives
    // "[000042]" because no precision is left to cancel the '0'. Zero printed with precision 0 has
    // no digits, which leaves "[]".
    const struct {
        const char* format;
        int width, precision, value;
    } cases[] = {
        {"[%*.*d]", 6, 3, 42},   {"[%*.*d]", -6, 3, 42}, {"[%*.*d]", 6, -1, 42},
        {"[%-*.*d]", 6, 3, -42}, {"[%0*.*d]", 6, -3, 42}, {"[%*.*d]", 0, 0, 0},
    };
    for (const auto& c : cases) {
        char host[64];
        const int host_length = std::snprintf(host, sizeof host, c.format, c.width,
                                              c.precision, c.value);
        const Formatted ours = format_into(64, c.format, c.width, c.precision, c.value);
        EXPECT_EQ(ours.text, host) << c.format << ' ' << c.width << ' ' << c.precision;
        EXPECT_EQ(ours.length, std::uint32_t(host_length));
    }
    char host[64];
    // Stars on strings: width -7 pads "ab" on the right with five spaces, and precision 1 keeps
    // only the "x".
    std::snprintf(host, sizeof host, "[%*s|%.*s]", -7, "ab", 1, "xyz");
    EXPECT_EQ(format_into(64, "[%*s|%.*s]", -7, "ab", 1, "xyz").text, host);
}

TEST(FormatAgreesWithSnprintf, DecimalConversionOfSixtyFourBitValues)
{
    // Powers of two and ten, each side of them, and random values.
    std::vector<std::uint64_t> values;
    // At bit 0 the value below the power is 0, so zero is covered here as well.
    for (int bit = 0; bit < 64; ++bit) {
        const std::uint64_t p = std::uint64_t(1) << bit;
        values.insert(values.end(), {p - 1, p, p + 1});
    }
    // The loop ends when p reaches 10 to the 19th, which still fits in 64 unsigned bits, so the
    // comparison is never fooled by a wrap. The fourth value lies just under the next power: p =
    // 1000 gives 9999. From 10 to the 16th the product wraps modulo 2 to the 64th, and the result
    // is simply one more value to print.
    for (std::uint64_t p = 1; p <= 1000000000000000000ull; p *= 10)
        values.insert(values.end(), {p - 1, p, p + 1, p * 9999 / 1000});
    values.push_back(UINT64_MAX);
    values.push_back(0xFFFF0000FFFF0000ull);
    values.push_back(0x0000FFFF0000FFFFull);
    // The fixed seed yields the same sequence in each run, so a failing value can be reproduced.
    std::mt19937_64 random(11);
    // Shifting by 0 to 63 spreads the values over the different bit lengths; unshifted random
    // numbers would almost always have 19 or 20 digits.
    for (int i = 0; i < 20000; ++i)
        values.push_back(random() >> (i % 64));
    // Each value is printed as unsigned and again as signed, where a set top bit makes it
    // negative: UINT64_MAX becomes -1. The longest text has 20 characters, so 32 bytes never cut
    // it.
    for (std::uint64_t v : values) {
        char host[32];
        std::snprintf(host, sizeof host, "%llu", (unsigned long long)v);
        ASSERT_EQ(format_into(32, "%llu", (unsigned long long)v).text, host);
        std::snprintf(host, sizeof host, "%lld", (long long)v);
        ASSERT_EQ(format_into(32, "%lld", (long long)v).text, host);
    }
}

// --- The formatter's own rules ---------------------------------------------

TEST(Format, CapacityZeroWritesNothingAndCapacityOneOnlyTheNul)
{
    // The same byte serves the three calls, so the canary check has to come before the call with
    // capacity 1, which overwrites it.
    char byte = CANARY;
    EXPECT_EQ(text_format(&byte, 0, "abc%d", 12), 5u);
    EXPECT_EQ(byte, CANARY);
    // At capacity 0 the buffer may be null, which allows a call that only measures the text.
    EXPECT_EQ(text_format(nullptr, 0, "abc%s", "de"), 5u);
    EXPECT_EQ(text_format(&byte, 1, "abc%d", 12), 5u);
    EXPECT_EQ(byte, '\0');
}

TEST(Format, UnknownConversionEndsTheOutput)
{
    // Neither the '%' nor anything after it is printed, and the length counts only the text before
    // it. "%%" is accepted only bare: a flag, width, precision or length between the two signs
    // makes it unknown. So does a mixed length such as "hl", or a format that ends before its
    // conversion letter.
    const struct {
        const char* format;
        const char* text;
    } cases[] = {
        {"size %zu bytes", "size "},   {"ends with %", "ends with "},
        {"a%jd b", "a"},              {"a%td b", "a"},
        {"a%Lf b", "a"},              {"a%qd b", "a"},
        {"a%-% b", "a"},              {"a%5% b", "a"},
        {"a%.3% b", "a"},             {"a%ll% b", "a"},
        {"a%hld b", "a"},             {"a%lz b", "a"},
        {"a%5", "a"},                 {"a%-", "a"},
        {"a%l", "a"},                 {"a%.", "a"},
    };
    for (const auto& c : cases) {
        const Formatted f = format_into(64, c.format, 7, 7);
        EXPECT_EQ(f.text, c.text) << c.format;
        EXPECT_EQ(f.length, std::strlen(c.text)) << c.format;
    }
}

TEST(Format, ValuesAfterAnUnknownConversionAreNotRead)
{
    // Only the first value is passed; the rest of the format must not fetch.
    EXPECT_EQ(format_into(64, "%d %zu %s %s", 1).text, "1 ");
}

// Without a precision a pointer gets eight lowercase hex digits, zero-padded, and only '#' adds
// the prefix. A given precision replaces the eight: 0x1234 under %.2p needs four digits and prints
// "1234". The width counts the prefix, so %#14p puts four spaces before the ten characters of
// "0x00001234".
TEST(Format, Pointers)
{
    // The pointers only carry numbers to print; nothing is read through them.
    const auto* p = reinterpret_cast<const void*>(std::uintptr_t(0x1234));
    const auto* q = reinterpret_cast<const void*>(std::uintptr_t(0xABCDEF01));
    const auto* zero = static_cast<const void*>(nullptr);
    const struct {
        const char* format;
        const void* value;
        const char* text;
    } cases[] = {
        {"%p", p, "00001234"},       {"%#p", p, "0x00001234"}, {"%p", q, "abcdef01"},
        {"%12p", p, "    00001234"}, {"%-12p|", p, "00001234    |"},
        {"%.2p", p, "1234"},         {"%.0p", zero, ""},       {"%#.0p", zero, ""},
        {"%p", zero, "00000000"},    {"%llp", p, "00001234"},  {"%#14p", p, "    0x00001234"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_into(64, c.format, c.value).text, c.text) << c.format;
}

// The host drops the prefix of a zero, this formatter keeps it. Under %#06x the prefix takes two
// of the six places and zeros fill the other four. With precision 0 there are no digits, and then
// no prefix either.
TEST(Format, AlternateHexOfZeroKeepsThePrefix)
{
    EXPECT_EQ(format_into(64, "%#x", 0u).text, "0x0");
    EXPECT_EQ(format_into(64, "%#X", 0u).text, "0X0");
    EXPECT_EQ(format_into(64, "%#6x", 0u).text, "   0x0");
    EXPECT_EQ(format_into(64, "%#06x", 0u).text, "0x0000");
    EXPECT_EQ(format_into(64, "%#.0x|", 0u).text, "|");
}

TEST(Format, NullStrings)
{
    // The null pointers have the type their conversion reads, as a variadic call would not convert
    // them.
    const char* narrow = nullptr;
    const char16_t* wide = nullptr;
    EXPECT_EQ(format_into(64, "[%s]", narrow).text, "[(null)]");
    EXPECT_EQ(format_into(64, "[%.6s]", narrow).text, "[(null)]");
    // The substitute text has six characters and is printed whole or not at all: a precision of 3
    // or 5 leaves nothing instead of "(nu" or "(null".
    EXPECT_EQ(format_into(64, "[%.3s]", narrow).text, "[]");
    EXPECT_EQ(format_into(64, "[%.5s]", narrow).text, "[]");
    EXPECT_EQ(format_into(64, "[%8s]", narrow).text, "[  (null)]");
    EXPECT_EQ(format_into(64, "[%ls]", wide).text, "[(null)]");
    EXPECT_EQ(format_into(64, "[%.7ls]", wide).text, "[(null)]");
    EXPECT_EQ(format_into(64, "[%.0ls]", wide).text, "[]");
}

TEST(Format, CharacterZeroIsAByteOfTheText)
{
    // Read directly and not through format_into, whose text would stop at the stored zero after
    // "a".
    char buffer[8];
    std::memset(buffer, CANARY, sizeof buffer);
    EXPECT_EQ(text_format(buffer, sizeof buffer, "a%cb", 0), 3u);
    // Four bytes are compared: the three counted in the length and the final NUL behind them.
    EXPECT_EQ(std::string(buffer, 4), std::string("a\0b\0", 4));
    EXPECT_EQ(format_into(8, "a%lcb", 0).length, 2u);   // a wide 0 is nothing
    EXPECT_EQ(format_into(8, "a%lcb", 0).text, "ab");
}

// Wide strings and characters: the budget is counted in whole characters.
TEST(Format, WideStringsToUtf8)
{
    // The precision is a budget of UTF-8 bytes. The text of the second row needs 1 + 2 + 3 = 6
    // bytes; a budget of 5 has 2 left after the second character, so the third is dropped whole.
    // An unpaired surrogate becomes U+FFFD, three bytes long. At budget 3 a lone low one still
    // fits, while a high one is refused, because the pair it might start needs 4.
    const struct {
        const char* format;
        const char16_t* units;
        const char* text;
    } cases[] = {
        {"%ls", u"plain", "plain"},
        {"%ls", u"a\u00E9\u20AC", "a\xC3\xA9\xE2\x82\xAC"},
        {"%.5ls", u"a\u00E9\u20AC", "a\xC3\xA9"},   // the 3-byte character would pass 5
        {"%.6ls", u"a\u00E9\u20AC", "a\xC3\xA9\xE2\x82\xAC"},
        {"%.2ls", u"a\u00E9", "a"},
        {"%ls", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"%.4ls", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"%.3ls", u"\U0001F600", ""},              // a pair needs 4
        {"%.3ls", u"\xD83D", ""},                  // so does a lone high one at budget 3
        {"%ls", u"\xD83Dx", "\xEF\xBF\xBDx"},      // lone high: replacement character
        {"%ls", u"\xD83D", "\xEF\xBF\xBD"},
        {"%ls", u"\xDE00", "\xEF\xBF\xBD"},        // lone low
        {"%.3ls", u"\xDE00", "\xEF\xBF\xBD"},
        {"%ls", u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},   // low then high: no pair
        {"%ls", u"\u007F\u0080\u07FF\u0800\uFFFF",
         "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {"%ls", u"\U00010000\U0010FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {"[%8ls]", u"\u20AC", "[     \xE2\x82\xAC]"},   // the width counts bytes
        {"[%-5ls]", u"\u00E9", "[\xC3\xA9   ]"},
        {"[%05ls]", u"ab", "[   ab]"},
        {"[%.0ls]", u"ab", "[]"},
        {"[%lc]", u"\u20AC", "[\xE2\x82\xAC]"},
        {"[%.1lc]", u"\u20AC", "[\xE2\x82\xAC]"},   // no budget from the precision
        {"[%3lc]", u"\u00E9", "[ \xC3\xA9]"},
        {"[%lc]", u"\xD83D", "[\xEF\xBF\xBD]"},
    };
    for (const auto& c : cases) {
        // The argument must match the conversion: %lc reads one integer, %ls a pointer. The format
        // text decides which call is made.
        const bool character = std::strstr(c.format, "lc") != nullptr;
        const Formatted f = character ? format_into(64, c.format, unsigned(c.units[0]))
                                      : format_into(64, c.format, c.units);
        EXPECT_EQ(f.text, c.text) << c.format;
        EXPECT_EQ(f.length, std::strlen(c.text)) << c.format;
    }
}

TEST(Format, WideCharacterOnlyWhenItAndTheNulFit)
{
    // The length counts dropped characters too. For "ab" and a three-byte character at capacity 5,
    // that character would take positions 2 to 4 and leave no place for the NUL, so the NUL goes
    // to position 2 while the length stays 5. Capacity 6 holds everything.
    const struct {
        std::uint32_t capacity;
        const char16_t* units;
        const char* text;
        std::uint32_t length;
    } cases[] = {
        {3, u"\u20AC", "", 3},
        {4, u"\u20AC", "\xE2\x82\xAC", 3},
        {5, u"ab\u20AC", "ab", 5},     // NUL at the character's first position
        {6, u"ab\u20AC", "ab\xE2\x82\xAC", 5},
        {4, u"ab\u00E9", "ab", 4},
        {4, u"abc\u00E9", "abc", 5},    // first position already at the last byte
        {2, u"abc\u00E9", "a", 5},      // first position past the buffer
        {5, u"\U0001F600", "\xF0\x9F\x98\x80", 4},
        {4, u"\U0001F600", "", 4},
        {3, u"\u00E9\u00E9", "\xC3\xA9", 4},
    };
    for (const auto& c : cases) {
        const Formatted f = format_into(c.capacity, "%ls", c.units);
        EXPECT_EQ(f.text, c.text) << "capacity " << c.capacity;
        EXPECT_EQ(f.length, c.length) << "capacity " << c.capacity;
    }
}

TEST(Format, WideStringIsNotReadPastItsBudget)
{
    // Units without a terminator right at the end of their allocation: a
    // budget equal to their length reads nothing after them.
    struct Case {
        std::u16string units;
        // Counted in UTF-8 bytes, not in units: the second row has two units and a budget of 3.
        std::uint32_t budget;
        const char* text;
    };
    // In the last row "ab" leaves 3 of 5 bytes. No pair fits in that, so the formatter must stop
    // without looking at the unit after the high surrogate, which would lie outside the
    // allocation.
    const Case cases[] = {
        {u"abc", 3, "abc"},
        {u"a\u00E9", 3, "a\xC3\xA9"},
        {u"\u20AC", 3, "\xE2\x82\xAC"},
        {u"x\U0001F600", 5, "x\xF0\x9F\x98\x80"},
        {u"ab\xD83D", 5, "ab"},   // budget spent on a lone high one: not taken, nothing read
    };
    for (const Case& c : cases) {
        // The string's own buffer ends in a terminator, which would hide a read one unit too far;
        // this copy leaves it out.
        auto* exact = new char16_t[c.units.size()];   // ASan catches a read past it
        std::memcpy(exact, c.units.data(), c.units.size() * sizeof(char16_t));
        const Formatted f = format_into(64, "%.*ls", int(c.budget), exact);
        EXPECT_EQ(f.text, c.text) << c.budget;
        delete[] exact;
    }
}

// Shows both side effects of read_format_number: how far it moved the format cursor, and whether
// it took a value from the argument list.
struct NumberRead {
    std::int32_t value;
    std::size_t consumed;   // format bytes
    int next;               // the argument after it
};

// Passes the address of the va_list, so a value taken by '*' also advances the list here and the
// va_arg below returns the one after it. The caller must therefore supply two ints for a text that
// starts with '*'.
NumberRead read_number(const char* text, ...)
{
    va_list args;
    va_start(args, text);
    const char* cursor = text;
    NumberRead r;
    r.value = read_format_number(&cursor, &args);
    r.consumed = std::size_t(cursor - text);
    r.next = va_arg(args, int);
    va_end(args);
    return r;
}

TEST(Format, ReadFormatNumber)
{
    // Only '*' takes an argument: "*x" returns -7 and leaves 99 as the next, while the other rows
    // leave 5. Without a digit the result is 0 and the cursor stays in place. 4294967297 is 2 to
    // the 32nd plus 1, hence 1.
    const struct {
        const char* text;
        int argument;
        std::int32_t value;
        std::size_t consumed;
        int next;   // the argument read after it
    } cases[] = {
        {"123x", 5, 123, 3, 5},
        {"*x", -7, -7, 1, 99},
        {"x", 5, 0, 0, 5},
        {"", 5, 0, 0, 5},
        {"4294967297", 5, 1, 10, 5},   // wraps at 32 bits
    };
    for (const auto& c : cases) {
        const NumberRead r = read_number(c.text, c.argument, 99);
        EXPECT_EQ(r.value, c.value) << c.text;
        EXPECT_EQ(r.consumed, c.consumed) << c.text;
        EXPECT_EQ(r.next, c.next) << c.text;
    }
}

TEST(Format, EmitFourDigitsForEveryValue)
{
    for (std::uint32_t v = 0; v <= 9999; ++v) {
        // emit_4_digits takes the address just past the last digit, so the digits fill bytes 0 to
        // 3 and the zeroed fifth byte ends the string. 42 must give "0042".
        char field[5] = {};
        emit_4_digits(field + 4, v);
        char expected[5];
        std::snprintf(expected, sizeof expected, "%04u", v);
        ASSERT_STREQ(field, expected);
    }
}

TEST(Format, EmitLowFourDigitsOverItsWholeRange)
{
    // The quotient is monotonic in the value, so checking both ends of every
    // quotient's run covers every value below the bound.
    auto check = [](std::uint32_t v) {
        char field[5] = {};
        // Writes the last four digits and returns the rest of the number: 1234567 leaves "4567" in
        // the field and returns 123.
        const std::uint32_t q = emit_low_4_digits(field + 4, v);
        char expected[5];
        std::snprintf(expected, sizeof expected, "%04u", v % 10000);
        return q == v / 10000 && std::strcmp(field, expected) == 0;
    };
    constexpr std::uint32_t BOUND = 1128869999;
    // The bound is exclusive and q runs from 0 to 112886, so about 226 thousand checks stand in
    // for more than a billion. The 64-bit factor keeps the product in the condition from wrapping.
    for (std::uint32_t q = 0; q * 10000ull < BOUND; ++q) {
        ASSERT_TRUE(check(q * 10000)) << q * 10000;
        // The last run is cut short: for q = 112886 its end would be 1128869999, the bound itself,
        // so 1128869998 is checked instead.
        const std::uint32_t last = std::min<std::uint64_t>(q * 10000ull + 9999, BOUND - 1);
        ASSERT_TRUE(check(last)) << last;
    }
    EXPECT_TRUE(check(1125520955));   // the largest group sum
}

} // namespace
