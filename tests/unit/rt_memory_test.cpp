// The image's memcpy and memmove (rt/memory.S) on the A32 interpreter: every
// mutual alignment of source and destination over lengths around each path's
// thresholds, and overlapping moves both ways. A run must copy exactly the
// bytes asked for, store nothing outside the destination, read no word
// outside the words that hold the source, make no unaligned word access
// (the interpreter stops on one) and use ARMv4 instructions only.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "a32_machine.h"
#include "elf_object.h"

namespace {

using u32 = std::uint32_t;

const std::string OBJECT = RT_OBJECT_DIR "/memory.S.obj";
constexpr u32 AREA = 0x00200000;    // data: source and destination live here
constexpr u32 GUARD = 16;           // bytes checked on each side of the destination

struct Copy {
    const char* routine;
    u32 dst, src, n;
};

std::uint8_t pattern(u32 address) { return std::uint8_t(address * 7 + (address >> 8) + 1); }

std::uint8_t byte_at(a32::Machine& m, u32 address)
{
    const auto it = m.memory.find(address & ~3u);
    return it == m.memory.end() ? 0 : std::uint8_t(it->second >> 8 * (address & 3));
}

void run_case(const Copy& c)
{
    SCOPED_TRACE(std::string(c.routine) + " dst " + std::to_string(c.dst - AREA) + " src " +
                 std::to_string(c.src - AREA) + " n " + std::to_string(c.n));
    const elf_object::Object o = elf_object::load(OBJECT);
    a32::Machine m;
    m.load({&o});
    // The whole area holds the pattern; what a copy must produce is computed
    // from the source bytes before the run.
    const u32 lo = AREA, hi = AREA + 1024;
    for (u32 a = lo; a < hi; a += 4) {
        u32 w = 0;
        for (u32 i = 0; i < 4; ++i)
            w |= u32(pattern(a + i)) << 8 * i;
        m.memory[a] = w;
    }
    std::vector<std::uint8_t> expected(c.n);
    for (u32 i = 0; i < c.n; ++i)
        expected[i] = pattern(c.src + i);
    m.r[0] = c.dst;
    m.r[1] = c.src;
    m.r[2] = c.n;
    m.r[4] = 0x44444444;
    m.r[5] = 0x55555555;
    m.r[6] = 0x66666666;
    m.r[7] = 0x77777777;
    const u32 sp = 0x00300000;
    m.r[13] = sp;
    ASSERT_TRUE(m.run(m.symbol(c.routine))) << m.fault;
    EXPECT_EQ(m.r[0], c.dst) << "returns dst";
    EXPECT_EQ(m.r[13], sp);
    EXPECT_EQ(m.r[4], 0x44444444u);
    EXPECT_EQ(m.r[5], 0x55555555u);
    EXPECT_EQ(m.r[6], 0x66666666u);
    EXPECT_EQ(m.r[7], 0x77777777u);
    for (u32 i = 0; i < c.n; ++i)
        ASSERT_EQ(byte_at(m, c.dst + i), expected[i]) << "byte " << i;
    for (u32 a = c.dst - GUARD; a < c.dst; ++a)
        EXPECT_EQ(byte_at(m, a), pattern(a)) << "stored below dst at " << a - c.dst;
    for (u32 a = c.dst + c.n; a < c.dst + c.n + GUARD; ++a)
        EXPECT_EQ(byte_at(m, a), pattern(a)) << "stored past the end at +" << a - c.dst - c.n;
    // Loads from the data area (the stack lies elsewhere) stay within the
    // words that hold source bytes.
    for (u32 a : m.loads) {
        if (a < lo || a >= hi)
            continue;
        EXPECT_TRUE(c.n > 0 && a >= (c.src & ~3u) && a < c.src + c.n) << "read word at src" << int(a - c.src);
    }
}

TEST(RtMemory, CopiesAtEveryMutualAlignment)
{
    // Below 8 bytes: the byte path; then destination alignment, four-word
    // steps or two-word shifted steps, and each tail length.
    static constexpr u32 LENGTHS[] = {0, 1, 3, 7, 8, 9, 11, 12, 15, 16, 17, 19, 20, 23, 24, 31, 32, 33, 64, 101};
    for (const char* routine : {"memcpy", "memmove"})
        for (u32 d = 0; d < 4; ++d)
            for (u32 s = 0; s < 4; ++s)
                for (u32 n : LENGTHS)
                    run_case({routine, AREA + 512 + d, AREA + 64 + s, n});
}

TEST(RtMemory, MovesOverlappingRegions)
{
    // Destination below the source goes forward, inside it backward.
    static constexpr int SHIFTS[] = {-9, -5, -4, -3, -1, 1, 2, 4, 7, 40};
    for (int k : SHIFTS)
        for (u32 s = 0; s < 4; ++s)
            for (u32 n : {1u, 8u, 13u, 40u, 77u})
                run_case({"memmove", u32(int(AREA + 256 + s) + k), AREA + 256 + s, n});
}

TEST(RtMemory, UsesArmv4InstructionsOnly)
{
    struct Forbidden {
        u32 mask, value;
        const char* what;
    };
    static constexpr Forbidden FORBIDDEN[] = {
        {0x0FFFFFD0, 0x012FFF10, "bx/blx register"},
        {0xF0000000, 0xF0000000, "unconditional space (blx, pld, barriers)"},
        {0x0FF00000, 0x03000000, "movw"},
        {0x0FF00000, 0x03400000, "movt"},
        {0x0FFF0FF0, 0x016F0F10, "clz"},
        {0x0E1000D0, 0x000000D0, "ldrd"},
        {0x0E1000F0, 0x000000F0, "strd"},
        {0x0E000010, 0x06000010, "media (rev, uxtb, ...)"},
    };
    const elf_object::Object o = elf_object::load(OBJECT);
    unsigned checked = 0;
    for (unsigned i = 0; i < o.section_count(); ++i) {
        const Elf32_Shdr s = o.section(i);
        if (!(s.sh_flags & SHF_EXECINSTR))
            continue;
        for (u32 off = 0; off + 4 <= s.sh_size; off += 4, ++checked) {
            const u32 insn = o.word(i, off);
            for (const Forbidden& f : FORBIDDEN)
                EXPECT_NE(insn & f.mask, f.value) << "+" << off << ": " << f.what << " " << std::hex << insn;
        }
    }
    EXPECT_GT(checked, 20u);
}

}  // namespace
