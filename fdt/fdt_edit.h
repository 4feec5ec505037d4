// Internal interface of the calls that change a blob: the checks a blob must
// pass before an edit, header writes, and the splices that open or close room
// inside the blocks.
//
// An editable blob (version 17) holds its blocks in the order reservation
// map, structure block, strings block, with room for at least the terminating
// reservation entry. The bytes from the end of the strings block to totalsize
// are free space: a splice moves everything behind its point (up to the end
// of the strings block) and fails with -FDT_ERR_NOSPACE rather than pass
// totalsize.
#pragma once

#include "fdt_blob.h"

namespace fdt_blob {

// Where a packed blob places its reservation map: the header rounded up to 8.
inline constexpr std::uint32_t RSVMAP_START = (sizeof(fdt_header) + 7) & ~7u;
inline constexpr std::uint32_t RSV_ENTRY_SIZE = sizeof(fdt_reserve_entry);

// Written like load32 reads: one out-of-line copy at most, fdt/'s own.
inline void store32(std::uint8_t* p, std::uint32_t value) { store_be32(p, value); }

inline void header_set(void* fdt, std::size_t field, std::uint32_t value)
{
    store32(static_cast<std::uint8_t*>(fdt) + field, value);
}

// End of the strings block: where the free space starts.
inline std::uint32_t data_end(const void* fdt)
{
    return header_get(fdt, offsetof(fdt_header, off_dt_strings)) +
           header_get(fdt, offsetof(fdt_header, size_dt_strings));
}

// True unless the blocks lie in the order reservation map (rsv_size bytes,
// at or after RSVMAP_START), structure block (struct_size bytes), strings
// block, all inside totalsize.
bool blocks_misordered(const void* fdt, std::uint32_t rsv_size, std::uint32_t struct_size);

// Checks a blob for editing and fills blob: the header as open() checks it,
// then -FDT_ERR_BADVERSION below version 17 and -FDT_ERR_BADLAYOUT for
// misordered blocks. A later version is recorded as 17.
int open_writable(void* fdt, Blob& blob);

// Reservation entries before the terminating one (size 0), each read whole
// inside totalsize; -FDT_ERR_TRUNCATED when there is no terminator.
int reservation_count(const void* fdt);

// Bytes of the reservation map with its terminator, or -FDT_ERR_TRUNCATED, or
// -FDT_ERR_BADLAYOUT when the map runs into the structure block.
int reservation_map_size(const void* fdt);

// Replaces old_length bytes at byte offset at (from the blob start) by
// new_length bytes, moving the rest of the blob's data. The new bytes hold
// whatever the move left there.
int splice(void* fdt, std::uint32_t at, std::uint32_t old_length, std::uint32_t new_length);

// The same inside the structure block; the header follows the change.
int splice_struct(void* fdt, std::uint32_t at, std::uint32_t old_length,
                  std::uint32_t new_length);

}  // namespace fdt_blob
