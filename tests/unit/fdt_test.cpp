// Device-tree access on good and on damaged blobs. Built against fdt/ and
// against libfdt: cases marked ours_only show where fdt/ deliberately differs.
#include "case_name.h"
#include "dtc.h"
#include "tree_builder.h"

#include "libfdt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Standard tree:
//   / { #address-cells = <1>; (NOP) model = "m";
//       memory@40000000 { device_type = "memory"; reg = <0x40000000 0x20000000>; };
//       chosen { bootargs = "x"; }; };
struct Tree {
    // The encoded tree. The offsets below are relative to its structure block or strings block,
    // not to the start of this vector.
    std::vector<std::uint8_t> blob;
    int memory = 0;        // node offsets
    int memory_reg = 0;    // property offset
    int chosen = 0;
    std::uint32_t last_string = 0;
};

// Two big-endian cells, 0x40000000 and 0x20000000. These eight bytes are written whatever length
// the property records.
const std::vector<std::uint8_t> reg_value = {0x40, 0, 0, 0, 0x20, 0, 0, 0};

// Each field bends one detail of the standard tree, and the defaults give the good tree. A damage
// case changes one field, so the expected code can be traced to that change.
struct Shape {
    bool memory_bad_token = false;    // unknown token before the memory node's properties
    bool memory_end_token = false;    // FDT_END there instead
    std::uint32_t reg_length = 8;     // recorded value length of "reg"
    std::uint32_t reg_nameoff = ~0u;  // ~0: the real name offset
    bool end_token = true;
};

Tree build(const Shape& shape = Shape{})
{
    TreeBuilder b;
    Tree t;
    b.begin_node("");
    b.prop("#address-cells", {0, 0, 0, 1});
    b.nop();
    b.prop("model", "m");
    t.memory = b.begin_node("memory@40000000");
    // Token 7 is not among the defined ones (1, 2, 3, 4 and 9). It sits right after the node's
    // name, so both a property lookup in this node and a walk leaving it must read it.
    if (shape.memory_bad_token)
        b.word(7);
    if (shape.memory_end_token)
        b.end();
    b.prop("device_type", "memory");
    const std::uint32_t reg_name = b.name_offset("reg");
    // The recorded length and name offset go in separately from the value, so either can lie while
    // the bytes that follow stay well formed.
    t.memory_reg = b.prop_raw(shape.reg_length, shape.reg_nameoff == ~0u ? reg_name : shape.reg_nameoff,
                              reg_value);
    b.end_node();
    t.chosen = b.begin_node("chosen");
    // "bootargs" has to stay the last new name in the tree: the "unterminated last string" case
    // shortens the strings block by one byte and expects to hit this name's terminator.
    t.last_string = b.name_offset("bootargs");
    b.prop("bootargs", "x");
    b.end_node();
    b.end_node();
    if (shape.end_token)
        b.end();
    t.blob = b.finish();
    return t;
}

// Overwrites one header field of a good tree and leaves the blob's length and the recorded offsets
// alone. A TOTALSIZE of 36, for instance, falls below the 40-byte version 17 header although all
// the bytes are still there.
Tree patched(int field, std::uint32_t value)
{
    Tree t = build();
    set_field(t.blob, field, value);
    return t;
}

// These observers share one signature so that a table row can hold any of them as a plain function
// pointer. Zero is success for both, since the root node sits at structure offset 0.
int check_header(const Tree& t) { return fdt_check_header(t.blob.data()); }
int path_root(const Tree& t) { return fdt_path_offset(t.blob.data(), "/"); }

int reg_length(const Tree& t)
{
    int length = 0;
    const void* value = fdt_getprop(t.blob.data(), t.memory, "reg", &length);
    // Folds the two results into one int. A null value with a length that is not negative breaks
    // the error convention and becomes -100, which no case expects.
    return value != nullptr ? length : (length < 0 ? length : -100);
}

// Returns the code that stopped the walk. A complete walk also ends in an error code,
// -FDT_ERR_NOTFOUND, so that is the good result here.
int walk_end(const Tree& t)
{
    int node = fdt_next_node(t.blob.data(), -1, nullptr);
    // The limit turns an endless walk into a failure: after 100 steps the function returns an
    // offset of zero or more, which cannot equal the negative code a case expects.
    for (int steps = 0; node >= 0 && steps < 100; ++steps)
        node = fdt_next_node(t.blob.data(), node, nullptr);
    return node;
}

int last_string_length(const Tree& t)
{
    int length = 0;
    const char* s = fdt_get_string(t.blob.data(), int(t.last_string), &length);
    return s != nullptr ? length : (length < 0 ? length : -100);
}

// Holds functions instead of a built tree, so each blob is made inside its own test and not while
// the static table is initialised. Lambdas used here must not capture, or they no longer convert
// to pointers.
struct DamageCase {
    const char* what;
    Tree (*make)();
    int (*observe)(const Tree&);
    int expected;
    bool ours_only;   // libfdt answers differently (see what)
};

// The text in `what` also becomes the test name through case_name, and GoogleTest rejects
// duplicates. Rows that observe the same damage in another way therefore add a suffix such as ":
// path" or ": walk".
const DamageCase damage_cases[] = {
    {"good tree", [] { return build(); }, check_header, 0, false},
    {"good tree: reg", [] { return build(); }, reg_length, 8, false},
    {"good tree: walk ends", [] { return build(); }, walk_end, -FDT_ERR_NOTFOUND, false},
    {"bad magic", [] { return patched(MAGIC, 0xD00DFEEE); }, check_header, -FDT_ERR_BADMAGIC, false},
    {"bad magic: path", [] { return patched(MAGIC, 0xEDFE0DD0); }, path_root, -FDT_ERR_BADMAGIC, false},
    {"version 1", [] { return patched(VERSION, 1); }, check_header, -FDT_ERR_BADVERSION, false},
    {"last compatible version 18", [] { return patched(LAST_COMP_VERSION, 18); }, check_header,
     -FDT_ERR_BADVERSION, false},
    {"version below last compatible", [] {
         // Two fields must change together, since the error lies in the pair: a version 16 blob
         // cannot claim that readers need at least version 17.
         Tree t = patched(VERSION, 16);
         set_field(t.blob, LAST_COMP_VERSION, 17);
         return t;
     }, check_header, -FDT_ERR_BADVERSION, false},
    {"totalsize below the header", [] { return patched(TOTALSIZE, 36); }, check_header,
     -FDT_ERR_TRUNCATED, false},
    {"totalsize beyond INT_MAX: path", [] { return patched(TOTALSIZE, 0x80000000); }, path_root,
     -FDT_ERR_TRUNCATED, false},
    {"totalsize one byte short", [] {
         Tree t = build();
         // The vector keeps all its bytes and only the recorded size drops, so the block that
         // reaches the end of the blob now sticks out by one.
         set_field(t.blob, TOTALSIZE, get_field(t.blob, TOTALSIZE) - 1);
         return t;
     }, check_header, -FDT_ERR_TRUNCATED, false},
    {"structure block outside the blob", [] { return patched(OFF_DT_STRUCT, 0x10000); }, check_header,
     -FDT_ERR_TRUNCATED, false},
    // libfdt's lookups check only magic and version: "/" is offset 0 for it.
    {"structure block outside the blob: path", [] { return patched(OFF_DT_STRUCT, 0x10000); },
     path_root, -FDT_ERR_TRUNCATED, true},
    {"structure block inside the header", [] { return patched(OFF_DT_STRUCT, 8); }, check_header,
     -FDT_ERR_TRUNCATED, false},
    {"structure size past the end", [] { return patched(SIZE_DT_STRUCT, 0x1000); }, check_header,
     -FDT_ERR_TRUNCATED, false},
    {"structure size wraps", [] { return patched(SIZE_DT_STRUCT, 0xFFFFFFFC); }, check_header,
     -FDT_ERR_TRUNCATED, false},
    {"reservation block outside", [] { return patched(OFF_MEM_RSVMAP, 0x10000); }, check_header,
     -FDT_ERR_TRUNCATED, false},
    {"strings size past the end", [] { return patched(SIZE_DT_STRINGS, 0x1000); }, check_header,
     -FDT_ERR_TRUNCATED, false},
    {"unterminated node name at the block end", [] {
         TreeBuilder b;
         b.begin_node("");
         // Writes FDT_BEGIN_NODE by hand so that the name can follow without its terminator.
         b.word(1);
         // Four characters fill one word exactly, leaving no padding byte that could pass for the
         // missing NUL. The search for the name's end has to stop at the block's end.
         b.structure.insert(b.structure.end(), {'a', 'b', 'c', 'd'});
         Tree t;
         t.blob = b.finish();
         return t;
     }, walk_end, -FDT_ERR_BADSTRUCTURE, false},
    {"property length beyond the block: reg", [] {
         Shape s;
         s.reg_length = 0x1000;
         return build(s);
     }, reg_length, -FDT_ERR_BADSTRUCTURE, false},
    {"property length beyond the block: walk", [] {
         Shape s;
         // The walk never asks for "reg", but it must step over the property by its recorded
         // length, so it meets the same damage as the lookup.
         s.reg_length = 0x1000;
         return build(s);
     }, walk_end, -FDT_ERR_BADSTRUCTURE, false},
    // libfdt's offset arithmetic wraps and it loops on this property.
    {"property length that wraps the offset", [] {
         Shape s;
         // The value starts 12 bytes after the property token, and 12 + 0xFFFFFFF4 is 0 in 32
         // bits. Wrapping arithmetic would thus land on the same property again and again.
         s.reg_length = 0xFFFFFFF4;
         return build(s);
     }, walk_end, -FDT_ERR_BADSTRUCTURE, true},
    {"property name outside the strings block", [] {
         Shape s;
         // The structure is still sound and only the name cannot be read. The property then
         // matches no name, so the lookup reports "not found" and not a structure error.
         s.reg_nameoff = 0x1000;
         return build(s);
     }, reg_length, -FDT_ERR_NOTFOUND, false},
    {"negative property name offset", [] {
         Shape s;
         // As a signed 32-bit number this offset is negative, so a check against the upper bound
         // alone would let it through.
         s.reg_nameoff = 0x80000000;
         return build(s);
     }, reg_length, -FDT_ERR_NOTFOUND, false},
    {"unterminated last string", [] {
         Tree t = build();
         // Cuts off only the NUL of "bootargs". The offset is still inside the block, hence
         // "truncated" and not "bad offset".
         set_field(t.blob, SIZE_DT_STRINGS, get_field(t.blob, SIZE_DT_STRINGS) - 1);
         return t;
     }, last_string_length, -FDT_ERR_TRUNCATED, false},
    {"string offset past the strings block", [] {
         Tree t = build();
         // An offset equal to the block's size is the first one outside it, which pins the exact
         // edge of the range check.
         t.last_string = get_field(t.blob, SIZE_DT_STRINGS);
         return t;
     }, last_string_length, -FDT_ERR_BADOFFSET, false},
    {"bad token in a node: reg", [] {
         Shape s;
         s.memory_bad_token = true;
         return build(s);
     }, reg_length, -FDT_ERR_BADSTRUCTURE, false},
    {"bad token in a node: walk", [] {
         Shape s;
         s.memory_bad_token = true;
         return build(s);
     }, walk_end, -FDT_ERR_BADSTRUCTURE, false},
    {"FDT_END inside a node: reg", [] {
         Shape s;
         s.memory_end_token = true;
         return build(s);
     }, reg_length, -FDT_ERR_BADSTRUCTURE, false},
    {"no FDT_END: walk ends", [] {
         Shape s;
         // Running out of structure block after the root node has closed counts as the normal end
         // of the walk, even without the end token.
         s.end_token = false;
         return build(s);
     }, walk_end, -FDT_ERR_NOTFOUND, false},
    {"version 16 blob cut in the structure block", [] {
         Tree t = build();
         set_field(t.blob, VERSION, 16);
         // A version 16 header has no structure size, so only totalsize bounds the walk. The cut
         // keeps the 4-byte token of "chosen" and two letters of its name, so the name has no end
         // within the blob.
         const std::uint32_t cut = get_field(t.blob, OFF_DT_STRUCT) + std::uint32_t(t.chosen) + 6;
         set_field(t.blob, TOTALSIZE, cut);
         // The strings block moves to the cut and becomes empty, so it still fits in the reduced
         // totalsize and the damage stays confined to the node name.
         set_field(t.blob, OFF_DT_STRINGS, cut);
         set_field(t.blob, SIZE_DT_STRINGS, 0);
         return t;
     }, walk_end, -FDT_ERR_BADSTRUCTURE, false},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DamageCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.what; }

class Damage : public testing::TestWithParam<DamageCase> {};

TEST_P(Damage, Code)
{
    const DamageCase& c = GetParam();
#ifdef USING_LIBFDT
    if (c.ours_only)
        GTEST_SKIP() << "fdt/ differs from libfdt here: " << c.what;
#endif
    const Tree t = c.make();
    EXPECT_EQ(c.observe(t), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(, Damage, testing::ValuesIn(damage_cases),
                         [](const auto& info) { return case_name(info.param.what); });

// Offsets that do not name the token a call needs.
TEST(BadOffset, NodeAndPropertyCalls)
{
    const Tree t = build();
    const void* fdt = t.blob.data();
    // In order: negative, not a multiple of four, a property token instead of a node, past the
    // structure block, and so close to INT_MAX that adding a token's 4 bytes overflows an int.
    for (int offset : {-4, 2, t.memory_reg, int(t.blob.size()), 0x7FFFFFFC}) {
        int length = 0;
        EXPECT_EQ(fdt_getprop(fdt, offset, "reg", &length), nullptr) << offset;
        EXPECT_EQ(length, -FDT_ERR_BADOFFSET) << offset;
        EXPECT_EQ(fdt_get_name(fdt, offset, &length), nullptr) << offset;
        EXPECT_EQ(length, -FDT_ERR_BADOFFSET) << offset;
        // For fdt_next_node a negative offset means "start at the root", so -4 is no error there.
        if (offset >= 0) {
            EXPECT_EQ(fdt_next_node(fdt, offset, nullptr), -FDT_ERR_BADOFFSET) << offset;
        }
    }
}

// Lookups need an 8-byte aligned blob; the structure walk does not.
TEST(Alignment, MisalignedBlob)
{
    const Tree t = build();
    std::vector<std::uint8_t> shifted(t.blob.size() + 8);
    // A shift of 4 breaks 8-byte alignment but keeps the 4-byte alignment of the tokens. The spare
    // 8 bytes leave room for it.
    std::copy(t.blob.begin(), t.blob.end(), shifted.begin() + 4);
    const void* fdt = shifted.data() + 4;
    int length = 0;
    EXPECT_EQ(fdt_check_header(fdt), -FDT_ERR_ALIGNMENT);
    EXPECT_EQ(fdt_path_offset(fdt, "/"), -FDT_ERR_ALIGNMENT);
    EXPECT_EQ(fdt_getprop(fdt, t.memory, "reg", &length), nullptr);
    EXPECT_EQ(fdt_next_node(fdt, -1, nullptr), 0);
    EXPECT_EQ(fdt_next_node(fdt, 0, nullptr), t.memory);
}

// A dtc-built tree for the lookups themselves.
class Lookup : public testing::Test {
protected:
    void SetUp() override
    {
        blob_ = compile_dts(R"(/dts-v1/;
/ {
    model = "board";
    memory@40000000 { device_type = "memory"; reg = <0x40000000 0x20000000>; };
    chosen { bootargs = "console=ttyAMA0"; };
    soc { uart@1000 { status = "okay"; }; uart@2000 { }; };
};
)");
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the blob
        // without checking it again.
        ASSERT_FALSE(blob_.empty());
    }

    const void* fdt() const { return blob_.data(); }

    std::string name(int node) const
    {
        int length = 0;
        const char* n = fdt_get_name(fdt(), node, &length);
        // An error comes back as text, so a failed lookup shows its code in the name comparison.
        // No node here bears such a name.
        return n != nullptr ? std::string(n, std::size_t(length)) : "<error " + std::to_string(length) + ">";
    }

    std::vector<std::uint8_t> blob_;
};

TEST_F(Lookup, WalkInDocumentOrder)
{
    std::vector<std::string> names;
    int node = fdt_next_node(fdt(), -1, nullptr);
    for (; node >= 0; node = fdt_next_node(fdt(), node, nullptr))
        names.push_back(name(node));
    EXPECT_EQ(node, -FDT_ERR_NOTFOUND);
    EXPECT_EQ(names, (std::vector<std::string>{"", "memory@40000000", "chosen", "soc", "uart@1000",
                                               "uart@2000"}));
}

TEST_F(Lookup, WalkWithDepth)
{
    // Depth counts from the starting node, not from the root. Entering uart@1000 makes it 1;
    // leaving that node and entering uart@2000 takes it to 0 and back to 1.
    int depth = 0;
    const int soc = fdt_path_offset(fdt(), "/soc");
    const int first = fdt_next_node(fdt(), soc, &depth);
    EXPECT_EQ(name(first), "uart@1000");
    EXPECT_EQ(depth, 1);
    const int second = fdt_next_node(fdt(), first, &depth);
    EXPECT_EQ(name(second), "uart@2000");
    EXPECT_EQ(depth, 1);
}

TEST_F(Lookup, Paths)
{
    const struct {
        const char* path;
        const char* node;     // name of the node found, or null
        int error;
    } paths[] = {
        {"/", "", 0},
        {"/memory", "memory@40000000", 0},          // unit address may be left out
        {"/memory@40000000", "memory@40000000", 0},
        {"/chosen/", "chosen", 0},
        {"//chosen", "chosen", 0},
        {"/soc/uart@2000", "uart@2000", 0},
        {"/memory@4", nullptr, -FDT_ERR_NOTFOUND},  // a unit address must match whole
        {"/uart@1000", nullptr, -FDT_ERR_NOTFOUND}, // children only, not grandchildren
        {"/chosen/x", nullptr, -FDT_ERR_NOTFOUND},
        {"chosen", nullptr, -FDT_ERR_BADPATH},
    };
    for (const auto& p : paths) {
        const int offset = fdt_path_offset(fdt(), p.path);
        if (p.node != nullptr) {
            // A failed lookup passes its negative code on as an offset, which name() turns into
            // error text, so the comparison still fails cleanly.
            EXPECT_EQ(name(offset), p.node) << p.path;
        } else {
            EXPECT_EQ(offset, p.error) << p.path;
        }
    }
}

TEST_F(Lookup, SubnodeByLeadingPartOfName)
{
    const int soc = fdt_path_offset(fdt(), "/soc");
    // Only the first 9 characters count, which is exactly "uart@2000"; the "/x" after them must be
    // ignored.
    EXPECT_EQ(name(fdt_subnode_offset_namelen(fdt(), soc, "uart@2000/x", 9)), "uart@2000");
    EXPECT_EQ(fdt_subnode_offset_namelen(fdt(), soc, "uart@20", 7), -FDT_ERR_NOTFOUND);
}

TEST_F(Lookup, Properties)
{
    const int chosen = fdt_path_offset(fdt(), "/chosen");
    int length = 0;
    const char* args = static_cast<const char*>(fdt_getprop(fdt(), chosen, "bootargs", &length));
    ASSERT_NE(args, nullptr);
    // The length includes the terminator: 15 characters and a NUL make 16. The explicit count
    // keeps that NUL in the expected string.
    EXPECT_EQ(std::string(args, std::size_t(length)), std::string("console=ttyAMA0", 16));
    EXPECT_EQ(fdt_getprop(fdt(), chosen, "bootarg", &length), nullptr);
    EXPECT_EQ(length, -FDT_ERR_NOTFOUND);
    // Properties of a child are not the parent's.
    EXPECT_EQ(fdt_getprop(fdt(), 0, "bootargs", &length), nullptr);
    EXPECT_EQ(length, -FDT_ERR_NOTFOUND);
    EXPECT_NE(fdt_getprop(fdt(), 0, "model", nullptr), nullptr);
}

}  // namespace
