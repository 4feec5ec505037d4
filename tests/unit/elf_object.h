// Reader of the relocatable ELF32 little-endian objects of the cross build,
// as much of them as the processor-support tests read.
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace elf_object {

using u32 = std::uint32_t;

// An object file held as raw bytes. Headers, symbols and relocations are decoded again on each
// call, and the string views returned point into `bytes`, so they last only while that vector is
// unchanged.
struct Object {
    std::vector<unsigned char> bytes;
    std::string path;

    template <typename T>
    T at(std::size_t offset) const
    {
        T value{};
        // A read that would run past the end gives a zeroed value. An empty object therefore has
        // no sections.
        if (offset + sizeof(T) <= bytes.size())
            std::memcpy(&value, bytes.data() + offset, sizeof(T));
        return value;
    }
    Elf32_Ehdr header() const { return at<Elf32_Ehdr>(0); }
    Elf32_Shdr section(unsigned index) const
    {
        const Elf32_Ehdr h = header();
        return at<Elf32_Shdr>(h.e_shoff + std::size_t(index) * h.e_shentsize);
    }
    unsigned section_count() const { return header().e_shnum; }
    std::string_view string(unsigned table, u32 offset) const
    {
        const Elf32_Shdr s = section(table);
        if (s.sh_offset + offset >= bytes.size())
            return {};
        const char* p = reinterpret_cast<const char*>(bytes.data() + s.sh_offset + offset);
        // The length is bounded by the end of the file, so a name without a terminator cannot run
        // past it.
        return {p, strnlen(p, bytes.size() - s.sh_offset - offset)};
    }
    std::string_view section_name(unsigned index) const
    {
        return string(header().e_shstrndx, section(index).sh_name);
    }
    unsigned symtab() const
    {
        for (unsigned i = 0; i < section_count(); ++i)
            if (section(i).sh_type == SHT_SYMTAB)
                return i;
        // Section 0 stands for "no symbol table"; its header is normally all zero, so symbols()
        // then returns an empty list.
        return 0;
    }
    std::vector<Elf32_Sym> symbols() const
    {
        std::vector<Elf32_Sym> list;
        const Elf32_Shdr s = section(symtab());
        for (u32 off = 0; off + sizeof(Elf32_Sym) <= s.sh_size; off += sizeof(Elf32_Sym))
            list.push_back(at<Elf32_Sym>(s.sh_offset + off));
        return list;
    }
    std::string_view symbol_name(const Elf32_Sym& sym) const
    {
        return string(section(symtab()).sh_link, sym.st_name);
    }
    std::optional<Elf32_Sym> symbol(std::string_view name) const
    {
        // Undefined entries are skipped, so a mere reference to an external routine is not taken
        // for its definition.
        for (const Elf32_Sym& sym : symbols())
            if (symbol_name(sym) == name && sym.st_shndx != SHN_UNDEF)
                return sym;
        return std::nullopt;
    }
    u32 word(unsigned section_index, u32 offset) const
    {
        return at<u32>(section(section_index).sh_offset + offset);
    }
    // Relocations that apply to `section_index`: (offset, type, symbol name).
    struct Reloc {
        u32 offset;
        unsigned type;
        std::string name;
    };
    std::vector<Reloc> relocations(unsigned section_index) const
    {
        std::vector<Reloc> list;
        const std::vector<Elf32_Sym> syms = symbols();
        for (unsigned i = 0; i < section_count(); ++i) {
            const Elf32_Shdr s = section(i);
            // sh_info of a relocation section is the index of the section it patches. Only SHT_REL
            // is read, whose entries leave the addend in the patched word.
            if (s.sh_type != SHT_REL || s.sh_info != section_index)
                continue;
            for (u32 off = 0; off + sizeof(Elf32_Rel) <= s.sh_size; off += sizeof(Elf32_Rel)) {
                const Elf32_Rel r = at<Elf32_Rel>(s.sh_offset + off);
                const unsigned sym = ELF32_R_SYM(r.r_info);
                list.push_back({r.r_offset, unsigned(ELF32_R_TYPE(r.r_info)),
                                sym < syms.size() ? std::string(symbol_name(syms[sym])) : ""});
            }
        }
        return list;
    }
    // Name of the routine that the branch at (section, offset) reaches.
    std::string branch_target(unsigned section_index, u32 offset) const
    {
        // A relocation decides first, because the immediate of an unresolved branch does not yet
        // hold its target.
        for (const Reloc& r : relocations(section_index))
            if (r.offset == offset && (r.type == R_ARM_JUMP24 || r.type == R_ARM_CALL))
                return r.name;
        const u32 insn = word(section_index, offset);
        const std::int32_t imm = std::int32_t(insn << 8) >> 6;
        // Within a section the assembler may have resolved the branch already: at offset 0x10 an
        // immediate of 2 words gives 0x10 + 8 + 8 = 0x20, and the function symbol with that value
        // is looked up.
        const u32 target = offset + 8 + u32(imm);
        for (const Elf32_Sym& sym : symbols())
            if (sym.st_shndx == section_index && sym.st_value == target &&
                ELF32_ST_TYPE(sym.st_info) == STT_FUNC)
                return std::string(symbol_name(sym));
        return "";
    }
};

// A file that cannot be opened gives an object without bytes rather than an error, so callers
// notice it by finding no sections or symbols.
inline Object load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    Object o;
    o.path = path;
    o.bytes.assign(std::istreambuf_iterator<char>(in), {});
    return o;
}

}  // namespace elf_object
