// Device-tree edits: copying a tree into a buffer, an empty tree, nodes,
// properties, reservations and packing. Built against fdt/ and against
// libfdt: cases marked ours_only show where fdt/ deliberately differs.
#include "case_name.h"
#include "dtc.h"
#include "tree_builder.h"

#include "libfdt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

#ifdef USING_LIBFDT
// Both branches of an if (libfdt) are compiled in either build, so a case for one library cannot
// stop compiling unnoticed in the other.
constexpr bool libfdt = true;
#else
constexpr bool libfdt = false;
#endif

// The source tree up to the root's properties, and the whole of it.
const std::string source_head = R"(/dts-v1/;
/memreserve/ 0x10000000 0x1000;
/memreserve/ 0x20000000 0x2000;
/ {
    #address-cells = <1>;
    #size-cells = <1>;
    model = "board";
)";
// Each child of the root stays on one line indented by four spaces. SetProp finds and replaces a
// node's text by that shape, so splitting a child over several lines would break it.
const std::string source_dts = source_head + R"(    memory@40000000 { device_type = "memory"; reg = <0x40000000 0x20000000>; };
    soc { uart@1000 { }; };
};
)";

// dtc's text for a source: the form decompiled blobs are compared in.
std::string dts_of(const std::string& source, const std::string& options = "")
{
    return decompile_dtb(compile_dts(source, options));
}

// By hand count the version 17 tree has 48 bytes of reservation map at 40, 164 bytes of structure
// at 88 and 49 bytes of strings at 252, which makes 301 in all. Worked numbers further down use
// these values.
Bytes source_tree(int version = 17) { return compile_dts(source_dts, "-V " + std::to_string(version)); }

// Takes the distance between two offsets, so it holds only where the structure block directly
// follows the map, as in a tree fresh from dtc. Two entries and the terminator give 3 * 16 = 48.
std::uint32_t rsv_size(const Bytes& b) { return get_field(b, OFF_DT_STRUCT) - get_field(b, OFF_MEM_RSVMAP); }

// The tree at the start of a buffer of size bytes, the rest filled with 0xEE.
Bytes in_buffer(const Bytes& tree, std::size_t size)
{
    Bytes buffer(size, 0xEE);
    // The smaller size limits the copy, so a buffer shorter than the tree receives a truncated
    // tree and nothing is written past its end.
    std::copy_n(tree.begin(), std::min(tree.size(), size), buffer.begin());
    return buffer;
}

// The blocks of a packed dtc tree placed at new offsets inside totalsize.
struct Placement {
    // The first three are byte offsets from the start of the blob. total becomes both the length
    // of the vector and its totalsize field, so it has to cover the block that ends last.
    std::uint32_t rsvmap, structure, strings, total;
};

// dtc writes the strings block right behind the structure block.
std::uint32_t struct_size(const Bytes& b) { return get_field(b, OFF_DT_STRINGS) - get_field(b, OFF_DT_STRUCT); }

// Structure tokens are 32-bit words, so a structure block placed behind the strings has to start
// on a multiple of 4. A strings block of 49 bytes therefore gets 52.
std::uint32_t strings_room(const Bytes& b) { return (get_field(b, SIZE_DT_STRINGS) + 3) & ~3u; }

// The header first: a reservation map placed inside a short (v16) header
// overwrites its tail.
Bytes relocated(const Bytes& tree, const Placement& at)
{
    // Gaps between the blocks stay zero. The input must be a tree in dtc's own layout, since
    // rsv_size and struct_size derive the lengths from neighbouring offsets, and those would be
    // wrong for a tree that was already relocated.
    Bytes out(at.total, 0);
    const auto copy = [&](std::uint32_t from, std::uint32_t size, std::uint32_t to) {
        std::copy_n(tree.begin() + from, size, out.begin() + to);
    };
    // 40 bytes is the version 17 header. A version 16 header ends at 36, and the last 4 bytes
    // copied are then whatever lies between it and the map.
    copy(0, 40, 0);
    copy(get_field(tree, OFF_MEM_RSVMAP), rsv_size(tree), at.rsvmap);
    copy(get_field(tree, OFF_DT_STRUCT), struct_size(tree), at.structure);
    copy(get_field(tree, OFF_DT_STRINGS), get_field(tree, SIZE_DT_STRINGS), at.strings);
    // Only the total and the three offsets change. Version, boot CPU and block sizes keep the
    // values copied from the source header.
    set_field(out, TOTALSIZE, at.total);
    set_field(out, OFF_MEM_RSVMAP, at.rsvmap);
    set_field(out, OFF_DT_STRUCT, at.structure);
    set_field(out, OFF_DT_STRINGS, at.strings);
    return out;
}

// Strings block between the reservation map and the structure block, with
// extra free bytes at the end.
Bytes strings_first(const Bytes& t, std::uint32_t extra = 0)
{
    // 88 is the 40-byte header plus the 48-byte map of the source tree, so this helper fits only
    // trees with two reservations. With 49 bytes of strings the structure block starts at 88 + 52
    // = 140.
    const std::uint32_t structure = 88 + strings_room(t);
    return relocated(t, {40, structure, 88, structure + struct_size(t) + extra});
}

// Reservation map behind the structure block.
Bytes map_last(const Bytes& t)
{
    // The structure block takes the map's usual place at 40 and the map follows it. The strings
    // keep their offset, 40 + s + 48, so the total does not change either.
    const std::uint32_t s = struct_size(t);
    return relocated(t, {40 + s, 40, 40 + s + 48, get_field(t, TOTALSIZE)});
}

// Offset of the root's first property tag within the structure block: 4 bytes for the begin-node
// token and 4 for the empty name, which is a single NUL padded to a word. Passed where a node is
// expected, it is aligned and in range but has the wrong tag.
constexpr int ROOT_FIRST_PROPERTY = 8;

// This has to be a macro because GTEST_SKIP returns from the function it stands in. Inside a
// helper function it would leave the helper and the test body would run on.
#define SKIP_OURS_ONLY(c)                                                        \
    do {                                                                         \
        if (libfdt && (c).ours_only)                                             \
            GTEST_SKIP() << "fdt/ differs from libfdt here: " << (c).what;       \
    } while (0)

// --- fdt_open_into ---------------------------------------------------------

struct OpenCase {
    const char* what;
    // A function rather than a finished blob, so filling the static table does not run dtc. The
    // tree is built when the test that needs it runs.
    Bytes (*make)();  // source blob
    bool packs;       // blocks packed behind the header; else they keep their places
    // Negative values make the buffer too small by that many bytes. -1 next to a passing case with
    // 0 pins the exact limit.
    int extra;        // bufsize = the size the copy needs + extra
    int expected;
    bool ours_only;
};

// Source tree packed: header, 48 bytes of reservation map, structure block.
constexpr std::uint32_t PACKED_STRUCT = 40 + 48;

// The cases fall into two groups. Blocks already in the order map, structure, strings, with the
// map at 40 or later, are copied as they lie; any other arrangement is rebuilt behind a 40-byte
// header. The packs column says which path a case expects, and both the space needed and the
// offsets checked follow from it.
const OpenCase open_cases[] = {
    {"v17 into its own size", [] { return source_tree(); }, false, 0, 0, false},
    {"v17 into a larger buffer", [] { return source_tree(); }, false, 0x1000, 0, false},
    {"v17 one byte short", [] { return source_tree(); }, false, -1, -FDT_ERR_NOSPACE, false},
    {"v16 as dtc makes it", [] { return source_tree(16); }, false, 64, 0, false},
    {"v3 is not copied", [] { return source_tree(3); }, false, 64, -FDT_ERR_BADVERSION, false},
    {"bad magic", [] {
         Bytes b = source_tree();
         // The last byte is one above that of the real magic, 0xD00DFEED, so a check of only the
         // leading bytes would miss it.
         set_field(b, MAGIC, 0xD00DFEEE);
         return b;
     }, false, 64, -FDT_ERR_BADMAGIC, false},
    {"gaps between the blocks stay", [] {
         const Bytes t = source_tree();
         // The map moves to 48, the structure to 104 after 8 spare bytes, and the strings start 4
         // bytes behind the structure. The order is still the usual one, so the copy must keep
         // these offsets and not close the gaps.
         return relocated(t, {48, 48 + 48 + 8, 48 + 56 + struct_size(t) + 4,
                              get_field(t, TOTALSIZE) + 32});
     }, false, 64, 0, false},
    {"strings block first", [] { return strings_first(source_tree()); }, true, 0, 0,
     false},
    {"strings block first, one byte short",
     [] { return strings_first(source_tree()); }, true, -1, -FDT_ERR_NOSPACE, false},
    {"rsvmap behind the structure block", [] { return map_last(source_tree()); }, true,
     16, 0, false},
    {"v16 rsvmap in the header's round-up", [] {
         const Bytes t = source_tree(16);
         // The map starts right behind the 36-byte version 16 header. A version 17 header needs 40
         // bytes and would overwrite the first 4 bytes of the map, so the blocks cannot stay in
         // place although their order is right.
         return relocated(t, {36, 36 + 48, 36 + 48 + struct_size(t), get_field(t, TOTALSIZE) - 4});
     }, true, 8, 0, false},
    {"rsvmap without a terminator", [] {
         Bytes t = source_tree();
         // The map runs into the structure block and on to the blob's end.
         for (std::uint32_t at = 40; at + 16 <= t.size(); at += 16)
             t[at + 15] |= 1;
         // Byte 15 of an entry is the lowest byte of its 64-bit size. Setting a bit there in each
         // 16-byte step leaves no entry of size 0, so a walk over the map has to stop at the end
         // of the blob.
         return t;
     }, false, 64, -FDT_ERR_TRUNCATED, true},
};

// GoogleTest finds this overload by argument type and prints the case by its description. Without
// it a failure would show the raw bytes of the struct.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.what; }

class OpenInto : public testing::TestWithParam<OpenCase> {};

TEST_P(OpenInto, CopyAndLayout)
{
    const OpenCase& c = GetParam();
    // Has to come before the call under test, since libfdt gives a different result for these
    // cases.
    SKIP_OURS_ONLY(c);
    const Bytes source = c.make();
    // A rebuilt copy ends up in the layout dtc writes for version 17, so its size is that of the
    // plain source tree and not that of the rearranged input. A strings_first source has 304 bytes
    // while its packed copy needs 301.
    const int needed = int(c.packs ? get_field(source_tree(), TOTALSIZE) : source.size());
    const int bufsize = needed + c.extra;
    // 64 guard bytes follow the size that the call is told about. They are filled with 0xEE so
    // that a write past bufsize shows up in the count below.
    Bytes buffer(std::size_t(std::max(bufsize, 0)) + 64, 0xEE);
    ASSERT_EQ(fdt_open_into(source.data(), buffer.data(), bufsize), c.expected) << c.what;
    // The size and version checks have to come before the first write, or a refused copy would
    // leave part of a tree in the buffer.
    if (c.expected != 0) {
        EXPECT_EQ(buffer, Bytes(buffer.size(), 0xEE)) << "a failed copy writes nothing";
        return;
    }
    EXPECT_EQ(fdt_check_header(buffer.data()), 0);
    // The copy claims the whole buffer and not just the bytes in use. The difference is the free
    // room that later edits draw on.
    EXPECT_EQ(get_field(buffer, TOTALSIZE), std::uint32_t(bufsize));
    EXPECT_EQ(get_field(buffer, VERSION), 17u);
    EXPECT_EQ(get_field(buffer, LAST_COMP_VERSION), 16u);
    // A version 16 header has no size_dt_struct, so for those sources the value has to be worked
    // out from the structure block itself. The version 17 tree supplies the expected number.
    EXPECT_EQ(get_field(buffer, SIZE_DT_STRUCT), get_field(source_tree(), SIZE_DT_STRUCT));
    EXPECT_EQ(get_field(buffer, OFF_MEM_RSVMAP), c.packs ? 40 : get_field(source, OFF_MEM_RSVMAP));
    EXPECT_EQ(get_field(buffer, OFF_DT_STRUCT), c.packs ? PACKED_STRUCT : get_field(source, OFF_DT_STRUCT));
    EXPECT_EQ(std::count(buffer.begin() + bufsize, buffer.end(), 0xEE), 64) << "written past bufsize";
    EXPECT_EQ(fdt_num_mem_rsv(buffer.data()), 2);
    EXPECT_EQ(decompile_dtb(buffer), dts_of(source_dts));
}

// GoogleTest accepts only letters, digits and underscores in a test name, so the free text of a
// case goes through case_name first. Two descriptions that map to the same name would clash.
INSTANTIATE_TEST_SUITE_P(, OpenInto, testing::ValuesIn(open_cases),
                         [](const auto& info) { return case_name(info.param.what); });

TEST(OpenIntoBuffer, MisalignedSourceAndNegativeSize)
{
    const Bytes tree = source_tree();
    Bytes shifted(tree.size() + 8);
    // The tree sits 4 bytes into the allocation, which is a multiple of 4 but not of 8. The
    // device-tree format asks for 8-byte alignment because the reservation map holds 64-bit
    // values.
    std::copy(tree.begin(), tree.end(), shifted.begin() + 4);
    Bytes buffer(0x1000);
    EXPECT_EQ(fdt_open_into(shifted.data() + 4, buffer.data(), 0x1000), -FDT_ERR_ALIGNMENT);
    // A negative size must be refused as too small. Converted to unsigned it would look like a
    // huge buffer.
    EXPECT_EQ(fdt_open_into(tree.data(), buffer.data(), -1), -FDT_ERR_NOSPACE);
}

// A copy onto itself: in order the blob just grows; out of order the packed
// copy is staged behind the source and needs room there.
TEST(OpenIntoBuffer, InPlace)
{
    const Bytes tree = source_tree();
    const std::uint32_t total = get_field(tree, TOTALSIZE);
    Bytes buffer = in_buffer(tree, 0x1000);
    ASSERT_EQ(fdt_open_into(buffer.data(), buffer.data(), 0x1000), 0);
    EXPECT_EQ(get_field(buffer, TOTALSIZE), 0x1000u);
    EXPECT_EQ(decompile_dtb(buffer), dts_of(source_dts));

    const Bytes reordered = strings_first(tree);
    const std::uint32_t size = get_field(reordered, TOTALSIZE);
    // Room behind the source for the packed copy, and not one byte less.
    buffer = in_buffer(reordered, size + total);
    EXPECT_EQ(fdt_open_into(buffer.data(), buffer.data(), int(size + total - 1)), -FDT_ERR_NOSPACE);
    ASSERT_EQ(fdt_open_into(buffer.data(), buffer.data(), int(size + total)), 0);
    EXPECT_EQ(get_field(buffer, OFF_DT_STRUCT), PACKED_STRUCT);
    EXPECT_EQ(decompile_dtb(buffer), dts_of(source_dts));
}

// libfdt takes the boot CPU of an in-place reordered copy from the bytes it
// staged the copy in.
TEST(OpenIntoBuffer, InPlaceKeepsBootCpu)
{
    if (libfdt)
        GTEST_SKIP() << "fdt/ differs from libfdt here";
    Bytes reordered = strings_first(source_tree());
    set_field(reordered, BOOT_CPUID_PHYS, 3);
    // Twice the source leaves room to stage the copy, because the packed form is no longer than
    // the rearranged one.
    const int size = 2 * int(reordered.size());
    Bytes buffer = in_buffer(reordered, std::size_t(size));
    ASSERT_EQ(fdt_open_into(buffer.data(), buffer.data(), size), 0);
    // In an in-place copy the old header gets overwritten, so the field has to be carried over
    // before that happens. The value 3 differs from dtc's default of 0 and from the 0xEE fill, so
    // a lost or misread field is noticed.
    EXPECT_EQ(get_field(buffer, BOOT_CPUID_PHYS), 3u);
}

// --- fdt_create_empty_tree -------------------------------------------------

TEST(EmptyTree, SizesAndLayout)
{
    // 80 is the smallest size that works: the header's 40 bytes rounded up to 48, one 16-byte
    // terminating entry, and four 4-byte tokens.
    const struct {
        int bufsize;
        int expected;
    } cases[] = {{79, -FDT_ERR_NOSPACE}, {-1, -FDT_ERR_NOSPACE}, {80, 0}, {0x1000, 0},
                 {0x200000, 0}};
    for (const auto& c : cases) {
        // The buffer has at least 80 bytes even where the call is told 79 or -1. A call that
        // wrongly went ahead would then write into real memory and be caught by the return code.
        Bytes buffer(std::size_t(std::max(c.bufsize, 80)), 0xEE);
        ASSERT_EQ(fdt_create_empty_tree(buffer.data(), c.bufsize), c.expected) << c.bufsize;
        if (c.expected != 0)
            continue;
        // Header, terminating reservation entry at 48, the root, FDT_END.
        const Bytes head = {0xD0, 0x0D, 0xFE, 0xED, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0x50,
                            0, 0, 0, 0x30, 0, 0, 0, 0x11, 0, 0, 0, 0x10, 0, 0, 0, 0,
                            0, 0, 0, 0, 0, 0, 0, 0x10};
        Bytes expected = head;
        expected.resize(64, 0);
        // Begin node, the empty name, end node and end of the structure block. The name is a word
        // of zero because its NUL is padded to 4 bytes.
        for (std::uint8_t token : {1, 0, 2, 9})
            expected.insert(expected.end(), {0, 0, 0, token});
        // Everything behind the tree is expected to be zero although the buffer started as 0xEE,
        // so the call has to clear all of bufsize and not just the 80 bytes it uses.
        expected.resize(std::size_t(c.bufsize), 0);
        set_field(expected, TOTALSIZE, std::uint32_t(c.bufsize));
        EXPECT_EQ(buffer, expected) << c.bufsize;
        EXPECT_EQ(decompile_dtb(buffer), dts_of("/dts-v1/;\n/ { };\n"));
    }
}

TEST(EmptyTree, MisalignedBuffer)
{
    // 8 bytes more than the size passed, so the range that starts 4 bytes in still lies inside the
    // allocation.
    Bytes buffer(0x108);
    EXPECT_EQ(fdt_create_empty_tree(buffer.data() + 4, 0x100), -FDT_ERR_ALIGNMENT);
}

TEST(EmptyTree, RootCells)
{
    Bytes buffer(0x1000);
    ASSERT_EQ(fdt_create_empty_tree(buffer.data(), 0x1000), 0);
    const std::uint8_t two[] = {0, 0, 0, 2};
    const int root = fdt_path_offset(buffer.data(), "/");
    ASSERT_EQ(root, 0);
    EXPECT_EQ(fdt_setprop(buffer.data(), root, "#address-cells", two, 4), 0);
    EXPECT_EQ(fdt_setprop(buffer.data(), root, "#size-cells", two, 4), 0);
    EXPECT_EQ(decompile_dtb(buffer),
              dts_of("/dts-v1/;\n/ { #size-cells = <2>; #address-cells = <2>; };\n"));
    // Names are appended in the order they were set, while each new property goes in front of the
    // others, so the two orders are opposite. sizeof counts the final NUL as well: 15 + 12 = 27
    // bytes.
    const char strings[] = "#address-cells\0#size-cells";
    EXPECT_EQ(get_field(buffer, SIZE_DT_STRINGS), sizeof(strings));
    EXPECT_EQ(std::memcmp(buffer.data() + get_field(buffer, OFF_DT_STRINGS), strings, sizeof(strings)), 0);
}

// --- The loader's sequence ---------------------------------------------------

struct Be {
    Bytes bytes;
    // Writes the low size bytes of v with the highest first, as property values are stored.
    // Be(0x1230, 4) shifts by 24, 16, 8 and 0 and gives 00 00 12 30; with a size of 4 the upper
    // half of v is dropped.
    Be(std::uint64_t v, int size)
    {
        for (int shift = 8 * (size - 1); shift >= 0; shift -= 8)
            bytes.push_back(std::uint8_t(v >> shift));
    }
};

// Copy into 2 MiB, reservations deleted from the last, /chosen found or
// added, properties set, packed; later two values overwritten in place.
void finalise(Bytes& tree, const void* source)
{
    // The fill makes bytes that a call forgot to write differ from zero. A failed ASSERT below
    // returns from this function only, so the calling test carries on and reports its own
    // mismatches too.
    tree.assign(0x200000, 0xEE);
    void* fdt = tree.data();
    if (source != nullptr) {
        ASSERT_EQ(fdt_check_header(source), 0);
        ASSERT_EQ(fdt_open_into(source, fdt, 0x200000), 0);
    } else {
        ASSERT_EQ(fdt_create_empty_tree(fdt, 0x200000), 0);
        const Be two(2, 4);
        fdt_setprop(fdt, fdt_path_offset(fdt, "/"), "#address-cells", two.bytes.data(), 4);
        fdt_setprop(fdt, fdt_path_offset(fdt, "/"), "#size-cells", two.bytes.data(), 4);
    }
    // Counting down keeps the remaining indices valid. Counting up over two entries would delete
    // entry 0, move entry 1 to index 0, and then find nothing at index 1.
    for (int n = fdt_num_mem_rsv(fdt) - 1; n >= 0; --n)
        EXPECT_EQ(fdt_del_mem_rsv(fdt, n), 0) << n;
    // An offset is a byte position in the structure block and a negative value is an error code.
    // Only the not-found code leads to a new node; any other error stays in chosen and stops at
    // the assertion.
    int chosen = fdt_subnode_offset(fdt, 0, "chosen");
    if (chosen == -FDT_ERR_NOTFOUND)
        chosen = fdt_add_subnode(fdt, 0, "chosen");
    ASSERT_GE(chosen, 0);
    const char args[] = "console=ttyAMA0 root=/dev/vda";
    ASSERT_EQ(fdt_setprop(fdt, chosen, "bootargs", args, sizeof(args)), 0);
    const struct {
        const char* name;
        Be value;
    } properties[] = {
        {"orvel,initrd-start", {0x48000000, 8}}, {"orvel,initrd-end", {0x48100000, 8}},
        {"orvel,uefi-system-table", {0x7F000000, 8}}, {"orvel,uefi-mmap-start", {~0ull, 8}},
        {"orvel,uefi-mmap-size", {0xFFFFFFFF, 4}}, {"orvel,uefi-mmap-desc-size", {0xFFFFFFFF, 4}},
        {"orvel,uefi-mmap-desc-ver", {0xFFFFFFFF, 4}},
    };
    for (const auto& p : properties) {
        // Offsets hold only until bytes in front of them move, so the node is looked up again
        // after each edit.
        chosen = fdt_subnode_offset(fdt, 0, "chosen");
        ASSERT_EQ(fdt_setprop(fdt, chosen, p.name, p.value.bytes.data(), int(p.value.bytes.size())), 0)
            << p.name;
    }
    // Cuts totalsize down to the data. There is no free room afterwards, so from here on only
    // edits that keep each length can succeed.
    ASSERT_EQ(fdt_pack(fdt), 0);

    chosen = fdt_path_offset(fdt, "/chosen");
    const Be start(0x7E000000, 8), size(0x1230, 4);
    // The mmap start and size were stored above as all-ones placeholders of 8 and 4 bytes. An
    // in-place write needs exactly the stored length, so those widths have to match the ones used
    // here.
    EXPECT_EQ(fdt_setprop_inplace(fdt, chosen, "orvel,uefi-mmap-start", start.bytes.data(), 8), 0);
    EXPECT_EQ(fdt_setprop_inplace(fdt, chosen, "orvel,uefi-mmap-size", size.bytes.data(), 4), 0);
}

// The loader's /chosen properties, those a source tree lacks first.
const std::string chosen_added_dts = R"(
        orvel,uefi-mmap-desc-ver = <0xffffffff>;
        orvel,uefi-mmap-desc-size = <0xffffffff>;
        orvel,uefi-mmap-size = <0x1230>;
        orvel,uefi-mmap-start = /bits/ 64 <0x7e000000>;
        orvel,uefi-system-table = /bits/ 64 <0x7f000000>;
        orvel,initrd-end = /bits/ 64 <0x48100000>;
)";
// New properties go in front of the existing ones, so this text lists them in the reverse of the
// order finalise sets them: bootargs is set first and comes last. The split lets a tree that
// already has bootargs and initrd-start reuse the first part.
const std::string chosen_dts = chosen_added_dts + R"(        orvel,initrd-start = /bits/ 64 <0x48000000>;
        bootargs = "console=ttyAMA0 root=/dev/vda";
)";

TEST(Loader, SourceTreeWithoutChosen)
{
    const Bytes source = source_tree();
    Bytes tree;
    finalise(tree, source.data());
    // Packed: the data ends at totalsize, the reservations are gone.
    EXPECT_EQ(get_field(tree, TOTALSIZE),
              get_field(tree, OFF_DT_STRINGS) + get_field(tree, SIZE_DT_STRINGS));
    EXPECT_EQ(get_field(tree, OFF_MEM_RSVMAP), 40u);
    // Only the 16-byte terminator is left of the map, so the structure block starts at 40 + 16.
    EXPECT_EQ(get_field(tree, OFF_DT_STRUCT), 56u);
    EXPECT_EQ(fdt_num_mem_rsv(tree.data()), 0);
    // The new node goes behind the root's properties, before its children.
    EXPECT_EQ(decompile_dtb(tree), dts_of(std::string(R"(/dts-v1/;
/ {
    #address-cells = <1>;
    #size-cells = <1>;
    model = "board";
    chosen {)") + chosen_dts + R"(    };
    memory@40000000 { device_type = "memory"; reg = <0x40000000 0x20000000>; };
    soc { uart@1000 { }; };
};
)"));
}

TEST(Loader, SourceTreeWithChosen)
{
    // This node covers three paths at once: bootargs grows from 4 to 30 bytes, initrd-start keeps
    // its 8 bytes, and stdout-path must survive although the bytes in front of it move.
    const Bytes source = compile_dts(R"(/dts-v1/;
/memreserve/ 0x10000000 0x1000;
/ { chosen { bootargs = "old"; orvel,initrd-start = /bits/ 64 <1>; stdout-path = "/uart"; }; };
)");
    Bytes tree;
    finalise(tree, source.data());
    // Existing properties are resized in place; others are added first.
    EXPECT_EQ(decompile_dtb(tree), dts_of("/dts-v1/;\n/ { chosen {" + chosen_added_dts +
                                          R"(        bootargs = "console=ttyAMA0 root=/dev/vda";
        orvel,initrd-start = /bits/ 64 <0x48000000>;
        stdout-path = "/uart";
}; };
)"));
}

TEST(Loader, EmptyTree)
{
    Bytes tree;
    // A null source makes finalise start from an empty tree and set both cell counts to 2.
    finalise(tree, nullptr);
    EXPECT_EQ(decompile_dtb(tree), dts_of(std::string(R"(/dts-v1/;
/ {
    #size-cells = <2>;
    #address-cells = <2>;
    chosen {)") + chosen_dts + "    };\n};\n"));
    EXPECT_EQ(get_field(tree, TOTALSIZE),
              get_field(tree, OFF_DT_STRINGS) + get_field(tree, SIZE_DT_STRINGS));
}

// --- Nodes -------------------------------------------------------------------

// The source tree copied into a buffer of its size plus room.
Bytes editable(std::size_t room = 0x400)
{
    const Bytes tree = source_tree();
    Bytes buffer(tree.size() + room);
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    // totalsize becomes the whole buffer, so room is exactly the number of free bytes an edit may
    // use.
    EXPECT_EQ(fdt_open_into(tree.data(), buffer.data(), int(buffer.size())), 0);
    return buffer;
}

struct EditCase {
    const char* what;
    Bytes (*make)();
    // Returns what the call returned. A few cases fold it into another number so that one expected
    // value covers more than the return code.
    int (*edit)(Bytes&);
    int expected;
    bool ours_only;
};

// Offset 8 is aligned but holds a property, 2 is not a multiple of 4, and 0x10000 lies past the
// block, so each refusal comes from a different check. Where uart@1000 is added below the root,
// std::min turns the positive offset of the new node into 0 for success. A room of 0 leaves no
// free byte.
const EditCase edit_errors[] = {
    {"add: child exists", [] { return editable(); },
     [](Bytes& b) { return fdt_add_subnode(b.data(), 0, "soc"); }, -FDT_ERR_EXISTS, false},
    {"add: name without unit address matches", [] { return editable(); },
     [](Bytes& b) { return fdt_add_subnode(b.data(), 0, "memory"); }, -FDT_ERR_EXISTS, false},
    {"add: only children count", [] { return editable(); },
     [](Bytes& b) { return std::min(fdt_add_subnode(b.data(), 0, "uart@1000"), 0); }, 0, false},
    {"add: parent is a property", [] { return editable(); },
     [](Bytes& b) { return fdt_add_subnode(b.data(), ROOT_FIRST_PROPERTY, "x"); },
     -FDT_ERR_BADOFFSET, false},
    {"add: parent offset unaligned", [] { return editable(); },
     [](Bytes& b) { return fdt_add_subnode(b.data(), 2, "x"); }, -FDT_ERR_BADOFFSET, false},
    {"add: parent offset past the block", [] { return editable(); },
     [](Bytes& b) { return fdt_add_subnode(b.data(), 0x10000, "x"); }, -FDT_ERR_BADOFFSET, false},
    // libfdt: -FDT_ERR_INTERNAL.
    {"add: parent offset -1", [] { return editable(); },
     [](Bytes& b) { return fdt_add_subnode(b.data(), -1, "x"); }, -FDT_ERR_BADOFFSET, true},
    {"add: no room", [] { return editable(0); },
     [](Bytes& b) { return fdt_add_subnode(b.data(), 0, "x"); }, -FDT_ERR_NOSPACE, false},
    {"add: version 16", [] { return source_tree(16); },
     [](Bytes& b) { return fdt_add_subnode(b.data(), 0, "x"); }, -FDT_ERR_BADVERSION, false},
    {"add: strings before the structure block", [] { return strings_first(source_tree(), 64); },
     [](Bytes& b) { return fdt_add_subnode(b.data(), 0, "x"); }, -FDT_ERR_BADLAYOUT, false},
    {"add: bad magic", [] {
         Bytes b = editable();
         set_field(b, MAGIC, 0);
         return b;
     }, [](Bytes& b) { return fdt_add_subnode(b.data(), 0, "x"); }, -FDT_ERR_BADMAGIC, false},
    {"setprop: node offset is a property", [] { return editable(); },
     [](Bytes& b) { return fdt_setprop(b.data(), ROOT_FIRST_PROPERTY, "x", "", 0); },
     -FDT_ERR_BADOFFSET, false},
    {"setprop: node offset negative", [] { return editable(); },
     [](Bytes& b) { return fdt_setprop(b.data(), -4, "x", "", 0); }, -FDT_ERR_BADOFFSET, false},
    {"setprop: no room to grow", [] { return editable(0); },
     [](Bytes& b) { return fdt_setprop(b.data(), 0, "model", "boardname", 10); }, -FDT_ERR_NOSPACE,
     false},
    {"setprop: no room for a new name", [] { return editable(0); },
     [](Bytes& b) { return fdt_setprop(b.data(), 0, "x", "", 0); }, -FDT_ERR_NOSPACE, false},
    {"setprop: no room for a known-name property", [] { return editable(0); },
     [](Bytes& b) { return fdt_setprop(b.data(), 0, "reg", "", 0); }, -FDT_ERR_NOSPACE, false},
    {"setprop: version 16", [] { return source_tree(16); },
     [](Bytes& b) { return fdt_setprop(b.data(), 0, "x", "", 0); }, -FDT_ERR_BADVERSION, false},
    {"setprop: a later version is edited as 17", [] {
         Bytes b = editable();
         // last_comp_version stays at 16, so the tree is still readable. The edit must lower the
         // version to 17, and the result is combined with it: success gives 0 * 100 + 17, while an
         // error of -3 would give -283.
         set_field(b, VERSION, 18);
         return b;
     }, [](Bytes& b) { return fdt_setprop(b.data(), 0, "x", "", 0) * 100 + int(get_field(b, VERSION)); },
     17, false},
    // libfdt copies from val for a length of 2^32 - 1.
    {"setprop: negative length", [] { return editable(); },
     [](Bytes& b) { return fdt_setprop(b.data(), 0, "x", "", -1); }, -FDT_ERR_BADVALUE, true},
    {"inplace: shorter value", [] { return editable(); },
     [](Bytes& b) { return fdt_setprop_inplace(b.data(), 0, "model", "boar", 5); }, -FDT_ERR_NOSPACE, false},
    {"inplace: longer value", [] { return editable(); },
     [](Bytes& b) { return fdt_setprop_inplace(b.data(), 0, "model", "boards", 7); }, -FDT_ERR_NOSPACE, false},
    {"inplace: no such property", [] { return editable(); },
     [](Bytes& b) { return fdt_setprop_inplace(b.data(), 0, "modem", "board", 6); }, -FDT_ERR_NOTFOUND, false},
    {"inplace: node offset is a property", [] { return editable(); },
     [](Bytes& b) { return fdt_setprop_inplace(b.data(), ROOT_FIRST_PROPERTY, "model", "board", 6); },
     -FDT_ERR_BADOFFSET, false},
    {"inplace: version 16 tree", [] { return source_tree(16); },
     [](Bytes& b) { return fdt_setprop_inplace(b.data(), 0, "model", "BOARD", 6); }, 0, false},
    {"del: index past the last entry", [] { return editable(); },
     [](Bytes& b) { return fdt_del_mem_rsv(b.data(), 2); }, -FDT_ERR_NOTFOUND, false},
    // libfdt deletes 16 header bytes and reports success.
    {"del: index -1", [] { return editable(); },
     [](Bytes& b) { return fdt_del_mem_rsv(b.data(), -1); }, -FDT_ERR_NOTFOUND, true},
    {"del: version 16", [] { return source_tree(16); },
     [](Bytes& b) { return fdt_del_mem_rsv(b.data(), 0); }, -FDT_ERR_BADVERSION, false},
    {"pack: version 16", [] { return source_tree(16); },
     [](Bytes& b) { return fdt_pack(b.data()); }, -FDT_ERR_BADVERSION, false},
    {"pack: rsvmap behind the structure block", [] { return map_last(source_tree()); },
     [](Bytes& b) { return fdt_pack(b.data()); }, -FDT_ERR_BADLAYOUT, false},
    // libfdt moves the map's bytes over the structure block.
    {"pack: rsvmap runs into the structure block", [] {
         Bytes b = editable();
         // The terminator becomes an entry; the next 16 bytes (the root's
         // first tokens) are read as entries too, up to a size of 0.
         b[40 + 32 + 15] = 1;
         return b;
     }, [](Bytes& b) { return fdt_pack(b.data()); }, -FDT_ERR_BADLAYOUT, true},
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.what; }

class EditError : public testing::TestWithParam<EditCase> {};

TEST_P(EditError, Code)
{
    const EditCase& c = GetParam();
    SKIP_OURS_ONLY(c);
    Bytes b = c.make();
    const Bytes before = b;
    const int result = c.edit(b);
    EXPECT_EQ(result, c.expected) << c.what;
    // The byte comparison is limited to cases that returned the expected error. Successful edits
    // change the tree on purpose, and a wrong code has already been reported.
    if (result < 0 && c.expected == result) {
        EXPECT_EQ(b, before) << "a refused edit changes nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(, EditError, testing::ValuesIn(edit_errors),
                         [](const auto& info) { return case_name(info.param.what); });

TEST(AddSubnode, BehindThePropertiesBeforeTheChildren)
{
    Bytes b = editable();
    // Both offsets are taken before any edit, and the expected positions below are worked out from
    // them.
    const int soc = fdt_path_offset(b.data(), "/soc");
    const int memory = fdt_path_offset(b.data(), "/memory");
    EXPECT_EQ(fdt_add_subnode(b.data(), 0, "chosen"), memory);
    // The chosen node takes 16 bytes: 4 for the begin token, 8 for the padded name and 4 for the
    // end token. It moves soc by that much, and another 8 skip soc's own token and name. The new
    // uart takes 4 + 12 + 4 = 20.
    EXPECT_EQ(fdt_add_subnode(b.data(), fdt_path_offset(b.data(), "/soc"), "uart@2000"), soc + 16 + 8);
    // A name of 4 bytes takes 8 with its NUL and padding.
    EXPECT_EQ(get_field(b, SIZE_DT_STRUCT), get_field(source_tree(), SIZE_DT_STRUCT) + 16 + 20);
    // chosen starts where memory used to be, and its token and padded name fill 12 bytes. It has
    // no properties, so the child follows directly.
    EXPECT_EQ(fdt_add_subnode(b.data(), fdt_path_offset(b.data(), "/chosen"), "a"), memory + 12);
    EXPECT_EQ(decompile_dtb(b), dts_of(source_head + R"(    chosen { a { }; };
    memory@40000000 { device_type = "memory"; reg = <0x40000000 0x20000000>; };
    soc { uart@2000 { }; uart@1000 { }; };
};
)"));
}

TEST(SubnodeOffset, ChildrenByName)
{
    const Bytes b = source_tree();
    const struct {
        int parent;
        const char* name;
        const char* found;  // path of the node found, or null
        int error;
        bool ours_only;     // libfdt returns a negative parent as it is
    } cases[] = {
        {0, "memory", "/memory@40000000", 0, false},
        {0, "memory@40000000", "/memory@40000000", 0, false},
        {0, "chosen", nullptr, -FDT_ERR_NOTFOUND, false},
        {0, "uart@1000", nullptr, -FDT_ERR_NOTFOUND, false},
        {ROOT_FIRST_PROPERTY, "soc", nullptr, -FDT_ERR_BADOFFSET, false},
        {-2, "soc", nullptr, -FDT_ERR_BADOFFSET, true},
    };
    for (const auto& c : cases) {
        if (libfdt && c.ours_only)
            continue;
        // Expected offsets come from a path lookup, so the table holds no positions that would
        // change with the source tree.
        const int expected = c.found ? fdt_path_offset(b.data(), c.found) : c.error;
        EXPECT_EQ(fdt_subnode_offset(b.data(), c.parent, c.name), expected) << c.name << " " << c.parent;
    }
}

// --- Properties --------------------------------------------------------------

struct PropCase {
    const char* what;
    const char* path;
    const char* name;
    Bytes value;
    // A new property costs 12 bytes for its token, length and name offset, plus the value padded
    // to a multiple of 4. The three bytes of status thus add 12 + 4 = 16, and a value that stays
    // within its padding adds 0.
    int struct_growth;          // change of size_dt_struct
    // The length of the name with its NUL, or 0 if the block already holds that text anywhere,
    // even as the end of a longer name.
    int strings_growth;         // change of size_dt_strings
    const char* expected_node;  // the node's dts after the edit
};

const PropCase prop_cases[] = {
    {"new name, added first", "/memory", "status", {'o', 'k', 0}, 16, 7,
     R"(memory@40000000 { status = "ok"; device_type = "memory"; reg = <0x40000000 0x20000000>; };)"},
    {"another node's name reused", "/soc", "reg", {0, 0, 0x10, 0}, 16, 0,
     R"(soc { reg = <0x1000>; uart@1000 { }; };)"},
    {"tail of an existing name reused", "/soc", "cells", {}, 12, 0,
     R"(soc { cells; uart@1000 { }; };)"},
    {"grows", "/memory", "reg", {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}, 8, 0,
     R"(memory@40000000 { device_type = "memory"; reg = <0 1 2 3>; };)"},
    {"grows within its padding", "/memory", "device_type", {'m', 'e', 'm', 'o', 'r', 'y', 'x', 0}, 0, 0,
     R"(memory@40000000 { device_type = "memoryx"; reg = <0x40000000 0x20000000>; };)"},
    {"shrinks", "/memory", "reg", {0, 0, 0, 5}, -4, 0,
     R"(memory@40000000 { device_type = "memory"; reg = <5>; };)"},
    {"shrinks to nothing", "/memory", "device_type", {}, -8, 0,
     R"(memory@40000000 { device_type; reg = <0x40000000 0x20000000>; };)"},
    {"same length", "/memory", "reg", {0, 0, 0, 1, 0, 0, 0, 2}, 0, 0,
     R"(memory@40000000 { device_type = "memory"; reg = <1 2>; };)"},
};

void PrintTo(const PropCase& c, std::ostream* os) { *os << c.what; }

class SetProp : public testing::TestWithParam<PropCase> {};

TEST_P(SetProp, ValueAndBlocks)
{
    const PropCase& c = GetParam();
    Bytes b = editable();
    const Bytes before = b;
    const int node = fdt_path_offset(b.data(), c.path);
    ASSERT_GE(node, 0);
    ASSERT_EQ(fdt_setprop(b.data(), node, c.name, c.value.data(), int(c.value.size())), 0);
    // The fields are unsigned, so a shrinking block wraps around. Converting the difference to int
    // brings back the sign, so 160 - 164 reads as -4.
    EXPECT_EQ(int(get_field(b, SIZE_DT_STRUCT) - get_field(before, SIZE_DT_STRUCT)), c.struct_growth);
    EXPECT_EQ(int(get_field(b, SIZE_DT_STRINGS) - get_field(before, SIZE_DT_STRINGS)), c.strings_growth);
    // Growth is paid for out of the free room at the end, so the total must not change.
    EXPECT_EQ(get_field(b, TOTALSIZE), get_field(before, TOTALSIZE));
    int length = -1;
    const void* value = fdt_getprop(b.data(), node, c.name, &length);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(Bytes(static_cast<const std::uint8_t*>(value), static_cast<const std::uint8_t*>(value) + length),
              c.value);

    std::string source = source_dts;
    const std::string node_name = c.path + 1;
    // The four spaces tie the match to the start of a node's line, so the value "memory" of
    // device_type is not found. The replacement keeps this indentation and runs up to the line
    // break.
    const std::size_t from = source.find("    " + node_name);
    const std::size_t to = source.find('\n', from);
    source.replace(from + 4, to - from - 4, c.expected_node);
    EXPECT_EQ(decompile_dtb(b), dts_of(source));
}

INSTANTIATE_TEST_SUITE_P(, SetProp, testing::ValuesIn(prop_cases),
                         [](const auto& info) { return case_name(info.param.what); });

TEST(SetPropStrings, NameFoundAnywhereInTheBlock)
{
    Bytes b = editable();
    const std::uint32_t strings = get_field(b, OFF_DT_STRINGS);
    const std::uint32_t size = get_field(b, SIZE_DT_STRINGS);
    const std::string table(reinterpret_cast<const char*>(b.data()) + strings, size);
    for (const char* name : {"cells", "-cells", "reg", "e", ""}) {
        ASSERT_EQ(fdt_setprop(b.data(), 0, name, "", 0), 0) << name;
        // Each is new to the root, so it becomes its first property.
        EXPECT_EQ(get_field(b, get_field(b, OFF_DT_STRUCT) + 16),
                  std::uint32_t(table.find(std::string(name) + '\0' + "")))
            << name;
    }
    EXPECT_EQ(get_field(b, SIZE_DT_STRINGS), size);
}

// The name fits behind the strings block but the property does not: the
// strings block keeps its size.
TEST(SetPropStrings, NoRoomForTheTokenDropsTheNewName)
{
    const Bytes tree = source_tree();
    const char name[] = "new-name";
    // 13 bytes are free. The name with its NUL takes 9, and the 4 that remain cannot hold the 12
    // bytes of an empty property.
    Bytes b(tree.size() + sizeof(name) + 4);
    ASSERT_EQ(fdt_open_into(tree.data(), b.data(), int(b.size())), 0);
    const std::uint32_t size = get_field(b, SIZE_DT_STRINGS);
    EXPECT_EQ(fdt_setprop(b.data(), 0, name, "", 0), -FDT_ERR_NOSPACE);
    EXPECT_EQ(get_field(b, SIZE_DT_STRINGS), size);
    EXPECT_EQ(get_field(b, SIZE_DT_STRUCT), get_field(tree, SIZE_DT_STRUCT));
    EXPECT_EQ(decompile_dtb(b), dts_of(source_dts));
}

// Growing to exactly the free space works; one byte more does not.
TEST(SetPropStrings, UsesTheLastFreeByte)
{
    Bytes b = editable(64);
    const int memory = fdt_path_offset(b.data(), "/memory");
    // reg already has 8 bytes, so 8 + 64 uses up the free room exactly. One byte more is padded to
    // 76 and would need 68. The refused call runs first and must leave the room untouched for the
    // second.
    const Bytes big(8 + 64 + 1, 0x11);
    EXPECT_EQ(fdt_setprop(b.data(), memory, "reg", big.data(), 8 + 64 + 1), -FDT_ERR_NOSPACE);
    ASSERT_EQ(fdt_setprop(b.data(), memory, "reg", big.data(), 8 + 64), 0);
    EXPECT_EQ(get_field(b, OFF_DT_STRINGS) + get_field(b, SIZE_DT_STRINGS), get_field(b, TOTALSIZE));
    EXPECT_EQ(fdt_check_header(b.data()), 0);
}

TEST(SetPropInplace, OverwritesOnlyTheValue)
{
    Bytes b = editable();
    Bytes expected = b;
    const int memory = fdt_path_offset(b.data(), "/memory");
    const std::uint8_t reg[] = {0, 0, 0, 1, 0, 0, 0, 2};
    int length = 0;
    const auto* value = static_cast<const std::uint8_t*>(fdt_getprop(b.data(), memory, "reg", &length));
    ASSERT_EQ(length, 8);
    // The value's place is taken from b and applied to the copy made before the edit, so the final
    // comparison covers each byte outside the value as well.
    std::copy_n(reg, 8, expected.begin() + (value - b.data()));
    EXPECT_EQ(fdt_setprop_inplace(b.data(), memory, "reg", reg, 8), 0);
    EXPECT_EQ(b, expected);
}

// --- Reservations ------------------------------------------------------------

TEST(MemRsv, Count)
{
    const struct {
        const char* what;
        Bytes tree;
        int expected;
    } cases[] = {
        {"two entries", source_tree(), 2},
        {"none", compile_dts("/dts-v1/;\n/ { };\n"), 0},
        {"version 16", source_tree(16), 2},
        // An entry of size 0 ends the map whatever its address.
        {"address without size", compile_dts("/dts-v1/;\n/memreserve/ 0x1000 0;\n/memreserve/ 0x2000 1;\n/ { };\n"), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fdt_num_mem_rsv(c.tree.data()), c.expected) << c.what;
}

TEST(MemRsv, DeleteMovesTheBlocks)
{
    Bytes b = editable();
    const Bytes before = b;
    ASSERT_EQ(fdt_del_mem_rsv(b.data(), 0), 0);
    EXPECT_EQ(fdt_num_mem_rsv(b.data()), 1);
    // Removing one 16-byte entry pulls the structure and strings blocks forward. totalsize stays,
    // so the 16 bytes join the free room at the end.
    EXPECT_EQ(get_field(b, OFF_DT_STRUCT), get_field(before, OFF_DT_STRUCT) - 16);
    EXPECT_EQ(get_field(b, OFF_DT_STRINGS), get_field(before, OFF_DT_STRINGS) - 16);
    EXPECT_EQ(get_field(b, TOTALSIZE), get_field(before, TOTALSIZE));
    // The second entry is now the first.
    EXPECT_EQ(get_field(b, 40 + 4), 0x20000000u);
    // An entry is a 64-bit address followed by a 64-bit size. Both values fit in 32 bits, so the
    // low halves at 4 and 12 are enough to compare.
    EXPECT_EQ(get_field(b, 40 + 12), 0x2000u);
    // Index 1 is now the terminator. It does not count as an entry and must not be removed,
    // because the map needs it to end.
    EXPECT_EQ(fdt_del_mem_rsv(b.data(), 1), -FDT_ERR_NOTFOUND);
    ASSERT_EQ(fdt_del_mem_rsv(b.data(), 0), 0);
    EXPECT_EQ(fdt_num_mem_rsv(b.data()), 0);
    EXPECT_EQ(fdt_del_mem_rsv(b.data(), 0), -FDT_ERR_NOTFOUND);
    const std::string text = decompile_dtb(b);
    EXPECT_EQ(text.find("/memreserve/"), std::string::npos) << text;
}

// --- Packing -----------------------------------------------------------------

TEST(Pack, AfterEdits)
{
    Bytes b = editable(0x1000);
    ASSERT_EQ(fdt_del_mem_rsv(b.data(), 1), 0);
    const int memory = fdt_path_offset(b.data(), "/memory");
    ASSERT_EQ(fdt_setprop(b.data(), memory, "reg", "\0\0\0\1", 4), 0);
    ASSERT_GE(fdt_add_subnode(b.data(), 0, "chosen"), 0);
    // Taken before packing, because packing overwrites the buffer in place and must leave the
    // content as it is.
    const std::string edited = decompile_dtb(b);
    const std::uint32_t data_end = get_field(b, OFF_DT_STRINGS) + get_field(b, SIZE_DT_STRINGS);
    ASSERT_EQ(fdt_pack(b.data()), 0);
    // The blocks lie back to back after these edits, so packing has only the free room to cut off
    // and the end of the strings becomes the total.
    EXPECT_EQ(get_field(b, TOTALSIZE), data_end);
    EXPECT_EQ(get_field(b, OFF_MEM_RSVMAP), 40u);
    // One reservation is left, so the map takes 16 bytes for it and 16 for the terminator.
    EXPECT_EQ(get_field(b, OFF_DT_STRUCT), 40u + 32);
    EXPECT_EQ(get_field(b, OFF_DT_STRINGS), 40u + 32 + get_field(b, SIZE_DT_STRUCT));
    EXPECT_EQ(fdt_check_header(b.data()), 0);
    EXPECT_EQ(decompile_dtb(b), edited);
}

TEST(Pack, GapsClosed)
{
    const Bytes t = source_tree();
    const std::uint32_t s = struct_size(t);
    // Gaps of 16, 8 and 12 bytes lie in front of the map, the structure and the strings, with
    // spare bytes at the end. The order is the usual one, which packing requires.
    Bytes b = relocated(t, {56, 56 + 48 + 8, 56 + 56 + s + 12, get_field(t, TOTALSIZE) + 64});
    ASSERT_EQ(fdt_pack(b.data()), 0);
    // The vector keeps its old length after packing, so only the first totalsize bytes are
    // compared. They must match dtc's own output byte for byte, header included.
    EXPECT_EQ(Bytes(b.begin(), b.begin() + get_field(b, TOTALSIZE)), t);
}

TEST(Pack, PackedTreeUnchanged)
{
    const Bytes t = source_tree();
    Bytes b = t;
    // Packing twice must give the same result as packing once, and dtc's output already has no
    // gaps and no free room.
    ASSERT_EQ(fdt_pack(b.data()), 0);
    EXPECT_EQ(b, t);
}

}  // namespace
