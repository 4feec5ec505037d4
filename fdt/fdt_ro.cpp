// Read-only lookups: strings, node names, children, paths and properties.
#include "fdt_blob.h"
#include "fdt_string.h"

namespace fdt_blob {

const char* get_string(const Blob& blob, int stroffset, int* lenp)
{
    int error = -FDT_ERR_BADOFFSET;
    if (stroffset >= 0 && std::uint32_t(stroffset) < blob.strings_size) {
        const std::uint32_t room = blob.strings_size - std::uint32_t(stroffset);
        const char* s = reinterpret_cast<const char*>(blob.base + blob.strings_start) + stroffset;
        const void* nul = memchr(s, 0, room);
        if (nul != nullptr) {
            if (lenp != nullptr)
                *lenp = int(static_cast<const char*>(nul) - s);
            return s;
        }
        error = -FDT_ERR_TRUNCATED;
    }
    if (lenp != nullptr)
        *lenp = error;
    return nullptr;
}

}  // namespace fdt_blob

namespace {

using fdt_blob::Blob;

// Name of a checked node: its whole name, or for blobs before version 16
// (which store full paths) the part after the last '/'.
const char* node_name(const Blob& blob, int nodeoffset, int* lenp)
{
    const int error = fdt_blob::check_node_offset(blob, nodeoffset);
    if (error < 0) {
        if (lenp != nullptr)
            *lenp = error;
        return nullptr;
    }
    const char* name = reinterpret_cast<const char*>(
        fdt_blob::struct_at(blob, nodeoffset, FDT_TAGSIZE) + FDT_TAGSIZE);
    if (blob.version < 0x10) {
        const char* leaf = nullptr;
        for (const char* p = name; *p != '\0'; ++p)
            if (*p == '/')
                leaf = p + 1;
        if (leaf == nullptr) {
            if (lenp != nullptr)
                *lenp = -FDT_ERR_BADSTRUCTURE;
            return nullptr;
        }
        name = leaf;
    }
    if (lenp != nullptr)
        *lenp = int(strlen(name));
    return name;
}

// "name" matches "name" and, when it carries no unit address, "name@unit".
bool node_name_matches(const Blob& blob, int offset, const char* s, int length)
{
    int name_length;
    const char* name = node_name(blob, offset, &name_length);
    if (name == nullptr || name_length < length)
        return false;
    if (memcmp(name, s, std::size_t(length)) != 0)
        return false;
    if (name[length] == '\0')
        return true;
    return name[length] == '@' && memchr(s, '@', std::size_t(length)) == nullptr;
}

// First property token at or after offset, skipping NOPs, before the node's
// first child or end.
int property_from(const Blob& blob, int offset)
{
    for (;;) {
        int next;
        switch (fdt_blob::next_tag(blob, offset, next)) {
        case FDT_PROP:
            return offset;
        case FDT_NOP:
            offset = next;
            break;
        case FDT_END:
            return next >= 0 ? -FDT_ERR_BADSTRUCTURE : next;
        default:
            return -FDT_ERR_NOTFOUND;
        }
    }
}

bool property_name_is(const Blob& blob, const std::uint8_t* property, const char* name,
                      int length)
{
    int found_length;
    const char* found = fdt_blob::get_string(
        blob, int(fdt_blob::load32(property + fdt_blob::PROP_NAMEOFF)), &found_length);
    return found != nullptr && found_length == length &&
           memcmp(found, name, std::size_t(length)) == 0;
}

}  // namespace

namespace fdt_blob {

int subnode_offset(const Blob& blob, int parent, const char* name, int length)
{
    if (parent < 0)
        return -FDT_ERR_BADOFFSET;
    int depth = 0;
    int offset = parent;
    while (offset >= 0 && depth >= 0) {
        if (depth == 1 && node_name_matches(blob, offset, name, length))
            return offset;
        offset = fdt_blob::next_node(blob, offset, &depth);
    }
    if (depth < 0)
        return -FDT_ERR_NOTFOUND;
    return offset;
}

int find_property(const Blob& blob, int nodeoffset, const char* name, int length)
{
    int offset = check_node_offset(blob, nodeoffset);
    while (offset >= 0) {
        offset = property_from(blob, offset);
        if (offset < 0)
            break;
        // property_from checked the whole property, value included.
        if (property_name_is(blob, struct_at(blob, offset, FDT_TAGSIZE), name, length))
            return offset;
        next_tag(blob, offset, offset);
    }
    return offset;
}

}  // namespace fdt_blob

extern "C" {

const char* fdt_get_string(const void* fdt, int stroffset, int* lenp)
{
    Blob blob;
    const int error = fdt_blob::open(fdt, blob, true);
    if (error < 0) {
        if (lenp != nullptr)
            *lenp = error;
        return nullptr;
    }
    return fdt_blob::get_string(blob, stroffset, lenp);
}

const char* fdt_string(const void* fdt, int stroffset)
{
    return fdt_get_string(fdt, stroffset, nullptr);
}

const char* fdt_get_name(const void* fdt, int nodeoffset, int* lenp)
{
    Blob blob;
    const int error = fdt_blob::open(fdt, blob, true);
    if (error < 0) {
        if (lenp != nullptr)
            *lenp = error;
        return nullptr;
    }
    return node_name(blob, nodeoffset, lenp);
}

int fdt_subnode_offset_namelen(const void* fdt, int parentoffset, const char* name,
                               int namelen)
{
    Blob blob;
    const int error = fdt_blob::open(fdt, blob, true);
    if (error < 0)
        return error;
    return fdt_blob::subnode_offset(blob, parentoffset, name, namelen);
}

int fdt_subnode_offset(const void* fdt, int parentoffset, const char* name)
{
    return fdt_subnode_offset_namelen(fdt, parentoffset, name, int(strlen(name)));
}

int fdt_path_offset(const void* fdt, const char* path)
{
    Blob blob;
    const int error = fdt_blob::open(fdt, blob, true);
    if (error < 0)
        return error;
    if (*path != '/')
        return -FDT_ERR_BADPATH;

    const char* end = path + strlen(path);
    const char* p = path;
    int offset = 0;
    while (p < end) {
        while (*p == '/') {
            if (++p == end)
                return offset;
        }
        const void* slash = memchr(p, '/', std::size_t(end - p));
        const char* q = slash != nullptr ? static_cast<const char*>(slash) : end;
        offset = fdt_blob::subnode_offset(blob, offset, p, int(q - p));
        if (offset < 0)
            return offset;
        p = q;
    }
    return offset;
}

const void* fdt_getprop(const void* fdt, int nodeoffset, const char* name, int* lenp)
{
    Blob blob;
    int offset = fdt_blob::open(fdt, blob, true);
    if (offset >= 0)
        offset = fdt_blob::find_property(blob, nodeoffset, name, int(strlen(name)));
    if (offset < 0) {
        if (lenp != nullptr)
            *lenp = offset;
        return nullptr;
    }
    const std::uint8_t* property = fdt_blob::struct_at(blob, offset, FDT_TAGSIZE);
    const std::uint32_t value_length = fdt_blob::load32(property + fdt_blob::PROP_LEN);
    if (lenp != nullptr)
        *lenp = int(value_length);
    const std::uint32_t value = std::uint32_t(offset) + fdt_blob::PROP_VALUE;
    const bool padded = fdt_blob::value_padded(blob, value, value_length);
    return property + fdt_blob::PROP_VALUE + (padded ? 4 : 0);
}

}
