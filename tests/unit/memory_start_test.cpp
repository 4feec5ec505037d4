// RAM start check against trees compiled from dts. The same cases run
// against fdt/ and against libfdt itself (two binaries, one source).
#include "boot_registers.h"
#include "boot/memory_start.h"
#include "case_name.h"
#include "dtc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Each argument is turned into text and the adjacent literals join, so CELLS(2, 1) yields
// "#address-cells = <2>; #size-cells = <1>;". Rows put it before any node because dtc wants a
// node's properties ahead of its subnodes.
#define CELLS(a, s) "#address-cells = <" #a ">; #size-cells = <" #s ">;"
// The argument isn't turned into text: it has to be a string literal that brings its own brackets,
// "<...>" for 32-bit cells or "[...]" for raw bytes. The byte form makes lengths possible that
// aren't a multiple of four.
#define MEMORY(reg) "memory { device_type = \"memory\"; reg = " reg "; };"

// One call of reconcile_memory_start: the tree is built from the root text, the guess goes in as
// first argument and ram_start is the value that must come back.
struct TreeCase {
    const char* what;
    const char* root;          // root node body
    std::uint32_t guess;
    std::uint32_t ram_start;
};

// The rows pin three outcomes. A guess inside a bank is returned as it is; otherwise the lowest
// bank base wins, rounded up to 2 MiB (0x40100000 becomes 0x40200000); with no bank that counts,
// the guess stays. Several rows sit on the 32-bit edge: 0xC0000000 + 0x40000000 is 0x100000000,
// which is 0 in 32 bits, and a size of <0x1 0x0> has a last cell of 0. An end or size kept in 32
// bits would lose both banks.
const TreeCase tree_cases[] = {
    {"bank holds the guess", CELLS(1, 1) MEMORY("<0x40000000 0x20000000>"),
     0x40000000, 0x40000000},
    {"guess above the only bank", CELLS(1, 1) MEMORY("<0x40000000 0x20000000>"),
     0x80000000, 0x40000000},
    {"lowest base aligned up to 2 MiB", CELLS(1, 1) MEMORY("<0x40100000 0x01000000>"),
     0x80000000, 0x40200000},
    {"two-cell bank holds the guess", CELLS(2, 2) MEMORY("<0x0 0x80000000 0x0 0x40000000>"),
     0x80000000, 0x80000000},
    {"2-cell base is the last address cell", CELLS(2, 2) MEMORY("<0x0 0x80000000 0x0 0x40000000>"),
     0x08000000, 0x80000000},
    {"bank above 4 GiB does not count", CELLS(2, 2) MEMORY("<0x1 0x0 0x0 0x40000000>"),
     0x08000000, 0x08000000},
    {"4 GiB size holds a high guess", CELLS(2, 2) MEMORY("<0x0 0x40000000 0x1 0x0>"),
     0xF8000000, 0xF8000000},
    {"4 GiB size, guess below the base", CELLS(2, 2) MEMORY("<0x0 0x40000000 0x1 0x0>"),
     0x38000000, 0x40000000},
    {"64-bit size with one address cell", CELLS(1, 2) MEMORY("<0x40000000 0x2 0x0>"),
     0xF8000000, 0xF8000000},
    {"bank ending at 4 GiB holds its top", CELLS(1, 1) MEMORY("<0xC0000000 0x40000000>"),
     0xF8000000, 0xF8000000},
    {"bank ending at 4 GiB, guess below", CELLS(1, 1) MEMORY("<0xC0000000 0x40000000>"),
     0xB8000000, 0xC0000000},
    {"usable-memory replaces reg", CELLS(1, 1)
     "memory { device_type = \"memory\"; orvel,usable-memory = <0x60000000 0x10000000>;"
     " reg = <0x40000000 0x40000000>; };",
     0x40000000, 0x60000000},
    {"short usable-memory adds nothing", CELLS(1, 1)
     "memory { device_type = \"memory\"; orvel,usable-memory = <0x60000000>;"
     " reg = <0x40000000 0x40000000>; };",
     0x08000000, 0x08000000},
    {"10-byte reg: 1 entry, 2 bytes ignored", CELLS(1, 1)
     MEMORY("[40 00 00 00 20 00 00 00 12 34]"),
     0x80000000, 0x40000000},
    {"10-byte reg holds the guess", CELLS(1, 1) MEMORY("[40 00 00 00 20 00 00 00 12 34]"),
     0x50000000, 0x50000000},
    {"size-0 entry neither holds nor lowers", CELLS(1, 1)
     MEMORY("<0x10000000 0x0 0x40000000 0x20000000>"),
     0x10000000, 0x40000000},
    {"lowest of several entries", CELLS(1, 1)
     MEMORY("<0x60000000 0x1000000 0x50100000 0x1000000>"),
     0x80000000, 0x50200000},
    {"guess in the 2nd bank ends the walk", CELLS(1, 1)
     "memory@40000000 { device_type = \"memory\"; reg = <0x40000000 0x10000000>; };"
     "memory@80000000 { device_type = \"memory\"; reg = <0x80000000 0x10000000>; };"
     "memory@20000000 { device_type = \"memory\"; reg = <0x20000000 0x10000000>; };",
     0x80000000, 0x80000000},
    {"#address-cells missing counts as 1", "#size-cells = <1>;" MEMORY("<0x40000000 0x20000000>"),
     0x80000000, 0x40000000},
    {"#address-cells = 3: guess", CELLS(3, 1) MEMORY("<0x0 0x0 0x40000000 0x20000000>"),
     0x80000000, 0x80000000},
    {"#size-cells = 0: guess", CELLS(1, 0) MEMORY("<0x40000000>"), 0x80000000, 0x80000000},
    {"#size-cells = 3: guess", CELLS(1, 3) MEMORY("<0x40000000 0x0 0x0 0x20000000>"),
     0x80000000, 0x80000000},
    {"long cell count: first cell", "#address-cells = <1 7>; #size-cells = <1>;"
     MEMORY("<0x40000000 0x20000000>"),
     0x80000000, 0x40000000},
    {"short cell count counts as 1", "#address-cells = <1>; #size-cells = [00 02];"
     MEMORY("<0x40000000 0x20000000>"),
     0x80000000, 0x40000000},
    {"nested memory node with another name", CELLS(1, 1)
     "soc { bus { bank@40000000 { device_type = \"memory\"; reg = <0x40000000 0x1000000>; }; }; };",
     0x80000000, 0x40000000},
    {"device_type on the root counts", CELLS(1, 1)
     "device_type = \"memory\"; reg = <0x40000000 0x20000000>;",
     0x80000000, 0x40000000},
    {"memory name, no device_type: guess", CELLS(1, 1)
     "memory { reg = <0x40000000 0x20000000>; };",
     0x80000000, 0x80000000},
    {"other device_type: guess", CELLS(1, 1)
     "memory { device_type = \"memory-controller\"; reg = <0x40000000 0x20000000>; };",
     0x80000000, 0x80000000},
    {"device_type prefix of memory: guess", CELLS(1, 1)
     "memory { device_type = \"memor\"; reg = <0x40000000 0x20000000>; };",
     0x80000000, 0x80000000},
    {"device_type compared up to its NUL", CELLS(1, 1)
     "memory { device_type = \"memory\", \"extra\"; reg = <0x40000000 0x20000000>; };",
     0x80000000, 0x40000000},
    {"device_type without NUL: guess", CELLS(1, 1)
     "memory { device_type = [6d 65 6d 6f 72 79]; reg = <0x40000000 0x20000000>; };",
     0x80000000, 0x80000000},
    {"memory node without banks: guess", CELLS(1, 1) "memory { device_type = \"memory\"; };",
     0x80000000, 0x80000000},
    {"no memory node: guess", CELLS(1, 1) "chosen { bootargs = \"x\"; };", 0x80000000, 0x80000000},
    {"bank at 0 stays 0", CELLS(1, 1) MEMORY("<0x0 0x10000000>"), 0x80000000, 0x0},
};

// The root text goes in unchecked, so a row's syntax error shows up when the tree is compiled, not
// here. An empty text still gives a valid root node, which the cell count table relies on.
std::string root_dts(const char* root)
{
    return std::string("/dts-v1/;\n/ {\n") + root + "\n};\n";
}

// gtest finds this overload through the parameter's namespace. Without it a failing case would be
// printed as the raw bytes of the struct, mostly pointer values.
void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.what; }

class TreeTable : public testing::TestWithParam<TreeCase> {};

TEST_P(TreeTable, RamStart)
{
    // The blob must outlive the call, since the function gets just a pointer into it. The check
    // for an empty blob matters for the rows that expect the guess: an empty vector may give a
    // null pointer, null also returns the guess, and such a row would pass with no tree compiled.
    const TreeCase& c = GetParam();
    const std::vector<std::uint8_t> blob = compile_dts(root_dts(c.root));
    ASSERT_FALSE(blob.empty());
    EXPECT_EQ(reconcile_memory_start(c.guess, blob.data()), c.ram_start) << c.what;
}

// The empty first argument leaves out the instantiation prefix. The lambda builds each test's name
// from the row's description; gtest rejects duplicate names, so two rows must not end up with the
// same one.
INSTANTIATE_TEST_SUITE_P(, TreeTable, testing::ValuesIn(tree_cases),
                         [](const auto& info) { return case_name(info.param.what); });

// Inputs that are not a usable tree leave the guess in place.
TEST(NotATree, NullPointer)
{
    // A boot without any tree or tag list must come through here without a read from address 0.
    EXPECT_EQ(reconcile_memory_start(0x80000000, nullptr), 0x80000000u);
}

// An older boot protocol passes a tag list where a tree would be. Its first word is a size, 5 or
// 2, and not the tree magic, so the guess has to come back. The second list has the short form of
// the core tag: size 2 covers just the size and tag words, with no body.
TEST(NotATree, BootTagList)
{
    // ATAG_CORE (size 5 words) then ATAG_NONE, in the loader's byte order.
    const std::uint32_t tags[] = {5, 0x54410001, 0, 4096, 0, 0, 0};
    EXPECT_EQ(reconcile_memory_start(0x80000000, tags), 0x80000000u);
    const std::uint32_t short_core[] = {2, 0x54410001, 0, 0};
    EXPECT_EQ(reconcile_memory_start(0x80000000, short_core), 0x80000000u);
}

// Damaged trees built from a good one.
class DamagedTree : public testing::Test {
protected:
    // The bank at 0x40000000 comes first and the lower one second, with the guess in neither. A
    // complete walk therefore gives 0x20000000, a value that none of the damaged trees may give.
    // The last check proves this starting point; if a check here fails, gtest skips the test body.
    void SetUp() override
    {
        blob_ = compile_dts(root_dts(CELLS(1, 1)
            "memory@40000000 { device_type = \"memory\"; reg = <0x40000000 0x10000000>; };"
            "memory@20000000 { device_type = \"memory\"; reg = <0x20000000 0x10000000>; };"));
        ASSERT_FALSE(blob_.empty());
        ASSERT_EQ(reconcile_memory_start(0x80000000, blob_.data()), 0x20000000u);
    }

    // Header words are big-endian whatever the host, so they are put together byte by byte. Word 0
    // is the magic, word 1 the total size and word 2 the offset of the structure block. The first
    // byte is widened to unsigned before the shift by 24, which could otherwise reach the sign bit
    // of an int.
    std::uint32_t header(int word) const
    {
        const std::uint8_t* p = blob_.data() + 4 * word;
        return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    }

    // Overwrites the tag of the node whose name is given.
    void break_node_tag(const char* name)
    {
        // In the structure block a node's name follows its 4-byte begin tag directly, so the four
        // bytes before the match are the tag. The search takes the first match in the whole blob;
        // the name must not occur earlier. 0xFFFFFFFF is not a tag the format defines.
        const auto at = std::search(blob_.begin(), blob_.end(), name, name + std::strlen(name));
        ASSERT_NE(at, blob_.end());
        std::fill(at - 4, at, 0xFF);
    }

    // gtest builds a new fixture for every test, so each one damages its own copy.
    std::vector<std::uint8_t> blob_;
};

// Word 2 of the header leads to the first tag of the structure block. With that gone no bank is
// ever seen, and the guess is all that is left.
TEST_F(DamagedTree, WalkFailsAtOnce)
{
    // The root's own FDT_BEGIN_NODE.
    std::fill_n(blob_.begin() + header(2), 4, 0xFF);
    EXPECT_EQ(reconcile_memory_start(0x80000000, blob_.data()), 0x80000000u);
}

// The first node is read before the walk meets the broken tag, so 0x40000000 is the lowest base
// known by then. Returning the guess would mean that the banks already found were thrown away;
// 0x20000000 would mean that the broken node was still read.
TEST_F(DamagedTree, WalkFailsMidwayBanksSeenSoFarDecide)
{
    break_node_tag("memory@20000000");
    EXPECT_EQ(reconcile_memory_start(0x80000000, blob_.data()), 0x40000000u);
}

// The magic in bytes 0 to 3 survives while total size, offsets and version all become 0, so
// accepting a tree on its magic alone would fail here.
TEST_F(DamagedTree, MagicOnly)
{
    std::fill(blob_.begin() + 4, blob_.end(), 0);
    EXPECT_EQ(reconcile_memory_start(0x80000000, blob_.data()), 0x80000000u);
}

TEST_F(DamagedTree, NotEightByteAligned)
{
    // The copy is intact and would give 0x20000000; its address is the one thing wrong. Heap
    // storage starts on a boundary of at least 8 bytes, so 4 bytes further on is off by 4. The 8
    // extra bytes leave room for the shift.
    std::vector<std::uint8_t> shifted(blob_.size() + 8);
    std::uint8_t* at = shifted.data() + 4;
    std::copy(blob_.begin(), blob_.end(), at);
    EXPECT_EQ(reconcile_memory_start(0x80000000, at), 0x80000000u);
}

struct CellCase {
    const char* root;
    const char* name;
    std::uint32_t count;
};

// The count is reported as found, even 0 or 3. Refusing such counts is up to
// reconcile_memory_start, whose table above expects the guess for them.
const CellCase cell_cases[] = {
    {"", "#address-cells", 1},                        // missing: 1, not 2
    {"#address-cells = <2>;", "#address-cells", 2},
    {"#size-cells = <0>;", "#size-cells", 0},
    {"#size-cells = [00 00 02];", "#size-cells", 1},  // shorter than a cell
    {"#size-cells = <3 1>;", "#size-cells", 3},       // first cell of a longer value
};

TEST(RootCellCount, Table)
{
    // The root text doubles as the label in the failure message. A tree that doesn't compile ends
    // the whole table, as its blob has no data to pass on.
    for (const CellCase& c : cell_cases) {
        const std::vector<std::uint8_t> blob = compile_dts(root_dts(c.root));
        ASSERT_FALSE(blob.empty());
        EXPECT_EQ(root_cell_count(blob.data(), c.name), c.count) << c.root;
    }
}

}  // namespace
