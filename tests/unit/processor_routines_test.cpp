// The cache operations and the hyp monitor install run on a small A32
// interpreter over the cross-build objects, with a scripted CP15: for each
// processor kind, the CP15 accesses in order with the values written, the
// lines cleaned by address and the area read by the eviction loop.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "a32_machine.h"
#include "elf_object.h"

namespace {

using a32::Access;
using a32::Op;
using a32::Reg;
using u32 = std::uint32_t;

const std::string OBJECT_DIR = PROCESSOR_OBJECT_DIR;

// CP15 registers and operations, as (opc1, CRn, CRm, opc2).
constexpr Reg MIDR{0, 0, 0, 0}, CTR{0, 0, 0, 1}, MPIDR{0, 0, 0, 5};
constexpr Reg ID_PFR1{0, 0, 1, 1}, ID_MMFR0{0, 0, 1, 4}, ID_MMFR1{0, 0, 1, 5};
constexpr Reg ID_ISAR4{0, 0, 2, 4};
constexpr Reg SCTLR{0, 1, 0, 0}, TTBR0{0, 2, 0, 0}, TTBCR{0, 2, 0, 2}, DACR{0, 3, 0, 0};
// On protection-unit processors c2, c3 and c5 hold region attributes where MMU processors have the
// table base and domains. DCACHEABLE is thus the same encoding as TTBR0, and BUFFERABLE the same
// as DACR. A trace can't tell them apart; the names just say which meaning a case expects.
constexpr Reg DCACHEABLE{0, 2, 0, 0}, ICACHEABLE{0, 2, 0, 1}, BUFFERABLE{0, 3, 0, 0};
constexpr Reg DPERM{0, 5, 0, 0}, IPERM{0, 5, 0, 1}, DREGION7{0, 6, 7, 0}, IREGION7{0, 6, 7, 1};
constexpr Reg INV_UNIFIED{0, 7, 0, 0}, ICIALLU{0, 7, 5, 0}, CP15ISB{0, 7, 5, 4};
constexpr Reg BPIALL{0, 7, 5, 6}, INV_D{0, 7, 6, 0}, INV_ID{0, 7, 7, 0};
constexpr Reg DRAIN{0, 7, 10, 4};   // also DSB
constexpr Reg CLEAN_INV_D{0, 7, 14, 0}, DCCIMVAC{0, 7, 14, 1}, CLEAN_INV_INDEX{0, 7, 14, 2};
constexpr Reg TEST_CLEAN{0, 7, 14, 3}, CLEAN_INV_UNIFIED{0, 7, 15, 0}, TLBIALL{0, 8, 7, 0};
constexpr Reg VPIDR{4, 0, 0, 0}, VMPIDR{4, 0, 0, 5}, HSCTLR{4, 1, 0, 0}, HCR{4, 1, 1, 0};
constexpr Reg HDCR{4, 1, 1, 1}, HCPTR{4, 1, 1, 2}, HSTR{4, 1, 1, 3}, HVBAR{4, 12, 0, 0};
constexpr Reg ICC_HSRE{4, 12, 9, 5}, ICH_HCR{4, 12, 11, 0};

Access R(Reg r, u32 v) { return {Op::read, r, v}; }
// The default of 0 is an expectation too: W(DRAIN) stands for a write of the value 0, and a
// routine that leaves something else in the source register fails the comparison.
Access W(Reg r, u32 v = 0) { return {Op::write, r, v}; }
// The instruction itself, as opposed to CP15ISB, the older CP15 write with the same effect. The
// traces keep them apart because which one may be used depends on the processor.
const Access ISB_INSN{Op::isb, {}, 0};

constexpr u32 DEST = 0x80008000;    // Kernel destination: table at 0x80004000
// 16 KiB below the destination: a first-level table has 4096 entries of 4 bytes, which is 0x4000
// bytes, so it ends right where the kernel begins.
constexpr u32 TABLE = 0x80004000;

std::string text(const Access& a)
{
    // The instruction barrier has no register or value and is answered before the formatting. The
    // longest line of the other kind is about 30 characters, well within the buffer.
    char buf[64];
    if (a.op == Op::isb)
        return "isb";
    std::snprintf(buf, sizeof buf, "%s p15,%u,c%u,c%u,%u = %08x", a.op == Op::read ? "mrc" : "mcr",
                  a.reg.opc1, a.reg.crn, a.reg.crm, a.reg.opc2, a.value);
    return buf;
}

std::string text(const std::vector<Access>& list)
{
    std::string s;
    for (const Access& a : list)
        s += "  " + text(a) + "\n";
    return s;
}

void expect_trace(const std::vector<Access>& got, const std::vector<Access>& want,
                  const char* what)
{
    // Both lists go out in readable form, as the default output for a vector of these structs
    // would be hard to compare.
    EXPECT_EQ(got, want) << what << "\ngot:\n" << text(got) << "want:\n" << text(want);
}

// What the scripted processor reports before the routine starts. Members not named in a case are
// 0. Cases use designated initializers, which must follow the order of declaration, so reordering
// the members breaks them.
struct Scenario {
    u32 sctlr = 0;
    u32 ctr = 0;
    u32 mmfr0 = 0;
    u32 mmfr1 = 0;
    u32 isar4 = 0;
    u32 ttbcr = 0;
    // How many test-and-clean reads it takes until the cache reports clean. With 3, the first two
    // reads return 0 and the third returns bit 30 set, which ends the loop.
    int dirty_rounds = 0;
};

// A machine with the three cache objects and the monitor loaded and the
// CP15 of `midr` scripted.
a32::Machine machine(u32 midr, const Scenario& s)
{
    // The objects are static so that they are parsed once and remain in place for each machine
    // that was given pointers to them. The machine itself is new on every call, so no trace,
    // memory or register carries over between cases.
    static const elf_object::Object objects[] = {
        elf_object::load(OBJECT_DIR + "/cache.S.obj"),
        elf_object::load(OBJECT_DIR + "/cache_clean.S.obj"),
        elf_object::load(OBJECT_DIR + "/hyp_monitor.S.obj")};
    a32::Machine m;
    m.load({&objects[0], &objects[1], &objects[2]});
    m.cp15.set(MIDR, midr);
    m.cp15.set(CTR, s.ctr);
    m.cp15.set(SCTLR, s.sctlr);
    m.cp15.set(ID_MMFR0, s.mmfr0);
    m.cp15.set(ID_MMFR1, s.mmfr1);
    m.cp15.set(ID_ISAR4, s.isar4);
    m.cp15.set(TTBCR, s.ttbcr);
    m.cp15.dirty_rounds = s.dirty_rounds;
    return m;
}

// Each position is a register number. The repeated digits make a changed or swapped register easy
// to spot in a failure; r13 gets a plausible stack address instead. The entries for r0, r1 and r4
// are placeholders that run() replaces.
constexpr u32 PRESET[16] = {0,          0,          0x22222222, 0x33333333, 0,          0x55555555,
                            0x66666666, 0x77777777, 0x88888888, 0x99999999, 0xAAAAAAAA, 0xBBBBBBBB,
                            0xCCCCCCCC, 0x00200000, 0,          0};

// Runs `entry` with r0, r1, r4 as given and the other registers preset; the
// trace without the dispatch's MIDR read, which must come first.
std::vector<Access> run(a32::Machine& m, const char* entry, u32 r0, u32 r1, u32 r4)
{
    for (int i = 0; i < 16; ++i)
        m.r[i] = PRESET[i];
    m.r[0] = r0;
    m.r[1] = r1;
    m.r[4] = r4;
    const u32 at = m.symbol(entry);
    EXPECT_NE(at, 0u) << entry;
    EXPECT_TRUE(m.run(at)) << entry << ": " << m.fault;
    // The install routine is exempt here because its own tests check a different set of registers.
    // For the cache routines r5, r7, r8 and r13 must survive along with r4, so a caller may keep
    // values there across the call. r6 isn't checked, and callers of run() test it where it has to
    // hold.
    if (std::string(entry) != "hyp_monitor_install") {
        for (int i : {5, 7, 8, 13})
            EXPECT_EQ(m.r[i], PRESET[i]) << entry << " changed r" << i;
        EXPECT_EQ(m.r[4], r4) << entry << " changed r4";
    }
    std::vector<Access> trace = m.cp15.trace;
    // All three cache entry points have "caches" in their name and go through the dispatch, which
    // reads MIDR to find the table row. That read is checked once here and then removed, so the
    // expected lists hold just what the selected routine does. The install trace stays complete.
    if (std::string(entry).find("caches") != std::string::npos ||
        std::string(entry) == "clean_and_flush_caches") {
        EXPECT_FALSE(trace.empty() || !(trace.front() == R(MIDR, m.cp15.get(MIDR))))
            << entry << ": the dispatch reads MIDR first";
        // The check above doesn't stop the function, and erasing from an empty vector would be
        // undefined.
        if (!trace.empty())
            trace.erase(trace.begin());
    }
    return trace;
}

// MIDR values that select each kind of row.
constexpr u32 ROW2 = 0x41807204, ROW3 = 0x41007404, ARM946 = 0x41059461, ARM926 = 0x41069265;
constexpr u32 SA1100 = 0x4401A11B, IMPL66 = 0x66015261, ARM1136 = 0x4117B363;
// The architecture field, bits [19:16], is 0xF in the first value, which leads to the CPUID row;
// the second has 4 there and selects the first row, whose slots all return at once.
constexpr u32 CORTEX_A15 = 0x412FC0F1, ROW0 = 0x41040000;

struct OnCase {
    const char* what;
    u32 midr;
    Scenario s;
    std::vector<Access> want;
    // It also decides whether a case expects a translation table at all: with 0 the test demands
    // that nothing was written to memory.
    u32 window_low_bits;   // low 12 bits of the window's first entry; 0: no table
};

TEST(CacheOperations, SwitchCachesOnWritesEachKindsSequence)
{
    constexpr u32 S0 = 0x00050078;   // ARMv4-style reset value, bits 3-6 set
    constexpr u32 V7 = 0x00C50878;   // a CPUID-scheme SCTLR with CP15BEN set
    // Clearing bit 5 switches off the CP15 barrier operations. The routine then has to set the bit
    // and synchronize before its first CP15 barrier, which the two cases with this value check.
    constexpr u32 V7_NOBEN = V7 & ~0x20u;
    // The value before the MMU bit is added: bits 28 and 1 cleared, the cache, prediction and bit
    // 22 settings added. From V7 this makes 0x00C5587C. Bit 0 is kept out because the case without
    // an MMU must end with exactly this value, while the others expect 0x00C5587D.
    constexpr u32 CPUID_ON = ((V7 & ~0x10000000u) | 0x503C | 0x400000) & ~0x2u;
    // Each expected read returns what was last written, so a case can be followed from top to
    // bottom. With S0 = 0x00050078 the classic kind ends at 0x0005507D. The table base and domains
    // are written before the MMU bit, since translation starts with that write. In the CPUID case
    // a TTBCR of 0x80000037 becomes 0x20: long descriptors and the split of the address space are
    // turned off, or the 16 KiB table would be misread.
    const OnCase CASES[] = {
        {"classic (sa1100): 0x5030 and M, C, W", SA1100, {.sctlr = S0},
         {W(DRAIN), W(TLBIALL), R(SCTLR, S0), W(TTBR0, TABLE), W(DACR, 0xFFFFFFFF),
          W(SCTLR, S0 | 0x5030 | 0xD), R(SCTLR, S0 | 0x5030 | 0xD), W(TLBIALL)},
         0xC1E},
        {"classic (row 2 before row 6)", ROW2, {.sctlr = 0x2},
         {W(DRAIN), W(TLBIALL), R(SCTLR, 0x2), W(TTBR0, TABLE), W(DACR, 0xFFFFFFFF),
          W(SCTLR, 0x503F), R(SCTLR, 0x503F), W(TLBIALL)},
         0xC1E},
        {"armv6: A cleared, U set, then classic", ARM1136, {.sctlr = S0 | 0x2},
         {R(SCTLR, S0 | 0x2), W(SCTLR, S0 | 0x400000), W(DRAIN), W(TLBIALL),
          R(SCTLR, S0 | 0x400000), W(TTBR0, TABLE), W(DACR, 0xFFFFFFFF),
          W(SCTLR, S0 | 0x400000 | 0x5030 | 0xD), R(SCTLR, S0 | 0x400000 | 0x5030 | 0xD),
          W(TLBIALL)},
         0xC1E},
        {"implementer 0x66: both caches invalidated, I only", IMPL66, {.sctlr = S0},
         {W(INV_ID), W(DRAIN), W(TLBIALL), R(SCTLR, S0), W(TTBR0, TABLE), W(DACR, 0xFFFFFFFF),
          W(SCTLR, S0 | 0x1000 | 0xD), R(SCTLR, S0 | 0x1000 | 0xD), W(TLBIALL)},
         0xC1E},
        {"cpuid with VMSA, CP15BEN clear, ISB instruction", CORTEX_A15,
         {.sctlr = V7_NOBEN | 0x10000002, .mmfr0 = 0x3, .isar4 = 0x00011142, .ttbcr = 0x80000037},
         {R(SCTLR, V7_NOBEN | 0x10000002), W(SCTLR, V7 | 0x10000002), R(ID_ISAR4, 0x00011142),
          ISB_INSN, R(ID_MMFR0, 0x3), W(DRAIN), W(TLBIALL), R(SCTLR, V7 | 0x10000002),
          R(TTBCR, 0x80000037), W(TTBR0, TABLE), W(DACR, 0xFFFFFFFD), W(TTBCR, 0x20),
          W(CP15ISB), W(SCTLR, CPUID_ON | 1), R(SCTLR, CPUID_ON | 1), W(CP15ISB)},
         0xC0E},
        {"cpuid with VMSA, CP15BEN clear, no barrier instructions", 0x410FB767,
         {.sctlr = V7_NOBEN, .mmfr0 = 0x3},
         {R(SCTLR, V7_NOBEN), W(SCTLR, V7), R(ID_ISAR4, 0), W(CP15ISB), R(ID_MMFR0, 0x3),
          W(DRAIN), W(TLBIALL), R(SCTLR, V7), R(TTBCR, 0), W(TTBR0, TABLE),
          W(DACR, 0xFFFFFFFD), W(TTBCR, 0), W(CP15ISB), W(SCTLR, CPUID_ON | 1),
          R(SCTLR, CPUID_ON | 1), W(CP15ISB)},
         0xC0E},
        {"cpuid without VMSA: no table, TLB, TTBR0, DACR, TTBCR or M", 0x411FC153,
         {.sctlr = V7, .mmfr0 = 0x30},
         {R(SCTLR, V7), R(ID_MMFR0, 0x30), W(DRAIN), R(SCTLR, V7), W(CP15ISB),
          W(SCTLR, CPUID_ON), R(SCTLR, CPUID_ON), W(CP15ISB)},
         0},
        {"protection unit, split caches: region 7 and 0x102D", ARM946, {.sctlr = 0x78},
         {W(DREGION7, 0x3F), W(IREGION7, 0x3F), W(DCACHEABLE, 0x80), W(ICACHEABLE, 0x80),
          W(BUFFERABLE, 0x80), W(IPERM, 0xC000), W(DPERM, 0xC000), W(DRAIN), W(ICIALLU),
          W(INV_D), R(SCTLR, 0x78), W(SCTLR, 0x78 | 0x102D), W(ICIALLU), W(INV_D)},
         0},
        {"protection unit, unified cache: region 7 and 0xD", ROW3, {.sctlr = 0x78},
         {W(DREGION7, 0x3F), W(DCACHEABLE, 0x80), W(BUFFERABLE, 0x80), W(DPERM, 0xC000),
          W(INV_UNIFIED), R(SCTLR, 0x78), W(SCTLR, 0x7D), W(INV_UNIFIED)},
         0},
        {"return at once (row 0)", ROW0, {.sctlr = S0}, {}, 0},
    };
    for (const OnCase& c : CASES) {
        a32::Machine m = machine(c.midr, c.s);
        const std::vector<Access> trace = run(m, "switch_caches_on", 0, 0, DEST);
        expect_trace(trace, c.want, c.what);
        // Rounded down to 256 KiB, 0x80004000 gives 0x80000000. Its section number is 0x800, so
        // the entry is at TABLE + 0x2000 and should read 0x80000C1E or 0x80000C0E. The two differ
        // in bit 4, which means execute-never on CPUID processors and has to be clear there for
        // code in the window to run.
        const u32 window = TABLE & ~0x3FFFFu;   // first window section: 0x800
        if (c.window_low_bits) {
            EXPECT_EQ(m.memory[TABLE + 4 * (window >> 20)], window | c.window_low_bits) << c.what;
            // Section 0 is outside the window, so its entry has the cacheable and bufferable bits
            // (0x8 and 0x4) clear.
            EXPECT_EQ(m.memory[TABLE], 0xC12u) << c.what;
        } else {
            EXPECT_TRUE(m.memory.empty()) << c.what << ": memory written";
        }
    }
}

TEST(CacheOperations, CachesOffClearsEachKindsBitsAndInvalidates)
{
    // Has all the bits set that any of the routines clears. The classic kind leaves 0x00455072,
    // the CPUID kind 0x0045507A, as it keeps bit 3.
    constexpr u32 ON = 0x0045507F;
    const struct {
        const char* what;
        u32 midr;
        std::vector<Access> want;
    } CASES[] = {
        {"classic", SA1100, {R(SCTLR, ON), W(SCTLR, ON & ~0xDu), W(INV_ID), W(TLBIALL)}},
        {"armv6 uses the classic off", ARM1136,
         {R(SCTLR, ON), W(SCTLR, ON & ~0xDu), W(INV_ID), W(TLBIALL)}},
        {"cpuid: M and C only, then TLB, branch predictor, DSB, ISB", CORTEX_A15,
         {R(SCTLR, ON), W(SCTLR, ON & ~0x5u), W(TLBIALL), W(BPIALL), W(DRAIN), W(CP15ISB)}},
        {"protection unit, split", ARM946,
         {R(SCTLR, ON), W(SCTLR, ON & ~0xDu), W(DRAIN), W(INV_D), W(ICIALLU)}},
        {"protection unit, unified", ROW3, {R(SCTLR, ON), W(SCTLR, ON & ~0xDu), W(INV_UNIFIED)}},
        {"return at once", 0x41007104, {}},
    };
    for (const auto& c : CASES) {
        a32::Machine m = machine(c.midr, {.sctlr = ON});
        const std::vector<Access> trace = run(m, "switch_caches_off", 0, 0, DEST);
        expect_trace(trace, c.want, c.what);
        // Not covered by run(), since switching the caches on is not held to it.
        EXPECT_EQ(m.r[6], PRESET[6]) << c.what;
    }
}

// Data loads of the classic eviction loop: from its own 64-byte aligned
// address on (the dispatch's table reads lie below it).
std::vector<u32> evicting_loads(const a32::Machine& m)
{
    // The order of the loads is kept, because the eviction test compares them by position.
    std::vector<u32> list;
    for (u32 a : m.loads)
        if (a >= (m.symbol("mmu_classic_flush") & ~0x3Fu))
            list.push_back(a);
    return list;
}

struct CleanCase {
    const char* what;
    u32 midr;
    Scenario s;
    // The range is half open: the byte at the end address is not included.
    u32 start, end;
    // Travels as bit 0 of r4, next to the destination address, whose low bits are free because of
    // its alignment.
    bool deferred;
    std::vector<Access> want;
};

// The first list is taken by value, extended and handed back, so shared tails such as BARRIERS
// stay unchanged.
std::vector<Access> cat(std::vector<Access> a, const std::vector<Access>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(CacheOperations, CleanAndFlushWritesEachKindsSequence)
{
    constexpr u32 V7 = 0x00C50878;   // CP15BEN set
    // The order matters: the first drain completes the line cleans before the instruction cache is
    // invalidated, so that it refills from current memory. The second completes the invalidation,
    // and the last write discards instructions already fetched.
    const std::vector<Access> BARRIERS = {W(DRAIN), W(ICIALLU), W(DRAIN), W(CP15ISB)};
    // The line size is 4 bytes shifted left by the field in bits [19:16]: 4 << 4 = 64, and 4 << 3
    // = 32 in the case with the smaller line.
    const Scenario L64{.sctlr = V7, .ctr = 0x8444C004};   // DminLine 4: 64-byte lines
    // Start is rounded down to a line and lines are cleaned while they lie below the end: [0x1001,
    // 0x1041) takes 0x1000 and 0x1040. The ranges at 0x80000000 and at the top of memory catch a
    // signed comparison and an address that wraps to 0 after 0xFFFFFFC0. A deferred call skips the
    // data cache, yet the CPUID and ARMv6 kinds still invalidate the instruction cache.
    const CleanCase CASES[] = {
        {"cpuid, L = 64, [0x1001, 0x1041): two lines", CORTEX_A15, L64, 0x1001, 0x1041, false,
         cat({R(SCTLR, V7), R(ID_MMFR1, 0), R(CTR, 0x8444C004), W(DCCIMVAC, 0x1000),
              W(DCCIMVAC, 0x1040)},
             BARRIERS)},
        {"cpuid, range across 0x80000000", CORTEX_A15, L64, 0x7FFFFFC0, 0x80000040, false,
         cat({R(SCTLR, V7), R(ID_MMFR1, 0), R(CTR, 0x8444C004), W(DCCIMVAC, 0x7FFFFFC0),
              W(DCCIMVAC, 0x80000000)},
             BARRIERS)},
        {"cpuid, last line of the address space", CORTEX_A15, L64, 0xFFFFFF90, 0xFFFFFFFF, false,
         cat({R(SCTLR, V7), R(ID_MMFR1, 0), R(CTR, 0x8444C004), W(DCCIMVAC, 0xFFFFFF80),
              W(DCCIMVAC, 0xFFFFFFC0)},
             BARRIERS)},
        {"cpuid, L = 32 (DminLine 3)", CORTEX_A15, {.sctlr = V7, .ctr = 0x00030000}, 0x2010,
         0x2041, false,
         cat({R(SCTLR, V7), R(ID_MMFR1, 0), R(CTR, 0x00030000), W(DCCIMVAC, 0x2000),
              W(DCCIMVAC, 0x2020), W(DCCIMVAC, 0x2040)},
             BARRIERS)},
        {"cpuid, empty range", CORTEX_A15, L64, 0x2000, 0x2000, false,
         cat({R(SCTLR, V7), R(ID_MMFR1, 0), R(CTR, 0x8444C004)}, BARRIERS)},
        {"cpuid, end below start", CORTEX_A15, L64, 0x3000, 0x2000, false,
         cat({R(SCTLR, V7), R(ID_MMFR1, 0), R(CTR, 0x8444C004)}, BARRIERS)},
        {"cpuid, whole-cache operations: whatever the range", CORTEX_A15,
         {.sctlr = V7, .ctr = 0x8444C004, .mmfr1 = 0x00010000}, 0x1001, 0x1041, false,
         cat({R(SCTLR, V7), R(ID_MMFR1, 0x00010000), W(CLEAN_INV_D)}, BARRIERS)},
        {"cpuid, deferred: barriers and I only", CORTEX_A15, L64, 0x1001, 0x1041, true,
         cat({R(SCTLR, V7)}, BARRIERS)},
        {"cpuid, deferred, CP15BEN clear: set first", CORTEX_A15,
         {.sctlr = V7 & ~0x20u, .isar4 = 0x00010000}, 0x1001, 0x1041, true,
         cat({R(SCTLR, V7 & ~0x20u), W(SCTLR, V7), R(ID_ISAR4, 0x00010000), ISB_INSN}, BARRIERS)},
        {"armv6", ARM1136, {}, 0, 0, false,
         {W(CLEAN_INV_D), W(ICIALLU), W(CLEAN_INV_UNIFIED), W(DRAIN)}},
        {"armv6, deferred: I and drain still", ARM1136, {}, 0, 0, true, {W(ICIALLU), W(DRAIN)}},
        {"test clean until clean", ARM926, {.dirty_rounds = 3}, 0, 0, false,
         {R(TEST_CLEAN, 0), R(TEST_CLEAN, 0), R(TEST_CLEAN, 1u << 30), W(ICIALLU), W(DRAIN)}},
        {"test clean, deferred", ARM926, {.dirty_rounds = 3}, 0, 0, true, {}},
        {"implementer 0x66", IMPL66, {}, 0, 0, false, {W(CLEAN_INV_D), W(ICIALLU), W(DRAIN)}},
        {"implementer 0x66, deferred", IMPL66, {}, 0, 0, true, {}},
        {"protection unit, unified: invalidate only", ROW3, {}, 0, 0, false, {W(INV_UNIFIED)}},
        {"protection unit, unified, deferred", ROW3, {}, 0, 0, true, {}},
        {"protection unit, split, deferred", ARM946, {}, 0, 0, true, {}},
        {"classic eviction, deferred", SA1100, {}, 0, 0, true, {}},
        {"row 2: return at once", ROW2, {}, 0x1000, 0x2000, false, {}},
    };
    for (const CleanCase& c : CASES) {
        a32::Machine m = machine(c.midr, c.s);
        // run() also checks that r4 comes back unchanged, the deferred bit included.
        const std::vector<Access> trace =
            run(m, "clean_and_flush_caches", c.start, c.end, DEST | (c.deferred ? 1 : 0));
        expect_trace(trace, c.want, c.what);
        EXPECT_EQ(m.r[6], PRESET[6]) << c.what;
        // This includes the stack: the routines may not store anything while they clean, as a
        // store could make a line dirty again behind them.
        EXPECT_TRUE(m.memory.empty()) << c.what << ": memory written";
        // Shows that the deferred call for the classic kind skips its reading loop, which leaves
        // no mark in the CP15 trace.
        EXPECT_EQ(evicting_loads(m).size(), 0u) << c.what;
    }
}

TEST(CacheOperations, SplitMpuCleansEachSegmentAndIndex)
{
    // One write for each of 64 indexes in each of 8 segments, 512 in all, both counted down. The
    // first value is 63 << 26 | 7 << 5 = 0xFC0000E0 and the last is 0. Testing before the
    // decrement lets the unsigned counters include 0 and still stop.
    std::vector<Access> want;
    for (u32 s = 8; s-- > 0;)
        for (u32 x = 64; x-- > 0;)
            want.push_back(W(CLEAN_INV_INDEX, x << 26 | s << 5));
    want.push_back(W(ICIALLU));
    want.push_back(W(DRAIN));
    a32::Machine m = machine(ARM946, {});
    const std::vector<Access> trace = run(m, "clean_and_flush_caches", 0, 0, DEST);
    // Checked separately so that a wrong segment or index count can be read at once, without going
    // through two lists of 514 entries.
    EXPECT_EQ(trace.size(), want.size());
    EXPECT_EQ(trace, want);
}

// The classic routine evicts by reading twice the data-cache size from its
// own 64-byte aligned address on, one word per line.
TEST(CacheOperations, ClassicEvictionReadsCacheTypeSizeAndStride)
{
    struct Case {
        const char* what;
        u32 ctr;   // 0: reads back MIDR (no cache type register)
        u32 bytes, stride;
    };
    // The size field in bits [20:18] means 512 bytes shifted left by it, half as much again with
    // bit 14, and the routine reads twice that. Size 7 is 64 KiB, with bit 14 it is 96 KiB, so 192
    // KiB are read. Bits [13:12] give the line as 8 bytes shifted left: 1 is 16, 2 is 32, 3 is 64.
    static constexpr Case CASES[] = {
        {"no cache type register: 64 KiB at 32", 0, 0x10000, 32},
        {"size 7 with bit 14: 192 KiB", 7u << 18 | 1u << 14 | 2u << 12, 0x30000, 32},
        {"size 5, 16-byte lines", 5u << 18 | 1u << 12, 0x8000, 16},
        {"size 6, 64-byte lines, other fields set", 0x1D000192 | 6u << 18 | 3u << 12, 0x10000, 64},
    };
    for (const Case& c : CASES) {
        a32::Machine m = machine(SA1100, {});
        // A processor without this register answers with its MIDR. The routine must recognize that
        // and use 64 KiB at 32 bytes, instead of decoding the MIDR as a cache size.
        m.cp15.set(CTR, c.ctr ? c.ctr : SA1100);
        const std::vector<Access> trace = run(m, "clean_and_flush_caches", 0, 0, DEST);
        // The data cache is invalidated only after the loads, which have pushed the dirty lines
        // out to memory by then.
        const std::vector<Access> want = {R(CTR, c.ctr ? c.ctr : SA1100), W(ICIALLU), W(INV_D),
                                          W(DRAIN)};
        EXPECT_EQ(trace, want) << c.what << "\n" << text(trace);
        const u32 first = m.symbol("mmu_classic_flush") & ~0x3Fu;
        const std::vector<u32> loads = evicting_loads(m);
        // Has to stop on a mismatch, as the loop below assumes the expected number of loads.
        ASSERT_EQ(loads.size(), c.bytes / c.stride) << c.what;
        // Collected in one flag, since a wrong stride would otherwise report thousands of
        // failures.
        bool stride_ok = true;
        for (std::size_t i = 0; i < loads.size(); ++i)
            stride_ok = stride_ok && loads[i] == first + i * c.stride;
        EXPECT_TRUE(stride_ok) << c.what << ": loads not from " << std::hex << first << " at "
                               << c.stride;
    }
}

struct InstallCase {
    const char* what;
    u32 mode;
    u32 pfr1;
    // False models a register whose write has no effect, so reading it back shows the old value.
    bool sre_sticks;
    std::vector<Access> tail;   // after the VMPIDR write
};

TEST(HypMonitorInstall, WritesTheNeutralHypConfigurationInOrder)
{
    constexpr u32 SCTLR_IN = 0x00D81FF8, HDCR_IN = 0x00000FF4;
    // Sets the CP15 barrier bit and clears bits 7, 8, 19 and 20, which gives 0x00C01E78. Bits 19
    // and 20 would make writable memory non-executable, and code unpacked into RAM could not run.
    constexpr u32 SCTLR_OUT = (SCTLR_IN | 0x20) & ~0x180180u;
    // The top four bits of ID_PFR1 tell whether the interrupt controller has system registers. If
    // so, 0x6 is read and bits 0 and 3 are added, making 0xF. Bit 0 is then read back after a
    // barrier: ICH_HCR may be touched only if it stayed set, since the access would be undefined
    // otherwise.
    const InstallCase CASES[] = {
        {"no interrupt controller system registers", 0x1A, 0x00001131, true, {R(ID_PFR1, 0x1131)}},
        {"system registers, SRE sticks: ICH_HCR cleared", 0x1A, 0x10001131, true,
         {R(ID_PFR1, 0x10001131), R(ICC_HSRE, 0x6), W(ICC_HSRE, 0xF), ISB_INSN, R(ICC_HSRE, 0xF),
          W(ICH_HCR, 0)}},
        {"system registers, SRE reads 0: ICH_HCR left", 0x1A, 0x10001131, false,
         {R(ID_PFR1, 0x10001131), R(ICC_HSRE, 0x6), W(ICC_HSRE, 0xF), ISB_INSN,
          R(ICC_HSRE, 0x6)}},
    };
    for (const InstallCase& c : CASES) {
        a32::Machine m = machine(CORTEX_A15, {.sctlr = SCTLR_IN});
        m.mode = c.mode;
        m.cp15.set(MPIDR, 0x80000F01);
        m.cp15.set(HDCR, HDCR_IN);
        m.cp15.set(ID_PFR1, c.pfr1);
        m.cp15.set(ICC_HSRE, 0x6);
        // A fixed register records the write in the trace but goes on returning the 0x6 set above.
        if (!c.sre_sticks)
            m.cp15.fixed.insert(ICC_HSRE.key());
        const std::vector<Access> trace = run(m, "hyp_monitor_install", 0x1000, 0x1001, 0x4444);
        // HDCR keeps just its low five bits, the count of event counters left to the guest: 0xFF4
        // becomes 0x14. VPIDR and VMPIDR get copies of the real ID registers, because those are
        // what code below hyp mode reads as its own MIDR and MPIDR.
        const std::vector<Access> want =
            cat({W(HVBAR, m.symbol("hyp_monitor_vector_table")), W(HCR), W(HCPTR), W(HSTR),
                 W(HSCTLR), R(HDCR, HDCR_IN), W(HDCR, HDCR_IN & 0x1F), R(SCTLR, SCTLR_IN),
                 W(SCTLR, SCTLR_OUT), R(MIDR, CORTEX_A15), W(VPIDR, CORTEX_A15),
                 R(MPIDR, 0x80000F01), W(VMPIDR, 0x80000F01)},
                c.tail);
        expect_trace(trace, want, c.what);
        // The registers a caller may rely on across the install; r4, r5 and r7 are not among them.
        for (int i : {2, 3, 6, 8, 9, 10, 11})
            EXPECT_EQ(m.r[i], PRESET[i]) << c.what << ": r" << i;
        EXPECT_EQ(m.r[0], 0x1000u);
        EXPECT_EQ(m.r[1], 0x1001u);
    }
}

TEST(HypMonitorInstall, OutsideHypModeTouchesNoRegister)
{
    // The modes tried leave out 0x1A, which is hyp mode. In these the hyp registers are not
    // accessible, so a single access would be an undefined instruction. The trace must be empty,
    // and run() confirms that the routine still returns without a fault.
    for (u32 mode : {0x10u, 0x11u, 0x12u, 0x13u, 0x17u, 0x1Bu, 0x1Fu}) {
        a32::Machine m = machine(CORTEX_A15, {});
        m.mode = mode;
        const std::vector<Access> trace = run(m, "hyp_monitor_install", 0x1000, 0x1001, 0x4444);
        EXPECT_TRUE(trace.empty()) << "mode " << mode << "\n" << text(trace);
        for (int i : {2, 3, 6, 8, 9, 10, 11})
            EXPECT_EQ(m.r[i], PRESET[i]) << "mode " << mode << ": r" << i;
    }
}

}  // namespace
