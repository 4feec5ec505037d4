// Console output and levelled messages against the fake firmware's ConOut:
// UTF-8 to UTF-16 with Latin-1 for invalid bytes, carriage returns, chunks,
// levels and thresholds, the prefix, and the cut at 255 bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "uefi/console.h"
#include "uefi/options.h"
#include "uefi_text_doubles.h"

namespace {

// Drives the console functions and compares what reaches the fake firmware's OutputString, along
// with return values and call counts. The recording in fw grows during a test, so table-driven
// tests call set_mark() before each row and then read only what was written after it, string by
// string to see the chunk limits or joined to see the text alone. Levelled messages also depend on
// the global boot_option_flags, which the threshold tests set before each row.
class Console : public StubTextTest {
protected:
    // The OutputString strings written since the mark.
    std::vector<std::u16string> strings_since_mark() const
    {
        const auto& all = fw.output_strings();
        return {all.begin() + std::ptrdiff_t(mark_), all.end()};
    }
    std::u16string written_since_mark() const
    {
        std::u16string text;
        for (const auto& s : strings_since_mark())
            text += s;
        return text;
    }
    void set_mark() { mark_ = fw.output_strings().size(); }

private:
    // An index rather than an iterator, so it stays usable while the recording grows. Zero means
    // the start of the recording.
    std::size_t mark_ = 0;
};

TEST_F(Console, Utf8ToUtf16)
{
    const struct {
        const char* bytes;
        std::u16string units;
    } cases[] = {
        {"a\nb", u"a\r\nb"},
        {"\r\n", u"\r\r\n"},
        {"\n\n", u"\r\n\r\n"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xC2\x80\xDF\xBF", u"\u0080\u07FF"},
        {"\xE0\xA0\x80\xEF\xBF\xBF", u"\u0800\uFFFF"},
        {"\xED\x9F\xBF\xEE\x80\x80", u"\uD7FF\uE000"},   // either side of the surrogates
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", u"\xD800\xDC00\xDBFF\xDFFF"},
        // Invalid sequences: each byte shows as the Latin-1 character.
        {"\xC0\x80", u"\u00C0\u0080"},   // overlong
        {"\xE0\x80\x80", u"\u00E0\u0080\u0080"},
        {"\xF0\x8F\xBF\xBF", u"\u00F0\u008F\u00BF\u00BF"},
        {"\xED\xA0\x80", u"\u00ED\u00A0\u0080"},               // encoded surrogate
        {"\xF4\x90\x80\x80", u"\u00F4\u0090\u0080\u0080"},     // 0x110000
        {"\xE2\x82", u"\u00E2\u0082"},                         // cut by the end
        {"\xC3" "a", u"\u00C3a"},                              // no continuation byte
        {"\xE2\x82\n", u"\u00E2\u0082\r\n"},
        {"\x80\xBF", u"\u0080\u00BF"},                         // lone continuation bytes
        {"\xF8\x88\x80\x80\x80", u"\u00F8\u0088\u0080\u0080\u0080"},   // five-byte form
        {"\xFF\xFE", u"\u00FF\u00FE"},
    };
    for (const auto& c : cases) {
        set_mark();
        console_write_utf8(c.bytes);
        EXPECT_EQ(written_since_mark(), c.units) << fake::utf8(c.units);
    }
}

// The rows agree with a chunk being closed once it holds 126 units or more, tested after each
// whole character. From 125 units, a line feed or a surrogate pair adds two and gives 127, while
// single units stop at 126, so 300 bytes become 126, 126 and 48.
TEST_F(Console, ChunksOfAtMost127Units)
{
    const struct {
        std::string text;
        std::vector<std::size_t> chunks;   // units per OutputString call
    } cases[] = {
        {std::string(300, 'x'), {126, 126, 48}},
        {std::string(126, 'x'), {126}},
        {std::string(127, 'x'), {126, 1}},
        {std::string(125, 'x') + "\n" + "y", {127, 1}},   // CR and LF stay together
        {std::string(125, 'x') + "\xF0\x9F\x98\x80" "y", {127, 1}},   // so do the pair's halves
        {std::string(124, 'x') + "\n", {126}},
        {"", {}},
    };
    for (const auto& c : cases) {
        set_mark();
        console_write_utf8(c.text.c_str());
        std::vector<std::size_t> chunks;
        for (const auto& s : strings_since_mark())
            chunks.push_back(s.size());
        EXPECT_EQ(chunks, c.chunks) << c.text.size() << " bytes";
    }
    EXPECT_EQ(fw.call_count("OutputString"), 3 + 1 + 2 + 2 + 2 + 1);   // none for the empty text
}

TEST_F(Console, RandomTextKeepsEveryByteAndFitsTheChunk)
{
    std::mt19937 random(3);
    for (int round = 0; round < 200; ++round) {
        std::string text;
        const int length = int(random() % 600);
        for (int i = 0; i < length; ++i) {
            // These bytes can form valid two-, three- and four-byte sequences as well as broken
            // ones. No carriage return is among them, so each one in the output was added, and no
            // NUL, which would end the text early at c_str().
            const char pick[] = {'a', '\n', char(0xC3), char(0xA9), char(0xF0), char(0x9F),
                                 char(0x98), char(0x80), char(0xE2), char(0x82), char(0xAC)};
            text += pick[random() % sizeof pick];
        }
        set_mark();
        console_write_utf8(text.c_str());
        for (const auto& s : strings_since_mark()) {
            ASSERT_LE(s.size(), 127u);
            // Must come before the back() calls, which are undefined on an empty string; a failed
            // ASSERT leaves the test here.
            ASSERT_FALSE(s.empty());
            ASSERT_NE(s.back(), u'\r') << "a carriage return without its line feed";
            ASSERT_FALSE(s.back() >= 0xD800 && s.back() <= 0xDBFF) << "a split surrogate pair";
        }
        // Carriage returns added only before line feeds.
        std::u16string units = written_since_mark();
        std::size_t line_feeds = std::count(text.begin(), text.end(), '\n');
        EXPECT_EQ(std::size_t(std::count(units.begin(), units.end(), u'\r')), line_feeds);
    }
}

TEST_F(Console, Utf16WriteReturnsTheFirmwaresStatus)
{
    EXPECT_EQ(console_write_utf16(u"ok"), EFI_SUCCESS);
    // The number includes calls already made: writing "ok" was the first, so 2 selects the next
    // one.
    fw.fail("OutputString", 2, EFI_DEVICE_ERROR);
    EXPECT_EQ(console_write_utf16(u"lost"), EFI_DEVICE_ERROR);
    EXPECT_EQ(fw.console16(), u"ok");
}

TEST_F(Console, AFailedChunkDoesNotStopTheRest)
{
    fw.fail("OutputString", 1, EFI_DEVICE_ERROR);
    console_write_utf8(std::string(300, 'x').c_str());
    EXPECT_EQ(fw.call_count("OutputString"), 3);
    // The first 126 units are lost and do not show in console16(), leaving 126 + 48 = 174, though
    // the failed call still counts above.
    EXPECT_EQ(fw.console16(), std::u16string(174, u'x'));
}

// --- Levelled messages ------------------------------------------------------

struct LevelCase {
    std::int32_t threshold;
    const char* format;
    const char* console;   // as UTF-8, carriage returns included
    // Length in bytes of the formatted message, without prefix or added carriage returns:
    // "Booting\n" gives 8. It is 0 for a suppressed message, but also for an empty one that still
    // writes its prefix.
    int result;
};

TEST_F(Console, LevelsAgainstThresholds)
{
    // The marker literals are split after \x01 because 8, 9 and c are hex digits and would become
    // part of the escape.
    const LevelCase cases[] = {
        // The default threshold 7.
        {7, LOG_ERROR "ERROR: bad\n", "EFI stub: ERROR: bad\r\n", 11},
        {7, LOG_WARNING "WARNING: odd\n", "EFI stub: WARNING: odd\r\n", 13},
        {7, LOG_INFO "Booting\n", "EFI stub: Booting\r\n", 8},
        {7, LOG_DEBUG "DEBUG: detail\n", "", 0},
        {7, LOG_LEVEL(0) "zero", "EFI stub: zero", 4},
        {7, LOG_LEVEL(5) "five", "EFI stub: five", 4},
        // After "quiet".
        {4, LOG_ERROR "ERROR: bad\n", "EFI stub: ERROR: bad\r\n", 11},
        {4, LOG_WARNING "WARNING: odd\n", "", 0},
        {4, LOG_INFO "Booting\n", "", 0},
        // After "efi=debug".
        {10, LOG_DEBUG "DEBUG: detail\n", "EFI stub: DEBUG: detail\r\n", 14},
        {10, LOG_LEVEL(7) "seven", "EFI stub: seven", 5},
        // Level equal to the threshold is suppressed.
        {0, LOG_LEVEL(0) "zero", "", 0},
        {1, LOG_LEVEL(0) "zero", "EFI stub: zero", 4},
        {-1, LOG_ERROR "ERROR: bad\n", "", 0},
        // Plain text: at every threshold of 0 or more, without prefix.
        {0, "plain\n", "plain\r\n", 6},
        {10, "plain", "plain", 5},
        {-1, "plain", "", 0},
        {7, "\x01" "8 eight", "\x01" "8 eight", 8},   // not a level digit: printed whole
        {7, "\x01" "9", "\x01" "9", 2},
        {7, "\x01", "\x01", 1},
        {7, "\x02" "3x", "\x02" "3x", 3},
        // Continuation marker: dropped, no prefix.
        {0, "\x01" "c more", " more", 5},
        {-1, "\x01" "c more", "", 0},
        {7, "", "", 0},
        {7, LOG_INFO "", "EFI stub: ", 0},
    };
    for (const LevelCase& c : cases) {
        boot_option_flags.log_threshold = c.threshold;
        set_mark();
        EXPECT_EQ(log_message(c.format), c.result) << c.threshold << " \"" << c.format << '"';
        EXPECT_EQ(fake::utf8(written_since_mark()), c.console)
            << c.threshold << " \"" << c.format << '"';
    }
}

TEST_F(Console, PrefixAndMessageAreSeparateWrites)
{
    log_message(LOG_INFO "x=%d %s\n", 42, "done");
    ASSERT_EQ(fw.output_strings().size(), 2u);
    EXPECT_EQ(fw.output_strings()[0], u"EFI stub: ");
    EXPECT_EQ(fw.output_strings()[1], u"x=42 done\r\n");
}

TEST_F(Console, ThresholdsSetByTheCommandLine)
{
    struct Row {
        const char* command_line;
        bool warning, info, debug;   // printed
    };
    // When both options appear, the later one decides: "quiet efi=debug" prints debug messages,
    // while "efi=debug quiet" drops even warnings.
    const Row rows[] = {
        {"", true, true, false},
        {"quiet", false, false, false},
        {"efi=debug", true, true, true},
        {"quiet efi=debug", true, true, true},
        {"efi=debug quiet", false, false, false},
    };
    for (const Row& row : rows) {
        // Parsing changes the global flags, so without this reset a row would start from what the
        // previous one left.
        boot_option_flags = BOOT_OPTION_DEFAULTS;
        ASSERT_EQ(parse_boot_options(row.command_line), EFI_SUCCESS);
        set_mark();
        // A result above 0 stands for a printed message, because suppressed ones return 0 and
        // these texts are neither empty nor cut.
        EXPECT_EQ(log_message(LOG_ERROR "ERROR: e\n") > 0, true) << row.command_line;
        EXPECT_EQ(log_message(LOG_WARNING "WARNING: w\n") > 0, row.warning) << row.command_line;
        EXPECT_EQ(log_message(LOG_INFO "i\n") > 0, row.info) << row.command_line;
        EXPECT_EQ(log_message(LOG_DEBUG "DEBUG: d\n") > 0, row.debug) << row.command_line;
        EXPECT_EQ(log_message("plain\n"), 6) << row.command_line;
    }
}

TEST_F(Console, MessagesLongerThan255BytesAreCut)
{
    const std::string exact(255, 'x');
    set_mark();
    // The limit covers the message alone: with the ten-byte prefix, 265 bytes go out and nothing
    // is cut.
    EXPECT_EQ(log_message(LOG_INFO "%s", exact.c_str()), 255);
    EXPECT_EQ(fake::utf8(written_since_mark()), "EFI stub: " + exact);

    const std::string longer = std::string(255, 'y') + "z";
    set_mark();
    EXPECT_EQ(log_message(LOG_INFO "%s", longer.c_str()), -1);
    EXPECT_EQ(fake::utf8(written_since_mark()),
              "EFI stub: " + std::string(255, 'y') + "[Message truncated]\r\n");

    // Plain text is cut the same way; the notice follows on the same line.
    set_mark();
    // The x's fill all 255 bytes, so the line feed is the one byte lost, and the only line break
    // left comes from the notice.
    EXPECT_EQ(log_message("%s\n", exact.c_str()), -1);
    EXPECT_EQ(fake::utf8(written_since_mark()), exact + "[Message truncated]\r\n");

    // A cut inside a character leaves its lead byte, shown as Latin-1.
    std::string accented = "ab";
    // Makes 402 bytes. After "ab" another 253 fit, which is 126 whole characters and one lead byte
    // 0xC3.
    for (int i = 0; i < 200; ++i)
        accented += "\xC3\xA9";
    set_mark();
    EXPECT_EQ(log_message("%s", accented.c_str()), -1);
    EXPECT_EQ(written_since_mark(),
              u"ab" + std::u16string(126, u'\u00E9') + u"\u00C3" + u"[Message truncated]\r\n");
}

TEST_F(Console, WideStringsInMessages)
{
    // The argument is UTF-16, where U+1F600 takes two units; it must reach the firmware as the
    // same surrogate pair.
    log_message(LOG_INFO "Loading %ls\n", u"d\u00E9j\u00E0 \U0001F600.dtb");
    EXPECT_EQ(fw.console16(), u"EFI stub: Loading d\u00E9j\u00E0 \U0001F600.dtb\r\n");
}

}  // namespace
