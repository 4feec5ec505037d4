// CRC-32 (reflected, polynomial 0xEDB88320) over a 256-entry table that the
// front end rebuilds on every call.
//
// In the image, long runs are split into four lanes that step through the
// table side by side, so that the lookups of one lane overlap those of the
// others; the lane values are then joined by multiplying with
// x^(8 * lane length) modulo the polynomial. Every byte still takes exactly
// one table step. Hosts slice by eight (below).
#include "boot_bss.h"
#include "xz/xz_private.h"

extern "C" {
BOOT_BSS(5) std::uint32_t crc32_table[256];
}

// Little-endian 64-bit hosts take eight bytes a step over seven more tables
// derived from crc32_table (slicing by eight): about half the time of the
// four lanes there. The image keeps its one 1 KiB table, on ARMv4 the larger
// ones do not pay. A host build may set it to 0 to run the image's form.
#ifndef XZ_CRC_SLICE8
#if (defined(__x86_64__) || defined(__aarch64__)) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define XZ_CRC_SLICE8 1
#else
#define XZ_CRC_SLICE8 0
#endif
#endif

#if XZ_CRC_SLICE8
namespace {
// crc32_slices[k][i]: byte i followed by k + 1 zero bytes.
std::uint32_t crc32_slices[7][256];
}
#endif

namespace {

constexpr std::uint32_t CRC32_POLYNOMIAL = 0xEDB88320;
constexpr std::uint32_t CRC32_LANES = 4;
constexpr std::uint32_t CRC32_LANE_MIN = 1024;   // shorter runs go byte by byte
constexpr std::uint32_t GF2_ONE = 0x80000000;    // x^0 in the reflected form
constexpr std::uint32_t GF2_X8 = GF2_ONE >> 8;   // x^8

#if !XZ_CRC_SLICE8
// a * b modulo the polynomial, both in the reflected form.
std::uint32_t gf2_multiply(std::uint32_t a, std::uint32_t b)
{
    std::uint32_t product = 0;
    for (std::uint32_t m = GF2_ONE; m != 0 && a != 0; m >>= 1) {
        if (a & m) {
            product ^= b;
            a ^= m;
        }
        b = (b & 1) ? (b >> 1) ^ CRC32_POLYNOMIAL : b >> 1;
    }
    return product;
}

// x^(8 * bytes) modulo the polynomial: the effect of `bytes` zero bytes.
std::uint32_t gf2_shift_bytes(std::uint32_t bytes)
{
    std::uint32_t result = GF2_ONE;
    std::uint32_t power = GF2_X8;
    for (; bytes != 0; bytes >>= 1) {
        if (bytes & 1)
            result = gf2_multiply(result, power);
        power = gf2_multiply(power, power);
    }
    return result;
}
#endif

// The table steps without the initial and final inversion.
std::uint32_t crc32_steps(const std::uint32_t* table, std::uint32_t c, const std::uint8_t* p,
                          std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i)
        c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c;
}

}  // namespace

void crc32_build_table()
{
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int round = 0; round < 8; ++round)
            c = (c & 1) ? (c >> 1) ^ CRC32_POLYNOMIAL : c >> 1;
        crc32_table[i] = c;
    }
#if XZ_CRC_SLICE8
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = crc32_table[i];
        for (std::uint32_t k = 0; k < 7; ++k) {
            c = (c >> 8) ^ crc32_table[c & 0xFF];
            crc32_slices[k][i] = c;
        }
    }
#endif
}

std::uint32_t crc32_continue(std::uint32_t previous, const std::uint8_t* bytes, std::uint32_t count)
{
    const std::uint32_t* table = crc32_table;
    std::uint32_t c = ~previous;
#if XZ_CRC_SLICE8
    const auto& t = crc32_slices;
    for (; count >= 8; count -= 8, bytes += 8) {
        std::uint32_t lo, hi;
        __builtin_memcpy(&lo, bytes, 4);
        __builtin_memcpy(&hi, bytes + 4, 4);
        lo ^= c;
        c = t[6][lo & 0xFF] ^ t[5][(lo >> 8) & 0xFF] ^ t[4][(lo >> 16) & 0xFF] ^ t[3][lo >> 24] ^
            t[2][hi & 0xFF] ^ t[1][(hi >> 8) & 0xFF] ^ t[0][(hi >> 16) & 0xFF] ^ table[hi >> 24];
    }
#else
    std::uint32_t lane = count / CRC32_LANES;
    if (lane >= CRC32_LANE_MIN) {
        const std::uint8_t* p0 = bytes;
        const std::uint8_t* p1 = p0 + lane;
        const std::uint8_t* p2 = p1 + lane;
        const std::uint8_t* p3 = p2 + lane;
        std::uint32_t c0 = c, c1 = 0, c2 = 0, c3 = 0;
        for (std::uint32_t i = 0; i < lane; ++i) {
            c0 = table[(c0 ^ p0[i]) & 0xFF] ^ (c0 >> 8);
            c1 = table[(c1 ^ p1[i]) & 0xFF] ^ (c1 >> 8);
            c2 = table[(c2 ^ p2[i]) & 0xFF] ^ (c2 >> 8);
            c3 = table[(c3 ^ p3[i]) & 0xFF] ^ (c3 >> 8);
        }
        // The table steps are linear: a lane's start value moves through the
        // following lane as a multiplication by x^(8 * lane).
        std::uint32_t shift = gf2_shift_bytes(lane);
        c = gf2_multiply(c0, shift) ^ c1;
        c = gf2_multiply(c, shift) ^ c2;
        c = gf2_multiply(c, shift) ^ c3;
        bytes += CRC32_LANES * lane;
        count -= CRC32_LANES * lane;
    }
#endif
    return ~crc32_steps(table, c, bytes, count);
}
