// The stub's formatter. It writes at most capacity bytes (always a NUL when
// the capacity is not 0) and returns the length of the complete text. The
// decimal conversion uses no division: 16-bit limbs are recombined into
// base-10000 groups and split with fixed reciprocals.
#include "uefi/format.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr char DIGIT_ALPHABET[] = "0123456789ABCDEF";
constexpr char NULL_TEXT[] = "(null)";
constexpr std::uint32_t NULL_TEXT_LENGTH = sizeof(NULL_TEXT) - 1;
constexpr std::uint32_t WIDE_BUDGET_UNLIMITED = 0x7FFFFFFF;
constexpr std::uint32_t POINTER_PRECISION = 8;
// 22 octal digits of the largest 64-bit value; decimal needs 20.
constexpr std::size_t DIGIT_BUFFER_SIZE = 22;
constexpr std::size_t DECIMAL_DIGITS = 20;

enum FormatFlag : std::uint8_t {
    FLAG_LEFT = 0x01,
    FLAG_ZERO = 0x02,
    FLAG_PLUS = 0x04,
    FLAG_SPACE = 0x08,
    FLAG_ALTERNATE = 0x10,
};

enum LengthModifier : std::uint8_t {
    LENGTH_NONE,
    LENGTH_HH,
    LENGTH_H,
    LENGTH_L,
    LENGTH_LL,
};

struct FieldSpec {
    std::uint8_t flags;
    LengthModifier length;
    char conversion;
    std::uint32_t width;
    std::int32_t precision;   // negative: absent
};

struct Output {
    char* buffer;
    std::uint32_t capacity;
    std::uint32_t position;
};

std::uint8_t flag_of(char c)
{
    switch (c) {
    case '-': return FLAG_LEFT;
    case '0': return FLAG_ZERO;
    case '+': return FLAG_PLUS;
    case ' ': return FLAG_SPACE;
    case '#': return FLAG_ALTERNATE;
    default: return 0;
    }
}

void put_byte(Output& out, char c)
{
    if (out.position < out.capacity)
        out.buffer[out.position] = c;
    ++out.position;
}

void put_repeated(Output& out, char c, std::uint32_t count)
{
    for (; count != 0 && out.position < out.capacity; --count)
        out.buffer[out.position++] = c;
    out.position += count;
}

void put_bytes(Output& out, const char* bytes, std::uint32_t count)
{
    std::uint32_t i = 0;
    for (; i < count && out.position < out.capacity; ++i)
        out.buffer[out.position++] = bytes[i];
    out.position += count - i;
}

// A character of two or more bytes goes in only whole and with room for the
// NUL after it; otherwise a NUL marks where it would have begun.
void put_character(Output& out, const char* bytes, std::uint32_t length)
{
    if (length == 1) {
        put_byte(out, bytes[0]);
        return;
    }
    if (out.position < out.capacity && out.capacity - out.position > length) {
        for (std::uint32_t i = 0; i < length; ++i)
            out.buffer[out.position + i] = bytes[i];
    } else if (out.position < out.capacity) {
        out.buffer[out.position] = '\0';
    }
    out.position += length;
}

std::uint32_t padding(const FieldSpec& spec, std::uint32_t used)
{
    return spec.width > used ? spec.width - used : 0;
}

// Numbers ----------------------------------------------------------------

std::int64_t read_signed(LengthModifier length, va_list* args)
{
    switch (length) {
    case LENGTH_HH: return std::int8_t(va_arg(*args, int));
    case LENGTH_H: return std::int16_t(va_arg(*args, int));
    case LENGTH_LL: return va_arg(*args, long long);
    default: return std::int32_t(va_arg(*args, int));
    }
}

std::uint64_t read_unsigned(LengthModifier length, va_list* args)
{
    switch (length) {
    case LENGTH_HH: return std::uint8_t(va_arg(*args, unsigned int));
    case LENGTH_H: return std::uint16_t(va_arg(*args, unsigned int));
    case LENGTH_LL: return va_arg(*args, unsigned long long);
    default: return std::uint32_t(va_arg(*args, unsigned int));
    }
}

// The 20 decimal digits of value, leading zeros included, before end.
//   2^16 = 6·10^4 + 5536
//   2^32 = 42·10^8 + 9496·10^4 + 7296
//   2^48 = 281·10^12 + 4749·10^8 + 7671·10^4 + 656
void emit_decimal_digits(char* end, std::uint64_t value)
{
    const std::uint32_t l0 = std::uint32_t(value) & 0xFFFF;
    const std::uint32_t l1 = std::uint32_t(value >> 16) & 0xFFFF;
    const std::uint32_t l2 = std::uint32_t(value >> 32) & 0xFFFF;
    const std::uint32_t l3 = std::uint32_t(value >> 48);

    std::uint32_t carry = emit_low_4_digits(end, l0 + 5536 * l1 + 7296 * l2 + 656 * l3);
    carry = emit_low_4_digits(end - 4, 6 * l1 + 9496 * l2 + 7671 * l3 + carry);
    carry = emit_low_4_digits(end - 8, 42 * l2 + 4749 * l3 + carry);
    carry = emit_low_4_digits(end - 12, 281 * l3 + carry);
    emit_4_digits(end - 16, carry);
}

// Significant digits of value in the conversion's base, ending at end;
// returns where they begin (end for the value 0).
char* significant_digits(char* end, std::uint64_t value, char conversion)
{
    char* first = end;
    if (value == 0)
        return first;
    switch (conversion) {
    case 'o':
        for (; value != 0; value >>= 3)
            *--first = DIGIT_ALPHABET[value & 7];
        return first;
    case 'x':
    case 'X':
    case 'p': {
        const char lower = conversion == 'X' ? 0 : 0x20;
        for (; value != 0; value >>= 4)
            *--first = char(DIGIT_ALPHABET[value & 15] | lower);
        return first;
    }
    default:
        emit_decimal_digits(end, value);
        first = end - DECIMAL_DIGITS;
        while (*first == '0')
            ++first;
        return first;
    }
}

void format_number(Output& out, FieldSpec spec, va_list* args)
{
    const char conversion = spec.conversion;
    std::uint64_t value;
    char sign = 0;
    if (conversion == 'd' || conversion == 'i') {
        const std::int64_t signed_value = read_signed(spec.length, args);
        if (signed_value < 0) {
            sign = '-';
            value = 0 - std::uint64_t(signed_value);
        } else {
            value = std::uint64_t(signed_value);
            if (spec.flags & FLAG_PLUS)
                sign = '+';
            else if (spec.flags & FLAG_SPACE)
                sign = ' ';
        }
    } else if (conversion == 'p') {
        value = reinterpret_cast<std::uintptr_t>(va_arg(*args, void*));
        if (spec.precision < 0)
            spec.precision = POINTER_PRECISION;
    } else {
        value = read_unsigned(spec.length, args);
    }

    char digits[DIGIT_BUFFER_SIZE];
    char* const end = digits + DIGIT_BUFFER_SIZE;
    const char* first = significant_digits(end, value, conversion);
    const std::uint32_t significant = std::uint32_t(end - first);

    std::uint32_t total = spec.precision < 0 ? 1 : std::uint32_t(spec.precision);
    if (total < significant)
        total = significant;

    std::uint32_t prefix = 0;
    if (spec.flags & FLAG_ALTERNATE) {
        if (conversion == 'o') {
            if (total == significant)
                ++total;
        } else if (conversion == 'x' || conversion == 'X' || conversion == 'p') {
            if (total > 0)
                prefix = 2;
        }
    }

    const std::uint32_t sign_length = sign ? 1 : 0;
    if ((spec.flags & FLAG_ZERO) && spec.width > sign_length + prefix &&
        total < spec.width - sign_length - prefix)
        total = spec.width - sign_length - prefix;

    const std::uint32_t pad = padding(spec, sign_length + prefix + total);
    if (!(spec.flags & FLAG_LEFT))
        put_repeated(out, ' ', pad);
    if (sign)
        put_byte(out, sign);
    if (prefix) {
        put_byte(out, '0');
        put_byte(out, conversion == 'X' ? 'X' : 'x');
    }
    put_repeated(out, '0', total - significant);
    put_bytes(out, first, significant);
    if (spec.flags & FLAG_LEFT)
        put_repeated(out, ' ', pad);
}

// Strings and characters ---------------------------------------------------

void put_field(Output& out, const FieldSpec& spec, const char* body, std::uint32_t length)
{
    const std::uint32_t pad = padding(spec, length);
    if (!(spec.flags & FLAG_LEFT))
        put_repeated(out, ' ', pad);
    put_bytes(out, body, length);
    if (spec.flags & FLAG_LEFT)
        put_repeated(out, ' ', pad);
}

// A NULL string: "(null)" unless a precision below its length was given.
void put_null_string(Output& out, const FieldSpec& spec)
{
    const bool whole = spec.precision < 0 || std::uint32_t(spec.precision) >= NULL_TEXT_LENGTH;
    put_field(out, spec, NULL_TEXT, whole ? NULL_TEXT_LENGTH : 0);
}

void format_narrow_string(Output& out, const FieldSpec& spec, const char* text)
{
    if (!text) {
        put_null_string(out, spec);
        return;
    }
    const std::uint32_t limit = spec.precision < 0 ? 0xFFFFFFFF : std::uint32_t(spec.precision);
    std::uint32_t length = 0;
    while (length < limit && text[length] != '\0')
        ++length;
    put_field(out, spec, text, length);
}

bool is_high_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool is_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

struct WideMeasure {
    std::uint32_t bytes;   // UTF-8 length of the units taken
    std::uint32_t units;   // how many units were taken
};

// How much of a UTF-16 string fits the budget in whole characters. No unit
// is read once the budget is used up.
WideMeasure measure_wide(const char16_t* units, std::uint32_t budget)
{
    WideMeasure taken{0, 0};
    while (taken.bytes < budget) {
        const std::uint32_t unit = units[taken.units];
        if (unit == 0)
            break;
        std::uint32_t need = unit <= 0x7F ? 1 : unit <= 0x7FF ? 2 : 3;
        if (need > budget - taken.bytes)
            break;
        std::uint32_t count = 1;
        if (is_high_surrogate(unit)) {
            if (budget - taken.bytes == 3)
                break;
            if (is_low_surrogate(units[taken.units + 1])) {
                need = 4;
                count = 2;
            }
        }
        taken.bytes += need;
        taken.units += count;
    }
    return taken;
}

void put_wide_units(Output& out, const char16_t* units, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count;) {
        const std::uint32_t unit = units[i++];
        std::uint32_t code_point = unit;
        if (is_high_surrogate(unit) && i < count && is_low_surrogate(units[i]))
            code_point = ((unit - 0xD800) << 10) + (units[i++] - 0xDC00) + 0x10000;
        else if (is_surrogate(unit))
            code_point = 0xFFFD;

        char bytes[4];
        std::uint32_t length;
        if (code_point <= 0x7F) {
            bytes[0] = char(code_point);
            length = 1;
        } else if (code_point <= 0x7FF) {
            bytes[0] = char(0xC0 | (code_point >> 6));
            bytes[1] = char(0x80 | (code_point & 0x3F));
            length = 2;
        } else if (code_point <= 0xFFFF) {
            bytes[0] = char(0xE0 | (code_point >> 12));
            bytes[1] = char(0x80 | ((code_point >> 6) & 0x3F));
            bytes[2] = char(0x80 | (code_point & 0x3F));
            length = 3;
        } else {
            bytes[0] = char(0xF0 | (code_point >> 18));
            bytes[1] = char(0x80 | ((code_point >> 12) & 0x3F));
            bytes[2] = char(0x80 | ((code_point >> 6) & 0x3F));
            bytes[3] = char(0x80 | (code_point & 0x3F));
            length = 4;
        }
        put_character(out, bytes, length);
    }
}

void format_wide_string(Output& out, const FieldSpec& spec, const char16_t* units,
                        std::uint32_t budget)
{
    if (!units) {
        put_null_string(out, spec);
        return;
    }
    const WideMeasure taken = measure_wide(units, budget);
    const std::uint32_t pad = padding(spec, taken.bytes);
    if (!(spec.flags & FLAG_LEFT))
        put_repeated(out, ' ', pad);
    put_wide_units(out, units, taken.units);
    if (spec.flags & FLAG_LEFT)
        put_repeated(out, ' ', pad);
}

void format_text(Output& out, const FieldSpec& spec, va_list* args)
{
    const bool wide = spec.length == LENGTH_L;
    if (spec.conversion == 's') {
        if (wide) {
            const auto* units = va_arg(*args, const char16_t*);
            const std::uint32_t budget =
                spec.precision < 0 ? WIDE_BUDGET_UNLIMITED : std::uint32_t(spec.precision);
            format_wide_string(out, spec, units, budget);
        } else {
            format_narrow_string(out, spec, va_arg(*args, const char*));
        }
        return;
    }
    const unsigned int word = va_arg(*args, unsigned int);
    if (wide) {
        const char16_t units[2] = {char16_t(word), 0};
        format_wide_string(out, spec, units, WIDE_BUDGET_UNLIMITED);
    } else {
        const char c = char(word);
        put_field(out, spec, &c, 1);
    }
}

} // namespace

extern "C" {

std::int32_t read_format_number(const char** format, va_list* args)
{
    const char* p = *format;
    if (*p == '*') {
        *format = p + 1;
        return va_arg(*args, int);
    }
    std::uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = value * 10 + std::uint32_t(*p - '0');
    *format = p;
    return std::int32_t(value);
}

void emit_4_digits(char* end, std::uint32_t value)
{
    // (x * 0xCCD) >> 15 is x / 10 for every x below 16,389.
    for (int i = 0; i < 3; ++i) {
        const std::uint32_t quotient = (value * 0xCCD) >> 15;
        *--end = char('0' + (value - 10 * quotient));
        value = quotient;
    }
    *--end = char('0' + value);
}

std::uint32_t emit_low_4_digits(char* end, std::uint32_t value)
{
    // (x * 0x346DC5D7) >> 43 is x / 10000 for every x below 1,128,869,999.
    const auto quotient = std::uint32_t((std::uint64_t(value) * 0x346DC5D7u) >> 43);
    emit_4_digits(end, value - 10000 * quotient);
    return quotient;
}

std::uint32_t text_vformat(char* buffer, std::uint32_t capacity, const char* format,
                           va_list args)
{
    va_list cursor;
    va_copy(cursor, args);
    Output out{buffer, capacity, 0};

    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            put_byte(out, *p++);
            continue;
        }
        ++p;
        if (*p == '%') {
            put_byte(out, '%');
            ++p;
            continue;
        }

        FieldSpec spec{0, LENGTH_NONE, 0, 0, -1};
        for (std::uint8_t flag; (flag = flag_of(*p)) != 0; ++p)
            spec.flags |= flag;

        const std::int32_t width = read_format_number(&p, &cursor);
        if (width < 0) {
            spec.flags |= FLAG_LEFT;
            spec.width = 0 - std::uint32_t(width);
        } else {
            spec.width = std::uint32_t(width);
        }
        if (*p == '.') {
            ++p;
            const std::int32_t precision = read_format_number(&p, &cursor);
            spec.precision = precision < 0 ? -1 : precision;
        }
        if ((spec.flags & FLAG_LEFT) || spec.precision >= 0)
            spec.flags &= std::uint8_t(~FLAG_ZERO);

        if (*p == 'h') {
            ++p;
            spec.length = LENGTH_H;
            if (*p == 'h') {
                ++p;
                spec.length = LENGTH_HH;
            }
        } else if (*p == 'l') {
            ++p;
            spec.length = LENGTH_L;
            if (*p == 'l') {
                ++p;
                spec.length = LENGTH_LL;
            }
        }

        spec.conversion = *p;
        switch (spec.conversion) {
        case 'c':
        case 's':
            format_text(out, spec, &cursor);
            break;
        case 'd':
        case 'i':
        case 'o':
        case 'p':
        case 'u':
        case 'x':
        case 'X':
            format_number(out, spec, &cursor);
            break;
        default:
            goto done;   // unknown conversion: the rest of the format is dropped
        }
        ++p;
    }
done:
    if (capacity != 0)
        buffer[out.position < capacity ? out.position : capacity - 1] = '\0';
    va_end(cursor);
    return out.position;
}

std::uint32_t text_format(char* buffer, std::uint32_t capacity, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::uint32_t length = text_vformat(buffer, capacity, format, args);
    va_end(args);
    return length;
}

} // extern "C"
