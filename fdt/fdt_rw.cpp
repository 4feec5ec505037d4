// Structure edits: adding a node, setting a property.
#include "fdt_edit.h"
#include "fdt_string.h"

namespace {

using fdt_blob::Blob;
using fdt_blob::header_get;
using fdt_blob::header_set;

// First place in the strings block where s and its NUL appear (also as the
// tail of a longer name), or -1.
int find_string(const void* fdt, const char* s, std::uint32_t length)
{
    const auto* table = static_cast<const std::uint8_t*>(fdt) +
                        header_get(fdt, offsetof(fdt_header, off_dt_strings));
    const std::uint32_t size = header_get(fdt, offsetof(fdt_header, size_dt_strings));
    if (length > size)
        return -1;
    for (std::uint32_t at = 0; at <= size - length; ++at)
        if (memcmp(table + at, s, length) == 0)
            return int(at);
    return -1;
}

// Offset of name in the strings block, appending it when it is not there yet
// (added is then true), or a negative FDT_ERR_* code.
int find_add_string(void* fdt, const char* name, bool& added)
{
    added = false;
    const std::uint32_t length = std::uint32_t(strlen(name)) + 1;
    const int found = find_string(fdt, name, length);
    if (found >= 0)
        return found;

    const std::uint32_t end = fdt_blob::data_end(fdt);
    const int error = fdt_blob::splice(fdt, end, 0, length);
    if (error < 0)
        return error;
    const std::uint32_t size = header_get(fdt, offsetof(fdt_header, size_dt_strings));
    header_set(fdt, offsetof(fdt_header, size_dt_strings), size + length);
    memcpy(static_cast<std::uint8_t*>(fdt) + end, name, length);
    added = true;
    return int(size);
}

// Inserts an empty property token of length value bytes as the node's first
// property: its offset, or a negative FDT_ERR_* code.
int add_property(void* fdt, const Blob& blob, int nodeoffset, const char* name,
                 std::uint32_t length)
{
    const int offset = fdt_blob::check_node_offset(blob, nodeoffset);
    if (offset < 0)
        return offset;
    bool added;
    const int name_offset = find_add_string(fdt, name, added);
    if (name_offset < 0)
        return name_offset;

    const int error = fdt_blob::splice_struct(fdt, blob.struct_start + std::uint32_t(offset), 0,
                                              fdt_blob::PROP_VALUE + fdt_blob::align_tag(length));
    if (error < 0) {
        // The name's bytes stay behind the strings block, outside the blob's data.
        if (added) {
            const std::uint32_t size = header_get(fdt, offsetof(fdt_header, size_dt_strings));
            header_set(fdt, offsetof(fdt_header, size_dt_strings),
                       size - std::uint32_t(strlen(name)) - 1);
        }
        return error;
    }
    std::uint8_t* property = static_cast<std::uint8_t*>(fdt) + blob.struct_start + offset;
    fdt_blob::store32(property, FDT_PROP);
    fdt_blob::store32(property + fdt_blob::PROP_LEN, length);
    fdt_blob::store32(property + fdt_blob::PROP_NAMEOFF, std::uint32_t(name_offset));
    return offset;
}

// Resizes the value of the property token at offset to length bytes.
int resize_property(void* fdt, const Blob& blob, int offset, std::uint32_t length)
{
    std::uint8_t* property = static_cast<std::uint8_t*>(fdt) + blob.struct_start + offset;
    const std::uint32_t old_length = fdt_blob::load32(property + fdt_blob::PROP_LEN);
    const int error = fdt_blob::splice_struct(
        fdt, blob.struct_start + std::uint32_t(offset) + fdt_blob::PROP_VALUE,
        fdt_blob::align_tag(old_length), fdt_blob::align_tag(length));
    if (error < 0)
        return error;
    fdt_blob::store32(property + fdt_blob::PROP_LEN, length);
    return offset;
}

}  // namespace

extern "C" {

int fdt_add_subnode(void* fdt, int parentoffset, const char* name)
{
    Blob blob;
    int error = fdt_blob::open_writable(fdt, blob);
    if (error < 0)
        return error;
    const std::uint32_t name_length = std::uint32_t(strlen(name));
    int offset = fdt_blob::subnode_offset(blob, parentoffset, name, int(name_length));
    if (offset >= 0)
        return -FDT_ERR_EXISTS;
    if (offset != -FDT_ERR_NOTFOUND)
        return offset;

    // The new node goes behind the parent's properties, before its first
    // child. The lookup has walked these tokens, so each is whole.
    int next;
    fdt_blob::next_tag(blob, parentoffset, next);
    std::uint32_t tag;
    do {
        offset = next;
        tag = fdt_blob::next_tag(blob, offset, next);
    } while (tag == FDT_PROP || tag == FDT_NOP);

    const std::uint32_t name_room = fdt_blob::align_tag(name_length + 1);
    error = fdt_blob::splice_struct(fdt, blob.struct_start + std::uint32_t(offset), 0,
                                    FDT_TAGSIZE + name_room + FDT_TAGSIZE);
    if (error < 0)
        return error;
    std::uint8_t* node = static_cast<std::uint8_t*>(fdt) + blob.struct_start + offset;
    fdt_blob::store32(node, FDT_BEGIN_NODE);
    memset(node + FDT_TAGSIZE, 0, name_room);
    memcpy(node + FDT_TAGSIZE, name, name_length);
    fdt_blob::store32(node + FDT_TAGSIZE + name_room, FDT_END_NODE);
    return offset;
}

int fdt_setprop(void* fdt, int nodeoffset, const char* name, const void* val, int len)
{
    Blob blob;
    const int error = fdt_blob::open_writable(fdt, blob);
    if (error < 0)
        return error;
    if (len < 0)
        return -FDT_ERR_BADVALUE;
    const std::uint32_t length = std::uint32_t(len);
    int offset = fdt_blob::find_property(blob, nodeoffset, name, int(strlen(name)));
    if (offset >= 0)
        offset = resize_property(fdt, blob, offset, length);
    else if (offset == -FDT_ERR_NOTFOUND)
        offset = add_property(fdt, blob, nodeoffset, name, length);
    if (offset < 0)
        return offset;
    // Padding behind the value keeps the bytes the move left there.
    if (length != 0)
        memcpy(static_cast<std::uint8_t*>(fdt) + blob.struct_start + offset + fdt_blob::PROP_VALUE,
               val, length);
    return 0;
}

}
