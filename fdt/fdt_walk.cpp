// Structure block walk: bounded token reads and the node-to-node step.
#include "fdt_blob.h"
#include "fdt_string.h"

namespace {

constexpr std::uint32_t INT_LIMIT = 0x7FFFFFFF;

}  // namespace

namespace fdt_blob {

const std::uint8_t* struct_at(const Blob& blob, int offset, std::uint32_t length)
{
    if (offset < 0)
        return nullptr;
    const std::uint32_t start = std::uint32_t(offset);
    if (start > blob.struct_size || length > blob.struct_size - start)
        return nullptr;
    return blob.base + blob.struct_start + start;
}

std::uint32_t next_tag(const Blob& blob, int offset, int& next)
{
    next = -FDT_ERR_TRUNCATED;
    const std::uint8_t* tag_word = struct_at(blob, offset, FDT_TAGSIZE);
    if (tag_word == nullptr)
        return FDT_END;
    const std::uint32_t tag = load32(tag_word);

    // From here offsets stay within the block, so they fit in an int.
    next = -FDT_ERR_BADSTRUCTURE;
    const std::uint32_t start = std::uint32_t(offset);
    std::uint32_t end = start + FDT_TAGSIZE;
    switch (tag) {
    case FDT_BEGIN_NODE: {
        const std::uint8_t* name = tag_word + FDT_TAGSIZE;
        const void* nul = memchr(name, 0, blob.struct_size - end);
        if (nul == nullptr)
            return FDT_END;
        end += std::uint32_t(static_cast<const std::uint8_t*>(nul) - name) + 1;
        break;
    }
    case FDT_PROP: {
        if (blob.struct_size - end < PROP_VALUE - FDT_TAGSIZE)
            return FDT_END;
        const std::uint32_t length = load32(tag_word + PROP_LEN);
        const std::uint32_t value = start + PROP_VALUE;
        std::uint64_t value_end = std::uint64_t(value) + length;
        if (value_padded(blob, value, length))
            value_end += 4;
        if (value_end > blob.struct_size)
            return FDT_END;
        end = std::uint32_t(value_end);
        break;
    }
    case FDT_END_NODE:
    case FDT_NOP:
    case FDT_END:
        break;
    default:
        return FDT_END;
    }

    const std::uint32_t aligned = align_tag(end);
    if (aligned > INT_LIMIT)
        return FDT_END;
    next = int(aligned);
    return tag;
}

int check_node_offset(const Blob& blob, int offset)
{
    if (offset < 0 || offset % int(FDT_TAGSIZE) != 0)
        return -FDT_ERR_BADOFFSET;
    int next;
    if (next_tag(blob, offset, next) != FDT_BEGIN_NODE)
        return -FDT_ERR_BADOFFSET;
    return next;
}

int next_node(const Blob& blob, int offset, int* depth)
{
    int next = 0;
    if (offset >= 0) {
        next = check_node_offset(blob, offset);
        if (next < 0)
            return next;
    }
    // Each token moves next forward by at least one tag, so this ends.
    for (;;) {
        offset = next;
        switch (next_tag(blob, offset, next)) {
        case FDT_BEGIN_NODE:
            if (depth != nullptr)
                ++*depth;
            return offset;
        case FDT_END_NODE:
            if (depth != nullptr && --*depth < 0)
                return next;
            break;
        case FDT_END:
            // Without a depth counter, running off the block's end is the
            // tree's end too.
            if (next >= 0 || (next == -FDT_ERR_TRUNCATED && depth == nullptr))
                return -FDT_ERR_NOTFOUND;
            return next;
        default:
            break;
        }
    }
}

}  // namespace fdt_blob

extern "C" {

const void* fdt_offset_ptr(const void* fdt, int offset, unsigned int checklen)
{
    fdt_blob::Blob blob;
    if (fdt_blob::open(fdt, blob, false) < 0)
        return nullptr;
    return fdt_blob::struct_at(blob, offset, checklen);
}

std::uint32_t fdt_next_tag(const void* fdt, int offset, int* nextoffset)
{
    fdt_blob::Blob blob;
    const int error = fdt_blob::open(fdt, blob, false);
    if (error < 0) {
        *nextoffset = error;
        return FDT_END;
    }
    return fdt_blob::next_tag(blob, offset, *nextoffset);
}

int fdt_next_node(const void* fdt, int offset, int* depth)
{
    fdt_blob::Blob blob;
    const int error = fdt_blob::open(fdt, blob, false);
    if (error < 0)
        return error;
    return fdt_blob::next_node(blob, offset, depth);
}

}
