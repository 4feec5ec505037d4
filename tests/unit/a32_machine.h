// A small A32 interpreter for the processor-support routines: the
// executable sections of the cross-build objects laid out in one flat
// address space with their branch relocations applied, the instructions
// those routines use (data processing, single word and byte loads and
// stores, LDM/STM, B/BL, MRS, MCR/MRC, ISB) and a scripted CP15 that records
// every access. Memory outside the code reads as 0 and keeps what is stored;
// an unaligned word access stops the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "elf_object.h"

namespace a32 {

using u32 = std::uint32_t;

// A CP15 register or operation as (opc1, CRn, CRm, opc2).
struct Reg {
    unsigned opc1, crn, crm, opc2;
    // Each field gets its own bits, so different registers have different keys: (0, 7, 14, 3)
    // packs to 0x7E3. The maps in Cp15 are indexed by this value.
    constexpr u32 key() const { return opc1 << 12 | crn << 8 | crm << 4 | opc2; }
    constexpr bool operator==(const Reg&) const = default;
};

enum class Op { read, write, isb };

// An entry of the CP15 trace. Comparison covers the operation, the register and the value, so a
// recorded trace can be held against an expected list. An ISB is stored with a zero register and
// the value 0, which keeps its place among the accesses visible.
struct Access {
    Op op;
    Reg reg;
    u32 value;   // written value, or the value the read returned
    bool operator==(const Access&) const = default;
};

// What MCR and MRC act on. A register that was neither set nor written reads as 0.
struct Cp15 {
    std::map<u32, u32> values;      // read value per register; writes update it
    // Holds Reg::key() values. A write to such a register still enters the trace, but later reads
    // go on returning the earlier value.
    std::set<u32> fixed;            // registers whose writes do not stick
    std::vector<Access> trace;
    // Counted down by the test-clean read in coprocessor(): with 3, two reads report a dirty cache
    // and the third a clean one; with 0, the first read is already clean.
    int dirty_rounds = 0;           // test-clean reads before the cache is clean

    // Prepares a value without a trace entry and without regard to `fixed`.
    void set(Reg r, u32 v) { values[r.key()] = v; }
    u32 get(Reg r) const
    {
        const auto it = values.find(r.key());
        return it == values.end() ? 0 : it->second;
    }
};

// run() compares the pc with this value before it checks that the pc lies in the code, so the
// address needs no instruction behind it.
constexpr u32 RETURN_MAGIC = 0xFFFF0FF0;   // lr of a run: reaching it ends the run

// The order of use is load(), then the registers and CP15 values a routine expects, then run() on
// an address from symbol(). run() itself sets only lr: registers, flags, memory, loads and the
// trace carry over from an earlier run, so a test that needs a fresh state takes a new Machine.
struct Machine {
    u32 r[16] = {};
    bool n = false, z = false, c = false, v = false;
    u32 mode = 0x13;
    Cp15 cp15;
    std::map<u32, u32> memory;                // words stored outside the code
    // A byte load is entered with the address of the word that contains it, and an LDM adds one
    // entry per register. Reads of literals inside the code are entered too.
    std::vector<u32> loads;                   // addresses of data loads, in order
    // Filled by load(). When a name occurs more than once, the definition stored last wins.
    std::map<std::string, u32> symbols;       // global and local symbols
    // run() does not clear it, so it describes the latest run only when that run returned false.
    std::string fault;                        // why a run stopped early

    u32 code_base = 0x00100000;
    std::vector<u32> code;

    // Lays out every executable section of the objects from code_base on.
    void load(const std::vector<const elf_object::Object*>& objects)
    {
        struct Placed {
            const elf_object::Object* o;
            unsigned section;
            u32 address;
        };
        // Three passes follow: addresses, then words and symbols, then branches. A branch may lead
        // to a section placed later or to another object, so it can be patched only once the
        // symbols of all objects are known.
        std::vector<Placed> placed;
        u32 at = code_base;
        for (const elf_object::Object* o : objects)
            for (unsigned i = 0; i < o->section_count(); ++i) {
                const Elf32_Shdr s = o->section(i);
                if (!(s.sh_flags & SHF_EXECINSTR) || s.sh_size == 0)
                    continue;
                // At least word alignment. With `at` at 0x00100014 and an alignment of 16, the
                // section starts at 0x00100020; the mask relies on the alignment being a power of
                // two.
                const u32 align = s.sh_addralign > 4 ? s.sh_addralign : 4;
                at = (at + align - 1) & ~(align - 1);
                placed.push_back({o, i, at});
                at += s.sh_size;
            }
        // Gaps between sections stay 0, which decodes as ANDEQ r0, r0, r0 and changes nothing when
        // executed.
        code.assign((at - code_base) / 4, 0);
        auto base_of = [&](const elf_object::Object* o, unsigned section) -> u32 {
            for (const Placed& p : placed)
                if (p.o == o && p.section == section)
                    return p.address;
            return 0;
        };
        for (const Placed& p : placed) {
            const Elf32_Shdr s = p.o->section(p.section);
            for (u32 off = 0; off < s.sh_size; off += 4)
                code[(p.address - code_base + off) / 4] = p.o->word(p.section, off);
            // In a relocatable object st_value is an offset into the symbol's section, hence the
            // sum with the address given to that section.
            for (const Elf32_Sym& sym : p.o->symbols())
                if (sym.st_shndx == p.section && !p.o->symbol_name(sym).empty())
                    symbols[std::string(p.o->symbol_name(sym))] = p.address + sym.st_value;
        }
        for (const Placed& p : placed)
            for (const elf_object::Object::Reloc& rel : p.o->relocations(p.section)) {
                // Other relocation types are left alone, so a literal word that would hold an
                // address keeps the value from the object file.
                if (rel.type != R_ARM_JUMP24 && rel.type != R_ARM_CALL)
                    continue;
                const u32 where = p.address + rel.offset;
                u32& insn = code[(where - code_base) / 4];
                u32 target = 0;
                if (const auto it = symbols.find(rel.name); it != symbols.end())
                    target = it->second;
                // Reached with a zero target, that is when no symbol had the name: a section of
                // the same object with that name is taken instead.
                for (unsigned i = 0; i < p.o->section_count() && !target; ++i)
                    if (p.o->section_name(i) == rel.name)
                        target = base_of(p.o, i);
                // The addend sits in the branch itself as a signed word count. An immediate of
                // 0xFFFFFE means -2 words, or -8 bytes, which cancels the pc + 8 that a branch
                // counts from.
                const u32 addend = u32(std::int32_t(insn << 8) >> 6);
                // With a target of 0 and the addend -8 the branch leads to address 0, so an
                // unresolved call shows up as a pc outside the code when it is executed.
                const u32 offset = target + addend - where;
                insn = (insn & 0xFF000000) | ((offset >> 2) & 0x00FFFFFF);
            }
    }

    // Returns 0 for an unknown name; with the default code_base, a run from there stops at once.
    u32 symbol(const std::string& name) const
    {
        const auto it = symbols.find(name);
        return it == symbols.end() ? 0 : it->second;
    }

    // The lower bound is tested first because the unsigned subtraction would wrap for addresses
    // below code_base.
    bool in_code(u32 address) const
    {
        return address >= code_base && address - code_base < 4 * code.size();
    }

    u32 read_word(u32 address)
    {
        loads.push_back(address);
        if (in_code(address))
            return code[(address - code_base) / 4];
        const auto it = memory.find(address);
        return it == memory.end() ? 0 : it->second;
    }

    // Runs from `entry` with lr = RETURN_MAGIC until it returns there; false
    // (with `fault`) on an unknown instruction or after `limit` steps.
    bool run(u32 entry, unsigned long limit = 2000000)
    {
        r[14] = RETURN_MAGIC;
        u32 pc = entry;
        for (unsigned long step = 0; step < limit; ++step) {
            if (pc == RETURN_MAGIC)
                return true;
            if (!in_code(pc) || (pc & 3))
                return stop("pc outside the code", pc);
            const u32 insn = code[(pc - code_base) / 4];
            u32 next = pc + 4;
            if (!execute(insn, pc, next))
                return false;
            pc = next;
        }
        return stop("step limit", pc);
    }

private:
    // Returns false so that callers can record the reason and give up in one statement. The suffix
    // takes 12 characters and the terminator, which fits the buffer.
    bool stop(const char* why, u32 at)
    {
        char text[16];
        std::snprintf(text, sizeof text, " at %08x", at);
        fault = std::string(why) + text;
        return false;
    }

    bool condition(u32 cond) const
    {
        switch (cond) {
        case 0x0: return z;
        case 0x1: return !z;
        case 0x2: return c;
        case 0x3: return !c;
        case 0x4: return n;
        case 0x5: return !n;
        case 0x6: return v;
        case 0x7: return !v;
        case 0x8: return c && !z;
        case 0x9: return !c || z;
        case 0xA: return n == v;
        case 0xB: return n != v;
        case 0xC: return !z && n == v;
        case 0xD: return z || n != v;
        // Reached for 0xE, always: execute() has refused 0xF before it asks.
        default: return true;
        }
    }

    // Reading r15 gives the address of the instruction plus 8, as A32 code expects. r[15] itself
    // is not kept up to date; the pc travels as a parameter.
    u32 reg(unsigned i, u32 pc) const { return i == 15 ? pc + 8 : r[i]; }

    // Shifted register operand; `carry` gets the shifter's carry out.
    u32 shifted(u32 insn, u32 pc, bool& carry) const
    {
        const u32 value = reg(insn & 0xF, pc);
        const unsigned type = (insn >> 5) & 3;
        unsigned amount;
        if (insn & 0x10) {
            amount = r[(insn >> 8) & 0xF] & 0xFF;
            // A shift count of 0 from a register leaves both the value and the carry alone, unlike
            // the immediate form below, where 0 encodes RRX or a shift by 32.
            if (amount == 0) {
                carry = c;
                return value;
            }
        } else {
            amount = (insn >> 7) & 0x1F;
            if (amount == 0) {
                if (type == 0) {
                    carry = c;
                    return value;
                }
                if (type == 3) {   // RRX
                    carry = value & 1;
                    return (c ? 0x80000000u : 0) | value >> 1;
                }
                amount = 32;
            }
        }
        switch (type) {
        case 0:
            // Counts of 32 and more are separated out because shifting a 32-bit value that far is
            // undefined in C++. LSL by 32 still moves bit 0 into the carry; larger counts give 0.
            carry = amount < 32 ? (value >> (32 - amount)) & 1 : amount == 32 ? value & 1 : 0;
            return amount < 32 ? value << amount : 0;
        case 1:
            carry = amount < 32 ? (value >> (amount - 1)) & 1 : amount == 32 ? value >> 31 : 0;
            return amount < 32 ? value >> amount : 0;
        case 2:
            if (amount >= 32) {
                carry = value >> 31;
                return carry ? 0xFFFFFFFF : 0;
            }
            carry = (value >> (amount - 1)) & 1;
            return u32(std::int32_t(value) >> amount);
        default: {
            const unsigned k = amount & 31;
            const u32 result = k ? (value >> k | value << (32 - k)) : value;
            carry = result >> 31;
            return result;
        }
        }
    }

    bool execute(u32 insn, u32 pc, u32& next)
    {
        // Has to come before the condition check, since its top four bits are 0xF and it would be
        // refused there.
        if (insn == 0xF57FF06F) {   // isb
            cp15.trace.push_back({Op::isb, {}, 0});
            return true;
        }
        const u32 cond = insn >> 28;
        if (cond == 0xF)
            return stop("unconditional instruction", pc);
        if (!condition(cond))
            return true;
        // Also matches the miscellaneous pattern refused below, so it must be handled first.
        if ((insn & 0x0FBF0FFF) == 0x010F0000) {   // mrs
            r[(insn >> 12) & 0xF] = mode | (n ? 1u << 31 : 0) | (z ? 1u << 30 : 0) |
                                    (c ? 1u << 29 : 0) | (v ? 1u << 28 : 0);
            return true;
        }
        switch ((insn >> 25) & 7) {
        case 0:
        case 1:
            // The second pattern is a compare opcode without the S bit. BX and MSR fall under it,
            // so a routine has to return by writing the pc in another way, such as MOV pc, lr or
            // an LDM.
            if ((insn & 0x0E000090) == 0x00000090 || (insn & 0x0D900000) == 0x01000000)
                return stop("multiply, extra load/store or miscellaneous", pc);
            return data_processing(insn, pc, next);
        case 2:
        case 3:
            if ((insn & 0x02000010) == 0x02000010)
                return stop("media instruction", pc);
            return load_store(insn, pc, next);
        case 4:
            return load_store_multiple(insn, pc, next);
        case 5:
            if (insn & (1u << 24))
                r[14] = pc + 4;
            next = pc + 8 + u32(std::int32_t(insn << 8) >> 6);
            return true;
        case 7:
            if ((insn & 0x0F000010) == 0x0E000010 && ((insn >> 8) & 0xF) == 15)
                return coprocessor(insn, pc);
            return stop("coprocessor or supervisor call", pc);
        default:
            return stop("unknown instruction", pc);
        }
    }

    // Computes operand and result first and commits flags and destination at the end, so an
    // instruction that uses a register as both source and destination sees its old value.
    bool data_processing(u32 insn, u32 pc, u32& next)
    {
        bool carry = c;
        u32 operand;
        if (insn & (1u << 25)) {
            // An 8-bit value rotated right by twice the 4-bit field: 0x4FF gives 0xFF rotated by
            // 8, which is 0xFF000000 with the carry set. Without rotation the carry stays as it
            // was.
            const unsigned rot = ((insn >> 8) & 0xF) * 2;
            operand = rot ? ((insn & 0xFF) >> rot | (insn & 0xFF) << (32 - rot)) : insn & 0xFF;
            if (rot)
                carry = operand >> 31;
        } else {
            operand = shifted(insn, pc, carry);
        }
        const unsigned opcode = (insn >> 21) & 0xF;
        const bool s = insn & (1u << 20);
        const u32 a = reg((insn >> 16) & 0xF, pc);
        const unsigned rd = (insn >> 12) & 0xF;
        u32 result = 0;
        bool arith = false, cout = carry, vout = v;
        // Subtraction is done as x + ~y + 1, so the carry means "no borrow": 5 - 3 sets it, 3 - 5
        // clears it. Overflow is set when both addends have the same sign and the result has the
        // other.
        auto add = [&](u32 x, u32 y, u32 cin) {
            const std::uint64_t wide = std::uint64_t(x) + y + cin;
            result = u32(wide);
            cout = wide >> 32;
            vout = ((~(x ^ y) & (x ^ result)) >> 31) & 1;
            arith = true;
        };
        switch (opcode) {
        case 0x0: case 0x8: result = a & operand; break;
        case 0x1: case 0x9: result = a ^ operand; break;
        case 0x2: case 0xA: add(a, ~operand, 1); break;
        case 0x3: add(operand, ~a, 1); break;
        case 0x4: case 0xB: add(a, operand, 0); break;
        case 0x5: add(a, operand, c); break;
        case 0x6: add(a, ~operand, c); break;
        case 0x7: add(operand, ~a, c); break;
        case 0xC: result = a | operand; break;
        case 0xD: result = operand; break;
        case 0xE: result = a & ~operand; break;
        case 0xF: result = ~operand; break;
        }
        const bool test = opcode >= 0x8 && opcode <= 0xB;
        if (s || test) {
            if (rd == 15 && !test)
                return stop("flag-setting write to pc", pc);
            n = result >> 31;
            z = result == 0;
            // Logical operations take the carry from the shifter and leave V unchanged.
            c = cout;
            if (arith)
                v = vout;
        }
        if (!test) {
            if (rd == 15)
                next = result;
            else
                r[rd] = result;
        }
        return true;
    }

    bool load_store(u32 insn, u32 pc, u32& next)
    {
        const bool byte = insn & (1u << 22);
        u32 offset;
        if (insn & (1u << 25)) {
            bool carry = c;
            offset = shifted(insn & ~0x10u, pc, carry);
        } else {
            offset = insn & 0xFFF;
        }
        const bool pre = insn & (1u << 24), up = insn & (1u << 23);
        const bool writeback = insn & (1u << 21), load = insn & (1u << 20);
        const unsigned rn = (insn >> 16) & 0xF, rt = (insn >> 12) & 0xF;
        const u32 base = reg(rn, pc);
        const u32 moved = up ? base + offset : base - offset;
        const u32 address = pre ? moved : base;
        if (!byte && (address & 3))
            return stop("unaligned word access", pc);
        // Words are little-endian: the byte at an address ending in 2 is bits 16 to 23 of its
        // word.
        const unsigned lane = 8 * (address & 3);
        if (load) {
            const u32 value = byte ? (read_word(address & ~3u) >> lane) & 0xFF : read_word(address);
            // The base is updated before the loaded value is stored, so the loaded value wins when
            // both are the same register.
            if (!pre || writeback)
                r[rn] = moved;
            if (rt == 15)
                next = value;
            else
                r[rt] = value;
        } else {
            if (in_code(address))
                return stop("store into the code", pc);
            if (byte) {
                u32& word = memory[address & ~3u];
                word = (word & ~(0xFFu << lane)) | (reg(rt, pc) & 0xFF) << lane;
            } else {
                memory[address] = reg(rt, pc);
            }
            if (!pre || writeback)
                r[rn] = moved;
        }
        return true;
    }

    bool load_store_multiple(u32 insn, u32 pc, u32& next)
    {
        const bool pre = insn & (1u << 24), up = insn & (1u << 23);
        const bool writeback = insn & (1u << 21), load = insn & (1u << 20);
        if (insn & (1u << 22))
            return stop("user-bank load or store multiple", pc);
        const unsigned rn = (insn >> 16) & 0xF;
        const unsigned count = __builtin_popcount(insn & 0xFFFF);
        // The lowest register goes to the lowest address in all four modes. A push of r4 and lr
        // with sp at 0x1000 starts at 0xFF8, with r4 there and lr at 0xFFC; the modes IB and DA
        // start one word higher.
        u32 address = up ? r[rn] : r[rn] - 4 * count;
        if (pre == up)
            address += 4;
        if (address & 3)
            return stop("unaligned word access", pc);
        for (unsigned i = 0; i < 16; ++i) {
            if (!(insn & (1u << i)))
                continue;
            if (load) {
                const u32 value = read_word(address);
                if (i == 15)
                    next = value;
                else
                    r[i] = value;
            } else {
                memory[address] = reg(i, pc);
            }
            address += 4;
        }
        if (writeback)
            r[rn] = up ? r[rn] + 4 * count : r[rn] - 4 * count;
        return true;
    }

    bool coprocessor(u32 insn, u32 pc)
    {
        const Reg reg_{(insn >> 21) & 7, (insn >> 16) & 0xF, insn & 0xF, (insn >> 5) & 7};
        const unsigned rt = (insn >> 12) & 0xF;
        if (insn & (1u << 20)) {
            u32 value = cp15.get(reg_);
            if (reg_ == Reg{0, 7, 14, 3} && rt == 15)   // test, clean and invalidate
                value = --cp15.dirty_rounds > 0 ? 0 : 1u << 30;
            cp15.trace.push_back({Op::read, reg_, value});
            // With r15 as destination, MRC sets the flags from the top four bits. Bit 30 becomes
            // Z, so a loop can repeat the test-clean read with BNE until the cache is clean.
            if (rt == 15) {
                n = value >> 31;
                z = (value >> 30) & 1;
                c = (value >> 29) & 1;
                v = (value >> 28) & 1;
            } else {
                r[rt] = value;
            }
        } else {
            if (rt == 15)
                return stop("mcr from pc", pc);
            cp15.trace.push_back({Op::write, reg_, r[rt]});
            if (!cp15.fixed.count(reg_.key()))
                cp15.values[reg_.key()] = r[rt];
        }
        return true;
    }
};

}  // namespace a32
