// Runs the image build of the stub's formatter (A32, ARMv7, -fpic) on an ARM
// processor under QEMU, where pointers and the argument list are those of
// the firmware's world: a table of formats with their expected text, and the
// division-free decimal conversion against one that divides. Reports through
// semihosting.
#include <cstdarg>
#include <cstdint>

#include "tests/target/semihost.h"
#include "uefi/format.h"

namespace {

using namespace semihosting;

bool same(const char* a, const char* b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

int failures = 0;

// The buffer holds `stored` and the result is `length`; nothing is written
// past the capacity.
void check(const char* stored, std::uint32_t length, std::uint32_t capacity, const char* format,
           va_list args)
{
    char buffer[96];
    for (char& c : buffer)
        c = 'Z';
    const std::uint32_t result = text_vformat(buffer, capacity, format, args);
    const bool ok = buffer[capacity] == 'Z' && result == length &&
                    (capacity == 0 || same(buffer, stored));
    if (!ok) {
        ++failures;
        buffer[sizeof buffer - 1] = 0;
        semihost(SYS_WRITE0, "format-arm: wrong text for \"");
        semihost(SYS_WRITE0, format);
        semihost(SYS_WRITE0, "\": \"");
        semihost(SYS_WRITE0, capacity ? buffer : "");
        semihost(SYS_WRITE0, "\"\n");
    }
}

std::uint32_t length_of(const char* text)
{
    std::uint32_t n = 0;
    while (text[n])
        ++n;
    return n;
}

// The whole text.
void expect(const char* text, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    check(text, length_of(text), 64, format, args);
    va_end(args);
}

// A text cut by the capacity.
void expect_cut(const char* stored, std::uint32_t length, std::uint32_t capacity,
                const char* format, ...)
{
    va_list args;
    va_start(args, format);
    check(stored, length, capacity, format, args);
    va_end(args);
}

// Digits of v by division, for comparison.
void divided_digits(std::uint64_t v, char* out)
{
    char reversed[24];
    int n = 0;
    do {
        reversed[n++] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0)
        *out++ = reversed[--n];
    *out = 0;
}

}  // namespace

extern "C" [[noreturn]] void arm_test_main()
{
    const void* pointer = reinterpret_cast<const void*>(std::uintptr_t(0x1234));
    expect("[-2147483648]", "[%d]", INT32_MIN);
    expect("[4294967295]", "[%u]", 0xFFFFFFFFu);
    expect("[-9223372036854775808]", "[%lld]", INT64_MIN);
    expect("[18446744073709551615]", "[%llu]", 0xFFFFFFFFFFFFFFFFull);
    expect("[1 18446744073709551615 2]", "[%d %llu %d]", 1, 0xFFFFFFFFFFFFFFFFull, 2);
    expect("[123456789abcdef x]", "[%llx %c]", 0x0123456789ABCDEFull, 'x');
    expect("[  -42|-42  |-0042]", "[%5d|%-5d|%05d]", -42, -42, -42);
    expect("[00001234|0x00001234]", "[%p|%#p]", pointer, pointer);
    expect("[0x00001f|010|0x0]", "[%#08x|%#o|%#x]", 0x1Fu, 8u, 0u);
    expect("[ab|   hi|(null)]", "[%.2s|%5s|%s]", "abc", "hi", static_cast<const char*>(nullptr));
    expect("[*   7]", "[%c%*d]", '*', 4, 7);
    expect("[a\xC3\xA9]", "[%.5ls]", u"a\u00E9\u20AC");
    expect("[\xF0\x9F\x98\x80|\xE2\x82\xAC]", "[%ls|%lc]", u"\U0001F600", 0x20ACu);
    expect("[24|]", "[%.0hhu|%.0hhu]", 0x118u, 0u);
    expect("size ", "size %zu bytes", 5u);
    expect_cut("abc", 6, 4, "abc%s", "def");
    expect_cut("", 3, 3, "%ls", u"\u20AC");
    expect_cut("", 3, 1, "abc");
    expect_cut("", 3, 0, "abc");

    std::uint64_t v = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 4000; ++i) {
        v ^= v << 13;
        v ^= v >> 7;
        v ^= v << 17;
        const std::uint64_t value = v >> (i % 64);
        char expected[24];
        divided_digits(value, expected);
        expect(expected, "%llu", static_cast<unsigned long long>(value));
        if (failures > 5)
            break;
    }
    if (failures != 0)
        finish("format-arm: failed\n", false);
    finish("format-arm: ok\n", true);
}
