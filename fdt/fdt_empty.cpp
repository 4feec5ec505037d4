// A new tree holding only an empty root node.
#include "fdt_edit.h"
#include "fdt_string.h"

namespace {

// Layout: the header rounded up to a reservation entry, the terminating
// reservation entry, the root node and FDT_END, no strings.
constexpr std::uint32_t EMPTY_RSVMAP = (sizeof(fdt_header) + fdt_blob::RSV_ENTRY_SIZE - 1) &
                                       ~(fdt_blob::RSV_ENTRY_SIZE - 1);
constexpr std::uint32_t EMPTY_STRUCT = EMPTY_RSVMAP + fdt_blob::RSV_ENTRY_SIZE;
constexpr std::uint32_t EMPTY_STRUCT_WORDS[] = {FDT_BEGIN_NODE, 0, FDT_END_NODE, FDT_END};
constexpr std::uint32_t EMPTY_STRUCT_SIZE = sizeof(EMPTY_STRUCT_WORDS);
constexpr std::uint32_t EMPTY_SIZE = EMPTY_STRUCT + EMPTY_STRUCT_SIZE;

// In field order: magic, totalsize, off_dt_struct, off_dt_strings,
// off_mem_rsvmap, version, last_comp_version, boot_cpuid_phys,
// size_dt_strings, size_dt_struct.
constexpr std::uint32_t EMPTY_HEADER[] = {FDT_MAGIC, EMPTY_SIZE, EMPTY_STRUCT, EMPTY_SIZE,
                                          EMPTY_RSVMAP, 17, 16, 0, 0, EMPTY_STRUCT_SIZE};
static_assert(sizeof(EMPTY_HEADER) == sizeof(fdt_header));

}  // namespace

extern "C" int fdt_create_empty_tree(void* buf, int bufsize)
{
    if (bufsize < int(EMPTY_SIZE))
        return -FDT_ERR_NOSPACE;
    auto* out = static_cast<std::uint8_t*>(buf);
    memset(buf, 0, std::size_t(bufsize));
    for (std::uint32_t i = 0; i < sizeof(EMPTY_HEADER) / 4; ++i)
        fdt_blob::store32(out + 4 * i, EMPTY_HEADER[i]);
    for (std::uint32_t i = 0; i < EMPTY_STRUCT_SIZE / 4; ++i)
        fdt_blob::store32(out + EMPTY_STRUCT + 4 * i, EMPTY_STRUCT_WORDS[i]);
    // Checks the buffer's alignment and gives the tree the whole buffer.
    return fdt_open_into(buf, buf, bufsize);
}
