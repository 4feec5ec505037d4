// CRC-32 (reflected, polynomial 0xEDB88320) over a 256-entry table that the
// front end rebuilds on every call.
//
// In the image, long runs are split into four lanes that step through the
// table side by side, so that the lookups of one lane overlap those of the
// others; the lane values are then joined by multiplying with
// x^(8 * lane length) modulo the polynomial. Every byte still takes exactly
// one table step. Hosts slice by sixteen (below).
#include "boot_bss.h"
#include "xz/xz_private.h"

extern "C" {
BOOT_BSS(5) std::uint32_t crc32_table[256];
}

// Little-endian 64-bit hosts take sixteen bytes a step over fifteen more
// tables derived from crc32_table (slicing by sixteen, 15 KiB): a third of
// the time of the four lanes there. The image keeps its one 1 KiB table, on
// ARMv4 the larger ones do not pay. A host build may set it to 0 to run the
// image's form.
#ifndef XZ_CRC_SLICED
#if (defined(__x86_64__) || defined(__aarch64__)) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define XZ_CRC_SLICED 1
#else
#define XZ_CRC_SLICED 0
#endif
#endif

#if XZ_CRC_SLICED
namespace {
constexpr std::uint32_t CRC32_SLICES = 16;
// crc32_slices[k][i]: byte i followed by k + 1 zero bytes.
std::uint32_t crc32_slices[CRC32_SLICES - 1][256];
}
#endif

namespace {

constexpr std::uint32_t CRC32_POLYNOMIAL = 0xEDB88320;
constexpr std::uint32_t CRC32_LANES = 4;
constexpr std::uint32_t CRC32_LANE_MIN = 1024;   // shorter runs go byte by byte
constexpr std::uint32_t GF2_ONE = 0x80000000;    // x^0 in the reflected form
constexpr std::uint32_t GF2_X8 = GF2_ONE >> 8;   // x^8

#if !XZ_CRC_SLICED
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
#if XZ_CRC_SLICED
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = crc32_table[i];
        for (std::uint32_t k = 0; k < CRC32_SLICES - 1; ++k) {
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
#if XZ_CRC_SLICED
    // Byte j of a step is followed by 15 - j bytes: table crc32_slices[14 - j].
    const auto& t = crc32_slices;
    for (; count >= CRC32_SLICES; count -= CRC32_SLICES, bytes += CRC32_SLICES) {
        std::uint32_t w[4];
        __builtin_memcpy(w, bytes, sizeof w);
        w[0] ^= c;
        c = t[14][w[0] & 0xFF] ^ t[13][(w[0] >> 8) & 0xFF] ^ t[12][(w[0] >> 16) & 0xFF] ^ t[11][w[0] >> 24] ^
            t[10][w[1] & 0xFF] ^ t[9][(w[1] >> 8) & 0xFF] ^ t[8][(w[1] >> 16) & 0xFF] ^ t[7][w[1] >> 24] ^
            t[6][w[2] & 0xFF] ^ t[5][(w[2] >> 8) & 0xFF] ^ t[4][(w[2] >> 16) & 0xFF] ^ t[3][w[2] >> 24] ^
            t[2][w[3] & 0xFF] ^ t[1][(w[3] >> 8) & 0xFF] ^ t[0][(w[3] >> 16) & 0xFF] ^ table[w[3] >> 24];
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
