// Fuzzer for the stub's formatter. The input chooses the capacity, the
// argument values and a format built from literal bytes and conversions. The argument list has a fixed shape (SHAPE below); the
// format is generated so that each conversion, and each '*', takes exactly
// the argument of the type that comes next, so no value is read that was
// not passed. Checked: nothing is written past the capacity, the result is
// the same at every capacity, and a cut text is the full text's beginning
// (short of at most one multi-byte character).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "uefi/format.h"

namespace {

enum Slot : std::uint8_t { INT, STAR, LLONG, STRING, WIDE, POINTER };

constexpr Slot SHAPE[] = {
    INT,  STRING, STAR,   INT,  LLONG, WIDE,   INT,     POINTER, STAR, STAR,  LLONG, INT,
    WIDE, STRING, INT,    STAR, INT,   LLONG,  POINTER, STRING,  INT,  WIDE,  STAR,  STAR,
    INT,  LLONG,  STRING, WIDE, INT,   STRING, INT,     POINTER,
};
constexpr std::size_t SLOTS = sizeof SHAPE / sizeof SHAPE[0];

const std::string long_narrow(300, 'n');
const std::u16string long_wide(300, u'\u00E9');

const char* const narrow_texts[] = {
    "", "abc", "\xC3\xA9t\xE2\x82\xAC\xF0\x9F\x98\x80", "\xFF\xC0\x80", long_narrow.c_str(),
    nullptr,
};
const char16_t* const wide_texts[] = {
    u"", u"abc", u"a\u00E9\u20AC\U0001F600", u"\xD800x\xDC00", u"ab\xD83D", u"\xDBFF\xDFFF\xD800",
    long_wide.c_str(), nullptr,
};

struct Values {
    int ints[SLOTS];
    long long longs[SLOTS];
    const char* strings[SLOTS];
    const char16_t* wides[SLOTS];
    const void* pointers[SLOTS];
};

template <std::size_t I>
auto argument(const Values& v)
{
    if constexpr (SHAPE[I] == INT || SHAPE[I] == STAR)
        return v.ints[I];
    else if constexpr (SHAPE[I] == LLONG)
        return v.longs[I];
    else if constexpr (SHAPE[I] == STRING)
        return v.strings[I];
    else if constexpr (SHAPE[I] == WIDE)
        return v.wides[I];
    else
        return v.pointers[I];
}

template <std::size_t... I>
std::uint32_t format_with(char* buffer, std::uint32_t capacity, const char* format,
                          const Values& v, std::index_sequence<I...>)
{
    return text_format(buffer, capacity, format, argument<I>(v)...);
}

std::uint32_t run(char* buffer, std::uint32_t capacity, const std::string& format,
                  const Values& v)
{
    return format_with(buffer, capacity, format.c_str(), v, std::make_index_sequence<SLOTS>());
}

struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    std::uint64_t bytes(int n)
    {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v = v << 8 | byte();
        return v;
    }
    bool done() const { return at >= size; }
};

Values read_values(Input& in)
{
    Values v{};
    for (std::size_t i = 0; i < SLOTS; ++i) {
        switch (SHAPE[i]) {
        case INT: v.ints[i] = int(std::uint32_t(in.bytes(4))); break;
        case STAR: v.ints[i] = std::int8_t(in.byte()); break;   // widths stay small
        case LLONG: v.longs[i] = (long long)in.bytes(8); break;
        case STRING: v.strings[i] = narrow_texts[in.byte() % std::size(narrow_texts)]; break;
        case WIDE: v.wides[i] = wide_texts[in.byte() % std::size(wide_texts)]; break;
        case POINTER: v.pointers[i] = reinterpret_cast<const void*>(in.bytes(8)); break;
        }
    }
    return v;
}

// Appends one conversion for the argument(s) at `slot`;
// returns the next slot.
std::size_t append_conversion(Input& in, std::string& format, std::size_t slot)
{
    const std::uint8_t flags = in.byte();
    const std::uint8_t shape = in.byte();
    const std::uint8_t pick = in.byte();
    format += '%';
    for (int bit = 0; bit < 5; ++bit)
        if (flags & (1 << bit))
            format += "-0+ #"[bit];

    // A '*' where the next argument is a width; otherwise maybe digits.
    if (slot < SLOTS && SHAPE[slot] == STAR) {
        format += '*';
        ++slot;
    } else if (shape & 1) {
        format += std::to_string(in.byte() % 100);
    }
    if (slot < SLOTS && SHAPE[slot] == STAR) {
        format += ".*";
        ++slot;
    } else if (shape & 2) {
        format += '.';
        if (shape & 4)
            format += std::to_string(in.byte() % 40);
    }
    if (slot >= SLOTS) {
        format += 'z';   // no argument left: end the output here instead
        return slot;
    }

    static const char* const int_lengths[] = {"", "hh", "h", "l"};
    static const char* const string_lengths[] = {"", "hh", "h", "ll"};
    static const char* const any_lengths[] = {"", "hh", "h", "l", "ll"};
    switch (SHAPE[slot]) {
    case INT:
        if (pick % 8 == 7) {
            format += "c";
            if (shape & 8)
                format.insert(format.size() - 1, "l");
        } else {
            format += int_lengths[(shape >> 4) % 4];
            format += "diouxXc"[pick % 7];
        }
        break;
    case LLONG:
        format += "ll";
        format += "diouxX"[pick % 6];
        break;
    case STRING:
        format += string_lengths[(shape >> 4) % 4];
        format += 's';
        break;
    case WIDE:
        format += "ls";
        break;
    case POINTER:
        format += any_lengths[(shape >> 4) % 5];
        format += 'p';
        break;
    case STAR:
        break;
    }
    return slot + 1;
}

std::string build_format(Input& in)
{
    std::string format;
    std::size_t slot = 0;
    while (!in.done() && format.size() < 400) {
        const std::uint8_t op = in.byte();
        if (op < 0x80) {
            const char c = char(in.byte());
            if (c != '\0' && c != '%')
                format += c;
        } else if (op < 0xF0) {
            slot = append_conversion(in, format, slot);
        } else if (op < 0xF8) {
            format += "%%";
        } else {
            static const char* const endings[] = {"%z", "%", "%-%", "%5j", "%.3q", "%lq", "%hl",
                                                  "%L"};
            format += endings[op - 0xF8];
            if (op == 0xF9)
                break;   // '%' as the format's last byte
        }
    }
    return format;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input in{data, size};
    const std::uint32_t capacity = std::uint32_t(in.bytes(2) % 600);
    const Values values = read_values(in);
    const std::string format = build_format(in);

    const std::uint32_t length = run(nullptr, 0, format, values);

    std::vector<char> full(length + 1, char(0xAA));
    if (run(full.data(), length + 1, format, values) != length || full[length] != '\0')
        std::abort();

    // Exactly `capacity` bytes, so that ASan sees any write past them.
    char* cut = static_cast<char*>(std::malloc(capacity ? capacity : 1));
    std::memset(cut, 0xAA, capacity ? capacity : 1);
    if (run(cut, capacity, format, values) != length)
        std::abort();
    if (capacity > length) {
        if (std::memcmp(cut, full.data(), length + 1) != 0)
            std::abort();
    } else if (capacity != 0) {
        const std::uint32_t kept = capacity - 1;
        if (cut[kept] != '\0')
            std::abort();
        for (std::uint32_t i = 0; i < kept; ++i) {
            if (cut[i] == full[i])
                continue;
            // Only a multi-byte character that did not fit, and the bytes
            // after its NUL, may differ.
            if (cut[i] != '\0' || i + 3 < kept)
                std::abort();
            break;
        }
    }
    std::free(cut);
    return 0;
}
