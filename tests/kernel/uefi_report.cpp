// What the kernel finds under UEFI, reached through /chosen's "orvel,uefi-*"
// properties: the system table, its configuration tables (with the contents
// of the CPU state record, the reserved-ranges table, the framebuffer
// description, the seed's size and the TPM log), the final memory map with
// its runtime descriptors, and the tree's memory reservations.
// Every read is bounded: counts and sizes are capped, addresses must be
// aligned, below 4 GiB and must not wrap.
#include "kernel.h"

namespace {
// The 32-bit ARM layout of what is read here.
enum SystemTableField : std::uint32_t {
    ST_SIGNATURE = 0,            // 64-bit
    ST_REVISION = 8,
    ST_NUMBER_OF_TABLES = 64,
    ST_CONFIGURATION_TABLE = 68,
};
enum ConfigurationEntry : std::uint32_t {
    // The entry is the 16-byte GUID plus one 32-bit pointer, hence the 20-byte step between
    // entries.
    CT_TABLE = 16,               // after the 16-byte GUID
    CT_SIZE = 20,
};
enum DescriptorField : std::uint32_t {
    MD_TYPE = 0,
    // The type is 32 bits wide, and four bytes of padding follow it so that the 64-bit fields
    // start on multiples of 8.
    MD_PHYSICAL_START = 8,
    MD_VIRTUAL_START = 16,
    MD_NUMBER_OF_PAGES = 24,
    MD_ATTRIBUTE = 32,
    // End of the 64-bit attribute field. Firmware may use larger descriptors, so loops step by the
    // reported size, while fields are read at these fixed offsets.
    MD_MIN_SIZE = 40,
};
// Tested against the upper word of the 64-bit attribute, where bit 63 becomes bit 31.
constexpr std::uint32_t ATTRIBUTE_RUNTIME_HIGH = 0x80000000;  // bit 63
constexpr std::uint32_t PAGE_SHIFT = 12;

constexpr std::uint32_t MAX_TABLES = 64;
constexpr std::uint32_t MAX_MAP_SIZE = 0x10000;
constexpr std::uint32_t MAX_DESC_SIZE = 0x100;
constexpr std::uint32_t CPU_STATE_WORDS = 4;
constexpr std::uint32_t RESERVED_RANGES_SIZE = 16;
constexpr std::uint32_t FRAMEBUFFER_INFO_SIZE = 64;

// GUIDs in their in-memory byte order.
constexpr std::uint8_t CPU_STATE_TABLE_GUID[16] = {
    0xaa, 0xe4, 0x79, 0xef, 0x3d, 0x3c, 0x89, 0x49,
    0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2};
constexpr std::uint8_t RESERVED_RANGES_TABLE_GUID[16] = {
    0xc6, 0xb0, 0x8e, 0x88, 0xde, 0x8e, 0xf5, 0x4f,
    0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2};
constexpr std::uint8_t SEED_TABLE_GUID[16] = {
    0xbc, 0xe5, 0xe1, 0x1c, 0xeb, 0x7c, 0xf2, 0x42,
    0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b};
constexpr std::uint8_t TPM_LOG_TABLE_GUID[16] = {
    0xb0, 0x9c, 0x79, 0xb7, 0xa2, 0xec, 0x43, 0x49,
    0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa};
// TpmLogTable: log size, final-events size, format, then the log.
constexpr std::uint32_t TPM_LOG_HEADER = 9;
constexpr std::uint32_t TPM_LOG_MAX = 0x100000;
constexpr std::uint32_t TCG_EVENT_HEADER = 32;   // TCG_PCR_EVENT up to its data
constexpr char HEADER_EVENT_SIGNATURE[] = "Spec ID Event03";
constexpr std::uint32_t MAX_INITRD = 0x20000000;

constexpr std::uint8_t FRAMEBUFFER_INFO_TABLE_GUID[16] = {
    0x0a, 0xc2, 0x3f, 0xe0, 0xdc, 0x85, 0x6e, 0x40,
    0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95};

constexpr char HEX_DIGITS[] = "0123456789abcdef";

const std::uint8_t* at(std::uint32_t address) { return reinterpret_cast<const std::uint8_t*>(address); }

// Works at any alignment because it fetches single bytes. The TPM log needs this, as it starts 9
// bytes after a 4-aligned address. Bytes 78 56 34 12 give 0x12345678.
std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
// The high word must be widened before the shift, since shifting a 32-bit value by 32 is
// undefined.
std::uint64_t le64(const std::uint8_t* p) { return le32(p) | std::uint64_t(le32(p + 4)) << 32; }

// A big-endian property value of exactly `length` bytes (4 or 8).
bool chosen_be(const std::uint8_t* tree, const char* name, std::uint32_t length,
               std::uint64_t& value)
{
    ChosenProperty p;
    // A wrong length counts as absent, and `value` is left untouched in both cases.
    if (!find_chosen_property(tree, name, p) || p.length != length)
        return false;
    value = 0;
    // The first byte ends up most significant: 00 00 12 34 becomes 0x1234.
    for (std::uint32_t i = 0; i < length; ++i)
        value = value << 8 | p.value[i];
    return true;
}

// A physical address the kernel may read `size` bytes at: below 4 GiB, not
// 0, aligned to `align`, and not wrapping.
bool readable(std::uint64_t address, std::uint32_t size, std::uint32_t align)
{
    // `align` must be a power of two for the mask to work, and 1 accepts any address. The high
    // half is tested before the casts, so they drop nothing. A range that ends exactly at 4 GiB is
    // refused too: 0xFFFFFFF0 with size 0x10 sums to 0, while size 0xC passes.
    return address != 0 && address >> 32 == 0 && (address & (align - 1)) == 0 &&
           std::uint32_t(address) + size >= std::uint32_t(address);
}

// "0x%08x", or "0x%016llx" when the high half is not 0.
void line_hex64(ReportLine& line, std::uint64_t value)
{
    const std::uint32_t high = std::uint32_t(value >> 32);
    const std::uint32_t low = std::uint32_t(value);
    if (high == 0) {
        line_hex(line, low);
        return;
    }
    // line_hex supplies the prefix and the first eight digits, and the loop appends the low eight
    // without a second prefix: 0x180000000 prints as 0x00000001 followed by 80000000.
    line_hex(line, high);
    // `shift` has to be signed, because the loop ends when it goes from 0 to -4.
    for (int shift = 28; shift >= 0; shift -= 4)
        line_bytes(line, &HEX_DIGITS[(low >> shift) & 0xF], 1);
}

void report_hex64(const char* key, std::uint64_t value)
{
    ReportLine line;
    line_begin(line, key);
    line_hex64(line, value);
    line_end(line);
}

// "uefi.PREFIX.N=" with N in decimal.
void line_indexed(ReportLine& line, const char* prefix, std::uint32_t index)
{
    // Ten digits hold the largest 32-bit value, 4294967295.
    char digits[10];
    std::uint32_t n = 0;
    // The body runs at least once, so index 0 still prints a digit. Digits come out lowest first:
    // 27 stores '7', then '2', and the loop below writes them backwards.
    do {
        // The search takes index / 10 steps, which is cheap for the small indices used here: at
        // most 63 for tables and 1637 for descriptors (0x10000 / 40 entries).
        std::uint32_t rest = 0;   // index / 10 without a division routine
        while (index >= 10 * (rest + 1))
            ++rest;
        digits[n++] = char('0' + (index - 10 * rest));
        index = rest;
    } while (index != 0);
    line_start(line);
    line_text(line, prefix);
    while (n != 0)
        line_bytes(line, &digits[--n], 1);
    line_text(line, "=");
}

// The usual text form: Data1-Data2-Data3 as little-endian numbers, then the
// eight bytes in their order.
void line_guid(ReportLine& line, const std::uint8_t* guid)
{
    // Position i of the text takes byte ORDER[i], which reverses the first three fields. Bytes 00
    // 01 02 to 0f print as 03020100-0504-0706-0809-0a0b0c0d0e0f.
    constexpr std::uint8_t ORDER[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (std::uint32_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            line_text(line, "-");
        line_hex_byte(line, guid[ORDER[i]]);
    }
}

bool same_guid(const std::uint8_t* a, const std::uint8_t* b)
{
    for (std::uint32_t i = 0; i < 16; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// The other fields mean something only when `valid` is set. read_map then guarantees a readable
// range below 4 GiB and a descriptor size of at least 40, which the loops over the map need in
// order to advance and end.
struct MemoryMap {
    std::uint32_t start = 0;
    std::uint32_t size = 0;
    std::uint32_t desc_size = 0;
    std::uint32_t desc_ver = 0;
    bool valid = false;
};

// The final map from /chosen; a "uefi.mmap.error" line when it is not usable.
MemoryMap read_map(const std::uint8_t* tree)
{
    MemoryMap map;
    std::uint64_t start = 0, size = 0, desc_size = 0, desc_ver = 0;
    if (!chosen_be(tree, "orvel,uefi-mmap-start", 8, start) ||
        !chosen_be(tree, "orvel,uefi-mmap-size", 4, size) ||
        !chosen_be(tree, "orvel,uefi-mmap-desc-size", 4, desc_size) ||
        !chosen_be(tree, "orvel,uefi-mmap-desc-ver", 4, desc_ver)) {
        report_text("uefi.mmap.error", "properties missing or of the wrong length");
        return map;
    }
    // The values are printed before they are checked, so a rejected map still shows up in the
    // report with the numbers that caused it.
    report_hex64("uefi.mmap.start", start);
    report_hex("uefi.mmap.size", std::uint32_t(size));
    report_hex("uefi.mmap.desc_size", std::uint32_t(desc_size));
    report_hex("uefi.mmap.desc_ver", std::uint32_t(desc_ver));
    // The multiple-of-4 rule keeps each descriptor as aligned as the map's start. The map size
    // need not be a multiple of the descriptor size, because the loops ignore a short tail. The
    // size cap comes before the range check, and a size of 0 passes and yields no descriptors.
    if (size > MAX_MAP_SIZE || desc_size < MD_MIN_SIZE || desc_size > MAX_DESC_SIZE ||
        (desc_size & 3) != 0 || !readable(start, std::uint32_t(size), 4)) {
        report_text("uefi.mmap.error", "unusable map");
        return map;
    }
    map = {std::uint32_t(start), std::uint32_t(size), std::uint32_t(desc_size),
           std::uint32_t(desc_ver), true};
    return map;
}

bool runtime(const std::uint8_t* d) { return le32(d + MD_ATTRIBUTE + 4) & ATTRIBUTE_RUNTIME_HIGH; }

// Pages here are 4 KiB whatever the kernel uses, so 3 pages give 0x3000 bytes.
std::uint64_t region_bytes(const std::uint8_t* d) { return le64(d + MD_NUMBER_OF_PAGES) << PAGE_SHIFT; }

// Type of the descriptor whose range holds `address`, or all ones.
std::uint32_t type_at(const MemoryMap& map, std::uint32_t address)
{
    // `off` cannot pass `map.size`, so the subtraction does not wrap. With size 100 and
    // descriptors of 48 bytes it visits 0 and 48, then stops with 4 bytes left.
    for (std::uint32_t off = 0; map.size - off >= map.desc_size; off += map.desc_size) {
        const std::uint8_t* d = at(map.start + off);
        // One unsigned 64-bit comparison covers both ends of the range. For a start of 0x80000000
        // and 0x100 pages, address 0x80001000 gives 0x1000, below 0x100000, and matches. Address
        // 0x7FFFF000 wraps to a huge value and does not.
        if (address - le64(d + MD_PHYSICAL_START) < region_bytes(d))
            return le32(d + MD_TYPE);
    }
    return 0xFFFFFFFF;
}

void report_map(const MemoryMap& map, const EntryState* entry)
{
    if (!map.valid)
        return;
    std::uint32_t count = 0, runtime_count = 0;
    // `count` goes up in the loop header, so `continue` below still counts descriptors that are
    // not runtime ones.
    for (std::uint32_t off = 0; map.size - off >= map.desc_size; off += map.desc_size, ++count) {
        const std::uint8_t* d = at(map.start + off);
        if (!runtime(d))
            continue;
        ReportLine line;
        // N numbers the runtime descriptors among themselves, not their place in the map: if the
        // second and fourth descriptors are runtime, they print as 0 and 1.
        line_indexed(line, "uefi.mmap.rt.", runtime_count++);
        line_hex(line, le32(d + MD_TYPE));
        line_text(line, ",");
        line_hex64(line, le64(d + MD_PHYSICAL_START));
        line_text(line, ",");
        line_hex64(line, le64(d + MD_VIRTUAL_START));
        line_text(line, ",");
        line_hex64(line, le64(d + MD_NUMBER_OF_PAGES));
        line_end(line);
    }
    report_hex("uefi.mmap.count", count);
    report_hex("uefi.mmap.runtime", runtime_count);
    // The memory the kernel was given, as the map describes it.
    report_hex("uefi.mmap.type_at.image", type_at(map, entry->image_start));
    report_hex("uefi.mmap.type_at.tree", type_at(map, entry->r2));
    report_hex("uefi.mmap.type_at.map", type_at(map, map.start));
}

// A pointer that the firmware may have converted to a virtual address
// (SetVirtualAddressMap converts the system table's own pointers): back to
// the physical address through the runtime descriptors of the final map.
std::uint64_t to_physical(const MemoryMap& map, std::uint64_t address)
{
    // Without a usable map there is nothing to translate with, and the caller's own range check
    // decides about the unchanged address.
    if (!map.valid)
        return address;
    for (std::uint32_t off = 0; map.size - off >= map.desc_size; off += map.desc_size) {
        const std::uint8_t* d = at(map.start + off);
        const std::uint64_t physical = le64(d + MD_PHYSICAL_START);
        const std::uint64_t virt = le64(d + MD_VIRTUAL_START);
        // An address below `virt` wraps to a large difference and fails the size test. With
        // virtual 0x40000000 and physical 0x80000000, a pointer 0x40001234 becomes 0x80001234. An
        // address that no descriptor covers is returned as it came.
        if (runtime(d) && virt != physical && address - virt < region_bytes(d))
            return physical + (address - virt);
    }
    return address;
}

// key=hex:BYTES, the table's bytes in memory order.
void report_table_bytes(const char* key, std::uint32_t table, std::uint32_t size)
{
    // The caller must have checked `size` bytes at `table` with readable, as nothing is checked
    // here.
    ReportLine line;
    line_begin(line, key);
    line_text(line, "hex:");
    for (std::uint32_t i = 0; i < size; ++i)
        line_hex_byte(line, at(table)[i]);
    line_end(line);
}

// The TPM log record: its sizes and format, and its first event (a
// crypto-agile log's header event) in the TCG 1.2 layout.
void report_tpm_log(std::uint32_t table)
{
    // The header has to be readable before the log size inside it can be used, so the range is
    // checked twice: first for these 9 bytes, then with the log included.
    if (!readable(table, TPM_LOG_HEADER, 4)) {
        report_text("uefi.tpm_log.error", "bad address");
        return;
    }
    const std::uint32_t size = le32(at(table));
    report_hex("uefi.tpm_log.size", size);
    report_hex("uefi.tpm_log.final_size", le32(at(table + 4)));
    report_hex("uefi.tpm_log.format", at(table)[8]);
    // The cap is tested first, which keeps the sum in the second test from overflowing.
    if (size > TPM_LOG_MAX || !readable(table, TPM_LOG_HEADER + size + 3, 4)) {
        report_text("uefi.tpm_log.error", "bad size");
        return;
    }
    const std::uint8_t* log = at(table + TPM_LOG_HEADER);
    report_hex("uefi.tpm_log.crc32", crc32(log, size));
    // An event header is 32 bytes: register index, type, a 20-byte digest and the data size at
    // offset 28. A shorter log gets no event0 lines.
    if (size < TCG_EVENT_HEADER)
        return;
    report_hex("uefi.tpm_log.event0.pcr", le32(log));
    report_hex("uefi.tpm_log.event0.type", le32(log + 4));
    const std::uint32_t data = le32(log + 28);
    // The string's terminating zero is part of the 16 bytes compared. `size` is at least 32 here,
    // so the subtraction cannot wrap: a 100-byte log allows at most 68 bytes of event data. If the
    // data does not fit, no header_event line appears, which differs from a "0".
    if (data >= sizeof HEADER_EVENT_SIGNATURE && size - TCG_EVENT_HEADER >= data) {
        bool header_event = true;
        for (std::uint32_t i = 0; i < sizeof HEADER_EVENT_SIGNATURE; ++i)
            header_event = header_event && log[TCG_EVENT_HEADER + i] == std::uint8_t(HEADER_EVENT_SIGNATURE[i]);
        report_text("uefi.tpm_log.header_event", header_event ? "1" : "0");
    }
}

// Each branch checks the table's address for the size it will read. A bad address ends only this
// table's contents, and the caller goes on with the next entry. An unknown GUID prints nothing
// beyond its own line.
void report_table_contents(const std::uint8_t* guid, std::uint32_t table)
{
    if (same_guid(guid, CPU_STATE_TABLE_GUID)) {
        if (!readable(table, 4 * CPU_STATE_WORDS, 4)) {
            report_text("uefi.cpu_state.error", "bad address");
            return;
        }
        report_hex("uefi.cpu_state.entry_cpsr", le32(at(table)));
        report_hex("uefi.cpu_state.entry_control", le32(at(table + 4)));
        report_hex("uefi.cpu_state.exit_cpsr", le32(at(table + 8)));
        report_hex("uefi.cpu_state.exit_control", le32(at(table + 12)));
    } else if (same_guid(guid, RESERVED_RANGES_TABLE_GUID)) {
        if (!readable(table, RESERVED_RANGES_SIZE, 4)) {
            report_text("uefi.memreserve.error", "bad address");
            return;
        }
        report_table_bytes("uefi.memreserve", table, RESERVED_RANGES_SIZE);
    } else if (same_guid(guid, FRAMEBUFFER_INFO_TABLE_GUID)) {
        if (!readable(table, FRAMEBUFFER_INFO_SIZE, 4)) {
            report_text("uefi.framebuffer.error", "bad address");
            return;
        }
        report_table_bytes("uefi.framebuffer", table, FRAMEBUFFER_INFO_SIZE);
    } else if (same_guid(guid, SEED_TABLE_GUID)) {
        if (!readable(table, 4, 4)) {
            report_text("uefi.seed.error", "bad address");
            return;
        }
        // Only the size word is read, so the seed's bytes stay out of the report.
        report_hex("uefi.seed.size", le32(at(table)));
    } else if (same_guid(guid, TPM_LOG_TABLE_GUID)) {
        report_tpm_log(table);
    }
}

void report_tables(const MemoryMap& map, std::uint32_t systab)
{
    const std::uint32_t count = le32(at(systab + ST_NUMBER_OF_TABLES));
    // After the firmware's switch to virtual addresses this pointer may be a virtual one, and
    // reading through it unconverted would hit the wrong memory.
    const std::uint64_t array = to_physical(map, le32(at(systab + ST_CONFIGURATION_TABLE)));
    report_hex("uefi.tables", count);
    // An empty list is not an error, whatever the array pointer holds.
    if (count == 0)
        return;
    // Testing the count first bounds the product at 64 * 20 = 1280 bytes, so a huge count cannot
    // overflow it into a small size.
    if (count > MAX_TABLES || !readable(array, count * CT_SIZE, 4)) {
        report_text("uefi.tables.error", "too many tables or a bad array address");
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = at(std::uint32_t(array) + i * CT_SIZE);
        ReportLine line;
        line_indexed(line, "uefi.table.", i);
        line_guid(line, entry);
        line_end(line);
        // The entry's table pointer is passed on as read. Only the array's address goes through
        // to_physical.
        report_table_contents(entry, le32(entry + CT_TABLE));
    }
}
// The initrd that /chosen names: its size and CRC-32.
void report_initrd(const std::uint8_t* tree)
{
    std::uint64_t start = 0, end = 0;
    // An initrd is optional, so missing properties leave no line at all.
    if (!chosen_be(tree, "orvel,initrd-start", 8, start) ||
        !chosen_be(tree, "orvel,initrd-end", 8, end))
        return;
    // `end` is exclusive. The order matters: the first test keeps the difference from wrapping,
    // and the second makes its cast to 32 bits exact. Equal addresses pass as an initrd of size 0.
    if (end < start || end - start > MAX_INITRD || !readable(start, std::uint32_t(end - start), 1)) {
        report_text("uefi.initrd.error", "bad range");
        return;
    }
    const auto size = std::uint32_t(end - start);
    report_hex("uefi.initrd.size", size);
    report_hex("uefi.initrd.crc32", crc32(at(std::uint32_t(start)), size));
}

void report_pci_word(std::uint32_t bus, std::uint32_t device, const char* field,
                     std::uint32_t value)
{
    ReportLine line;
    line_start(line);
    line_text(line, "pci.");
    line_hex_byte(line, std::uint8_t(bus));
    line_text(line, ":");
    line_hex_byte(line, std::uint8_t(device));
    line_text(line, field);
    line_hex(line, value);
    line_end(line);
}

// "pci_ecam=0xADDRESS" on the command line: every function 0 on buses 0 and
// 1 behind that configuration window, as "pci.BB:DD.id", ".class" and
// ".command" (dwords 0 and 2, the command word).
void report_pci(const std::uint8_t* tree)
{
    constexpr char KEY[] = "pci_ecam=0x";
    ChosenProperty bootargs;
    if (!find_chosen_property(tree, "bootargs", bootargs))
        return;
    const char* text = reinterpret_cast<const char*>(bootargs.value);
    std::uint32_t from = 0;
    for (;; ++from) {
        // The key is 11 characters without its terminator. Stopping when fewer remain keeps the
        // comparison inside the property, whose length is used instead of a terminating zero.
        if (from + sizeof KEY - 1 > bootargs.length)
            return;
        std::uint32_t i = 0;
        while (i + 1 < sizeof KEY && text[from + i] == KEY[i])
            ++i;
        if (i + 1 == sizeof KEY)
            break;
    }
    std::uint32_t ecam = 0;
    for (std::uint32_t i = from + sizeof KEY - 1; i < bootargs.length; ++i) {
        const char c = text[i];
        // 16 marks a character that is not a digit. Uppercase letters count as such, so the
        // address must be written in lowercase.
        const std::uint32_t digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 16;
        if (digit == 16)
            break;
        ecam = ecam << 4 | digit;
    }
    for (std::uint32_t bus = 0; bus < 2; ++bus)
        for (std::uint32_t device = 0; device < 32; ++device) {
            // Bits 20 and up select the bus, and bits 15 to 19 the device. Function and register
            // bits stay 0. Bus 1, device 2 lies at ecam + 0x110000.
            const std::uint32_t config = ecam + (bus << 20) + (device << 15);
            // Volatile makes each access a real 32-bit read of the configuration space.
            const auto* words = reinterpret_cast<const volatile std::uint32_t*>(config);
            const std::uint32_t id = words[0];
            // A read of all ones is how PCI shows an empty slot. Zero is skipped as well.
            if (id == 0xFFFFFFFF || id == 0)
                continue;
            report_pci_word(bus, device, ".id=", id);
            report_pci_word(bus, device, ".class=", words[2]);
            // The upper half of this dword is the status register, which the mask removes.
            report_pci_word(bus, device, ".command=", words[1] & 0xFFFF);
        }
}
}  // namespace

void report_uefi(const std::uint8_t* tree, const EntryState* entry)
{
    std::uint64_t systab = 0;
    // Without this property the whole report ends here, including the initrd, PCI and reservation
    // lines.
    if (!chosen_be(tree, "orvel,uefi-system-table", 8, systab)) {
        report_text("uefi.error", "orvel,uefi-system-table is not 8 bytes");
        return;
    }
    report_hex64("uefi.systab", systab);
    // The size, 72 bytes, reaches to the end of the last field used, so report_tables can read the
    // count and the array pointer without a check of its own.
    const bool systab_readable = readable(systab, ST_CONFIGURATION_TABLE + 4, 4);
    // The cast may drop high bits, but `st` is used only where systab_readable has shown them to
    // be 0.
    const std::uint32_t st = std::uint32_t(systab);
    if (systab_readable) {
        report_hex64("uefi.systab.signature", le64(at(st + ST_SIGNATURE)));
        report_hex("uefi.systab.revision", le32(at(st + ST_REVISION)));
    } else {
        report_text("uefi.error", "bad system table address");
    }
    // The map comes before the tables because report_tables needs it to translate the array
    // pointer. A bad map does not stop the rest, as `valid` tells the users of it.
    const MemoryMap map = read_map(tree);
    report_map(map, entry);
    if (systab_readable)
        report_tables(map, st);

    report_initrd(tree);
    report_pci(tree);

    // Filled in by the count, and printed only when the call reports success.
    std::uint32_t reservations = 0;
    if (count_memory_reservations(tree, reservations))
        report_hex("tree.memrsv", reservations);
    else
        report_text("tree.memrsv", "unterminated");
}
