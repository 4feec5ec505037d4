// Device-tree access with the libfdt interface: the names, signatures and
// error codes that callers written for libfdt expect, so that the same caller
// builds against this code and against libfdt itself.
//
// Every entry point first checks the header (as fdt_check_header does; the
// structure-block walkers fdt_offset_ptr, fdt_next_tag and fdt_next_node do
// not insist on 8-byte alignment) and then reads only inside the blob: structure reads
// stay inside the structure block, string reads inside the strings block
// (for versions before 17, which record no block sizes, inside totalsize).
// The first FDT_V17_SIZE bytes at the blob address are read as the header.
//
// Paths must start with '/': aliases are not looked up.
//
// The calls that change a blob need version 17 with its blocks in the order
// reservation map, structure block, strings block (-FDT_ERR_BADVERSION,
// -FDT_ERR_BADLAYOUT otherwise; fdt_open_into makes such a copy) and write
// only inside totalsize: the space between the end of the strings block and
// totalsize is where a blob grows (-FDT_ERR_NOSPACE when it is used up).
// A node offset obtained before an edit may be stale after it.
#pragma once

#ifdef FDT_OURS_PREFIX
#include "fdt_rename.h"
#endif

#include <cstdint>

#include "fdt.h"

inline constexpr std::uint32_t FDT_FIRST_SUPPORTED_VERSION = 0x02;
inline constexpr std::uint32_t FDT_LAST_COMPATIBLE_VERSION = 0x10;
inline constexpr std::uint32_t FDT_LAST_SUPPORTED_VERSION = 0x11;

// Error codes; functions return them negated.
inline constexpr int FDT_ERR_NOTFOUND = 1;      // no such node or property
inline constexpr int FDT_ERR_EXISTS = 2;
inline constexpr int FDT_ERR_NOSPACE = 3;
inline constexpr int FDT_ERR_BADOFFSET = 4;     // offset is not of the right token
inline constexpr int FDT_ERR_BADPATH = 5;       // malformed path
inline constexpr int FDT_ERR_BADPHANDLE = 6;
inline constexpr int FDT_ERR_BADSTATE = 7;
inline constexpr int FDT_ERR_TRUNCATED = 8;     // a block or string runs past its end
inline constexpr int FDT_ERR_BADMAGIC = 9;      // not a device-tree blob
inline constexpr int FDT_ERR_BADVERSION = 10;   // version not readable
inline constexpr int FDT_ERR_BADSTRUCTURE = 11; // malformed structure block
inline constexpr int FDT_ERR_BADLAYOUT = 12;
inline constexpr int FDT_ERR_INTERNAL = 13;
inline constexpr int FDT_ERR_BADNCELLS = 14;
inline constexpr int FDT_ERR_BADVALUE = 15;
inline constexpr int FDT_ERR_BADOVERLAY = 16;
inline constexpr int FDT_ERR_NOPHANDLES = 17;
inline constexpr int FDT_ERR_BADFLAGS = 18;
inline constexpr int FDT_ERR_ALIGNMENT = 19;    // blob not 8-byte aligned
inline constexpr int FDT_ERR_MAX = 19;

extern "C" {

// Header sanity: 0, or -FDT_ERR_ALIGNMENT (blob not 8-byte aligned),
// -FDT_ERR_BADMAGIC, -FDT_ERR_BADVERSION, -FDT_ERR_TRUNCATED (a block lies
// outside totalsize).
int fdt_check_header(const void* fdt);

// Address of [offset, offset + checklen) of the structure block, or null when
// that range is not inside it.
const void* fdt_offset_ptr(const void* fdt, int offset, unsigned int checklen);

// Token at offset; *nextoffset is the offset of the token after it. A token
// that cannot be read whole gives FDT_END with *nextoffset negative:
// -FDT_ERR_TRUNCATED when the tag itself is outside the block, otherwise
// -FDT_ERR_BADSTRUCTURE.
std::uint32_t fdt_next_tag(const void* fdt, int offset, int* nextoffset);

// Next node in document order after the node at offset (offset < 0: the
// first node). With depth, *depth follows the nesting and the walk ends
// (returning the offset past the end) when it drops below 0. At the end of
// the tree: -FDT_ERR_NOTFOUND.
int fdt_next_node(const void* fdt, int offset, int* depth);

// String at stroffset in the strings block (with its length in *lenp), or
// null (*lenp = -FDT_ERR_BADOFFSET, or -FDT_ERR_TRUNCATED when unterminated).
const char* fdt_get_string(const void* fdt, int stroffset, int* lenp);
const char* fdt_string(const void* fdt, int stroffset);

// Name of the node at nodeoffset, with its length in *lenp; null on error
// with the error in *lenp.
const char* fdt_get_name(const void* fdt, int nodeoffset, int* lenp);

// Child of parentoffset named by the first namelen bytes of name; a name
// without a unit address matches a child "name@unit".
int fdt_subnode_offset_namelen(const void* fdt, int parentoffset, const char* name,
                               int namelen);

// Node at an absolute path ("/", "/cpus/cpu@0"); -FDT_ERR_BADPATH for a path
// that does not start with '/'.
int fdt_path_offset(const void* fdt, const char* path);

// Value of property name of the node at nodeoffset and its length in *lenp;
// null when absent (*lenp = -FDT_ERR_NOTFOUND) or on error.
const void* fdt_getprop(const void* fdt, int nodeoffset, const char* name, int* lenp);

// fdt_subnode_offset_namelen for the whole of name.
int fdt_subnode_offset(const void* fdt, int parentoffset, const char* name);

// Number of memory-reservation entries before the terminating one (size 0),
// or -FDT_ERR_TRUNCATED when the map has no terminator inside the blob.
int fdt_num_mem_rsv(const void* fdt);

// Copies the blob (version 16 or 17) into buf as an editable version-17 blob
// of totalsize bufsize; the blocks keep their places unless they are out of
// order, when they are packed behind the header. buf may overlap fdt.
// -FDT_ERR_NOSPACE when bufsize cannot hold the blob.
int fdt_open_into(const void* fdt, void* buf, int bufsize);

// An empty root node in a blob of totalsize bufsize; the rest of buf is
// zeroed. -FDT_ERR_NOSPACE when bufsize is too small.
int fdt_create_empty_tree(void* buf, int bufsize);

// Adds an empty child name behind the properties of the node at
// parentoffset: the new node's offset, or -FDT_ERR_EXISTS when the parent
// has a child that the name matches (as in fdt_subnode_offset).
int fdt_add_subnode(void* fdt, int parentoffset, const char* name);

// Sets property name of the node at nodeoffset to len bytes from val,
// resizing an existing value or adding the property as the node's first.
// A new name reuses a matching string of the strings block. -FDT_ERR_BADVALUE
// for a negative len.
int fdt_setprop(void* fdt, int nodeoffset, const char* name, const void* val, int len);

// Overwrites the value of an existing property of the same length;
// -FDT_ERR_NOSPACE when len differs from its length.
int fdt_setprop_inplace(void* fdt, int nodeoffset, const char* name, const void* val, int len);

// Deletes reservation entry n; -FDT_ERR_NOTFOUND when there is no entry n.
int fdt_del_mem_rsv(void* fdt, int n);

// Moves the blocks together behind the header and sets totalsize to the end
// of the strings block.
int fdt_pack(void* fdt);

}
