// Test kernel: shared declarations.
#pragma once

#include <cstddef>
#include <cstdint>

// What kernel_entry captured, in its stack layout (see entry.S).
struct EntryState {
    std::uint32_t r0, r1, r2;
    std::uint32_t cpsr;
    std::uint32_t control;      // SCTLR, or HSCTLR when entered in hyp mode
    std::uint32_t midr;
    std::uint32_t image_start;  // run address of the kernel image
};

enum : std::uint32_t {
    SYS_WRITE0 = 0x04,
    SYS_EXIT = 0x18,
    ADP_STOPPED_APPLICATION_EXIT = 0x20026,
};

extern "C" {
std::uint32_t semihost_call(std::uint32_t operation, std::uintptr_t parameter);
[[noreturn]] void kernel_report(const EntryState* entry);
std::uint32_t kernel_image_size();
}

// One report line "key=value\n", built on the stack and written with
// SYS_WRITE0. Overlong values are cut at the buffer's end.
struct ReportLine {
    char text[160];
    std::size_t length;
};

void line_start(ReportLine& line);                      // empty line
void line_begin(ReportLine& line, const char* key);     // "key=
void line_text(ReportLine& line, const char* text);
void line_bytes(ReportLine& line, const char* bytes, std::size_t count);
void line_hex(ReportLine& line, std::uint32_t value);   // 0x%08x
void line_hex_byte(ReportLine& line, std::uint8_t value);
void line_end(ReportLine& line);

void report_hex(const char* key, std::uint32_t value);
void report_text(const char* key, const char* value);

std::uint32_t crc32(const std::uint8_t* data, std::uint32_t size);

// Reports every property of the tree's /chosen node as chosen.NAME=VALUE;
// printable strings as they are, anything else as hex bytes.
void report_chosen(const std::uint8_t* tree);

struct ChosenProperty {
    const std::uint8_t* value;
    std::uint32_t length;
};
// The value of /chosen's property `name`; false when the tree has none.
bool find_chosen_property(const std::uint8_t* tree, const char* name, ChosenProperty& found);
// Entries of the memory-reservation block before its all-zero end; false
// when the block does not end inside the tree.
bool count_memory_reservations(const std::uint8_t* tree, std::uint32_t& count);

// Under UEFI (/chosen holds "orvel,uefi-system-table"): the system table, its
// configuration tables and the final memory map, as "uefi.*" lines.
void report_uefi(const std::uint8_t* tree, const EntryState* entry);
