// Processor probe: a bare A32 program that QEMU starts directly. It runs the
// cache operations and the hyp monitor stub on the emulated processor and
// checks what they leave: control-register bits, the translation table, the
// registers each routine must keep, and the monitor's hypervisor calls. It
// reports through semihosting; the last line is "probe: N failures".
#include <cstdint>
#include <initializer_list>

using u32 = std::uint32_t;

extern "C" {
void switch_caches_on();
void switch_caches_off();
void clean_and_flush_caches();
void hyp_monitor_install();
void hyp_monitor_set_vector_base();
void hyp_monitor_enter_at();
void build_flat_section_map();
void probe_raw_hvc();
void probe_hyp_landing();
extern const u32 processor_cache_table[];
extern const u32 hyp_monitor_vector_table[];
extern char probe_ram_base[];

u32 probe_call(void (*routine)(), u32 r0, u32 r1, u32 r4);
extern u32 probe_after[13];     // r0-r11 after the call, sp changes (XOR)
void probe_leave_hyp();
u32 probe_semihost(u32 operation, const void* parameter);
u32 probe_cpsr();
u32 probe_midr();
u32 probe_sctlr();
void probe_set_sctlr(u32 value);
u32 probe_mmfr0();
u32 probe_ttbr0();
u32 probe_ttbcr();
u32 probe_dacr();
u32 probe_hsctlr();
u32 probe_hcr();
u32 probe_hvbar();
u32 probe_vpidr();
u32 probe_pfr1();
u32 probe_icc_hsre();
u32 probe_mpu_region7();
u32 probe_mpidr();
u32 probe_hcptr();
u32 probe_hstr();
u32 probe_hdcr();
u32 probe_vmpidr();
void probe_set_hcptr(u32 value);
void probe_set_hstr(u32 value);
void probe_set_hdcr(u32 value);
void probe_set_vpidr(u32 value);
void probe_set_vmpidr(u32 value);
extern const u32 probe_hyp_vectors[];
extern volatile u32 probe_hyp_trap_base;

void probe_main();
void probe_finish_in_hyp();
}

namespace {

constexpr u32 SYS_WRITE0 = 0x04;
constexpr u32 SYS_EXIT = 0x18;
constexpr u32 ADP_STOPPED_APPLICATION_EXIT = 0x20026;
constexpr u32 ADP_STOPPED_RUN_TIME_ERROR = 0x20023;
constexpr u32 MODE_HYP = 0x1A;
constexpr u32 MODE_SVC = 0x13;
constexpr u32 CR_M = 1u << 0, CR_C = 1u << 2, CR_CP15BEN = 1u << 5, CR_I = 1u << 12;
constexpr u32 HYP_MONITOR_BAD_CALL = 0x0BADCA11;
constexpr int TABLE_ROWS = 19;

// What the on slot of each processor_cache_table row does.
enum class Kind {
    none,
    mmu_classic,
    mmu_armv6,
    mmu_implementer66,
    mmu_cpuid,
    mpu_split,
    mpu_unified,
};
constexpr Kind ROW_KIND[TABLE_ROWS] = {
    Kind::none,        Kind::none,        Kind::mmu_classic, Kind::mpu_unified,
    Kind::mpu_split,   Kind::mmu_classic, Kind::none,        Kind::mmu_classic,
    Kind::mmu_classic, Kind::mmu_classic, Kind::mmu_classic, Kind::mmu_classic,
    Kind::mmu_implementer66, Kind::mmu_classic, Kind::mmu_classic, Kind::mmu_classic,
    Kind::mmu_armv6,   Kind::mmu_cpuid,   Kind::none,
};

bool is_mmu_kind(Kind k)
{
    return k == Kind::mmu_classic || k == Kind::mmu_armv6 || k == Kind::mmu_implementer66 ||
           k == Kind::mmu_cpuid;
}

// Control-register bits that each kind's on routine sets and clears; every
// other bit keeps its value. M only with an MMU or a protection unit.
struct SctlrChange {
    u32 set, clear;
};
constexpr u32 CR_A = 1u << 1, CR_U = 1u << 22, CR_TRE = 1u << 28;
SctlrChange on_change(Kind k, bool vmsa)
{
    switch (k) {
    case Kind::none: return {0, 0};
    case Kind::mmu_classic: return {0x5030 | 0xD, 0};
    case Kind::mmu_armv6: return {0x5030 | 0xD | CR_U, CR_A};
    case Kind::mmu_implementer66: return {0x1000 | 0xD, 0};
    case Kind::mmu_cpuid: return {0x503C | CR_U | (vmsa ? CR_M : 0), CR_TRE | CR_A};
    case Kind::mpu_split: return {0x102D, 0};
    case Kind::mpu_unified: return {0xD, 0};
    }
    return {0, 0};
}

int failures = 0;
u32 midr = 0;
int row = 0;
Kind kind = Kind::none;

void write(const char* text) { probe_semihost(SYS_WRITE0, text); }

void write_hex(u32 value)
{
    char text[9];
    for (int i = 0; i < 8; ++i)
        text[i] = "0123456789abcdef"[(value >> (28 - 4 * i)) & 0xF];
    text[8] = 0;
    write(text);
}

// Small values only (row numbers, counts): digits by repeated subtraction,
// so that no division routine is needed.
void write_dec(int value)
{
    char text[12];
    char* p = text + sizeof text - 1;
    *p = 0;
    do {
        int tens = 0;
        while (value >= 10) {
            value -= 10;
            ++tens;
        }
        *--p = char('0' + value);
        value = tens;
    } while (value != 0);
    write(p);
}

void fail(const char* what, u32 value)
{
    ++failures;
    write("FAIL ");
    write(what);
    write(" ");
    write_hex(value);
    write("\n");
}

void expect(bool ok, const char* what, u32 value)
{
    if (!ok)
        fail(what, value);
}

// Registers that the routine just called through probe_call must have kept,
// as a mask of r0-r11 (bit n) and sp (bit 12); r4 is compared with `r4`.
void expect_kept(const char* routine, u32 mask, u32 r4)
{
    static constexpr u32 PRESET[12] = {0,          0,          0x22222222, 0x33333333,
                                       0,          0x55555555, 0x66666666, 0x77777777,
                                       0x88888888, 0x99999999, 0xAAAAAAAA, 0xBBBBBBBB};
    for (int r = 0; r < 13; ++r) {
        if (!(mask & (1u << r)))
            continue;
        const u32 want = r == 12 ? 0 : r == 4 ? r4 : PRESET[r];
        if (probe_after[r] != want) {
            ++failures;
            write("FAIL ");
            write(routine);
            write(r == 12 ? ": sp" : ": r");
            if (r != 12)
                write_dec(r);
            write(" changed ");
            write_hex(probe_after[r]);
            write("\n");
        }
    }
}

constexpr u32 regs(std::initializer_list<int> list)
{
    u32 mask = 0;
    for (int r : list)
        mask |= 1u << r;
    return mask;
}
constexpr int SP = 12;

int find_row(u32 id)
{
    for (int i = 0; i < TABLE_ROWS; ++i) {
        const u32* r = processor_cache_table + 5 * i;
        if (((id ^ r[0]) & r[1]) == 0)
            return i;
    }
    return -1;
}

bool has_vmsa() { return kind != Kind::mmu_cpuid || (probe_mmfr0() & 0xF) != 0; }

// The flat table that the on routines must leave 16 KiB below `dest`.
void check_table(u32 dest, u32 window_flags)
{
    const u32 t = (dest - 0x4000) & ~0x3FFFu;
    const u32 w = t & ~0x3FFFFu;
    const u32 first = (w + 0xFFFFF) >> 20;                  // window start, whole MiB
    const u32 last = first + 256 > 4096 ? 4096 : first + 256;
    const u32 code = reinterpret_cast<u32>(&build_flat_section_map) >> 20;
    const u32* table = reinterpret_cast<const u32*>(t);
    int wrong = 0;
    for (u32 i = 0; i < 4096; ++i) {
        const bool cacheable = (i >= first && i < last) || i == code || i == code + 1;
        const u32 want = i << 20 | (cacheable ? 0xC02 | window_flags : 0xC12);
        if (table[i] != want) {
            if (wrong++ < 4) {
                write("table entry ");
                write_hex(i);
                write(" want ");
                write_hex(want);
                write(" got ");
                write_hex(table[i]);
                write("\n");
            }
        }
    }
    expect(wrong == 0, "table entries wrong", u32(wrong));
    expect(probe_ttbr0() == t, "TTBR0", probe_ttbr0());
}

volatile u32 pattern[64];

constexpr u32 TABLE_MARK = 0x7AB1E000;

u32* table_area(u32 dest) { return reinterpret_cast<u32*>((dest - 0x4000) & ~0x3FFFu); }

// Puts the bits that the on routine changes into the opposite state, where
// QEMU lets them be written (M is left alone); returns the bits that can
// take both values.
u32 prepare_control_register(const SctlrChange& change)
{
    const u32 toggled = (change.set | change.clear) & ~CR_M;
    const u32 base = probe_sctlr();
    probe_set_sctlr(base & ~toggled);
    const u32 low = probe_sctlr();
    probe_set_sctlr(base | toggled);
    const u32 high = probe_sctlr();
    probe_set_sctlr((base & ~change.set) | (change.clear & ~CR_M));
    return high & ~low & toggled;
}

void cache_round(u32 dest)
{
    const SctlrChange change = on_change(kind, has_vmsa());
    const u32 writable = prepare_control_register(change);
    const u32 before = probe_sctlr();
    for (u32 i = 0; i < 4096; ++i)
        table_area(dest)[i] = TABLE_MARK + i;
    probe_call(switch_caches_on, 0, 0, dest);
    expect_kept("switch_caches_on", regs({4, 5, 7, 8, SP}), dest);
    const u32 on = probe_sctlr();
    expect((on & change.set & writable) == (change.set & writable), "control bits not set by on",
           on);
    expect((on & change.clear & writable) == 0, "control bits not cleared by on", on);
    expect(((on ^ before) & ~(change.set | change.clear)) == 0, "control bits changed by on",
           on ^ before);

    const bool vmsa = has_vmsa();
    if (!is_mmu_kind(kind) || !vmsa) {
        for (u32 i = 0; i < 4096; ++i)
            if (table_area(dest)[i] != TABLE_MARK + i) {
                fail("translation table written by a row without MMU", i);
                break;
            }
    }
    switch (kind) {
    case Kind::none:
        expect(on == before, "control register changed by a return-at-once row", on);
        break;
    case Kind::mmu_classic:
    case Kind::mmu_armv6:
    case Kind::mmu_implementer66:
    case Kind::mmu_cpuid: {
        const u32 want = (vmsa ? CR_M : 0) | CR_C | CR_I;
        expect((on & (CR_M | CR_C | CR_I)) == want, "control register after on", on);
        if (vmsa) {
            check_table(dest, kind == Kind::mmu_cpuid ? 0x0E : 0x1E);
            const u32 dacr = kind == Kind::mmu_cpuid ? 0xFFFFFFFD : 0xFFFFFFFF;
            expect(probe_dacr() == dacr, "DACR", probe_dacr());
        }
        if (kind == Kind::mmu_cpuid && vmsa)
            expect((probe_ttbcr() & 0x80000017) == 0, "TTBCR", probe_ttbcr());
        break;
    }
    case Kind::mpu_split:
    case Kind::mpu_unified:
        // QEMU keeps the protection-unit enable of its ARMv5 model at 0.
        if (!(on & CR_M))
            write("note: protection-unit enable reads 0\n");
        expect((on & CR_C) == CR_C, "control register after on", on);
        expect(probe_mpu_region7() == 0x3F, "protection region 7", probe_mpu_region7());
        break;
    }

    for (u32 i = 0; i < 64; ++i)
        pattern[i] = dest ^ i;
    const u32 start = reinterpret_cast<u32>(&pattern[0]);
    probe_call(clean_and_flush_caches, start, start + sizeof pattern, dest);
    expect_kept("clean_and_flush_caches", regs({4, 5, 6, 7, 8, SP}), dest);
    // Deferred flag: no data-cache work, same registers kept; on CPUID-scheme
    // processors CP15 barriers are still enabled first.
    if (kind == Kind::mmu_cpuid)
        probe_set_sctlr(probe_sctlr() & ~CR_CP15BEN);
    probe_call(clean_and_flush_caches, start, start + sizeof pattern, dest | 1);
    expect_kept("clean_and_flush_caches (deferred)", regs({4, 5, 6, 7, 8, SP}), dest | 1);
    if (kind == Kind::mmu_cpuid)
        expect(probe_sctlr() & CR_CP15BEN, "CP15BEN after a deferred clean", probe_sctlr());
    // Empty range, and a range whose last line ends the address space.
    probe_call(clean_and_flush_caches, start, start, dest);
    probe_call(clean_and_flush_caches, 0xFFFFFF80, 0xFFFFFFFF, dest);
    expect_kept("clean_and_flush_caches (top)", regs({4, 5, 6, 7, 8, SP}), dest);

    probe_call(switch_caches_off, 0, 0, dest);
    expect_kept("switch_caches_off", regs({4, 5, 6, 7, 8, SP}), dest);
    const u32 off = probe_sctlr();
    if (kind == Kind::none) {
        expect(off == before, "control register changed by a return-at-once row", off);
    } else {
        expect((off & (CR_M | CR_C)) == 0, "MMU or data cache still on", off);
        expect((off & CR_I) == (on & CR_I), "instruction cache changed by off", off);
    }
    for (u32 i = 0; i < 64; ++i)
        if (pattern[i] != (dest ^ i)) {
            fail("data lost over clean and off at word", i);
            break;
        }

    write("dest ");
    write_hex(dest);
    write(": on ");
    write_hex(on);
    write(" off ");
    write_hex(off);
    write(" writable ");
    write_hex(writable);
    write("\n");
}

// Loads non-zero values into the hyp configuration registers that QEMU lets
// be written (and into the SCTLR bits the install clears), so that the
// install has something to clear; VPIDR and VMPIDR get values unlike the
// MIDR and MPIDR they must be copied from.
struct HypPreload {
    u32 hcptr, hstr, hdcr, sctlr;   // as read back after the writes
};

HypPreload preload_hyp_registers()
{
    constexpr u32 SCTLR_CLEARED = (1u << 7) | (1u << 8) | (1u << 19) | (1u << 20);
    probe_set_hcptr(0x80100C00);                    // TCPAC, TTA, TCP11, TCP10
    probe_set_hstr(0x00008200);                     // T15, T9
    probe_set_hdcr((probe_hdcr() & 0x1F) | 0xFE0);  // TDRA .. TPMCR, HPMN kept
    probe_set_sctlr((probe_sctlr() | SCTLR_CLEARED) & ~CR_CP15BEN);
    probe_set_vpidr(~probe_midr());
    probe_set_vmpidr(probe_mpidr() ^ 0xA5);
    const HypPreload p{probe_hcptr(), probe_hstr(), probe_hdcr(), probe_sctlr()};
    write("hyp preload: HCPTR ");
    write_hex(p.hcptr);
    write(" HSTR ");
    write_hex(p.hstr);
    write(" HDCR ");
    write_hex(p.hdcr);
    write(" SCTLR ");
    write_hex(p.sctlr);
    write("\n");
    expect(probe_vpidr() != probe_midr(), "VPIDR preload did not stick", probe_vpidr());
    return p;
}

void hyp_checks_before_leaving()
{
    const HypPreload pre = preload_hyp_registers();
    probe_call(hyp_monitor_install, 0x1000, 0x1001, 0);
    expect_kept("hyp_monitor_install", regs({2, 3, 5, 6, 8, 9, 10, 11, SP}), 0);
    expect(probe_after[0] == 0x1000 && probe_after[1] == 0x1001, "install changed r0/r1",
           probe_after[0]);
    expect(probe_hsctlr() == 0, "HSCTLR after install", probe_hsctlr());
    expect(probe_hcr() == 0, "HCR after install", probe_hcr());
    // What the preload set must be clear again (bits QEMU holds at 1 stay).
    expect((probe_hcptr() & pre.hcptr & 0x80100C00) == 0, "HCPTR after install", probe_hcptr());
    expect(probe_hstr() == 0, "HSTR after install", probe_hstr());
    expect(probe_hdcr() == (pre.hdcr & 0x1F), "HDCR after install: HPMN only", probe_hdcr());
    const u32 sctlr = probe_sctlr();
    expect((sctlr & CR_CP15BEN) != 0, "SCTLR.CP15BEN after install", sctlr);
    expect((sctlr & pre.sctlr & 0x180180) == 0, "SCTLR ITD, SED, WXN, UWXN after install", sctlr);
    expect(((sctlr ^ pre.sctlr) & ~0x1801A0u) == 0, "SCTLR bits the install keeps", sctlr);
    expect(probe_hvbar() == reinterpret_cast<u32>(hyp_monitor_vector_table), "HVBAR",
           probe_hvbar());
    expect(probe_vpidr() == probe_midr(), "VPIDR", probe_vpidr());
    expect(probe_vmpidr() == probe_mpidr(), "VMPIDR", probe_vmpidr());
    if (probe_pfr1() >> 28) {
        write("interrupt controller system registers\n");
        expect((probe_icc_hsre() & 9) == 9, "ICC_HSRE after install", probe_icc_hsre());
    }
    probe_leave_hyp();
    expect((probe_cpsr() & 0x1F) == MODE_SVC, "mode after leaving hyp", probe_cpsr());

    // Call 0 moves the base to a second table, whose trap records the base
    // it came through; call 0 through it moves the base back.
    const u32 table = reinterpret_cast<u32>(hyp_monitor_vector_table);
    const u32 second = reinterpret_cast<u32>(probe_hyp_vectors);
    struct Call {
        u32 number, argument, answer;
        u32 taken_through;   // 0: the monitor's own table
    };
    const Call CALLS[] = {
        {0, second, 0, 0},
        {2, 0x1234, HYP_MONITOR_BAD_CALL, second},
        {0, table, 0, second},
        {2, 0x1234, HYP_MONITOR_BAD_CALL, 0},
    };
    for (const Call& c : CALLS) {
        probe_hyp_trap_base = 0;
        if (c.number == 0) {
            probe_call(hyp_monitor_set_vector_base, c.argument, 0, 0);
        } else {
            probe_call(probe_raw_hvc, c.number, c.argument, 0);
            expect(probe_after[1] == c.argument, "hypervisor call changed r1", probe_after[1]);
        }
        expect(probe_after[0] == c.answer, "hypervisor call answer", probe_after[0]);
        expect(probe_hyp_trap_base == c.taken_through, "hyp vector base of the call",
               probe_hyp_trap_base);
        expect_kept("hypervisor call", regs({2, 3, 4, 5, 6, 7, 8, 9, 10, 11, SP}), 0);
    }
}

void finish()
{
    write("probe: ");
    write_dec(failures);
    write(" failures\n");
    const u32 reason = failures ? ADP_STOPPED_RUN_TIME_ERROR : ADP_STOPPED_APPLICATION_EXIT;
    probe_semihost(SYS_EXIT, reinterpret_cast<const void*>(reason));
    for (;;) {
    }
}

}  // namespace

void probe_main()
{
    const u32 mode = probe_cpsr() & 0x1F;
    midr = probe_midr();
    row = find_row(midr);
    kind = ROW_KIND[row];
    write("probe: midr ");
    write_hex(midr);
    write(" row ");
    write_dec(row);
    write(" mode ");
    write_hex(mode);
    write("\n");

    const bool hyp = mode == MODE_HYP;
    if (hyp) {
        hyp_checks_before_leaving();
    } else {
            const u32 sctlr = probe_sctlr();
        probe_call(hyp_monitor_install, 0x1000, 0x1001, 0);
        expect_kept("hyp_monitor_install", regs({2, 3, 5, 6, 8, 9, 10, 11, SP}), 0);
        expect(probe_after[0] == 0x1000 && probe_after[1] == 0x1001, "install changed r0/r1",
               probe_after[0]);
        expect(probe_sctlr() == sctlr, "install outside hyp changed SCTLR", probe_sctlr());
    }

    const u32 ram = reinterpret_cast<u32>(probe_ram_base);
    cache_round(ram + 0x8000);
    cache_round(ram + 0x48000);    // window starts one section above the RAM start

    if (hyp) {
        write("entering hyp\n");
        probe_call(hyp_monitor_enter_at, reinterpret_cast<u32>(&probe_hyp_landing), 0, 0);
        fail("hyp_monitor_enter_at returned", 0);
    }
    finish();
}

void probe_finish_in_hyp()
{
    expect((probe_cpsr() & 0x1F) == MODE_HYP, "mode after HYP_CALL_CONTINUE_AT", probe_cpsr());
    write("in hyp mode again\n");
    finish();
}
