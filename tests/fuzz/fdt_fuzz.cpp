// Differential fuzzer: fdt/ (linked under ours_* names) against libfdt, on
// random blobs, and the RAM start check built against each.
//
// Both sides are compared only where libfdt itself is well defined: its
// fdt_check_header accepts the blob, and no property length is so large that
// libfdt's offset arithmetic wraps (it then loops or reads out of bounds).
// fdt/ runs on every input; ASan checks that it stays inside the blob.
//
// Edits: each side copies the blob with fdt_open_into into a buffer of its
// own (exactly the buffer size, so ASan catches a write past it) and runs the
// same script of edits on it; results and whole buffers must agree after
// every step. The script comes from the input's bytes behind the blob and
// the guess word, or is the loader's sequence when there are none. Edits
// that libfdt gets wrong are not run: deleting or packing a reservation map
// that runs into the structure block, negative indices and offsets.
#include <libfdt.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

extern "C" {
int ours_fdt_check_header(const void* fdt);
const void* ours_fdt_offset_ptr(const void* fdt, int offset, unsigned int checklen);
std::uint32_t ours_fdt_next_tag(const void* fdt, int offset, int* nextoffset);
int ours_fdt_next_node(const void* fdt, int offset, int* depth);
const char* ours_fdt_get_string(const void* fdt, int stroffset, int* lenp);
const char* ours_fdt_get_name(const void* fdt, int nodeoffset, int* lenp);
int ours_fdt_subnode_offset_namelen(const void* fdt, int parentoffset, const char* name,
                                    int namelen);
int ours_fdt_path_offset(const void* fdt, const char* path);
const void* ours_fdt_getprop(const void* fdt, int nodeoffset, const char* name, int* lenp);
int ours_fdt_subnode_offset(const void* fdt, int parentoffset, const char* name);
int ours_fdt_num_mem_rsv(const void* fdt);
int ours_fdt_open_into(const void* fdt, void* buf, int bufsize);
int ours_fdt_create_empty_tree(void* buf, int bufsize);
int ours_fdt_add_subnode(void* fdt, int parentoffset, const char* name);
int ours_fdt_setprop(void* fdt, int nodeoffset, const char* name, const void* val, int len);
int ours_fdt_setprop_inplace(void* fdt, int nodeoffset, const char* name, const void* val,
                             int len);
int ours_fdt_del_mem_rsv(void* fdt, int n);
int ours_fdt_pack(void* fdt);

std::uint32_t reconcile_memory_start(std::uint32_t guess, const void* tree);
std::uint32_t ours_reconcile_memory_start(std::uint32_t guess, const void* tree);
}

namespace {

constexpr std::size_t HEADER_BYTES = 40;
constexpr std::uint32_t SIZE_CAP = 1 << 16;   // largest totalsize given a whole buffer
constexpr int STEP_LIMIT = 4096;

const char* const paths[] = {"/", "/memory", "/memory@40000000", "/chosen", "/a/b", "//", "/a/",
                             "/@", "/cpus/cpu@0"};
const char* const properties[] = {"device_type", "reg", "#address-cells", "#size-cells",
                                  "orvel,usable-memory", "model", "", "a"};
const std::uint32_t guesses[] = {0, 0x40000000, 0x80000000, 0xF8000000};

std::uint32_t load32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

[[noreturn]] void differ(const char* what, long ours, long theirs, long where)
{
    std::fprintf(stderr, "fdt/ and libfdt differ: %s at %ld: ours %ld, libfdt %ld\n", what, where,
                 ours, theirs);
    std::abort();
}

void same(const char* what, long ours, long theirs, long where = 0)
{
    if (ours != theirs)
        differ(what, ours, theirs, where);
}

// One set of entry points, either fdt/'s or libfdt's.
struct Api {
    int (*check_header)(const void*);
    const void* (*offset_ptr)(const void*, int, unsigned int);
    std::uint32_t (*next_tag)(const void*, int, int*);
    int (*next_node)(const void*, int, int*);
    const char* (*get_string)(const void*, int, int*);
    const char* (*get_name)(const void*, int, int*);
    int (*subnode_offset_namelen)(const void*, int, const char*, int);
    int (*path_offset)(const void*, const char*);
    const void* (*getprop)(const void*, int, const char*, int*);
    std::uint32_t (*reconcile)(std::uint32_t, const void*);
};

const Api ours = {ours_fdt_check_header, ours_fdt_offset_ptr, ours_fdt_next_tag,
                  ours_fdt_next_node, ours_fdt_get_string, ours_fdt_get_name,
                  ours_fdt_subnode_offset_namelen, ours_fdt_path_offset, ours_fdt_getprop,
                  ours_reconcile_memory_start};
const Api theirs = {fdt_check_header, fdt_offset_ptr, fdt_next_tag, fdt_next_node,
                    fdt_get_string, fdt_get_name, fdt_subnode_offset_namelen, fdt_path_offset,
                    fdt_getprop, reconcile_memory_start};

// Everything one side answers about a blob, as numbers.
struct Trace {
    std::vector<long> values;
    std::vector<const char*> labels;
    void add(const char* label, long v)
    {
        labels.push_back(label);
        values.push_back(v);
    }
};

long relative(const void* p, const std::uint8_t* base)
{
    return p != nullptr ? long(static_cast<const std::uint8_t*>(p) - base) : -1;
}

Trace observe(const Api& api, const std::uint8_t* blob, std::uint32_t guess)
{
    Trace t;
    t.add("check_header", api.check_header(blob));
    for (const char* path : paths)
        t.add("path_offset", api.path_offset(blob, path));

    int node = api.next_node(blob, -1, nullptr);
    for (int step = 0; node >= 0 && step < STEP_LIMIT; ++step) {
        t.add("next_node", node);
        int length = 0;
        t.add("get_name", relative(api.get_name(blob, node, &length), blob));
        t.add("get_name length", length);
        for (const char* name : properties) {
            length = 0;
            t.add("getprop", relative(api.getprop(blob, node, name, &length), blob));
            t.add("getprop length", length);
        }
        t.add("subnode", api.subnode_offset_namelen(blob, node, "memory@1", 6));
        node = api.next_node(blob, node, nullptr);
    }
    t.add("next_node end", node);

    int depth = 0;
    node = api.next_node(blob, -1, &depth);
    for (int step = 0; node >= 0 && depth >= 0 && step < STEP_LIMIT; ++step) {
        t.add("depth", depth);
        node = api.next_node(blob, node, &depth);
    }
    t.add("depth walk end", node);

    int offset = 0;
    for (int step = 0; offset >= 0 && step < STEP_LIMIT; ++step) {
        int next = 0;
        const std::uint32_t tag = api.next_tag(blob, offset, &next);
        t.add("next_tag", long(tag));
        t.add("next_tag next", next);
        if (tag == 9)
            break;
        offset = next;
    }

    for (int so : {0, 1, 4, 9, -1}) {
        int length = 0;
        t.add("get_string", relative(api.get_string(blob, so, &length), blob));
        t.add("get_string length", length);
    }
    t.add("offset_ptr", relative(api.offset_ptr(blob, 0, 8), blob));

    for (std::uint32_t g : guesses)
        t.add("reconcile", long(api.reconcile(g, blob)));
    t.add("reconcile", long(api.reconcile(guess, blob)));
    return t;
}

const char* const node_names[] = {"chosen", "memory", "memory@1", "a", "cpus", "x@0"};
const char* const edit_properties[] = {"bootargs", "#address-cells", "reg", "cells",
                                       "orvel,initrd-start", "orvel,uefi-mmap-size", "", "s"};
const std::uint8_t value_bytes[64] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 1, 2, 3, 4, 5,
                                      6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};

// One buffer per side, each allocated at exactly its size.
struct Buffers {
    std::uint8_t* mine = nullptr;
    std::uint8_t* other = nullptr;
    int size = 0;
    explicit Buffers(int n) : size(n)
    {
        // 8-byte aligned (malloc), filled alike so that untouched bytes agree.
        mine = static_cast<std::uint8_t*>(std::malloc(std::size_t(n ? n : 1)));
        other = static_cast<std::uint8_t*>(std::malloc(std::size_t(n ? n : 1)));
        for (int i = 0; i < n; ++i)
            mine[i] = other[i] = std::uint8_t(0xA5 ^ i);
    }
    ~Buffers()
    {
        std::free(mine);
        std::free(other);
    }
    void same_bytes(const char* what, int step) const
    {
        for (int i = 0; i < size; ++i)
            if (mine[i] != other[i])
                differ(what, mine[i], other[i], long(step) << 32 | i);
    }
};

// A reservation map that runs into the structure block: libfdt's deletion
// and packing then move the wrong bytes.
bool map_overruns(const std::uint8_t* blob)
{
    const int count = ours_fdt_num_mem_rsv(blob);
    return count < 0 || std::uint64_t(load32(blob + 16)) + (std::uint64_t(count) + 1) * 16 >
                            load32(blob + 8);
}

// The node-th node of the tree in document order (the root when there are
// fewer).
int pick_node(const std::uint8_t* blob, unsigned node)
{
    int offset = ours_fdt_next_node(blob, -1, nullptr);
    for (unsigned i = 0; i < node && offset >= 0; ++i) {
        const int next = ours_fdt_next_node(blob, offset, nullptr);
        if (next < 0)
            break;
        offset = next;
    }
    return offset;
}

// The loader's edits: reservations deleted from the last, /chosen found or
// added, properties set, the tree packed, two values overwritten in place.
const std::uint8_t loader_script[] = {255, 5, 0, 0, 5, 0, 0, 5, 0, 0, 3, 1, 0x24, 1, 0, 0,
                                      3, 0, 0x10, 3, 0, 0x88, 3, 0, 0xA4, 6, 0, 0, 7, 0, 0,
                                      4, 0, 0x88, 4, 0, 0xA4};
constexpr std::size_t SCRIPT_STEPS = 64;

void run_edits(const std::uint8_t* blob, const std::uint8_t* script, std::size_t script_size)
{
    if (script_size == 0) {
        script = loader_script;
        script_size = sizeof(loader_script);
    }
    const std::uint32_t total = load32(blob + 4);
    // First byte: the buffer size, around the blob's size.
    const int bufsize = int(total) + (int(script[0]) - 32) * 4;
    if (bufsize < 0)
        return;
    Buffers b(bufsize);
    same("open_into", ours_fdt_open_into(blob, b.mine, bufsize),
         fdt_open_into(blob, b.other, bufsize));
    b.same_bytes("open_into bytes", 0);
    if (ours_fdt_check_header(b.mine) != 0)
        return;

    int chosen = 0;
    for (std::size_t at = 1, step = 1; at + 2 < script_size && step <= SCRIPT_STEPS;
         at += 3, ++step) {
        // Operation; node (0: /chosen as last found, else the (x-1)-th node);
        // property name, value offset and length, or child name.
        const std::uint8_t op = script[at] % 8, x = script[at + 1], y = script[at + 2];
        const int node = x == 0 ? chosen : pick_node(b.mine, x - 1u);
        const char* property = edit_properties[(y >> 5) % std::size(edit_properties)];
        const int length = y & 31;
        int mine = 0, other = 0;
        switch (op) {
        case 0:
            // libfdt answers a negative parent with that number.
            if (node < 0)
                continue;
            mine = ours_fdt_subnode_offset(b.mine, node, node_names[y % std::size(node_names)]);
            other = fdt_subnode_offset(b.other, node, node_names[y % std::size(node_names)]);
            break;
        case 1:
            // Find or add /chosen, as the loader does.
            mine = ours_fdt_subnode_offset(b.mine, 0, "chosen");
            other = fdt_subnode_offset(b.other, 0, "chosen");
            same("subnode_offset chosen", mine, other, long(step));
            if (mine == -FDT_ERR_NOTFOUND) {
                mine = ours_fdt_add_subnode(b.mine, 0, "chosen");
                other = fdt_add_subnode(b.other, 0, "chosen");
            }
            chosen = mine >= 0 ? mine : 0;
            break;
        case 2:
            if (node < 0)
                continue;
            mine = ours_fdt_add_subnode(b.mine, node, node_names[y % std::size(node_names)]);
            other = fdt_add_subnode(b.other, node, node_names[y % std::size(node_names)]);
            break;
        case 3:
            if (node < 0)
                continue;
            mine = ours_fdt_setprop(b.mine, node, property, value_bytes + (y & 7), length);
            other = fdt_setprop(b.other, node, property, value_bytes + (y & 7), length);
            break;
        case 4:
            mine = ours_fdt_setprop_inplace(b.mine, node, property, value_bytes, length);
            other = fdt_setprop_inplace(b.other, node, property, value_bytes, length);
            break;
        case 5: {
            if (map_overruns(b.mine))
                continue;
            const int n = ours_fdt_num_mem_rsv(b.mine);
            same("num_mem_rsv", n, fdt_num_mem_rsv(b.other), long(step));
            const int index = x == 0 ? n - 1 : x - 1;
            if (index < 0)
                continue;
            mine = ours_fdt_del_mem_rsv(b.mine, index);
            other = fdt_del_mem_rsv(b.other, index);
            break;
        }
        case 6:
            if (map_overruns(b.mine))
                continue;
            mine = ours_fdt_pack(b.mine);
            other = fdt_pack(b.other);
            break;
        case 7:
            mine = ours_fdt_path_offset(b.mine, "/chosen");
            other = fdt_path_offset(b.other, "/chosen");
            if (mine >= 0)
                chosen = mine;
            break;
        }
        same("edit result", mine, other, long(step) << 8 | op);
        b.same_bytes("edit bytes", int(step));
        if (mine >= 0 && ours_fdt_check_header(b.mine) != 0)
            differ("edited blob fails its header check", ours_fdt_check_header(b.mine), 0,
                   long(step));
    }
}

// Copied in place inside a larger buffer: libfdt takes the boot CPU word of a
// reordered copy from the bytes it staged the copy in, so that word is left
// out of the comparison.
void open_in_place(const std::uint8_t* blob, std::uint32_t extra)
{
    const std::uint32_t total = load32(blob + 4);
    Buffers b(int(total + extra));
    std::memcpy(b.mine, blob, total);
    std::memcpy(b.other, blob, total);
    same("open_into in place", ours_fdt_open_into(b.mine, b.mine, b.size),
         fdt_open_into(b.other, b.other, b.size));
    std::memcpy(b.mine + 28, b.other + 28, 4);
    b.same_bytes("open_into in place bytes", 0);
}

void create_empty(int bufsize)
{
    Buffers b(bufsize);
    const int mine = ours_fdt_create_empty_tree(b.mine, bufsize);
    same("create_empty_tree", mine, fdt_create_empty_tree(b.other, bufsize));
    if (mine == 0)
        b.same_bytes("create_empty_tree bytes", 0);
}

// A property length this large makes libfdt's offsets wrap.
bool has_wrapping_length(const std::uint8_t* blob, std::size_t size)
{
    const std::uint32_t start = load32(blob + 8);
    for (std::size_t i = start; i + 8 <= size; i += 4)
        if (load32(blob + i) == 3 && load32(blob + i + 4) >= 0x80000000)
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::uint8_t head[HEADER_BYTES] = {};
    std::memcpy(head, data, size < HEADER_BYTES ? size : HEADER_BYTES);
    const std::uint32_t total = load32(head + 4);
    const bool whole = total <= SIZE_CAP;

    // The buffer is exactly the blob (at least a header), so ASan flags any
    // read past totalsize; bytes past it in the input choose a guess.
    const std::size_t length = whole ? (total > HEADER_BYTES ? total : HEADER_BYTES) : HEADER_BYTES;
    std::uint8_t* blob = static_cast<std::uint8_t*>(std::calloc(length, 1));
    std::memcpy(blob, data, size < length ? size : length);
    std::uint32_t guess = 0x80000000;
    if (size >= length + 4)
        guess = load32(data + length);

    const int ours_check = ours_fdt_check_header(blob);
    const int their_check = fdt_check_header(blob);
    same("check_header", ours_check, their_check);

    if (ours_check != 0 || whole) {
        // A rejected header stops fdt/ before it reads past the header.
        const Trace mine = observe(ours, blob, guess);
        if (their_check == 0 && whole && !has_wrapping_length(blob, length)) {
            const Trace other = observe(theirs, blob, guess);
            const std::size_t common = std::min(mine.values.size(), other.values.size());
            for (std::size_t i = 0; i < common; ++i)
                if (mine.values[i] != other.values[i])
                    differ(mine.labels[i], mine.values[i], other.values[i], long(i));
            same("trace length", long(mine.values.size()), long(other.values.size()));

            same("num_mem_rsv", ours_fdt_num_mem_rsv(blob), fdt_num_mem_rsv(blob));
            // libfdt sizes a map without a terminator from the error code.
            if (ours_fdt_num_mem_rsv(blob) >= 0) {
                const std::size_t script_at = length + 4;
                run_edits(blob, data + script_at, size > script_at ? size - script_at : 0);
                open_in_place(blob, size > length ? data[length] * 4u : 64u);
            }
        }
    }
    create_empty(size > 1 ? 64 + data[size - 1] % 64 : 80);
    std::free(blob);
    return 0;
}
