// The test kernel's report: what it found at entry, one "key=value" line
// each, then SYS_EXIT. The harness (tests/system) parses these keys.
#include "kernel.h"

extern "C" {
// Linker-script bounds of the image, reached relative to the program counter.
__attribute__((visibility("hidden"))) extern const std::uint8_t kernel_image_start[];
__attribute__((visibility("hidden"))) extern const std::uint8_t kernel_image_end[];
}

namespace {
enum Psr : std::uint32_t {
    PSR_MODE_MASK = 0x1F,
    PSR_F = 1u << 6,
    PSR_I = 1u << 7,
    PSR_A = 1u << 8,
    MODE_HYP = 0x1A,
};

enum Control : std::uint32_t {
    CONTROL_M = 1u << 0,    // MMU (or protection unit) on
    CONTROL_C = 1u << 2,    // data cache on
    CONTROL_I = 1u << 12,   // instruction cache on
};

struct ModeName {
    std::uint32_t mode;
    const char name[4];
};

constexpr ModeName MODE_NAMES[] = {
    {0x10, "usr"}, {0x11, "fiq"}, {0x12, "irq"}, {0x13, "svc"}, {0x16, "mon"},
    {0x17, "abt"}, {0x1A, "hyp"}, {0x1B, "und"}, {0x1F, "sys"},
};

constexpr std::uint32_t FDT_MAGIC = 0xD00DFEED;
constexpr std::uint32_t KERNEL_RAM_OFFSET = 0x8000;
constexpr std::uint32_t TTB_SIZE = 0x4000;

void report_flag(const char* key, bool set) { report_text(key, set ? "1" : "0"); }

void report_mode(std::uint32_t cpsr)
{
    const std::uint32_t mode = cpsr & PSR_MODE_MASK;
    for (const ModeName& m : MODE_NAMES)
        if (m.mode == mode) {
            report_text("mode", m.name);
            return;
        }
    report_hex("mode", mode);
}

// First-level translation table that the boot program leaves 16 KiB below
// the kernel: a few entries at fixed places relative to the RAM start.
void report_translation_table(std::uint32_t image_start)
{
    const std::uint32_t base = (image_start - TTB_SIZE) & ~(TTB_SIZE - 1);
    const std::uint32_t ram_section = (image_start - KERNEL_RAM_OFFSET) >> 20;
    const auto* table = reinterpret_cast<const volatile std::uint32_t*>(base);
    report_hex("ttb.base", base);
    const std::uint32_t indexes[] = {0, ram_section, ram_section + 0xFF, ram_section + 0x100,
                                     0xFFF};
    for (std::uint32_t index : indexes) {
        ReportLine line;
        line_start(line);
        line_text(line, "ttb.");
        line_hex(line, index);
        line_text(line, "=");
        line_hex(line, table[index & 0xFFF]);
        line_end(line);
    }
}

// The whole table in two lines: the runs of sections mapped cacheable (B and
// C set) as "first-last,...", and the number of entries that are not a flat
// section descriptor with one of the three attribute sets the boot program
// writes (0xC12 uncached, 0xC1E or 0xC0E cacheable).
void report_translation_summary(std::uint32_t image_start)
{
    const std::uint32_t base = (image_start - TTB_SIZE) & ~(TTB_SIZE - 1);
    const auto* table = reinterpret_cast<const volatile std::uint32_t*>(base);
    ReportLine line;
    line_begin(line, "ttb.cacheable");
    std::uint32_t odd = 0;
    bool in_run = false;
    bool any_run = false;
    for (std::uint32_t i = 0; i < 4096; ++i) {
        const std::uint32_t entry = table[i];
        const std::uint32_t low = entry & 0xFFF;
        if (entry >> 20 != i || (low != 0xC12 && low != 0xC1E && low != 0xC0E))
            ++odd;
        const bool cacheable = (entry & 0xC) == 0xC;
        if (cacheable && !in_run) {
            if (any_run)
                line_text(line, ",");
            line_hex(line, i);
            any_run = true;
        }
        if (!cacheable && in_run) {
            line_text(line, "-");
            line_hex(line, i - 1);
        }
        in_run = cacheable;
    }
    if (in_run) {
        line_text(line, "-");
        line_hex(line, 4095);
    }
    line_end(line);
    report_hex("ttb.odd", odd);
}

std::uint32_t be32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
}  // namespace

std::uint32_t kernel_image_size()
{
    return std::uint32_t(kernel_image_end - kernel_image_start);
}

void kernel_report(const EntryState* entry)
{
    // The checksum comes first, before anything else could touch the image.
    const std::uint32_t size = kernel_image_size();
    const std::uint32_t checksum =
        crc32(reinterpret_cast<const std::uint8_t*>(entry->image_start), size);

    report_text("report", "begin");
    report_hex("image.start", entry->image_start);
    report_hex("image.size", size);
    report_hex("image.crc32", checksum);
    report_hex("r0", entry->r0);
    report_hex("r1", entry->r1);
    report_hex("r2", entry->r2);
    report_hex("cpsr", entry->cpsr);
    report_mode(entry->cpsr);
    report_flag("mask.a", entry->cpsr & PSR_A);
    report_flag("mask.i", entry->cpsr & PSR_I);
    report_flag("mask.f", entry->cpsr & PSR_F);
    const bool hyp = (entry->cpsr & PSR_MODE_MASK) == MODE_HYP;
    report_text("control", hyp ? "hsctlr" : "sctlr");
    report_hex("control.value", entry->control);
    report_flag("control.m", entry->control & CONTROL_M);
    report_flag("control.c", entry->control & CONTROL_C);
    report_flag("control.i", entry->control & CONTROL_I);
    report_hex("midr", entry->midr);

    const auto* tree = reinterpret_cast<const std::uint8_t*>(entry->r2);
    if (entry->r2 != 0 && (entry->r2 & 3) == 0 && be32(tree) == FDT_MAGIC) {
        report_text("tree", "fdt");
        report_chosen(tree);
        ChosenProperty system_table;
        if (find_chosen_property(tree, "orvel,uefi-system-table", system_table))
            report_uefi(tree, entry);
    } else {
        report_text("tree", "none");
    }
    report_translation_table(entry->image_start);
    report_translation_summary(entry->image_start);
    report_text("report", "end");

    semihost_call(SYS_EXIT, ADP_STOPPED_APPLICATION_EXIT);
    for (;;) {
    }
}
