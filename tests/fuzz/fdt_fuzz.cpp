// Differential fuzzer: fdt/ (linked under ours_* names) against libfdt, on
// random blobs, and the RAM start check built against each.
//
// Both sides are compared only where libfdt itself is well defined: its
// fdt_check_header accepts the blob, and no property length is so large that
// libfdt's offset arithmetic wraps (it then loops or reads out of bounds).
// fdt/ runs on every input; ASan checks that it stays inside the blob.
#include <libfdt.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
        }
    }
    std::free(blob);
    return 0;
}
