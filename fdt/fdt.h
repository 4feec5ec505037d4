// Flattened device tree blob layout.
//
// A blob is a header, a memory-reservation block, a structure block and a
// strings block. Every word in it is big-endian; read header fields and cells
// byte by byte (the blob is not assumed to be aligned for word loads).
//
// Structure block: a sequence of 4-byte-aligned tokens.
//   FDT_BEGIN_NODE  name, NUL-terminated, padded to 4 bytes
//   FDT_END_NODE
//   FDT_PROP        value length, name offset in the strings block, value
//                   (padded to 4 bytes)
//   FDT_NOP
//   FDT_END         last token of the block
// Node and property offsets are byte offsets from the structure block start.
#pragma once

#include <cstdint>

struct fdt_header {
    std::uint32_t magic;              // FDT_MAGIC
    std::uint32_t totalsize;          // whole blob, header included
    std::uint32_t off_dt_struct;      // structure block, from the blob start
    std::uint32_t off_dt_strings;     // strings block, from the blob start
    std::uint32_t off_mem_rsvmap;     // memory-reservation block
    std::uint32_t version;
    std::uint32_t last_comp_version;  // oldest version this blob is readable as
    std::uint32_t boot_cpuid_phys;    // from version 2
    std::uint32_t size_dt_strings;    // from version 3
    std::uint32_t size_dt_struct;     // from version 17
};

struct fdt_reserve_entry {
    std::uint64_t address;
    std::uint64_t size;
};

struct fdt_node_header {
    std::uint32_t tag;                // FDT_BEGIN_NODE, name follows
};

struct fdt_property {
    std::uint32_t tag;                // FDT_PROP
    std::uint32_t len;                // value length in bytes
    std::uint32_t nameoff;            // name, in the strings block
};

inline constexpr std::uint32_t FDT_MAGIC = 0xD00DFEED;
inline constexpr std::uint32_t FDT_TAGSIZE = 4;

inline constexpr std::uint32_t FDT_BEGIN_NODE = 0x1;
inline constexpr std::uint32_t FDT_END_NODE = 0x2;
inline constexpr std::uint32_t FDT_PROP = 0x3;
inline constexpr std::uint32_t FDT_NOP = 0x4;
inline constexpr std::uint32_t FDT_END = 0x9;

// Header size by version: the fields each version adds.
inline constexpr std::uint32_t FDT_V1_SIZE = 7 * 4;
inline constexpr std::uint32_t FDT_V2_SIZE = FDT_V1_SIZE + 4;
inline constexpr std::uint32_t FDT_V3_SIZE = FDT_V2_SIZE + 4;
inline constexpr std::uint32_t FDT_V16_SIZE = FDT_V3_SIZE;
inline constexpr std::uint32_t FDT_V17_SIZE = FDT_V16_SIZE + 4;
