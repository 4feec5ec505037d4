// Reads linked boot images and checks every header field against its rule:
// the legacy boot header, the loader table, the PE32 header and its two
// sections, the Packed payload framing and the alignment of the hyp vectors.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A linked image with its symbol table. The tests use symbol values directly as offsets into
// `bytes`, which holds because the image is linked at 0 and its sections have equal file and
// virtual offsets.
struct Image {
    std::vector<std::uint8_t> bytes;
    std::map<std::string, std::uint32_t> symbols;

    // Builds the word from single bytes, so it reads little-endian on any host and at unaligned
    // offsets. An offset past the end throws from at(), which GoogleTest reports as a failure.
    std::uint32_t u32(std::uint32_t offset) const
    {
        return std::uint32_t(bytes.at(offset)) | std::uint32_t(bytes.at(offset + 1)) << 8 |
               std::uint32_t(bytes.at(offset + 2)) << 16 | std::uint32_t(bytes.at(offset + 3)) << 24;
    }
    std::uint16_t u16(std::uint32_t offset) const
    {
        return std::uint16_t(bytes.at(offset) | bytes.at(offset + 1) << 8);
    }
    // A missing symbol fails the test without stopping it and yields 0, so the checks that follow
    // may fail as a consequence.
    std::uint32_t sym(const std::string& name) const
    {
        auto it = symbols.find(name);
        if (it == symbols.end())
            ADD_FAILURE() << "symbol " << name << " missing";
        return it == symbols.end() ? 0 : it->second;
    }
};

// Uses EXPECT because the fatal ASSERT macros need a function that returns void. If a file cannot
// be opened, the caller gets an image with no bytes or no symbols.
Image load(const std::string& name)
{
    std::string prefix = std::string(TARGET_DIR) + "/images/" + name;
    Image image;
    std::ifstream bin(prefix + ".bin", std::ios::binary);
    EXPECT_TRUE(bin) << prefix << ".bin";
    image.bytes.assign(std::istreambuf_iterator<char>(bin), {});
    std::ifstream syms(prefix + ".syms");
    EXPECT_TRUE(syms) << prefix << ".syms";
    std::string line;
    while (std::getline(syms, line)) {
        std::istringstream fields(line);
        std::string value, type, symbol;
        // Takes lines of the form "value type name", with the value in hexadecimal. Lines with
        // fewer fields are skipped, and a repeated name keeps its last value.
        if (fields >> value >> type >> symbol)
            image.symbols[symbol] = std::uint32_t(std::stoul(value, nullptr, 16));
    }
    return image;
}

// Works only for powers of two. With 0x1234 and 0x1000 the sum is 0x2233 and the mask leaves
// 0x2000; a value already aligned stays as it is.
std::uint32_t align_up(std::uint32_t value, std::uint32_t alignment)
{
    return (value + alignment - 1) & ~(alignment - 1);
}

// The expected numbers must match the ones the named image was built with.
struct LayoutCase {
    const char* image;
    std::uint32_t kernel_bytes;
    std::uint32_t kernel_bss;
};

class ImageLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(ImageLayout, LegacyHeader)
{
    const Image image = load(GetParam().image);
    // Fatal, because the checks below index the first 4 KiB without a bounds check.
    ASSERT_GT(image.bytes.size(), 0x1000u);
    EXPECT_EQ(image.bytes[0], 'M');
    EXPECT_EQ(image.bytes[1], 'Z');
    // Stored little-endian, this word starts with the bytes 4D 5A, the same "MZ" tested above.
    EXPECT_EQ(image.u32(0x00), 0xE2255A4Du);
    EXPECT_EQ(image.u32(0x04), 0xE2255A4Du);
    for (std::uint32_t offset = 0x08; offset < 0x20; offset += 4)
        EXPECT_EQ(image.u32(offset), 0xE1A00000u) << "no-op word at " << offset;

    // The branch at 0x20 lands on the start-up sequence, the first code.
    std::uint32_t branch = image.u32(0x20);
    EXPECT_EQ(branch >> 24, 0xEAu);
    // The low 24 bits are a signed count of words. Shifting left by 8 drops the opcode and brings
    // the sign to bit 31; shifting right by 6 extends the sign and leaves the count times 4.
    std::int32_t displacement = std::int32_t(branch << 8) >> 6;
    // An ARM branch counts from its own address plus 8, so from 0x28. To reach 0x1000 the
    // displacement is 0xFD8, which is 0x3F6 words.
    EXPECT_EQ(0x28 + displacement, std::int32_t(image.sym("boot_entry_sequence")));
    EXPECT_EQ(image.sym("boot_entry_sequence"), 0x1000u);

    EXPECT_EQ(image.u32(0x24), 0x016F2818u);
    EXPECT_EQ(image.u32(0x28), 0u);
    EXPECT_EQ(image.u32(0x2C), image.bytes.size()) << "end field is the file size";
    EXPECT_EQ(image.bytes[0x30], 1);
    EXPECT_EQ(image.bytes[0x33], 4);
    EXPECT_EQ(image.u32(0x34), 0x45454545u);
    EXPECT_EQ(image.u32(0x38), image.sym("loader_size_table"));
    EXPECT_EQ(image.u32(0x3C), 0x40u);
    // The section table starts at 0xE8 and holds two 40-byte entries, so it ends at 0x138. These
    // two words follow it directly, and zeros fill the rest up to the code at 0x1000.
    EXPECT_EQ(image.u32(0x138), 0xE320F000u);
    EXPECT_EQ(image.u32(0x13C), 0xE320F000u);
    for (std::uint32_t offset = 0x140; offset < 0x1000; ++offset)
        ASSERT_EQ(image.bytes[offset], 0) << "fill at " << offset;
}

TEST_P(ImageLayout, LoaderTableAndPayload)
{
    const Image image = load(GetParam().image);
    std::uint32_t table = image.sym("loader_size_table");
    EXPECT_EQ(table % 4, 0u);
    // Matches the number of words that follow, at offsets 4 to 24.
    EXPECT_EQ(image.u32(table), 6u);
    EXPECT_EQ(image.u32(table + 4), 0x5A534C4Bu);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image.bytes[table + 4]), 4), "KLSZ");
    // This entry is the offset of the size, not the size itself. The size is the last word before
    // payload_end and need not be aligned.
    std::uint32_t size_word = image.u32(table + 8);
    EXPECT_EQ(size_word, image.sym("payload_end") - 4);
    EXPECT_EQ(image.u32(size_word), GetParam().kernel_bytes) << "size word holds the unpacked size";
    EXPECT_EQ(image.u32(table + 12), GetParam().kernel_bss);
    EXPECT_EQ(image.u32(table + 16), 0x8000u);
    EXPECT_EQ(image.u32(table + 20), 0x10000u);
    EXPECT_EQ(image.u32(table + 24), 0u);

    // The payload follows the read-only data unaligned; the first section
    // ends at the next 4 KiB boundary after the size word, zero filled.
    std::uint32_t payload = image.sym("payload_start");
    EXPECT_EQ(image.bytes.at(payload), 0xFD);
    EXPECT_EQ(image.bytes.at(payload + 1), '7');
    // If payload_end already lies on a 4 KiB boundary, the data starts right there and the fill
    // loop has nothing to check.
    std::uint32_t text_end = align_up(image.sym("payload_end"), 0x1000);
    EXPECT_EQ(image.sym("data_start"), text_end);
    for (std::uint32_t offset = image.sym("payload_end"); offset < text_end; ++offset)
        ASSERT_EQ(image.bytes[offset], 0) << "fill at " << offset;
}

TEST_P(ImageLayout, PeHeaders)
{
    const Image image = load(GetParam().image);
    // The optional header follows the 4-byte signature and the 20-byte file header: 0x40 + 24 =
    // 0x58. Adding its size of 0x90 gives the section table at 0xE8.
    const std::uint32_t pe = 0x40, opt = 0x58, sections = 0xE8;
    const std::uint32_t file_size = std::uint32_t(image.bytes.size());
    const std::uint32_t data = image.sym("data_start");
    const std::uint32_t text_size = data - 0x1000;
    const std::uint32_t data_file = file_size - data;
    // Runs to the end of the heap area, so it is larger than data_file, which counts only the
    // bytes present in the file.
    const std::uint32_t data_virtual = align_up(image.sym("boot_heap_area_end") - data, 0x200);

    EXPECT_EQ(image.u32(pe), 0x00004550u);
    EXPECT_EQ(image.u16(pe + 4), 0x1C2u);
    EXPECT_EQ(image.u16(pe + 6), 2u);
    EXPECT_EQ(image.u32(pe + 8), 0u);
    EXPECT_EQ(image.u32(pe + 12), 0u);
    EXPECT_EQ(image.u32(pe + 16), 0u);
    // 96 bytes of fixed fields and six 8-byte data directories make 144, or 0x90. This has to
    // agree with NumberOfRvaAndSizes and with the section table's offset.
    EXPECT_EQ(image.u16(pe + 20), 0x90u);
    // Bit 0 would say that the image can load only at its preferred base, which is 0 here.
    EXPECT_EQ(image.u16(pe + 22), 0x306u) << "relocations-stripped must stay clear";

    struct Field {
        std::uint32_t offset, size, value;
        const char* name;
    };
    const Field fields[] = {
        {0, 2, 0x10B, "Magic"},
        {2, 1, 2, "MajorLinkerVersion"},
        {3, 1, 20, "MinorLinkerVersion"},
        {4, 4, text_size, "SizeOfCode"},
        {8, 4, data_virtual, "SizeOfInitializedData"},
        {12, 4, 0, "SizeOfUninitializedData"},
        {16, 4, image.sym("uefi_image_entry"), "AddressOfEntryPoint"},
        {20, 4, 0x1000, "BaseOfCode"},
        {24, 4, data, "BaseOfData"},
        {28, 4, 0, "ImageBase"},
        {32, 4, 0x1000, "SectionAlignment"},
        {36, 4, 0x200, "FileAlignment"},
        {40, 4, 0, "OperatingSystemVersion"},
        {44, 2, 1, "MajorImageVersion"},
        {46, 2, 0, "MinorImageVersion"},
        {48, 4, 0, "SubsystemVersion"},
        {52, 4, 0, "Win32VersionValue"},
        {56, 4, data + data_virtual, "SizeOfImage"},
        {60, 4, 0x1000, "SizeOfHeaders"},
        {64, 4, 0, "CheckSum"},
        {68, 2, 10, "Subsystem"},
        {70, 2, 0, "DllCharacteristics"},
        {72, 4, 0, "SizeOfStackReserve"},
        {76, 4, 0, "SizeOfStackCommit"},
        {80, 4, 0, "SizeOfHeapReserve"},
        {84, 4, 0, "SizeOfHeapCommit"},
        {88, 4, 0, "LoaderFlags"},
        {92, 4, 6, "NumberOfRvaAndSizes"},
    };
    for (const Field& f : fields) {
        // Sizes 4 and 2 are read as words and halfwords; any other size in the table is taken as a
        // single byte.
        std::uint32_t value = f.size == 4 ? image.u32(opt + f.offset)
                              : f.size == 2 ? image.u16(opt + f.offset)
                                            : image.bytes[opt + f.offset];
        EXPECT_EQ(value, f.value) << f.name;
    }
    for (std::uint32_t i = 0; i < 12; ++i)
        EXPECT_EQ(image.u32(opt + 96 + 4 * i), 0u) << "data directory word " << i;

    struct Section {
        const char* name;
        std::uint32_t virtual_size, address, raw_size, raw_pointer, characteristics;
    };
    // For .data the virtual size exceeds the raw size, and the loader supplies the difference as
    // zeroed memory.
    const Section expected[] = {
        {".text", text_size, 0x1000, text_size, 0x1000, 0x60000020},
        {".data", data_virtual, data, data_file, data, 0xC0000040},
    };
    for (std::uint32_t i = 0; i < 2; ++i) {
        std::uint32_t s = sections + 40 * i;
        const Section& e = expected[i];
        // The name field is 8 bytes padded with NULs. Both names are shorter than that, so
        // building the string stops inside the field.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image.bytes[s])), e.name);
        EXPECT_EQ(image.u32(s + 8), e.virtual_size) << e.name << " VirtualSize";
        EXPECT_EQ(image.u32(s + 12), e.address) << e.name << " VirtualAddress";
        EXPECT_EQ(image.u32(s + 16), e.raw_size) << e.name << " SizeOfRawData";
        EXPECT_EQ(image.u32(s + 20), e.raw_pointer) << e.name << " PointerToRawData";
        for (std::uint32_t off = 24; off < 36; off += 4)
            EXPECT_EQ(image.u32(s + off), 0u) << e.name << " relocation/line fields";
        EXPECT_EQ(image.u32(s + 36), e.characteristics) << e.name;
    }

    EXPECT_EQ(file_size % 0x200, 0u);
    EXPECT_EQ(data % 0x1000, 0u);
    EXPECT_GE(data_file, 0x200u);
    EXPECT_EQ(data_file % 0x200, 0u);
    // The data section's virtual extent covers boot_bss, the stack and the heap.
    EXPECT_EQ(image.sym("boot_bss_start"), file_size);
    // boot_bss, the 4 KiB stack and the 64 KiB heap follow one another without gaps, all beyond
    // the end of the file.
    EXPECT_EQ(image.sym("boot_stack"), image.sym("boot_bss_end"));
    EXPECT_EQ(image.sym("boot_stack_top") - image.sym("boot_stack"), 0x1000u);
    EXPECT_EQ(image.sym("boot_heap_area"), image.sym("boot_stack_top"));
    EXPECT_EQ(image.sym("boot_heap_area_end") - image.sym("boot_heap_area"), 0x10000u);
    EXPECT_GE(data + data_virtual, image.sym("boot_heap_area_end"));
}

TEST_P(ImageLayout, DataSectionAndVectors)
{
    const Image image = load(GetParam().image);
    const std::uint32_t data = image.sym("data_start");
    EXPECT_EQ(image.sym("got_start"), data) << "the Global offset table opens the data section";
    EXPECT_EQ(image.sym("got_end") - data, 40u);

    // Order and size of boot_bss.
    const char* order[] = {"boot_heap_end", "boot_heap_start", "unpack_output_start",
                           "boot_machine_number", "crc32_table", "boot_heap_live_count",
                           "boot_heap_next"};
    // Adds up the sizes as it goes, so a variable that is moved, resized or padded shows up at the
    // next name. Six words and the 1024-byte table make 1048 bytes in all.
    std::uint32_t expected = image.sym("boot_bss_start");
    for (const char* name : order) {
        EXPECT_EQ(image.sym(name), expected) << name;
        expected += std::string(name) == "crc32_table" ? 1024 : 4;
    }
    EXPECT_EQ(image.sym("boot_bss_end"), expected);

    // Both hyp vector tables are 32-byte aligned, with no-op words, never
    // zeros, in the gap before them.
    for (const char* table : {"handoff_hyp_vectors", "hyp_monitor_vector_table"}) {
        // ARM vector base registers ignore or reserve the low five address bits, so a table off a
        // 32-byte boundary could not be installed.
        EXPECT_EQ(image.sym(table) % 32, 0u) << table;
        // Checks all seven words before the table, however short the real gap is, so code that
        // ends there must not contain a zero word either.
        for (std::uint32_t back = 4; back < 32; back += 4)
            EXPECT_NE(image.u32(image.sym(table) - back), 0u) << "zero fill before " << table;
    }
    // The MMU-off code range ends with the handover entry.
    EXPECT_LT(image.sym("mmu_off_range_start"), image.sym("handoff_hyp_vectors"));
    EXPECT_LT(image.sym("handoff_hyp_vectors"), image.sym("jump_to_kernel"));
    EXPECT_LT(image.sym("jump_to_kernel"), image.sym("firmware_handover_entry"));
}

INSTANTIATE_TEST_SUITE_P(, ImageLayout,
                         testing::Values(LayoutCase{"layout-small", 40000, 0x38F84},
                                         LayoutCase{"layout-odd", 300001, 0}),
                         [](const auto& info) {
                             // Drops the seven characters of "layout-", since a hyphen is not
                             // allowed in a test name. A new image name needs the same prefix.
                             return std::string(info.param.image).substr(7);
                         });

}  // namespace
