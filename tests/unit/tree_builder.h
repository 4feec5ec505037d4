// Builds blobs token by token, so that tests can shape every byte.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Assembles a flattened device tree blob from two growing byte vectors, one for the structure
// block and one for the strings block. The token methods append to the structure block in call
// order and return the offset where their token starts, so a test can find and alter it later.
// Nesting, lengths and a final end token are not checked, which leaves room for malformed trees.
// Property names go into the strings block, and finish() joins both blocks behind a header without
// changing the builder.
struct TreeBuilder {
    std::vector<std::uint8_t> structure;
    std::vector<std::uint8_t> strings;

    static void put32(std::vector<std::uint8_t>& out, std::uint32_t w)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(std::uint8_t(w >> shift));
    }

    // Padding counts from the start of the structure block. It also aligns tokens in the blob,
    // because finish() places the block at offset 56, a multiple of 4.
    void pad() { while (structure.size() % 4) structure.push_back(0); }

    // Offset of the token about to be written.
    int here() const { return int(structure.size()); }

    int word(std::uint32_t w)
    {
        const int at = here();
        put32(structure, w);
        return at;
    }

    int begin_node(const char* name)
    {
        const int at = word(1);
        structure.insert(structure.end(), name, name + std::strlen(name) + 1);
        pad();
        return at;
    }

    int end_node() { return word(2); }
    int nop() { return word(4); }
    int end() { return word(9); }

    // Reuses a stored name only when a whole entry matches, so "reg" is not found inside "xreg".
    // The walk steps from NUL to NUL, so each entry must keep its terminator.
    std::uint32_t name_offset(const char* name)
    {
        const std::string wanted(name);
        for (std::size_t i = 0; i < strings.size();) {
            const std::string have(reinterpret_cast<const char*>(strings.data()) + i);
            if (have == wanted)
                return std::uint32_t(i);
            i += have.size() + 1;
        }
        const std::uint32_t at = std::uint32_t(strings.size());
        strings.insert(strings.end(), name, name + wanted.size() + 1);
        return at;
    }

    // Length and name offset are written as given, so they may disagree with the value or point
    // outside the strings block.
    int prop_raw(std::uint32_t length, std::uint32_t nameoff, const std::vector<std::uint8_t>& value)
    {
        const int at = word(3);
        word(length);
        word(nameoff);
        structure.insert(structure.end(), value.begin(), value.end());
        pad();
        return at;
    }

    int prop(const char* name, const std::vector<std::uint8_t>& value)
    {
        return prop_raw(std::uint32_t(value.size()), name_offset(name), value);
    }

    int prop(const char* name, const char* text)
    {
        return prop(name, std::vector<std::uint8_t>(text, text + std::strlen(text) + 1));
    }

    // Header (version 17), an empty reservation block, then the blocks.
    std::vector<std::uint8_t> finish(std::uint32_t version = 17) const
    {
        constexpr std::uint32_t header = 40, rsvmap = 16;
        const std::uint32_t off_struct = header + rsvmap;
        const std::uint32_t off_strings = off_struct + std::uint32_t(structure.size());
        const std::uint32_t total = off_strings + std::uint32_t(strings.size());
        std::vector<std::uint8_t> blob;
        for (std::uint32_t w : {0xD00DFEEDu, total, off_struct, off_strings, header, version,
                                16u, 0u, std::uint32_t(strings.size()),
                                std::uint32_t(structure.size())})
            put32(blob, w);
        // Zeroes bytes 40 to 55, the single all-zero entry that ends the reservation list.
        blob.resize(off_struct, 0);
        blob.insert(blob.end(), structure.begin(), structure.end());
        blob.insert(blob.end(), strings.begin(), strings.end());
        return blob;
    }
};

enum HeaderField : int {
    MAGIC = 0, TOTALSIZE = 4, OFF_DT_STRUCT = 8, OFF_DT_STRINGS = 12, OFF_MEM_RSVMAP = 16,
    VERSION = 20, LAST_COMP_VERSION = 24, BOOT_CPUID_PHYS = 28, SIZE_DT_STRINGS = 32,
    SIZE_DT_STRUCT = 36,
};

inline std::uint32_t get_field(const std::vector<std::uint8_t>& blob, int at)
{
    // Widening before the shift keeps a first byte such as 0xD0 out of the sign bit of int.
    return std::uint32_t(blob[at]) << 24 | std::uint32_t(blob[at + 1]) << 16 |
           std::uint32_t(blob[at + 2]) << 8 | blob[at + 3];
}

inline void set_field(std::vector<std::uint8_t>& blob, int at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        blob[at + i] = std::uint8_t(value >> (24 - 8 * i));
}
