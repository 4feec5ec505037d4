// Internal view of a checked blob: the bounds that every read is held to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_order.h"
#include "libfdt.h"

namespace fdt_blob {

struct Blob {
    const std::uint8_t* base;
    std::uint32_t version;
    std::uint32_t struct_start;   // structure block, from the blob start
    std::uint32_t struct_size;    // readable bytes of the structure block
    std::uint32_t strings_start;
    std::uint32_t strings_size;   // readable bytes of the strings block
};

// Byte positions inside an FDT_PROP token.
inline constexpr std::uint32_t PROP_LEN = offsetof(fdt_property, len);
inline constexpr std::uint32_t PROP_NAMEOFF = offsetof(fdt_property, nameoff);
inline constexpr std::uint32_t PROP_VALUE = sizeof(fdt_property);

// The blob's big-endian words. fdt/ is built for size: the compiler may keep
// one out-of-line copy of these, shared by fdt/'s objects only.
inline std::uint32_t load32(const std::uint8_t* p) { return load_be32(p); }

// Header word at a field offset (offsetof(fdt_header, field)).
inline std::uint32_t header_get(const void* fdt, std::size_t field)
{
    return load32(static_cast<const std::uint8_t*>(fdt) + field);
}

inline constexpr std::uint32_t align_tag(std::uint32_t offset)
{
    return (offset + FDT_TAGSIZE - 1) & ~(FDT_TAGSIZE - 1);
}

// Blobs before version 16 pad a property value of 8 bytes or more to an
// 8-byte boundary.
inline constexpr bool value_padded(const Blob& blob, std::uint32_t value_offset,
                                   std::uint32_t length)
{
    return blob.version < 0x10 && length >= 8 && value_offset % 8 != 0;
}

// Alignment, magic, version and totalsize: 0 or a negative FDT_ERR_* code.
int probe(const void* fdt, bool need_alignment);

// Checks the header and fills blob: 0 or a negative FDT_ERR_* code.
int open(const void* fdt, Blob& blob, bool need_alignment);

// [offset, offset + length) of the structure block, or null.
const std::uint8_t* struct_at(const Blob& blob, int offset, std::uint32_t length);

std::uint32_t next_tag(const Blob& blob, int offset, int& next);

// Offset just past the FDT_BEGIN_NODE token at offset, or -FDT_ERR_BADOFFSET.
int check_node_offset(const Blob& blob, int offset);

int next_node(const Blob& blob, int offset, int* depth);

const char* get_string(const Blob& blob, int stroffset, int* lenp);

// Child of parent named by the first length bytes of name, or a negative
// FDT_ERR_* code (-FDT_ERR_BADOFFSET for a parent that is not a node).
int subnode_offset(const Blob& blob, int parent, const char* name, int length);

// Offset of the property named by the first length bytes of name in the node
// at nodeoffset (its whole token checked), or a negative FDT_ERR_* code.
int find_property(const Blob& blob, int nodeoffset, const char* name, int length);

}  // namespace fdt_blob
