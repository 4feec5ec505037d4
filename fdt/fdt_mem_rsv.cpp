// The memory-reservation map: counting its entries and deleting one.
#include "fdt_edit.h"

namespace fdt_blob {

int reservation_count(const void* fdt)
{
    const auto* base = static_cast<const std::uint8_t*>(fdt);
    const std::uint32_t total = header_get(fdt, offsetof(fdt_header, totalsize));
    std::uint32_t at = header_get(fdt, offsetof(fdt_header, off_mem_rsvmap));
    for (int count = 0; at <= total && total - at >= RSV_ENTRY_SIZE; ++count) {
        const std::uint8_t* size = base + at + offsetof(fdt_reserve_entry, size);
        if (load32(size) == 0 && load32(size + 4) == 0)
            return count;
        at += RSV_ENTRY_SIZE;
    }
    return -FDT_ERR_TRUNCATED;
}

int reservation_map_size(const void* fdt)
{
    const int count = reservation_count(fdt);
    if (count < 0)
        return count;
    const std::uint32_t size = (std::uint32_t(count) + 1) * RSV_ENTRY_SIZE;
    const std::uint32_t rsvmap = header_get(fdt, offsetof(fdt_header, off_mem_rsvmap));
    if (std::uint64_t(rsvmap) + size > header_get(fdt, offsetof(fdt_header, off_dt_struct)))
        return -FDT_ERR_BADLAYOUT;
    return int(size);
}

}  // namespace fdt_blob

namespace {

// A block behind a deleted entry starts one entry earlier.
void move_block(void* fdt, std::size_t field)
{
    fdt_blob::header_set(fdt, field, fdt_blob::header_get(fdt, field) - fdt_blob::RSV_ENTRY_SIZE);
}

}  // namespace

extern "C" {

int fdt_num_mem_rsv(const void* fdt)
{
    fdt_blob::Blob blob;
    const int error = fdt_blob::open(fdt, blob, false);
    if (error < 0)
        return error;
    return fdt_blob::reservation_count(fdt);
}

int fdt_del_mem_rsv(void* fdt, int n)
{
    fdt_blob::Blob blob;
    int error = fdt_blob::open_writable(fdt, blob);
    if (error < 0)
        return error;
    if (n < 0 || n >= fdt_blob::reservation_count(fdt))
        return -FDT_ERR_NOTFOUND;
    error = fdt_blob::reservation_map_size(fdt);
    if (error < 0)
        return error;

    const std::uint32_t rsvmap = fdt_blob::header_get(fdt, offsetof(fdt_header, off_mem_rsvmap));
    error = fdt_blob::splice(fdt, rsvmap + std::uint32_t(n) * fdt_blob::RSV_ENTRY_SIZE,
                             fdt_blob::RSV_ENTRY_SIZE, 0);
    if (error < 0)
        return error;
    move_block(fdt, offsetof(fdt_header, off_dt_struct));
    move_block(fdt, offsetof(fdt_header, off_dt_strings));
    return 0;
}

}
