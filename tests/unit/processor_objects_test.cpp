// Checks of the processor-support objects of the cross build, read straight
// from their ELF files: processor_cache_table's rows and slots, the row
// search, the alignment of the blocks that need a cache line or a vector
// boundary, and the instruction set of code that runs on ARMv4 processors.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "elf_object.h"

namespace {

using u32 = std::uint32_t;
using elf_object::Object;
using elf_object::load;

// This form of return exists on every ARMv4 processor, while "bx lr" needs the Thumb extension and
// is on the forbidden list below.
constexpr u32 RETURN_INSN = 0xE1A0F00E;     // mov pc, lr
// A plain register move serves as the no-op because the dedicated hint instruction came after
// ARMv4.
constexpr u32 NOP_INSN = 0xE1A00000;        // mov r0, r0
// The offset field holds -2 words, which is -8 bytes and cancels the 8 bytes by which the program
// counter reads ahead.
constexpr u32 BRANCH_SELF = 0xEAFFFFFE;     // b .

// The build passes the directory in as a macro that expands to a string literal.
const std::string OBJECT_DIR = PROCESSOR_OBJECT_DIR;

const Object& cache_object()
{
    // Loaded on the first call and kept until the program ends, so the reference stays valid and
    // the table tests share one parse of the file.
    static const Object o = load(OBJECT_DIR + "/cache.S.obj");
    return o;
}

// Finds `name` in any of the processor objects.
struct Located {
    // Points into the static array inside locate, so a result can be kept for as long as needed.
    // The symbol entry is a copy.
    const Object* object;
    Elf32_Sym sym;
};
std::optional<Located> locate(std::string_view name)
{
    // The files are searched in this order and the first one that has the name wins. An absent
    // name gives an empty result, which callers have to test before they use it.
    static const Object objects[] = {load(OBJECT_DIR + "/cache.S.obj"),
                                     load(OBJECT_DIR + "/cache_clean.S.obj"),
                                     load(OBJECT_DIR + "/hyp_monitor.S.obj")};
    for (const Object& o : objects)
        if (auto sym = o.symbol(name))
            return Located{&o, *sym};
    return std::nullopt;
}

// A MIDR and the processor or ID field it stands for.
struct Probe {
    // The text is used in failure messages alone; the search sees just the number.
    u32 midr;
    const char* processor;
};

// processor_cache_table row by row in search order: the ID and mask, the
// routine each slot branches to, and MIDRs whose first matching row it is.
struct Row {
    // A row matches when the MIDR agrees with the ID in each bit that is set in the mask. For
    // 0x41069265 against row 5, the XOR with 0x41069260 is 0x5, and the mask 0xFF0FFFF0 removes
    // it, so the revision number doesn't matter.
    u32 id;
    u32 mask;
    const char* on;      // nullptr: return at once
    const char* off;
    const char* clean;
    std::vector<Probe> selects;   // the search stops at this row first
};

// Order is part of the contract, since masks overlap. 0x41807204 fits row 2 and also row 6, which
// looks only at bits [15:12] = 7, so moving row 2 below row 6 would change what that processor
// runs. The last row has mask 0 and matches everything: a row placed after it could not be
// reached.
const Row EXPECTED_ROWS[] = {
    {0x41000000, 0xFF00F000, nullptr, nullptr, nullptr,
     {{0x41040000, "implementer 0x41, part-number bits [15:12] = 0"}}},
    {0x41007000, 0xFFF8FE00, nullptr, nullptr, nullptr, {{0x41007104, "part 0x710"}}},
    {0x41807200, 0xFFFFFF00, "mmu_classic_caches_on", "mmu_classic_caches_off", nullptr,
     {{0x41807204, "implementer 0x41, variant 8, part 0x720: before row 6"}}},
    {0x41007400, 0xFF00FF00, "mpu_unified_caches_on", "mpu_unified_caches_off", "mpu_unified_flush",
     {{0x41007404, "part 0x740, protection unit with unified cache"}}},
    {0x41009400, 0xFF00FF00, "mpu_split_caches_on", "mpu_split_caches_off", "mpu_split_flush",
     {{0x41059461, "arm946"}}},
    {0x41069260, 0xFF0FFFF0, "mmu_classic_caches_on", "mmu_classic_caches_off", "test_clean_flush",
     {{0x41069265, "arm926"}}},
    {0x00007000, 0x0000F000, nullptr, nullptr, nullptr,
     {{0x41007204, "part 0x720 with variant 0: row 1 needs part 0x700-0x71F"}}},
    {0x4401A100, 0xFFFFFFE0, "mmu_classic_caches_on", "mmu_classic_caches_off", "mmu_classic_flush",
     {{0x4401A102, "implementer 0x44, part 0xA10"},
      {0x4401A112, "implementer 0x44, part 0xA11"},
      {0x4401A11B, "sa1100"}}},
    {0x6901B110, 0xFFFFFFF0, "mmu_classic_caches_on", "mmu_classic_caches_off", "mmu_classic_flush",
     {{0x6901B119, "sa1110"}}},
    {0x56056900, 0xFFFFFF00, "mmu_classic_caches_on", "mmu_classic_caches_off", "mmu_classic_flush",
     {{0x56056930, "implementer 0x56, part 0x693"}}},
    {0x56158000, 0xFFFFF000, "mmu_classic_caches_on", "mmu_classic_caches_off", "test_clean_flush",
     {{0x56158100, "implementer 0x56, variant 1, part 0x810"}}},
    {0x56050000, 0xFF0F0000, "mmu_classic_caches_on", "mmu_classic_caches_off", "test_clean_flush",
     {{0x56251000, "implementer 0x56, architecture 5, other part"}}},
    {0x66015261, 0xFF01FFF1, "implementer66_caches_on", "mmu_classic_caches_off", "implementer66_flush",
     {{0x66015261, "implementer 0x66, part 0x526, revision bit 0"}}},
    {0x00020000, 0x000F0000, "mmu_classic_caches_on", "mmu_classic_caches_off", "mmu_classic_flush",
     {{0x54029252, "ti925t"}}},
    {0x00050000, 0x000F0000, "mmu_classic_caches_on", "mmu_classic_caches_off", "mmu_classic_flush",
     {{0x69052100, "implementer 0x69, architecture 5"}, {0x69054117, "pxa270"}}},
    {0x00060000, 0x000F0000, "mmu_classic_caches_on", "mmu_classic_caches_off", "test_clean_flush",
     {{0x4106A262, "arm1026: architecture 6, not part 0x926"}}},
    {0x0007B000, 0x000FF000, "mmu_armv6_caches_on", "mmu_classic_caches_off", "mmu_armv6_flush",
     {{0x4117B363, "arm1136"}, {0x4107B362, "arm1136 r0"}}},
    {0x000F0000, 0x000F0000, "mmu_cpuid_caches_on", "mmu_cpuid_caches_off", "mmu_cpuid_flush",
     {{0x410FB767, "arm1176: CPUID scheme"},
      {0x410FB022, "arm11mpcore: CPUID scheme"},
      {0x413FC082, "cortex-a8"},
      {0x410FC090, "cortex-a9"},
      {0x410FC075, "cortex-a7"},
      {0x412FC0F1, "cortex-a15"}}},
    {0x00000000, 0x00000000, nullptr, nullptr, nullptr,
     {{0x66015260, "implementer 0x66 with revision bit 0 clear"},
      {0x12340000, "unknown implementer, architecture 4"}}},
};
// Taken from the expected list, so adding a row there without adding it to the assembly table
// fails the size check.
constexpr unsigned ROWS = std::size(EXPECTED_ROWS);

// The table as the object holds it: section and offset of row 0.
struct Table {
    unsigned section;
    u32 offset;
};
// In a relocatable object a symbol's value is its offset within its section. Section 0 is the
// reserved undefined section, which makes {0, 0} a clear mark for a missing table.
Table table()
{
    const auto sym = cache_object().symbol("processor_cache_table");
    if (!sym)
        return {0, 0};
    return {sym->st_shndx, sym->st_value};
}

TEST(ProcessorCacheTable, RowsHoldTheIdAndMaskValuesInSearchOrder)
{
    const Object& o = cache_object();
    const auto sym = o.symbol("processor_cache_table");
    ASSERT_TRUE(sym) << o.path;
    // A row is 20 bytes: ID, mask and three one-instruction slots. With 19 rows the size has to be
    // 380, so a surplus row in the object is noticed even though the loop doesn't reach it.
    EXPECT_EQ(sym->st_size, ROWS * 20);
    const Table t = table();
    for (unsigned i = 0; i < ROWS; ++i) {
        // Row 5, for example, has its ID at byte 100 of the table and its mask at byte 104.
        EXPECT_EQ(o.word(t.section, t.offset + 20 * i), EXPECTED_ROWS[i].id) << "row " << i;
        EXPECT_EQ(o.word(t.section, t.offset + 20 * i + 4), EXPECTED_ROWS[i].mask) << "row " << i;
    }
}

TEST(ProcessorCacheTable, EachSlotIsTheNamedBranchOrAReturn)
{
    const Object& o = cache_object();
    const Table t = table();
    // Without this check a missing table would have the loop read words from section 0.
    ASSERT_NE(t.section, 0u);
    for (unsigned i = 0; i < ROWS; ++i) {
        const char* names[3] = {EXPECTED_ROWS[i].on, EXPECTED_ROWS[i].off, EXPECTED_ROWS[i].clean};
        for (unsigned slot = 0; slot < 3; ++slot) {
            // The slots follow the two header words in the order on, off, clean. The clean slot of
            // row 5 is at 100 + 8 + 8 = 116.
            const u32 offset = t.offset + 20 * i + 8 + 4 * slot;
            const u32 insn = o.word(t.section, offset);
            if (!names[slot]) {
                EXPECT_EQ(insn, RETURN_INSN) << "row " << i << " slot " << slot;
                continue;
            }
            // The top byte 0xEA is an unconditional branch without link. 0xEB, the form with link,
            // would overwrite the return address in lr, and the routine would come back into the
            // table instead of to the caller.
            EXPECT_EQ(insn & 0xFF000000, 0xEA000000u) << "row " << i << " slot " << slot;
            EXPECT_EQ(o.branch_target(t.section, offset), names[slot])
                << "row " << i << " slot " << slot;
        }
    }
}

// First row whose (MIDR ^ ID) & mask is 0, over the rows the object holds.
int search(u32 midr)
{
    const Object& o = cache_object();
    const Table t = table();
    for (unsigned i = 0; i < ROWS; ++i) {
        const u32 id = o.word(t.section, t.offset + 20 * i);
        const u32 mask = o.word(t.section, t.offset + 20 * i + 4);
        if (((midr ^ id) & mask) == 0)
            return int(i);
    }
    return -1;
}

TEST(ProcessorCacheTable, RowSearchPicksTheFirstMatchingRow)
{
    // Each probe has to miss all the rows above its own. 0x4106A262 differs from row 5 in the part
    // number (0xA262 against 0x9260 leaves 0x3000 under the mask), passes the rows for
    // architectures 2 and 5, and stops at row 15.
    for (unsigned row = 0; row < ROWS; ++row)
        for (const Probe& p : EXPECTED_ROWS[row].selects)
            EXPECT_EQ(search(p.midr), int(row)) << std::hex << p.midr << " " << p.processor;
}

// The image's linker script orders input sections by name: the cache-on
// code before the MMU-off range, whose start the UEFI road cleans first.
TEST(ProcessorPlacement, EachRoutineLiesInItsSection)
{
    struct Placement {
        const char* section;
        bool ordered;   // the symbols must lie in this order
        std::vector<const char*> symbols;
    };
    // Sorted by name, these sections come out as cache_on, hyp_monitor, mmuoff.1, mmuoff.1b. The
    // suffix "1b" keeps the flush routines behind the dispatch and off code. Renaming a section
    // can therefore move code out of the range without any build error.
    const Placement PLACEMENTS[] = {
        {".text.cache_on", false,
         {"switch_caches_on", "build_flat_section_map", "mmu_enable_tail", "mmu_classic_caches_on",
          "mmu_armv6_caches_on", "implementer66_caches_on", "mmu_cpuid_caches_on",
          "mpu_split_caches_on", "mpu_unified_caches_on"}},
        {".text.mmuoff.1", true,
         {"mmu_off_range_start", "dispatch_cache_routine", "processor_cache_table",
          "switch_caches_off", "mmu_classic_caches_off", "mmu_cpuid_caches_off",
          "mpu_split_caches_off", "mpu_unified_caches_off", "clean_and_flush_caches"}},
        {".text.mmuoff.1b", false,
         {"mmu_classic_flush", "test_clean_flush", "mmu_armv6_flush", "mmu_cpuid_flush",
          "implementer66_flush", "mpu_split_flush", "mpu_unified_flush"}},
        {".text.hyp_monitor", false,
         {"hyp_monitor_install", "hyp_monitor_trap_handler", "hyp_monitor_vector_table",
          "hyp_monitor_set_vector_base", "hyp_monitor_enter_at"}},
    };
    for (const Placement& p : PLACEMENTS) {
        // Starts again for each section, since offsets in different sections can't be compared.
        // The test is greater or equal because mmu_off_range_start and dispatch_cache_routine
        // share offset 0.
        u32 previous = 0;
        for (const char* name : p.symbols) {
            const auto where = locate(name);
            ASSERT_TRUE(where) << name;
            EXPECT_EQ(where->object->section_name(where->sym.st_shndx), p.section) << name;
            if (p.ordered) {
                EXPECT_GE(where->sym.st_value, previous) << name;
            }
            previous = where->sym.st_value;
        }
    }
    // Anything ahead of this symbol in the section would run with the MMU off without being in the
    // cleaned range. The symbol can't be local, or other objects could not link to it.
    const auto start = locate("mmu_off_range_start");
    ASSERT_TRUE(start);
    EXPECT_EQ(start->sym.st_value, 0u) << "the range starts at dispatch_cache_routine";
    EXPECT_NE(ELF32_ST_BIND(start->sym.st_info), STB_LOCAL);
}

TEST(ProcessorAlignment, VectorsAndMmuSwitchOn32ByteBoundary)
{
    for (const char* name : {"hyp_monitor_vector_table", "mmu_enable_tail_switch"}) {
        const auto where = locate(name);
        ASSERT_TRUE(where) << name;
        // Both conditions are needed. An offset that is a multiple of 32 says nothing about the
        // final address unless the section itself is placed on a multiple of 32: offset 0x40 in a
        // section put at 0x8004 would end up at 0x8044.
        const Elf32_Shdr s = where->object->section(where->sym.st_shndx);
        EXPECT_GE(s.sh_addralign, 32u) << name;
        EXPECT_EQ(where->sym.st_value % 32, 0u) << name;
    }
}

TEST(ProcessorAlignment, MmuSwitchIsWriteReadReturnAfterNops)
{
    const auto tail = locate("mmu_enable_tail");
    const auto block = locate("mmu_enable_tail_switch");
    ASSERT_TRUE(tail && block);
    const Object& o = *tail->object;
    // This section index is used for reading both the tail and the block, so the two symbols must
    // share a section for the offsets to be comparable.
    const unsigned s = block->sym.st_shndx;
    // The first branch of mmu_enable_tail leads to the block; only no-ops
    // lie between the two.
    u32 at = tail->sym.st_value;
    // The walk ends at the first unconditional branch, or at the block if there is none; the check
    // after the loop tells these apart.
    while (at < block->sym.st_value && (o.word(s, at) & 0xFF000000) != 0xEA000000)
        at += 4;
    ASSERT_LT(at, block->sym.st_value) << "no branch before the block";
    // The left shift drops the opcode byte and puts the sign of the 24-bit field in bit 31; the
    // arithmetic right shift by 6 leaves the field times 4. 0xEA000002 gives 0x200 >> 6 = 8, and
    // with the read-ahead of 8 the target is 16 bytes past the branch.
    const std::int32_t imm = std::int32_t(o.word(s, at) << 8) >> 6;
    EXPECT_EQ(at + 8 + u32(imm), block->sym.st_value);
    for (at += 4; at < block->sym.st_value; at += 4)
        EXPECT_EQ(o.word(s, at), NOP_INSN) << "fill at " << at;
    // The three instructions must stay adjacent so that one aligned 32-byte line holds them all.
    // Reading the control register back makes the return wait for the write: a shift right by 32
    // turns r0 into 0, so the jump goes to lr exactly but can't be computed before the read has
    // finished.
    const u32 b = block->sym.st_value;
    EXPECT_EQ(o.word(s, b), 0xEE010F10u);        // mcr p15, 0, r0, c1, c0, 0
    EXPECT_EQ(o.word(s, b + 4), 0xEE110F10u);    // mrc p15, 0, r0, c1, c0, 0
    EXPECT_EQ(o.word(s, b + 8), 0xE04EF020u);    // sub pc, lr, r0, lsr #32
}

TEST(HypMonitorVectorTable, OnlyTheHypTrapLeadsToTheHandler)
{
    const auto v = locate("hyp_monitor_vector_table");
    ASSERT_TRUE(v);
    const Object& o = *v->object;
    const unsigned s = v->sym.st_shndx;
    // The table has eight entries of one instruction each, and 0x14 is the entry for traps into
    // hyp mode. An unexpected exception at any other entry stays there in an endless loop and
    // never runs the handler.
    for (u32 off = 0; off < 32; off += 4) {
        if (off == 0x14)
            EXPECT_EQ(o.branch_target(s, v->sym.st_value + off), "hyp_monitor_trap_handler");
        else
            EXPECT_EQ(o.word(s, v->sym.st_value + off), BRANCH_SELF) << "offset " << off;
    }
}

// Code reached on the ARMv4 processors of the table (and outside hyp mode on
// every processor) may use no later instruction.
TEST(ProcessorInstructionSet, Armv4PathsUseArmv4InstructionsOnly)
{
    // An instruction is forbidden when its masked bits equal the value. The first five masks, bar
    // the one for blx immediate, leave out the condition field, so conditional forms are caught as
    // well.
    struct Forbidden {
        u32 mask, value;
        const char* what;
    };
    // The first mask also leaves out bit 5 and the register number. "bx lr" (0xE12FFF1E) and "blx
    // r3" (0xE12FFF33) both reduce to 0x012FFF10, so one entry covers the two.
    static constexpr Forbidden FORBIDDEN[] = {
        {0x0FFFFFD0, 0x012FFF10, "bx/blx register"},
        {0xFE000000, 0xFA000000, "blx immediate"},
        {0x0FF00000, 0x03000000, "movw"},
        {0x0FF00000, 0x03400000, "movt"},
        {0x0FFFFF00, 0x0320F000, "hint (nop, wfi, ...)"},
        {0xF0000000, 0xF0000000, "unconditional space (barrier instructions, ...)"},
    };
    struct Routine {
        const char* name;
        u32 words;   // 0: the whole symbol
    };
    // The mmu_cpuid routines are left out on purpose: only the table row for architecture field
    // 0xF branches to them, and such processors have the later instructions. In
    // hyp_monitor_install just the first four words are checked, since the rest runs in hyp mode
    // alone.
    static constexpr Routine ROUTINES[] = {
        {"switch_caches_on", 0},        {"build_flat_section_map", 0},
        {"mmu_enable_tail", 0},         {"mmu_classic_caches_on", 0},
        {"mmu_armv6_caches_on", 0},     {"implementer66_caches_on", 0},
        {"mpu_split_caches_on", 0},     {"mpu_unified_caches_on", 0},
        {"dispatch_cache_routine", 0},  {"switch_caches_off", 0},
        {"mmu_classic_caches_off", 0},  {"mpu_split_caches_off", 0},
        {"mpu_unified_caches_off", 0},  {"clean_and_flush_caches", 0},
        {"mmu_classic_flush", 0},       {"test_clean_flush", 0},
        {"mmu_armv6_flush", 0},         {"implementer66_flush", 0},
        {"mpu_split_flush", 0},         {"mpu_unified_flush", 0},
        {"hyp_monitor_install", 4},     // the mode test and its return
    };
    for (const Routine& r : ROUTINES) {
        const auto where = locate(r.name);
        ASSERT_TRUE(where) << r.name;
        const u32 bytes = r.words ? 4 * r.words : where->sym.st_size;
        // A symbol without a size would make the loop below run zero times and pass without
        // looking at one instruction.
        ASSERT_GT(bytes, 0u) << r.name << " has no size";
        for (u32 off = 0; off < bytes; off += 4) {
            const u32 insn = where->object->word(where->sym.st_shndx, where->sym.st_value + off);
            for (const Forbidden& f : FORBIDDEN)
                EXPECT_NE(insn & f.mask, f.value)
                    << r.name << "+" << off << ": " << f.what << " " << std::hex << insn;
        }
    }
}

// Position independence: code reaches its table and routines relative to the
// program counter only, so no executable section holds an absolute relocation.
TEST(ProcessorInstructionSet, CodeHasOnlyPcRelativeRelocations)
{
    for (const char* file : {"cache.S.obj", "cache_clean.S.obj", "hyp_monitor.S.obj"}) {
        const Object o = load(OBJECT_DIR + "/" + file);
        // Guards against an object that didn't load: with no sections the loops would find nothing
        // to complain about.
        ASSERT_GT(o.section_count(), 0u) << o.path;
        for (unsigned i = 0; i < o.section_count(); ++i) {
            // Other sections, debug information for instance, may hold absolute addresses without
            // harm, because no code runs from them.
            if (!(o.section(i).sh_flags & SHF_EXECINSTR))
                continue;
            // These two types belong to "b" and "bl", whose offsets count from the instruction
            // itself. A literal word with a symbol's address would have an absolute type and would
            // be wrong as soon as the image ran at another address than it was linked for.
            for (const Object::Reloc& r : o.relocations(i))
                EXPECT_TRUE(r.type == R_ARM_JUMP24 || r.type == R_ARM_CALL)
                    << file << " " << o.section_name(i) << "+" << r.offset << " type " << r.type
                    << " to " << r.name;
        }
    }
}

}  // namespace
