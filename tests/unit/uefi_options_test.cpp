// The command line from the load options (UTF-16 to UTF-8, the cut at 1024
// bytes, never a read past LoadOptionsSize) and the options the stub reads.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "uefi/options.h"
#include "uefi_text_doubles.h"

namespace {

std::vector<UINT8> bytes_of(const std::u16string& units)
{
    std::vector<UINT8> bytes(units.size() * 2);
    std::memcpy(bytes.data(), units.data(), bytes.size());
    return bytes;
}

class CommandLine : public StubTextTest {
protected:
    // Converts the load options, checks the buffer and returns its text.
    std::string convert()
    {
        std::uint32_t size = 0xDEAD;
        char* line = load_options_to_utf8(fw.loaded_image(), &size);
        EXPECT_NE(line, nullptr);
        if (!line)
            return "<null>";
        const auto block = fw.allocation_at(reinterpret_cast<UINT64>(line));
        EXPECT_TRUE(block && block->pool && block->type == EfiLoaderData);
        if (block) {
            EXPECT_EQ(block->size, size);
        }
        EXPECT_GE(size, 1u);
        EXPECT_EQ(line[size - 1], '\0');
        return std::string(line);
    }
    std::string error_text() const { return fw.console(); }
};

TEST_F(CommandLine, Conversion)
{
    const struct {
        std::u16string options;   // handed over with the NUL counted
        std::string line;
    } cases[] = {
        {u"", ""},
        {u"root=/dev/vda quiet", "root=/dev/vda quiet"},
        {u"a\nb", "a"},
        {u"abc\n", "abc"},
        {std::u16string(u"ab\0cd", 5), "ab"},
        {u"\u00E9\u20AC \U0001F600", "\xC3\xA9\xE2\x82\xAC \xF0\x9F\x98\x80"},
        {u"a\xD83Dx", "a\xEF\xBF\xBDx"},   // lone high surrogate
        {u"a\xDE00", "a\xEF\xBF\xBD"},     // lone low surrogate
        {u"\xDE00\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {u"\"quoted text\" x", "\"quoted text\" x"},
    };
    for (const auto& c : cases) {
        fw.set_load_options(c.options);
        EXPECT_EQ(convert(), c.line) << fake::utf8(c.options);
    }
    EXPECT_EQ(error_text(), "");
}

TEST_F(CommandLine, EmptyWithoutOptions)
{
    // No options at all, or none behind a size that claims some.
    for (const UINT32 claimed : {0u, 1u, 2u, 64u}) {
        fw.clear_load_options();
        fw.loaded_image()->LoadOptionsSize = claimed;
        std::uint32_t size = 0;
        char* line = load_options_to_utf8(fw.loaded_image(), &size);
        ASSERT_NE(line, nullptr) << claimed;
        EXPECT_EQ(size, 1u) << claimed;
        EXPECT_STREQ(line, "") << claimed;
        EXPECT_EQ(parse_boot_options(line), EFI_SUCCESS);
        EXPECT_EQ(boot_option_flags.log_threshold, 7);
    }
}

// Raw load options at the very end of readable memory: odd byte counts and
// missing terminators must not make the conversion read past them.
TEST_F(CommandLine, NeverReadsPastLoadOptionsSize)
{
    const struct {
        std::vector<UINT8> bytes;
        std::string line;
        std::uint32_t size;
    } cases[] = {
        {{}, "", 1},
        {{'a', 0}, "a", 2},
        {bytes_of(u"abc"), "abc", 4},                      // no terminator
        {bytes_of(u"a\u00E9\u20AC"), "a\xC3\xA9\xE2\x82\xAC", 7},
        {bytes_of(u"x\U0001F600"), "x\xF0\x9F\x98\x80", 6},
        {bytes_of(u"ab\xD83D"), "ab", 3},                  // high surrogate as the last unit
        {bytes_of(u"ab\xD83D\n"), "ab", 6},                // counted 3, left out by the budget
        {bytes_of(u"ab\xD83D" u"c"), "ab\xEF\xBF\xBD" "c", 7},
    };
    for (const auto& c : cases) {
        fw.set_load_options_bytes(c.bytes);
        std::uint32_t size = 0;
        char* line = load_options_to_utf8(fw.loaded_image(), &size);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(std::string(line), c.line) << c.bytes.size() << " bytes";
        EXPECT_EQ(size, c.size) << c.bytes.size() << " bytes";
    }
}

// An odd byte count: the last byte is no unit. (The block starts aligned,
// as UEFI's CHAR16 text does, so the byte after it lies in readable memory:
// it would show in the text if it were read.)
TEST_F(CommandLine, OddByteCountLeavesTheLastByteOut)
{
    const struct {
        std::vector<UINT8> bytes;
        std::string line;
    } cases[] = {
        {{'a'}, ""},
        {{'a', 0, 'b'}, "a"},
        {{'a', 0, 'b', 0, 'c'}, "ab"},
        {{'a', 0, 0xAC}, "a"},   // with the next byte 0x20 it would become U+20AC
    };
    for (const auto& c : cases) {
        auto* block = static_cast<UINT8*>(fw.scratch(c.bytes.size() + 1));
        std::memcpy(block, c.bytes.data(), c.bytes.size());
        block[c.bytes.size()] = 0x20;
        fw.loaded_image()->LoadOptions = block;
        fw.loaded_image()->LoadOptionsSize = UINT32(c.bytes.size());
        EXPECT_EQ(convert(), c.line) << c.bytes.size() << " bytes";
    }
}

TEST_F(CommandLine, WritesNothingPastItsBuffer)
{
    fw.guard_pool_blocks = true;
    fw.set_load_options(u"x \u20AC\U0001F600 y");
    EXPECT_EQ(convert(), "x \xE2\x82\xAC\xF0\x9F\x98\x80 y");
    fw.set_load_options(std::u16string(1500, u'\u00E9') + u" tail");
    EXPECT_EQ(convert(), "");
}

TEST_F(CommandLine, AllocationFailure)
{
    fw.set_load_options(u"quiet");
    fw.fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
    std::uint32_t size = 77;
    EXPECT_EQ(load_options_to_utf8(fw.loaded_image(), &size), nullptr);
    EXPECT_EQ(size, 77u);
    EXPECT_TRUE(fw.live_allocations().empty());
}

std::u16string ascii16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

TEST_F(CommandLine, CutAt1024Bytes)
{
    const std::string x1000(1000, 'x');
    const struct {
        std::u16string options;
        std::string line;
        int message_bytes;   // -1: no message
    } cases[] = {
        {ascii16(std::string(1023, 'a')), std::string(1023, 'a'), -1},
        {ascii16(std::string(1023, 'a') + "\n" + "more"), std::string(1023, 'a'), -1},
        {ascii16(std::string(1024, 'a')), "", 0},
        {ascii16(std::string(1100, 'a')), "", 0},
        {ascii16(x1000 + " " + std::string(22, 'b')), x1000 + " " + std::string(22, 'b'), -1},
        {ascii16(x1000 + " " + std::string(30, 'b')), x1000, 1000},
        {ascii16("a b " + std::string(1020, 'c')), "a b", 3},
        {ascii16(std::string(1023, 'a') + " b"), std::string(1023, 'a'), 1023},   // blank at 1024
        // Blanks inside quotes are no cut positions.
        {ascii16("one two \"" + std::string(900, 'q') + " " + std::string(200, 'q') + "\""),
         "one two", 7},
        {ascii16("\"" + std::string(1100, ' ') + "\""), "", 0},
        // Multi-byte characters reaching the limit.
        {ascii16("ab " + std::string(1019, 'x')) + u"\u00E9", "ab", 2},
        {ascii16("ab " + std::string(1018, 'x')) + u"\u00E9", "ab " + std::string(1018, 'x') + "\xC3\xA9", -1},
        {ascii16("ab " + std::string(1017, 'x')) + u"\U0001F600", "ab", 2},
        {ascii16("ab " + std::string(1016, 'x')) + u"\U0001F600",
         "ab " + std::string(1016, 'x') + "\xF0\x9F\x98\x80", -1},
        {ascii16("ab\t" + std::string(1019, 'x')) + u"\u20AC", "ab", 2},
    };
    // The message is an error: it also prints at the threshold "quiet" sets.
    for (const std::int32_t threshold : {7, 4}) {
        boot_option_flags.log_threshold = threshold;
        for (const auto& c : cases) {
            const std::size_t mark = fw.console().size();
            fw.set_load_options(c.options);
            const std::string line = convert();
            EXPECT_EQ(line.size(), c.line.size()) << c.options.size() << " units";
            EXPECT_EQ(line, c.line) << c.options.size() << " units";
            const std::string message = fw.console().substr(mark);
            if (c.message_bytes < 0) {
                EXPECT_EQ(message, "") << c.options.size() << " units";
            } else {
                EXPECT_EQ(message, "EFI stub: ERROR: Command line is too long: truncated to " +
                                       std::to_string(c.message_bytes) + " bytes\r\n")
                    << "threshold " << threshold;
            }
        }
    }
}

// --- Option parsing ---------------------------------------------------------

struct Flags {
    std::int32_t log_threshold = 7;
    std::uint8_t nokaslr = 1, spare = 1, noinitrd = 0, nochunk = 0, novamap = 0, dma = 0;
    bool operator==(const Flags&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Flags& f)
{
    return out << "{threshold " << f.log_threshold << ", nokaslr " << int(f.nokaslr) << ", spare "
               << int(f.spare) << ", noinitrd " << int(f.noinitrd) << ", nochunk "
               << int(f.nochunk) << ", novamap " << int(f.novamap) << ", dma " << int(f.dma)
               << '}';
}

Flags current_flags()
{
    const BootOptionFlags& b = boot_option_flags;
    return {b.log_threshold, b.nokaslr, b.spare_option_flag, b.noinitrd,
            b.nochunk,       b.novamap, b.disable_early_pci_dma};
}

class Options : public StubTextTest {
protected:
    // Parses from the defaults, but with nokaslr clear and the spare flag set
    // so that changes to them show.
    Flags parse(const std::string& line)
    {
        boot_option_flags = BOOT_OPTION_DEFAULTS;
        boot_option_flags.nokaslr = 0;
        boot_option_flags.spare_option_flag = 1;
        const std::string before = line;
        EXPECT_EQ(parse_boot_options(line.c_str()), EFI_SUCCESS) << line;
        EXPECT_EQ(line, before) << "the command line changed";
        EXPECT_TRUE(fw.live_allocations().empty()) << "working copy not freed: " << line;
        return current_flags();
    }
    static Flags untouched()
    {
        Flags f;
        f.nokaslr = 0;
        return f;
    }
};

TEST_F(Options, Table)
{
    auto with = [](auto change) {
        Flags f = untouched();
        change(f);
        return f;
    };
    const struct {
        std::string line;
        Flags flags;
    } cases[] = {
        {"", untouched()},
        {"   \t ", untouched()},
        {"root=/dev/vda console=ttyAMA0 dtb=board.dtb", untouched()},
        {"nokaslr", with([](Flags& f) { f.nokaslr = 1; })},
        {"nokaslr=0", with([](Flags& f) { f.nokaslr = 1; })},
        {"quiet", with([](Flags& f) { f.log_threshold = 4; })},
        {"quiet=no", with([](Flags& f) { f.log_threshold = 4; })},
        {"noinitrd", with([](Flags& f) { f.noinitrd = 1; })},
        {"NOINITRD Quiet", untouched()},   // names are case-sensitive
        {"quietly noinitrd2", untouched()},   // and compared whole
        {"quiet efi=debug", with([](Flags& f) { f.log_threshold = 10; f.spare = 0; })},
        {"efi=debug quiet", with([](Flags& f) { f.log_threshold = 4; f.spare = 0; })},
        {"efi", untouched()},   // without a value: ignored
        {"efi=", with([](Flags& f) { f.spare = 0; })},
        {"efi=nochunk,novamap efi=", with([](Flags& f) { f.spare = 0; })},
        {"efi=nochunk,novamap", with([](Flags& f) { f.spare = 0; f.nochunk = 1; f.novamap = 1; })},
        {"efi=novamap efi=debug", with([](Flags& f) { f.spare = 0; f.log_threshold = 10; })},
        {"efi=novamapx,debug", with([](Flags& f) { f.spare = 0; f.log_threshold = 10; })},
        {"efi=novamapx,novamap", with([](Flags& f) { f.spare = 0; f.novamap = 1; })},
        {"efi=disable_early_pci_dma", with([](Flags& f) { f.spare = 0; f.dma = 1; })},
        {"efi=disable_early_pci_dma,no_disable_early_pci_dma", with([](Flags& f) { f.spare = 0; })},
        {"efi=no_disable_early_pci_dma,disable_early_pci_dma", with([](Flags& f) { f.spare = 0; })},
        {"efi=disable_early_pci_dma efi=nochunk",
         with([](Flags& f) { f.spare = 0; f.dma = 1; f.nochunk = 1; })},
        {"efi=disable_early_pci_dma efi=no_disable_early_pci_dma", with([](Flags& f) { f.spare = 0; })},
        {"efi=Debug,NOVAMAP", with([](Flags& f) { f.spare = 0; })},
        {"efi=\"debug,novamap\"", with([](Flags& f) { f.spare = 0; f.log_threshold = 10; f.novamap = 1; })},
        {"\"quiet\"", with([](Flags& f) { f.log_threshold = 4; })},
        {"\"quiet noinitrd\"", untouched()},   // one name with a blank in it
        {"x\"a b\" quiet", with([](Flags& f) { f.log_threshold = 4; })},
        {"-- quiet", untouched()},
        {"noinitrd -- quiet", with([](Flags& f) { f.noinitrd = 1; })},
        {"--=x quiet", with([](Flags& f) { f.log_threshold = 4; })},   // "--" with a value goes on
        {"\xC3\xA0quiet", with([](Flags& f) { f.log_threshold = 4; })},   // 0xA0 is a blank
        {"\tquiet\r\nnoinitrd\v", with([](Flags& f) { f.log_threshold = 4; f.noinitrd = 1; })},
        {std::string(1017, 'x') + " quiet", with([](Flags& f) { f.log_threshold = 4; })},
        {std::string(1018, 'x') + " quiet", untouched()},   // only 1023 bytes are read
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.line), c.flags) << '"' << c.line << '"';
}

TEST_F(Options, VideoValues)
{
    const struct {
        std::string line;
        std::vector<std::string> texts;
    } cases[] = {
        {"video=efifb:mode=1", {"mode=1"}},
        {"video=efifb:", {""}},
        {"video=efifb:1024x768-32,auto video=efifb:list", {"1024x768-32,auto", "list"}},
        {"video=\"efifb:mode=2\"", {"mode=2"}},
        {"video=efifb", {}},
        {"video=efi fb:", {}},
        {"video=vesafb:mode=1", {}},
        {"video", {}},
        {"video=", {}},
        {"Video=efifb:list", {}},
    };
    for (const auto& c : cases) {
        video_option_texts.clear();
        parse(c.line);
        EXPECT_EQ(video_option_texts, c.texts) << c.line;
    }
}

TEST_F(Options, NothingIsReadPastTheWorkingCopy)
{
    // The working copy ends right before an inaccessible page: a short
    // "video" value at the end must not be compared past its NUL.
    fw.guard_pool_blocks = true;
    for (const char* line : {"video=e", "video=efif", "video=efifb", "a=\"", "\"", "efi=debu",
                             "x=\"y\"", "quiet"}) {
        parse(line);
        EXPECT_TRUE(video_option_texts.empty()) << line;
    }
}

TEST_F(Options, NullAndAllocationFailure)
{
    EXPECT_EQ(parse_boot_options(nullptr), EFI_SUCCESS);
    EXPECT_EQ(fw.call_count("AllocatePool"), 0);

    fw.fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(parse_boot_options("quiet noinitrd"), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(boot_option_flags.log_threshold, 7);
    EXPECT_EQ(boot_option_flags.noinitrd, 0);
}

TEST_F(Options, WorkingCopyIsLoaderDataOfTheLengthRead)
{
    // Seen from parse_video_options, which runs while the copy is live.
    const struct {
        std::string line;
        UINT64 copy_size;
    } cases[] = {
        {"video=efifb:list", 17},
        {"quiet video=efifb:x", 20},
        {std::string(1000, 'a') + " video=efifb:" + std::string(100, 'b'), 1024},
    };
    for (const auto& c : cases) {
        std::vector<fake::Allocation> live;
        on_video_options = [&](const char*) { live = fw.live_allocations(); };
        parse(c.line);
        ASSERT_EQ(live.size(), 1u) << c.line;
        EXPECT_TRUE(live[0].pool && live[0].type == EfiLoaderData);
        EXPECT_EQ(live[0].size, c.copy_size) << c.line;
    }
    EXPECT_EQ(fw.call_count("AllocatePool"), 3);
    EXPECT_EQ(fw.call_count("FreePool"), 3);
    fw.guard_pool_blocks = true;   // a copy of the wrong length faults or misses its NUL
    EXPECT_EQ(parse(std::string(2000, 'q') + " quiet"), untouched());
}

TEST(SplitNextParam, Table)
{
    const struct {
        std::string text;
        const char* name;
        const char* value;   // null: no '='
        std::size_t next;    // offset of the returned position
    } cases[] = {
        {"dtb=\"my file.dtb\" rest", "dtb", "my file.dtb", 18},
        {"\"quoted name\" x", "quoted name", nullptr, 14},
        {"\"a=b\"", "a", "b", 5},
        {"=a=b", "=a", "b", 4},
        {"a\"b c\" d", "a\"b c\"", nullptr, 7},
        {"key=", "key", "", 4},
        {"key=\"", "key", "", 5},
        {"key=\"v", "key", "v", 6},   // no closing quote: the rest is the value
        {"a=b\tc", "a", "b", 4},
        {"a=b=c", "a", "b=c", 5},
        {"a   b", "a", nullptr, 4},
        {"last", "last", nullptr, 4},
        {"\"", "", nullptr, 1},
        {"x\xA0y", "x", nullptr, 2},
        {"p=\"v w\"x next", "p", "v w\"x", 9},   // the last byte is no quote: kept
    };
    for (const auto& c : cases) {
        std::vector<char> text(c.text.begin(), c.text.end());
        text.push_back('\0');
        char* name = nullptr;
        char* value = reinterpret_cast<char*>(1);
        char* next = split_next_param(text.data(), &name, &value);
        EXPECT_STREQ(name, c.name) << c.text;
        if (c.value) {
            EXPECT_STREQ(value, c.value) << c.text;
        } else {
            EXPECT_EQ(value, nullptr) << c.text;
        }
        EXPECT_EQ(std::size_t(next - text.data()), c.next) << c.text;
    }
}

TEST(ListHasOption, Table)
{
    const struct {
        const char* list;
        const char* item;
        int found;
    } cases[] = {
        {"debug", "debug", 1},          {"novamap,debug", "debug", 1},
        {"debug,novamap", "debug", 1},  {"novamapx,debug", "novamap", 0},
        {"novamapx,novamap", "novamap", 1}, {"xnovamap", "novamap", 0},
        {"", "debug", 0},               {",debug", "debug", 1},
        {"debug,", "debug", 1},         {"a,,debug", "debug", 1},
        {"deb", "debug", 0},            {"x,debu", "debug", 0},
        {"Debug", "debug", 0},          {"debug ", "debug", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(list_has_option(c.list, c.item), c.found) << c.list << " / " << c.item;
}

TEST(SkipBlanks, StopsAtTheFirstOtherByteOrTheEnd)
{
    char blanks[] = " \t\n\v\f\r\xA0x ";
    EXPECT_EQ(skip_blanks(blanks), blanks + 7);
    char empty[] = "";
    EXPECT_EQ(skip_blanks(empty), empty);
    char only[] = "  ";
    EXPECT_EQ(skip_blanks(only), only + 2);
    char other[] = "\x85x";   // no blank in Latin-1's C1 range
    EXPECT_EQ(skip_blanks(other), other);
}

TEST(CharClassTable, AsciiAgreesWithTheCLocale)
{
    for (int c = 0; c < 128; ++c) {
        std::uint8_t expected = 0;
        if (std::isupper(c))
            expected |= CLASS_UPPER;
        if (std::islower(c))
            expected |= CLASS_LOWER;
        if (std::isdigit(c))
            expected |= CLASS_DIGIT;
        if (std::iscntrl(c))
            expected |= CLASS_CONTROL;
        if (std::ispunct(c))
            expected |= CLASS_PUNCT;
        if (std::isspace(c))
            expected |= CLASS_SPACE;
        if (std::isxdigit(c) && std::isalpha(c))
            expected |= CLASS_HEX_LETTER;
        if (c == ' ')
            expected |= CLASS_HARD_SPACE;
        EXPECT_EQ(char_class_table[c], expected) << "byte " << c;
    }
}

TEST(CharClassTable, Latin1UpperHalf)
{
    for (int c = 0x80; c <= 0x9F; ++c)
        EXPECT_EQ(char_class_table[c], 0) << c;
    EXPECT_EQ(char_class_table[0xA0], CLASS_SPACE | CLASS_HARD_SPACE);
    for (int c = 0xA1; c <= 0xBF; ++c)
        EXPECT_EQ(char_class_table[c], CLASS_PUNCT) << c;
    for (int c = 0xC0; c <= 0xFF; ++c) {
        const std::uint8_t expected = c == 0xD7 || c == 0xF7 ? CLASS_PUNCT
                                      : c < 0xDF             ? CLASS_UPPER
                                                             : CLASS_LOWER;
        EXPECT_EQ(char_class_table[c], expected) << c;
    }
}

TEST(TakeIntOption, Table)
{
    const struct {
        const char* text;
        int result;
        std::int32_t value;   // when result is not 0
        std::size_t moved;    // cursor offset afterwards
    } cases[] = {
        {"42", 1, 42, 2},          {"42,7", 2, 42, 3},        {"42-50", 3, 42, 2},
        {"-5", 1, -5, 2},          {"-5,", 2, -5, 3},         {"0x1F", 1, 31, 4},
        {"0X1f,", 2, 31, 5},       {"0x", 1, 0, 1},           {"0xg", 1, 0, 1},
        {"017", 1, 15, 3},         {"08", 1, 0, 1},           {"0", 1, 0, 1},
        {"12abc", 1, 12, 2},       {"4294967297", 1, 1, 10},  {"0x1FFFFFFFF", 1, -1, 11},
        {"-2147483648", 1, INT32_MIN, 11},
        {"", 0, 0, 0},             {"x", 0, 0, 0},            {"-", 0, 0, 0},
        {"-x", 0, 0, 0},           {"a", 0, 0, 0},            {",5", 0, 0, 0},
    };
    for (const auto& c : cases) {
        const char* cursor = c.text;
        std::int32_t value = 12345;
        EXPECT_EQ(take_int_option(&cursor, &value), c.result) << c.text;
        EXPECT_EQ(std::size_t(cursor - c.text), c.moved) << c.text;
        EXPECT_EQ(value, c.result ? c.value : 12345) << c.text;
    }
    const char* cursor = "5,6";
    EXPECT_EQ(take_int_option(&cursor, nullptr), 2);   // no place for the value
    EXPECT_STREQ(cursor, "6");
    EXPECT_EQ(take_int_option(nullptr, nullptr), 0);
    const char* none = nullptr;
    EXPECT_EQ(take_int_option(&none, nullptr), 0);
}

TEST(TakeIntList, Table)
{
    const struct {
        const char* text;
        std::int32_t length;
        std::vector<std::int32_t> values;   // count first
        std::size_t stopped;
    } cases[] = {
        {"1,2,3", 10, {3, 1, 2, 3}, 5},
        {"1-4,7", 10, {5, 1, 2, 3, 4, 7}, 5},
        {"1,2,3", 3, {2, 1, 2}, 4},
        {"1-10", 4, {3, 1, 2, 3}, 2},
        {"5-3,1", 10, {0}, 1},
        {"3-3,4", 10, {2, 3, 4}, 5},
        {"-3--1", 10, {3, -3, -2, -1}, 5},
        {"1,x", 10, {1, 1}, 2},
        {"7 rest", 10, {1, 7}, 1},
        {"", 10, {0}, 0},
        {"1,2", 1, {0}, 0},
        {"0x10,010,10", 10, {3, 16, 8, 10}, 11},
    };
    for (const auto& c : cases) {
        std::vector<std::int32_t> values(12, 0x5A5A5A5A);
        const char* stopped = take_int_list(c.text, values.data(), c.length);
        EXPECT_EQ(std::size_t(stopped - c.text), c.stopped) << c.text;
        std::vector<std::int32_t> stored(values.begin(), values.begin() + c.values.size());
        EXPECT_EQ(stored, c.values) << c.text;
        for (std::size_t i = c.values.size(); i < values.size(); ++i)
            EXPECT_EQ(values[i], 0x5A5A5A5A) << c.text << " element " << i;
    }
}

TEST(TakeIntList, LengthZeroStoresNothing)
{
    std::int32_t values[2] = {0x5A5A5A5A, 0x5A5A5A5A};
    const char* text = "1-4,7,0x10-0x20 rest";
    EXPECT_EQ(take_int_list(text, values, 0), text + 15);   // walked to the list's end
    EXPECT_EQ(values[0], 0x5A5A5A5A);
    EXPECT_EQ(values[1], 0x5A5A5A5A);
    EXPECT_EQ(take_int_list(text, nullptr, 0), text + 15);
}

TEST(ParseSizeSuffix, Table)
{
    const struct {
        const char* text;
        std::uint64_t value;
        std::size_t end;
    } cases[] = {
        {"4K", 4096, 2},
        {"4k", 4096, 2},
        {"2M", 2ull << 20, 2},
        {"3g", 3ull << 30, 2},
        {"1T", 1ull << 40, 2},
        {"1p", 1ull << 50, 2},
        {"1E", 1ull << 60, 2},
        {"0x10m", 16ull << 20, 5},
        {"010", 8, 3},
        {"12", 12, 2},
        {"12x", 12, 2},
        {"12KB", 12 << 10, 3},
        {"18446744073709551615", UINT64_MAX, 20},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        const char* end = nullptr;
        EXPECT_EQ(parse_size_suffix(c.text, &end), c.value) << c.text;
        EXPECT_EQ(std::size_t(end - c.text), c.end) << c.text;
    }
    EXPECT_EQ(parse_size_suffix("8M", nullptr), 8ull << 20);
}

TEST_F(Options, SpareOptionFlagClear)
{
    boot_option_flags.spare_option_flag = 0;
    EXPECT_EQ(spare_option_flag_clear(), 1);
    boot_option_flags.spare_option_flag = 1;
    EXPECT_EQ(spare_option_flag_clear(), 0);
    parse("efi=anything");
    EXPECT_EQ(spare_option_flag_clear(), 1);
}

}  // namespace
