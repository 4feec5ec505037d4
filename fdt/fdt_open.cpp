// Block layout: a blob copied into a buffer of its own size for editing, and
// an edited blob packed to its data.
#include "fdt_edit.h"
#include "fdt_string.h"

namespace {

using fdt_blob::header_get;
using fdt_blob::header_set;

// Copies the three blocks of old to fresh, packed behind the header, and
// records their places in fresh's header. old and fresh may be the same blob.
void pack_blocks(const std::uint8_t* old, std::uint8_t* fresh, std::uint32_t rsv_size,
                 std::uint32_t struct_size)
{
    const std::uint32_t old_rsvmap = header_get(old, offsetof(fdt_header, off_mem_rsvmap));
    const std::uint32_t old_struct = header_get(old, offsetof(fdt_header, off_dt_struct));
    const std::uint32_t old_strings = header_get(old, offsetof(fdt_header, off_dt_strings));
    const std::uint32_t strings_size = header_get(old, offsetof(fdt_header, size_dt_strings));

    const std::uint32_t rsvmap = fdt_blob::RSVMAP_START;
    const std::uint32_t structure = rsvmap + rsv_size;
    const std::uint32_t strings = structure + struct_size;
    memmove(fresh + rsvmap, old + old_rsvmap, rsv_size);
    memmove(fresh + structure, old + old_struct, struct_size);
    memmove(fresh + strings, old + old_strings, strings_size);
    header_set(fresh, offsetof(fdt_header, off_mem_rsvmap), rsvmap);
    header_set(fresh, offsetof(fdt_header, off_dt_struct), structure);
    header_set(fresh, offsetof(fdt_header, size_dt_struct), struct_size);
    header_set(fresh, offsetof(fdt_header, off_dt_strings), strings);
    header_set(fresh, offsetof(fdt_header, size_dt_strings), strings_size);
}

// Size of the structure block up to and including its FDT_END token; before
// version 17 the header does not record it.
int struct_size(const fdt_blob::Blob& blob, const void* fdt)
{
    if (blob.version >= 17)
        return int(header_get(fdt, offsetof(fdt_header, size_dt_struct)));
    if (blob.version < 16)
        return -FDT_ERR_BADVERSION;
    int offset = 0;
    int next = 0;
    while (fdt_blob::next_tag(blob, offset, next) != FDT_END)
        offset = next;
    return next;
}

}  // namespace

extern "C" {

int fdt_open_into(const void* fdt, void* buf, int bufsize)
{
    fdt_blob::Blob blob;
    const int error = fdt_blob::open(fdt, blob, true);
    if (error < 0)
        return error;
    const int structure = struct_size(blob, fdt);
    if (structure < 0)
        return structure;
    const int count = fdt_blob::reservation_count(fdt);
    if (count < 0)
        return count;
    const std::uint32_t rsv_size = (std::uint32_t(count) + 1) * fdt_blob::RSV_ENTRY_SIZE;
    const std::uint32_t total = header_get(fdt, offsetof(fdt_header, totalsize));
    if (bufsize < 0)
        return -FDT_ERR_NOSPACE;
    const std::uint32_t room = std::uint32_t(bufsize);
    auto* out = static_cast<std::uint8_t*>(buf);

    if (!fdt_blob::blocks_misordered(fdt, rsv_size, std::uint32_t(structure))) {
        // The blocks keep their places.
        if (total > room)
            return -FDT_ERR_NOSPACE;
        memmove(buf, fdt, total);
        header_set(buf, offsetof(fdt_header, version), 17);
        header_set(buf, offsetof(fdt_header, size_dt_struct), std::uint32_t(structure));
        header_set(buf, offsetof(fdt_header, totalsize), room);
        return 0;
    }

    const std::uint64_t packed = std::uint64_t(fdt_blob::RSVMAP_START) + rsv_size +
                                 std::uint32_t(structure) +
                                 header_get(fdt, offsetof(fdt_header, size_dt_strings));
    if (packed > room)
        return -FDT_ERR_NOSPACE;
    // The packed copy is built at the buffer's start or, when that would
    // overwrite the source, right behind the source inside the buffer.
    const std::uint64_t source = reinterpret_cast<std::uintptr_t>(fdt);
    const std::uint64_t buffer = reinterpret_cast<std::uintptr_t>(buf);
    std::uint8_t* staging = out;
    if (buffer + packed > source && buffer < source + total) {
        const std::uint64_t behind = source + total;
        if (behind + packed > buffer + room)
            return -FDT_ERR_NOSPACE;
        staging = out + std::size_t(behind - buffer);
    }
    // Read before the copy may overwrite the source's header.
    const std::uint32_t boot_cpuid = header_get(fdt, offsetof(fdt_header, boot_cpuid_phys));
    pack_blocks(static_cast<const std::uint8_t*>(fdt), staging, rsv_size, std::uint32_t(structure));
    memmove(out, staging, std::size_t(packed));
    header_set(buf, offsetof(fdt_header, magic), FDT_MAGIC);
    header_set(buf, offsetof(fdt_header, totalsize), room);
    header_set(buf, offsetof(fdt_header, version), 17);
    header_set(buf, offsetof(fdt_header, last_comp_version), 16);
    header_set(buf, offsetof(fdt_header, boot_cpuid_phys), boot_cpuid);
    return 0;
}

int fdt_pack(void* fdt)
{
    fdt_blob::Blob blob;
    const int error = fdt_blob::open_writable(fdt, blob);
    if (error < 0)
        return error;
    const int rsv_size = fdt_blob::reservation_map_size(fdt);
    if (rsv_size < 0)
        return rsv_size;
    auto* base = static_cast<std::uint8_t*>(fdt);
    pack_blocks(base, base, std::uint32_t(rsv_size),
                header_get(fdt, offsetof(fdt_header, size_dt_struct)));
    header_set(fdt, offsetof(fdt_header, totalsize), fdt_blob::data_end(fdt));
    return 0;
}

}
