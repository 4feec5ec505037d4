// Room inside an editable blob: moving the data behind a point.
#include "fdt_edit.h"
#include "fdt_string.h"

namespace fdt_blob {

int splice(void* fdt, std::uint32_t at, std::uint32_t old_length, std::uint32_t new_length)
{
    const std::uint32_t end = data_end(fdt);
    if (at > end || old_length > end - at)
        return -FDT_ERR_BADOFFSET;
    const std::uint64_t new_end = std::uint64_t(end) - old_length + new_length;
    if (new_end > header_get(fdt, offsetof(fdt_header, totalsize)))
        return -FDT_ERR_NOSPACE;
    auto* base = static_cast<std::uint8_t*>(fdt);
    memmove(base + at + new_length, base + at + old_length, end - at - old_length);
    return 0;
}

int splice_struct(void* fdt, std::uint32_t at, std::uint32_t old_length,
                  std::uint32_t new_length)
{
    const int error = splice(fdt, at, old_length, new_length);
    if (error < 0)
        return error;
    // Sizes and offsets stay inside totalsize, so the sums do not wrap.
    const std::uint32_t struct_size = header_get(fdt, offsetof(fdt_header, size_dt_struct));
    const std::uint32_t strings = header_get(fdt, offsetof(fdt_header, off_dt_strings));
    header_set(fdt, offsetof(fdt_header, size_dt_struct), struct_size - old_length + new_length);
    header_set(fdt, offsetof(fdt_header, off_dt_strings), strings - old_length + new_length);
    return 0;
}

}  // namespace fdt_blob
