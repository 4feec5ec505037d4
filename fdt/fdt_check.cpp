// Header checks: the blob's magic, version and block bounds, and the block
// order that edits need.
#include "fdt_edit.h"

using fdt_blob::header_get;

namespace {

constexpr std::uint32_t INT_LIMIT = 0x7FFFFFFF;

constexpr std::uint32_t header_size(std::uint32_t version)
{
    if (version <= 1)
        return FDT_V1_SIZE;
    if (version <= 2)
        return FDT_V2_SIZE;
    if (version <= 16)
        return FDT_V16_SIZE;
    return FDT_V17_SIZE;
}

// A block offset lies between the header's end and the blob's end.
constexpr bool offset_inside(std::uint32_t header, std::uint32_t total, std::uint32_t offset)
{
    return offset >= header && offset <= total;
}

constexpr bool block_inside(std::uint32_t header, std::uint32_t total, std::uint32_t offset,
                            std::uint32_t size)
{
    return offset_inside(header, total, offset) && size <= total - offset;
}

}  // namespace

namespace fdt_blob {

int probe(const void* fdt, bool need_alignment)
{
    if (need_alignment && reinterpret_cast<std::uintptr_t>(fdt) % 8 != 0)
        return -FDT_ERR_ALIGNMENT;
    if (header_get(fdt, offsetof(fdt_header, magic)) != FDT_MAGIC)
        return -FDT_ERR_BADMAGIC;

    const std::uint32_t version = header_get(fdt, offsetof(fdt_header, version));
    const std::uint32_t last_comp = header_get(fdt, offsetof(fdt_header, last_comp_version));
    if (version < FDT_FIRST_SUPPORTED_VERSION || last_comp > FDT_LAST_SUPPORTED_VERSION ||
        version < last_comp)
        return -FDT_ERR_BADVERSION;
    if (header_get(fdt, offsetof(fdt_header, totalsize)) > INT_LIMIT)
        return -FDT_ERR_TRUNCATED;
    return 0;
}

int open(const void* fdt, Blob& blob, bool need_alignment)
{
    const int error = probe(fdt, need_alignment);
    if (error < 0)
        return error;

    const std::uint32_t version = header_get(fdt, offsetof(fdt_header, version));
    const std::uint32_t header = header_size(version);
    const std::uint32_t total = header_get(fdt, offsetof(fdt_header, totalsize));
    if (total < header)
        return -FDT_ERR_TRUNCATED;
    if (!offset_inside(header, total, header_get(fdt, offsetof(fdt_header, off_mem_rsvmap))))
        return -FDT_ERR_TRUNCATED;

    const std::uint32_t struct_start = header_get(fdt, offsetof(fdt_header, off_dt_struct));
    std::uint32_t struct_size;
    if (version >= 17) {
        struct_size = header_get(fdt, offsetof(fdt_header, size_dt_struct));
        if (!block_inside(header, total, struct_start, struct_size))
            return -FDT_ERR_TRUNCATED;
    } else {
        // No recorded size: the block may run to the end of the blob.
        if (!offset_inside(header, total, struct_start))
            return -FDT_ERR_TRUNCATED;
        struct_size = total - struct_start;
    }

    const std::uint32_t strings_start = header_get(fdt, offsetof(fdt_header, off_dt_strings));
    std::uint32_t strings_size = header_get(fdt, offsetof(fdt_header, size_dt_strings));
    if (!block_inside(header, total, strings_start, strings_size))
        return -FDT_ERR_TRUNCATED;
    // Before version 17 a string is only held to the end of the blob.
    if (version < 17)
        strings_size = total - strings_start;

    blob = Blob{static_cast<const std::uint8_t*>(fdt), version, struct_start, struct_size,
                strings_start, strings_size};
    return 0;
}

bool blocks_misordered(const void* fdt, std::uint32_t rsv_size, std::uint32_t struct_size)
{
    const std::uint64_t rsvmap = header_get(fdt, offsetof(fdt_header, off_mem_rsvmap));
    const std::uint64_t structure = header_get(fdt, offsetof(fdt_header, off_dt_struct));
    const std::uint64_t strings = header_get(fdt, offsetof(fdt_header, off_dt_strings));
    const std::uint64_t strings_size = header_get(fdt, offsetof(fdt_header, size_dt_strings));
    const std::uint64_t total = header_get(fdt, offsetof(fdt_header, totalsize));
    return rsvmap < RSVMAP_START || structure < rsvmap + rsv_size ||
           strings < structure + struct_size || total < strings + strings_size;
}

int open_writable(void* fdt, Blob& blob)
{
    const int error = probe(fdt, true);
    if (error < 0)
        return error;
    const std::uint32_t version = header_get(fdt, offsetof(fdt_header, version));
    if (version < 17)
        return -FDT_ERR_BADVERSION;
    if (blocks_misordered(fdt, RSV_ENTRY_SIZE,
                          header_get(fdt, offsetof(fdt_header, size_dt_struct))))
        return -FDT_ERR_BADLAYOUT;
    if (version > 17)
        header_set(fdt, offsetof(fdt_header, version), 17);
    // Ordered blocks inside totalsize pass every check of open().
    return open(fdt, blob, true);
}

}  // namespace fdt_blob

extern "C" int fdt_check_header(const void* fdt)
{
    fdt_blob::Blob blob;
    return fdt_blob::open(fdt, blob, true);
}
