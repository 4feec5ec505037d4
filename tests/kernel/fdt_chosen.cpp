// /chosen of a flattened device tree, walked directly over the structure
// block, and the memory-reservation block. Every read is bounded by the
// header's sizes; a malformed tree ends the report with a "chosen.error" line.
#include "kernel.h"

namespace {
// Reads a device tree in place, without unpacking or allocating. walk_chosen checks the header,
// steps through the token stream while counting node depth, and hands the properties of /chosen to
// a callback: report_property prints them, match_property compares them with one wanted name.
// Values are passed on as pointers into the tree, so a found property is valid only as long as the
// tree's memory. The reservation count shares the header check but scans its own block.
enum Token : std::uint32_t {
    FDT_BEGIN_NODE = 1,
    FDT_END_NODE = 2,
    FDT_PROP = 3,
    FDT_NOP = 4,
    FDT_END = 9,
};

// Header words, big-endian, in their order.
enum HeaderWord : std::uint32_t {
    HDR_MAGIC = 0,
    HDR_TOTALSIZE = 1,
    HDR_OFF_STRUCT = 2,
    HDR_OFF_STRINGS = 3,
    HDR_OFF_MEM_RSVMAP = 4,
    HDR_SIZE_STRINGS = 8,
    HDR_SIZE_STRUCT = 9,
    HDR_WORDS = 10,
};

std::uint32_t be32(const std::uint8_t* p)
{
    // Assembled byte by byte, so neither alignment nor the CPU's byte order matters: D0 0D FE ED
    // gives 0xD00DFEED. The casts keep a high top byte from being shifted into an int's sign bit.
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint32_t align4(std::uint32_t n) { return (n + 3) & ~3u; }

// Length of the NUL-terminated string at s, or `limit` when none ends there.
std::uint32_t bounded_length(const std::uint8_t* s, std::uint32_t limit)
{
    std::uint32_t n = 0;
    while (n < limit && s[n] != 0)
        ++n;
    return n;
}

bool is_name(const std::uint8_t* name, std::uint32_t length, const char* wanted)
{
    std::uint32_t i = 0;
    for (; i < length && wanted[i]; ++i)
        if (name[i] != std::uint8_t(wanted[i]))
            return false;
    // "chosen" and "chosen@..." both name the node.
    return wanted[i] == 0 && (i == length || name[i] == '@');
}

// A value prints as text when it is one or more printable strings, each
// NUL-terminated.
bool is_text(const std::uint8_t* value, std::uint32_t length)
{
    // A lone empty string is refused here too, and so prints as hex:00.
    if (length == 0 || value[length - 1] != 0 || value[0] == 0)
        return false;
    // Stopping one short keeps value[i + 1] in range. 'a' 0 'b' 0 passes; 'a' 0 0 fails, because
    // it holds an empty string.
    for (std::uint32_t i = 0; i + 1 < length; ++i) {
        const std::uint8_t c = value[i];
        if (c == 0 && value[i + 1] == 0)
            return false;
        if (c != 0 && (c < 0x20 || c > 0x7E))
            return false;
    }
    return true;
}

void report_property(void*, const char* name, std::uint32_t name_length,
                     const std::uint8_t* value, std::uint32_t length)
{
    ReportLine line;
    line_start(line);
    line_text(line, "chosen.");
    line_bytes(line, name, name_length);
    line_text(line, "=");
    if (is_text(value, length)) {
        // The final NUL is dropped and inner ones become commas: 'a' 0 'b' 0 prints as a,b.
        for (std::uint32_t i = 0; i + 1 < length; ++i) {
            const char c = value[i] ? char(value[i]) : ',';
            line_bytes(line, &c, 1);
        }
    } else {
        line_text(line, "hex:");
        for (std::uint32_t i = 0; i < length; ++i)
            line_hex_byte(line, value[i]);
    }
    line_end(line);
}

// Finds one property by its whole name.
struct Lookup {
    const char* name;
    ChosenProperty* found;
    bool seen;
};

void match_property(void* context, const char* name, std::uint32_t name_length,
                    const std::uint8_t* value, std::uint32_t length)
{
    auto& lookup = *static_cast<Lookup*>(context);
    // A visitor cannot stop the walk, so this keeps the first match when a name occurs twice.
    if (lookup.seen)
        return;
    std::uint32_t i = 0;
    while (i < name_length && lookup.name[i] == name[i])
        ++i;
    // Both names must end together; otherwise a tree name that is merely a prefix of the wanted
    // one would match.
    if (i != name_length || lookup.name[i] != 0)
        return;
    lookup.found->value = value;
    lookup.found->length = length;
    lookup.seen = true;
}

bool header_sound(const std::uint8_t* tree)
{
    const std::uint32_t total = be32(tree + 4 * HDR_TOTALSIZE);
    const std::uint32_t off_struct = be32(tree + 4 * HDR_OFF_STRUCT);
    const std::uint32_t off_strings = be32(tree + 4 * HDR_OFF_STRINGS);
    const std::uint32_t size_strings = be32(tree + 4 * HDR_SIZE_STRINGS);
    const std::uint32_t size_struct = be32(tree + 4 * HDR_SIZE_STRUCT);
    // Each offset is compared before it is subtracted, so nothing wraps. Adding instead would let
    // offset 0x38 with size 0xFFFFFFF0 through, as their sum wraps to 0x28. The magic number is
    // not tested here.
    return total >= 4 * HDR_WORDS && off_struct <= total && size_struct <= total - off_struct &&
           off_strings <= total && size_strings <= total - off_strings;
}

using PropertyVisitor = void (*)(void* context, const char* name, std::uint32_t name_length,
                                 const std::uint8_t* value, std::uint32_t length);

// Calls `visit` for each property of /chosen, in tree order. Returns nullptr
// when the walk ended at /chosen's end, else what was wrong.
const char* walk_chosen(const std::uint8_t* tree, PropertyVisitor visit, void* context)
{
    if (!header_sound(tree))
        return "bad header";
    const std::uint32_t off_struct = be32(tree + 4 * HDR_OFF_STRUCT);
    const std::uint32_t off_strings = be32(tree + 4 * HDR_OFF_STRINGS);
    const std::uint32_t size_strings = be32(tree + 4 * HDR_SIZE_STRINGS);
    const std::uint32_t size_struct = be32(tree + 4 * HDR_SIZE_STRUCT);
    const std::uint8_t* s = tree + off_struct;
    const std::uint8_t* strings = tree + off_strings;
    std::uint32_t pos = 0;
    int depth = 0;
    int chosen_depth = 0;  // depth of /chosen once it is entered
    while (pos + 4 <= size_struct) {
        const std::uint32_t token = be32(s + pos);
        pos += 4;
        switch (token) {
        case FDT_BEGIN_NODE: {
            const std::uint32_t n = bounded_length(s + pos, size_struct - pos);
            // Reaching the limit means no NUL was found inside the block.
            if (n == size_struct - pos)
                return "unterminated node name";
            ++depth;
            // The root is depth 1, so depth 2 accepts only its direct children; a "chosen" nested
            // deeper is ignored.
            if (chosen_depth == 0 && depth == 2 && is_name(s + pos, n, "chosen"))
                chosen_depth = depth;
            // The name's NUL counts before rounding up to a whole word: "chosen" takes 7 bytes and
            // advances pos by 8.
            pos += align4(n + 1);
            break;
        }
        case FDT_END_NODE:
            if (depth == chosen_depth)
                return nullptr;
            --depth;
            break;
        case FDT_PROP: {
            if (size_struct - pos < 8)
                return "truncated property";
            const std::uint32_t length = be32(s + pos);
            const std::uint32_t name_off = be32(s + pos + 4);
            pos += 8;
            // Checked for properties of every node, since a wrong length would also misplace the
            // next token. A zero length is allowed.
            if (length > size_struct - pos || name_off >= size_strings)
                return "property out of bounds";
            // Properties of nodes inside /chosen lie deeper and are skipped.
            if (chosen_depth != 0 && depth == chosen_depth) {
                const char* name = reinterpret_cast<const char*>(strings + name_off);
                const std::uint32_t name_length =
                    bounded_length(strings + name_off, size_strings - name_off);
                visit(context, name, name_length, s + pos, length);
            }
            // Padding may carry pos up to 3 bytes past the block; the loop condition then ends the
            // walk.
            pos += align4(length);
            break;
        }
        case FDT_NOP:
            break;
        case FDT_END:
            return chosen_depth == 0 ? "no /chosen node" : nullptr;
        default:
            return "bad token";
        }
    }
    return "no end token";
}
}  // namespace

void report_chosen(const std::uint8_t* tree)
{
    report_hex("tree.totalsize", be32(tree + 4 * HDR_TOTALSIZE));
    // Properties visited before the fault are already printed, so the error line follows them.
    if (const char* error = walk_chosen(tree, report_property, nullptr))
        report_text("chosen.error", error);
}

bool find_chosen_property(const std::uint8_t* tree, const char* name, ChosenProperty& found)
{
    Lookup lookup{name, &found, false};
    // The walk's result is dropped: a property seen before a malformed token still counts. Without
    // a match, `found` is left untouched.
    walk_chosen(tree, match_property, &lookup);
    return lookup.seen;
}

bool count_memory_reservations(const std::uint8_t* tree, std::uint32_t& count)
{
    const std::uint32_t total = be32(tree + 4 * HDR_TOTALSIZE);
    const std::uint32_t off = be32(tree + 4 * HDR_OFF_MEM_RSVMAP);
    // Once off <= total holds, total - off below cannot wrap.
    if (!header_sound(tree) || off > total || (off & 7) != 0)
        return false;
    // 16-byte entries (address, size) up to one that is all zero.
    for (count = 0; total - off >= 16 * (count + 1); ++count) {
        const std::uint8_t* entry = tree + off + 16 * count;
        std::uint32_t any = 0;
        for (int i = 0; i < 16; ++i)
            any |= entry[i];
        // With two reservations before the zero entry, this returns at count 2, leaving the
        // terminator uncounted.
        if (any == 0)
            return true;
    }
    return false;
}

