// The device tree handed to the kernel, the exit from boot services and the
// runtime map, against the fake firmware; built once per FDT implementation.
// Every failure path is checked for its status, its messages, what stays
// allocated, and that nothing but the memory services is called once
// ExitBootServices has been called.
#include "uefi/device_tree.h"

#include <cstring>
#include <optional>

#include "dtc.h"
#include "libfdt.h"
#include "tree_builder.h"
#include "uefi_stub_fixture.h"

namespace {

constexpr UINT64 MiB = 0x100000;
#define EXITING "EFI stub: Exiting boot services...\r\n"
constexpr UINT64 V = 0x20000000;   // runtime_virtual_base

using Bytes = std::vector<std::uint8_t>;

// Cases print as their names.
template <class Case>
    requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

std::uint64_t be(const Bytes& value)
{
    std::uint64_t v = 0;
    for (std::uint8_t b : value)
        v = v << 8 | b;
    return v;
}

std::uint32_t header_word(const void* blob, int at)
{
    const auto* p = static_cast<const std::uint8_t*>(blob) + at;
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

const EFI_MEMORY_DESCRIPTOR& descriptor(const void* map, std::size_t i, std::size_t desc_size)
{
    return *reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(static_cast<const UINT8*>(map) +
                                                           i * desc_size);
}

class TreeTest : public StubTest {
protected:
    TreeTest() { exit_boot_services_failed = true; }

    // A blob in firmware memory that is no allocation (as the firmware's own
    // tree or a test's "dtb=" file), 16-byte aligned.
    std::uint32_t place(const Bytes& blob)
    {
        void* at = fw.scratch(blob.size());
        std::memcpy(at, blob.data(), blob.size());
        return efi_address(at);
    }

    EFI_STATUS finalize(std::uint32_t source, std::uint32_t source_size, const char* command_line,
                        std::uint64_t initrd_addr = 0, std::uint64_t initrd_size = 0)
    {
        return finalize_device_tree_and_exit(fw.image_handle(), &tree, initrd_addr, initrd_size,
                                             command_line, source, source_size);
    }

    const void* blob() const { return efi_pointer(tree); }

    std::optional<Bytes> prop(const char* path, const char* name) const
    {
        const int node = fdt_path_offset(blob(), path);
        if (node < 0)
            return std::nullopt;
        int length = 0;
        const auto* value = static_cast<const std::uint8_t*>(fdt_getprop(blob(), node, name, &length));
        if (value == nullptr)
            return std::nullopt;
        return Bytes(value, value + length);
    }

    std::optional<std::uint64_t> chosen_number(const char* name) const
    {
        const auto value = prop("/chosen", name);
        if (!value)
            return std::nullopt;
        return be(*value);
    }

    std::optional<std::string> chosen_text(const char* name) const
    {
        const auto value = prop("/chosen", name);
        if (!value)
            return std::nullopt;
        return std::string(value->begin(), value->end());
    }

    // The final map, as /chosen describes it.
    const void* final_map() const { return efi_pointer(std::uint32_t(*chosen_number("orvel,uefi-mmap-start"))); }

    std::uint32_t tree = 0;
};

// ---------------------------------------------------------------- source tree

const char* const SOURCE = R"(/dts-v1/;
/memreserve/ 0x48000000 0x1000;
/memreserve/ 0x49000000 0x2000;
/memreserve/ 0x4a000000 0x3000;
/ {
    #address-cells = <1>;
    #size-cells = <1>;
    model = "board";
    memory@40000000 { device_type = "memory"; reg = <0x40000000 0x20000000>; };
    chosen {
        bootargs = "from the tree";
        stdout-path = "/uart";
        orvel,initrd-start = <0 0x44000000>;
        orvel,initrd-end = <0 0x44100000>;
    };
};
)";

const char* const SOURCE_WITHOUT_CHOSEN = R"(/dts-v1/;
/ { #address-cells = <1>; #size-cells = <1>; model = "board"; };
)";

struct EditCase {
    const char* name;
    const char* source;
    const char* command_line;
    std::uint64_t initrd_addr, initrd_size;
    std::optional<std::string> bootargs;   // with its NUL
    std::optional<std::uint64_t> initrd_start, initrd_end;
};

class SourceTree : public TreeTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(SourceTree, HandsOverEditedCopy)
{
    const EditCase& c = GetParam();
    const Bytes source = compile_dts(c.source);
    ASSERT_FALSE(source.empty());
    const std::uint32_t at = place(source);
    ASSERT_EQ(finalize(at, std::uint32_t(source.size()), c.command_line, c.initrd_addr,
                       c.initrd_size),
              EFI_SUCCESS);
    ASSERT_TRUE(fw.exited());
    EXPECT_TRUE(fw.violations().empty());
    EXPECT_EQ(fw.console(), EXITING);

    EXPECT_EQ(fdt_num_mem_rsv(blob()), 0);
    EXPECT_EQ(chosen_text("bootargs"), c.bootargs);
    EXPECT_EQ(chosen_number("orvel,initrd-start"), c.initrd_start);
    EXPECT_EQ(chosen_number("orvel,initrd-end"), c.initrd_end);
    EXPECT_EQ(chosen_number("orvel,uefi-system-table"), efi_address(fw.system_table()));
    EXPECT_EQ(prop("/chosen", "orvel,uefi-system-table")->size(), 8u);
    // The source's other nodes and properties are kept.
    EXPECT_EQ(prop("/", "model"), Bytes({'b', 'o', 'a', 'r', 'd', 0}));
    if (std::strstr(c.source, "stdout-path") != nullptr) {
        EXPECT_EQ(chosen_text("stdout-path"), std::string("/uart", 6));
    }
    // Packed: the header's size is the tree's, and dtc reads it.
    const std::uint32_t total = header_word(blob(), 4);
    EXPECT_EQ(total, header_word(blob(), 12) + header_word(blob(), 32));
    EXPECT_LT(total, 0x10000u);
    EXPECT_NE(decompile_dtb(blob(), total), "");
    // The source itself is untouched.
    EXPECT_EQ(std::memcmp(efi_pointer(at), source.data(), source.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(, SourceTree,
    ::testing::Values(
        EditCase{"EmptyCommandLineKeepsBootargs", SOURCE, "", 0, 0,
                 std::string("from the tree", 14), 0x44000000, 0x44100000},
        EditCase{"NoCommandLineKeepsBootargs", SOURCE, nullptr, 0, 0,
                 std::string("from the tree", 14), 0x44000000, 0x44100000},
        EditCase{"CommandLineReplacesBootargs", SOURCE, "console=ttyAMA0 root=/dev/vda", 0, 0,
                 std::string("console=ttyAMA0 root=/dev/vda", 30), 0x44000000, 0x44100000},
        EditCase{"InitrdReplacesTheSourceRange", SOURCE, "", 0x48000000, 0x123456,
                 std::string("from the tree", 14), 0x48000000, 0x48123456},
        EditCase{"InitrdEndIsA64BitSum", SOURCE, "", 0xFFFFF000, 0x2000,
                 std::string("from the tree", 14), 0xFFFFF000, 0x100001000},
        EditCase{"ChosenAdded", SOURCE_WITHOUT_CHOSEN, "quiet", 0x48000000, 0x1000,
                 std::string("quiet", 6), 0x48000000, 0x48001000},
        EditCase{"ChosenAddedWithoutCommandLine", SOURCE_WITHOUT_CHOSEN, "", 0, 0,
                 std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TreeTest, EmptyTreeHasTwoCellRootAndOnlyChosen)
{
    ASSERT_EQ(finalize(0, 0, "console=ttyS0"), EFI_SUCCESS);
    EXPECT_EQ(prop("/", "#address-cells"), Bytes({0, 0, 0, 2}));
    EXPECT_EQ(prop("/", "#size-cells"), Bytes({0, 0, 0, 2}));
    std::vector<std::string> nodes;
    for (int node = fdt_next_node(blob(), -1, nullptr); node >= 0;
         node = fdt_next_node(blob(), node, nullptr))
        nodes.push_back(fdt_get_name(blob(), node, nullptr));
    EXPECT_EQ(nodes, (std::vector<std::string>{"", "chosen"}));
    EXPECT_EQ(fdt_num_mem_rsv(blob()), 0);
    EXPECT_EQ(chosen_text("bootargs"), std::string("console=ttyS0", 14));
    const std::string dts = decompile_dtb(blob(), header_word(blob(), 4));
    EXPECT_NE(dts.find("#address-cells = <0x02>;"), std::string::npos) << dts;
}

// The placeholders written with the tree are overwritten in place by the exit
// callback with the final map that ExitBootServices accepted.
TEST_F(TreeTest, FinalMapReplacesThePlaceholders)
{
    fw.descriptor_size = 48;
    fw.descriptor_version = 7;
    ASSERT_EQ(finalize(0, 0, ""), EFI_SUCCESS);
    const auto expected = fw.memory_map();
    EXPECT_EQ(chosen_number("orvel,uefi-mmap-size"), expected.size() * 48);
    EXPECT_EQ(chosen_number("orvel,uefi-mmap-desc-size"), 48u);
    EXPECT_EQ(chosen_number("orvel,uefi-mmap-desc-ver"), 7u);
    EXPECT_EQ(prop("/chosen", "orvel,uefi-mmap-start")->size(), 8u);
    EXPECT_EQ(prop("/chosen", "orvel,uefi-mmap-size")->size(), 4u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(descriptor(final_map(), i, 48).PhysicalStart, expected[i].PhysicalStart) << i;
        EXPECT_EQ(descriptor(final_map(), i, 48).Type, expected[i].Type) << i;
    }
    // What stays for the kernel: the tree's 2 MiB, the final map, and the
    // first map holding the runtime map.
    const auto blocks = live();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(std::count(blocks.begin(), blocks.end(), pages(tree, 2 * MiB)), 1);
    EXPECT_EQ(std::count_if(blocks.begin(), blocks.end(),
                            [&](const Block& b) { return std::get<2>(b) == UINT64(efi_address(final_map())); }),
              1);
}

// ---------------------------------------------------------------- firmware tree

TEST_F(TreeTest, FirmwareTreeIsOfferedWhenItsHeaderIsValid)
{
    std::uint32_t size = 0x5A5A;
    EXPECT_EQ(find_firmware_device_tree(&size), nullptr);
    EXPECT_EQ(size, 0x5A5Au);
    EXPECT_EQ(fw.console(), "");

    Bytes bad = compile_dts(SOURCE);
    bad[0] = 0;
    fw.install_table(EFI_DTB_TABLE_GUID, efi_pointer(place(bad)));
    EXPECT_EQ(find_firmware_device_tree(&size), nullptr);
    EXPECT_EQ(size, 0x5A5Au);
    EXPECT_EQ(fw.console(),
              "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\r\n");

    const Bytes good = compile_dts(SOURCE, "-S 0x3000");
    void* table = efi_pointer(place(good));
    fw.install_configuration_table(&EFI_DTB_TABLE_GUID, table);
    EXPECT_EQ(find_firmware_device_tree(&size), table);
    EXPECT_EQ(size, 0x3000u);
}

// ---------------------------------------------------------------- build failures

struct BuildFailure {
    const char* name;
    Bytes (*source)();
    int size_delta;           // given size: total size + delta
    const char* console;
};

Bytes bad_magic()
{
    Bytes b = compile_dts(SOURCE);
    b[3] ^= 1;
    return b;
}
Bytes valid_source() { return compile_dts(SOURCE); }
// A root property of `size` bytes.
Bytes with_property(std::size_t size)
{
    TreeBuilder t;
    t.begin_node("");
    t.prop("blob", Bytes(size, 0x5A));
    t.end_node();
    t.end();
    return t.finish();
}
Bytes too_large() { return with_property(2 * MiB); }
Bytes no_room_for_chosen() { return with_property(2 * MiB - 256); }

class TreeBuildFailure : public TreeTest, public ::testing::WithParamInterface<BuildFailure> {};

TEST_P(TreeBuildFailure, ReleasesTreeAndFirstMap)
{
    const BuildFailure& c = GetParam();
    const Bytes source = c.source();
    ASSERT_FALSE(source.empty());
    const std::uint32_t total = header_word(source.data(), 4);
    EXPECT_EQ(finalize(place(source), std::uint32_t(total + c.size_delta), "x"), EFI_LOAD_ERROR);
    EXPECT_EQ(fw.console(), c.console);
    EXPECT_TRUE(live().empty());
    EXPECT_EQ(fw.call_count("ExitBootServices"), 0);
    EXPECT_FALSE(exit_boot_services_failed);
}

INSTANTIATE_TEST_SUITE_P(, TreeBuildFailure,
    ::testing::Values(
        BuildFailure{"HeaderRejected", bad_magic, 0,
                     EXITING "EFI stub: ERROR: Device Tree header not valid!\r\n"
                     "EFI stub: ERROR: Unable to construct new device tree.\r\n"},
        BuildFailure{"Truncated", valid_source, -1,
                     EXITING "EFI stub: ERROR: Truncated device tree! foo!\r\n"
                     "EFI stub: ERROR: Unable to construct new device tree.\r\n"},
        BuildFailure{"TooLargeForTheBlock", too_large, 0,
                     EXITING "EFI stub: ERROR: Unable to construct new device tree.\r\n"},
        BuildFailure{"NoRoomForChosen", no_room_for_chosen, 0,
                     EXITING "EFI stub: ERROR: Unable to construct new device tree.\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TreeTest, SourceSizeZeroSkipsTheTruncationTest)
{
    EXPECT_EQ(finalize(place(valid_source()), 0, ""), EFI_SUCCESS);
}

// ---------------------------------------------------------------- runtime map

// Map order: conventional memory, a 2 MiB-aligned region of 512 pages, one
// 4 KiB past a 64 KiB boundary with 3 pages, a region that is not runtime,
// a 64 KiB-aligned region of 16 pages, the firmware's own data.
std::vector<fake::Region> runtime_regions()
{
    return {{EfiConventionalMemory, 0x40000000, 0x10000},
            {EfiRuntimeServicesCode, 0x50000000, 512, EFI_MEMORY_RUNTIME | 8},
            {EfiRuntimeServicesData, 0x50201000, 3, EFI_MEMORY_RUNTIME | 8},
            {EfiACPIReclaimMemory, 0x50204000, 4, 8},
            {EfiRuntimeServicesData, 0x50210000, 16, EFI_MEMORY_RUNTIME | 8},
            {EfiBootServicesData, fake::INTERNAL_BASE, 0x1000, 8}};
}
constexpr UINT64 RUNTIME_STARTS[] = {0x50000000, 0x50201000, 0x50210000};

struct RuntimeCase {
    const char* name;
    bool identity, novamap;
    EFI_STATUS set_map_status;
    UINTN desc_size;
    UINT64 virtual_starts[3];   // in the final map; 1 = the physical start
    bool set_map_called;
    UINT64 copies[3];           // VirtualStart of the copies handed over
};

class RuntimeMap : public TreeTest, public ::testing::WithParamInterface<RuntimeCase> {};

TEST_P(RuntimeMap, VirtualStartsAgree)
{
    const RuntimeCase& c = GetParam();
    fw.set_regions(runtime_regions());
    fw.descriptor_size = c.desc_size;
    fw.set_virtual_address_map_status = c.set_map_status;
    runtime_identity_mapping = c.identity;
    boot_option_flags.novamap = c.novamap;
    ASSERT_EQ(finalize(0, 0, ""), EFI_SUCCESS);
    EXPECT_TRUE(fw.violations().empty());

    std::vector<UINT64> virtual_starts;
    const std::size_t count = std::size_t(*chosen_number("orvel,uefi-mmap-size")) / c.desc_size;
    for (std::size_t i = 0; i < count; ++i) {
        const EFI_MEMORY_DESCRIPTOR& d = descriptor(final_map(), i, c.desc_size);
        if (d.Attribute & EFI_MEMORY_RUNTIME)
            virtual_starts.push_back(d.VirtualStart);
        else
            EXPECT_EQ(d.VirtualStart, 0u) << i;
    }
    std::vector<UINT64> expected;
    for (int i = 0; i < 3; ++i)
        expected.push_back(c.virtual_starts[i] == 1 ? RUNTIME_STARTS[i] : c.virtual_starts[i]);
    EXPECT_EQ(virtual_starts, expected);

    EXPECT_EQ(fw.virtual_map_set, c.set_map_called);
    if (c.set_map_called) {
        ASSERT_EQ(fw.virtual_map_bytes.size(), 3 * c.desc_size);
        EXPECT_EQ(fw.virtual_map_desc_size, c.desc_size);
        EXPECT_EQ(fw.virtual_map_desc_version, 1u);
        for (int i = 0; i < 3; ++i) {
            const EFI_MEMORY_DESCRIPTOR& d = descriptor(fw.virtual_map_bytes.data(), i, c.desc_size);
            EXPECT_EQ(d.PhysicalStart, RUNTIME_STARTS[i]) << i;
            EXPECT_EQ(d.VirtualStart, c.copies[i] == 1 ? RUNTIME_STARTS[i] : c.copies[i]) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, RuntimeMap,
    ::testing::Values(
        RuntimeCase{"VirtualRange", false, false, EFI_SUCCESS, 40,
                    {V, V + 2 * MiB + 0x1000, V + 2 * MiB + 0x10000}, true,
                    {V, V + 2 * MiB + 0x1000, V + 2 * MiB + 0x10000}},
        RuntimeCase{"VirtualRange48ByteDescriptors", false, false, EFI_SUCCESS, 48,
                    {V, V + 2 * MiB + 0x1000, V + 2 * MiB + 0x10000}, true,
                    {V, V + 2 * MiB + 0x1000, V + 2 * MiB + 0x10000}},
        RuntimeCase{"IdentityMapping", true, false, EFI_SUCCESS, 40, {1, 1, 1}, true, {1, 1, 1}},
        RuntimeCase{"Novamap", false, true, EFI_SUCCESS, 40, {1, 1, 1}, false, {}},
        RuntimeCase{"NovamapWithIdentity", true, true, EFI_SUCCESS, 40, {1, 1, 1}, false, {}},
        RuntimeCase{"SetVirtualAddressMapFails", false, false, EFI_UNSUPPORTED, 40, {0, 0, 0},
                    true, {V, V + 2 * MiB + 0x1000, V + 2 * MiB + 0x10000}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TreeTest, NoRuntimeRegionsStillSetTheVirtualMap)
{
    auto regions = runtime_regions();
    for (fake::Region& r : regions)
        r.attribute &= ~EFI_MEMORY_RUNTIME;
    fw.set_regions(regions);
    ASSERT_EQ(finalize(0, 0, ""), EFI_SUCCESS);
    EXPECT_TRUE(fw.virtual_map_set);
    EXPECT_TRUE(fw.virtual_map_bytes.empty());
}

// A stale key: the map is read again into the same buffer, without any
// allocation, and the runtime map is built again from its start.
TEST_F(TreeTest, StaleKeyRetryRebuildsTheRuntimeMap)
{
    auto regions = runtime_regions();
    fw.set_regions(regions);
    fw.stale_exit_answers = 1;
    std::size_t first_exit = 0;
    fw.on_call = [&](const std::string& service, int occurrence) {
        if (service == "ExitBootServices" && occurrence == 1) {
            first_exit = fw.calls().size();
            regions.insert(regions.end() - 1,
                           {EfiRuntimeServicesData, 0x50300000, 8, EFI_MEMORY_RUNTIME | 8});
            fw.set_regions(regions);
        }
    };
    ASSERT_EQ(finalize(0, 0, ""), EFI_SUCCESS);
    EXPECT_EQ(services(first_exit),
              (std::vector<std::string>{"GetMemoryMap", "ExitBootServices", "SetVirtualAddressMap"}));
    EXPECT_TRUE(fw.violations().empty());

    ASSERT_EQ(fw.virtual_map_bytes.size(), 4 * 40u);
    EXPECT_EQ(descriptor(fw.virtual_map_bytes.data(), 3, 40).PhysicalStart, 0x50300000u);
    EXPECT_EQ(descriptor(fw.virtual_map_bytes.data(), 3, 40).VirtualStart, V + 2 * MiB + 0x20000);
    EXPECT_EQ(chosen_number("orvel,uefi-mmap-size"), fw.memory_map().size() * 40);
    EXPECT_EQ(live().size(), 3u);   // the tree and the two maps: the same final buffer
}

// Virtual addresses follow each other in map order from the base; a region of
// at least 2 MiB at a 2 MiB-aligned address starts 2 MiB-aligned, any other
// 64 KiB-aligned, keeping the low 16 bits of its physical address.
struct VirtualCase {
    const char* name;
    UINT64 starts[2], pages[2];
    UINT64 virtual_starts[2];
};

class RuntimeVirtualAddress : public ::testing::TestWithParam<VirtualCase> {};

TEST_P(RuntimeVirtualAddress, FollowsTheRules)
{
    const VirtualCase& c = GetParam();
    boot_option_flags = BOOT_OPTION_DEFAULTS;
    runtime_identity_mapping = 0;
    runtime_virtual_base = V;
    std::vector<EFI_MEMORY_DESCRIPTOR> map;
    for (int i = 0; i < 2; ++i)
        map.push_back({EfiRuntimeServicesData, c.starts[i], 0, c.pages[i], EFI_MEMORY_RUNTIME});
    std::vector<EFI_MEMORY_DESCRIPTOR> out(2);
    std::uint32_t count = 0;
    ASSERT_TRUE(build_runtime_map(map.data(), 2 * 40, 40, out.data(), 2 * 40, &count));
    ASSERT_EQ(count, 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(map[i].VirtualStart, c.virtual_starts[i]) << i;
        EXPECT_EQ(out[i].VirtualStart, c.virtual_starts[i]) << i;
    }
    EXPECT_EQ(runtime_virtual_base, V);
}

INSTANTIATE_TEST_SUITE_P(, RuntimeVirtualAddress,
    ::testing::Values(
        VirtualCase{"LargeAlignedAfterSmall", {0x50010000, 0x50200000}, {1, 512},
                    {V, V + 2 * MiB}},
        VirtualCase{"LargeButUnaligned", {0x50010000, 0x50210000}, {1, 512},
                    {V, V + 0x10000}},
        VirtualCase{"AlignedButSmall", {0x50010000, 0x50200000}, {1, 511}, {V, V + 0x10000}},
        VirtualCase{"LowBitsKept", {0x50013000, 0x50025000}, {2, 1},
                    {V + 0x3000, V + 0x10000 + 0x5000}},
        VirtualCase{"SizeCountsTheLowBits", {0x5001F000, 0x50030000}, {2, 1},
                    {V + 0xF000, V + 0x20000}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BuildRuntimeMap, CopiesNeverRunPastTheBuffer)
{
    boot_option_flags = BOOT_OPTION_DEFAULTS;
    runtime_identity_mapping = 0;
    runtime_virtual_base = V;
    std::vector<EFI_MEMORY_DESCRIPTOR> map;
    for (UINT64 start : RUNTIME_STARTS)
        map.push_back({EfiRuntimeServicesData, start, 0, 1, EFI_MEMORY_RUNTIME});
    const std::uint32_t map_size = std::uint32_t(map.size() * 40);

    std::vector<EFI_MEMORY_DESCRIPTOR> out(4);
    std::memset(out.data(), 0xEE, out.size() * 40);
    std::uint32_t count = 0;
    EXPECT_TRUE(build_runtime_map(map.data(), map_size, 40, out.data(), 3 * 40, &count));
    EXPECT_EQ(count, 3u);

    std::memset(out.data(), 0xEE, out.size() * 40);
    count = 0;
    EXPECT_FALSE(build_runtime_map(map.data(), map_size, 40, out.data(), 3 * 40 - 1, &count));
    EXPECT_EQ(count, 2u);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(out.data());
    for (std::size_t i = 2 * 40; i < out.size() * 40; ++i)
        ASSERT_EQ(bytes[i], 0xEE) << i;
}

// ---------------------------------------------------------------- exit failures

struct ExitFailure {
    const char* name;
    void (*setup)(fake::Firmware&);
    EFI_STATUS status;
    const char* console;
    int exit_calls;
    bool exit_failed;         // exit_boot_services_failed afterwards
};

class FinalizeExitFailure : public TreeTest, public ::testing::WithParamInterface<ExitFailure> {};

// Once ExitBootServices has been called, only memory services follow: no
// message, no table change; the blocks are still released.
TEST_P(FinalizeExitFailure, ReleasesAllSilently)
{
    const ExitFailure& c = GetParam();
    c.setup(fw);
    EXPECT_EQ(finalize(0, 0, "x", 0x48000000, 0x1000), c.status);
    EXPECT_EQ(fw.console(), c.console);
    EXPECT_TRUE(live().empty());
    EXPECT_TRUE(fw.violations().empty()) << fw.violations().front();
    EXPECT_FALSE(fw.exited());
    EXPECT_FALSE(fw.virtual_map_set);
    EXPECT_EQ(fw.call_count("ExitBootServices"), c.exit_calls);
    EXPECT_EQ(exit_boot_services_failed, c.exit_failed);
}

void fail_first_pool(fake::Firmware& fw) { fw.fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES); }
void fail_tree_pages(fake::Firmware& fw) { fw.fail("AllocatePages", 1, EFI_OUT_OF_RESOURCES); }
void fail_final_map(fake::Firmware& fw) { fw.fail("GetMemoryMap", 2, EFI_DEVICE_ERROR); }
// Between the first and the final map read, the firmware gains more runtime
// regions than the first map's buffer can hold as copies.
void runtime_map_overflow(fake::Firmware& fw)
{
    fw.on_call = [&fw](const std::string& service, int occurrence) {
        if (service != "AllocatePages" || occurrence != 1)
            return;
        auto regions = fw.regions();
        for (int i = 0; i < 40; ++i)
            regions.push_back({EfiRuntimeServicesData, 0x60000000 + UINT64(i) * 0x10000, 16,
                               EFI_MEMORY_RUNTIME});
        fw.set_regions(regions);
    };
}
void fail_exit(fake::Firmware& fw) { fw.fail("ExitBootServices", 1, EFI_DEVICE_ERROR); }
void stale_twice(fake::Firmware& fw) { fw.stale_exit_answers = 2; }
void stale_then_map_fails(fake::Firmware& fw)
{
    fw.stale_exit_answers = 1;
    fw.fail("GetMemoryMap", 3, EFI_DEVICE_ERROR);
}
void stale_then_descriptor_size_zero(fake::Firmware& fw)
{
    fw.stale_exit_answers = 1;
    fw.on_call = [&fw](const std::string& service, int) {
        if (service == "ExitBootServices")
            fw.descriptor_size = 0;
    };
}
void stale_then_map_past_buffer(fake::Firmware& fw)
{
    fw.stale_exit_answers = 1;
    fw.on_call = [&fw](const std::string& service, int) {
        if (service == "ExitBootServices")
            fw.map_size_past_buffer = 40;
    };
}

INSTANTIATE_TEST_SUITE_P(, FinalizeExitFailure,
    ::testing::Values(
        ExitFailure{"FirstMapRead", fail_first_pool, EFI_OUT_OF_RESOURCES,
                    "EFI stub: ERROR: Unable to retrieve UEFI memory map.\r\n", 0, false},
        ExitFailure{"TreeAllocation", fail_tree_pages, EFI_LOAD_ERROR,
                    EXITING "EFI stub: ERROR: Unable to allocate memory for new device tree.\r\n",
                    0, false},
        ExitFailure{"FinalMapRead", fail_final_map, EFI_LOAD_ERROR,
                    EXITING "EFI stub: ERROR: Exit boot services failed.\r\n", 0, false},
        ExitFailure{"RuntimeMapOverflows", runtime_map_overflow, EFI_LOAD_ERROR,
                    EXITING "EFI stub: ERROR: Exit boot services failed.\r\n", 0, false},
        ExitFailure{"ExitBootServicesFails", fail_exit, EFI_LOAD_ERROR, EXITING, 1, true},
        ExitFailure{"StaleKeyTwice", stale_twice, EFI_LOAD_ERROR, EXITING, 2, true},
        ExitFailure{"StaleKeyThenMapFails", stale_then_map_fails, EFI_LOAD_ERROR, EXITING, 1,
                    true},
        ExitFailure{"StaleKeyThenDescSize0", stale_then_descriptor_size_zero,
                    EFI_LOAD_ERROR, EXITING, 1, true},
        ExitFailure{"StaleKeyThenOverrun", stale_then_map_past_buffer, EFI_LOAD_ERROR,
                    EXITING, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TreeTest, FirstMapDescriptorSizeZeroIsRefused)
{
    fw.descriptor_size = 0;
    EXPECT_EQ(finalize(0, 0, ""), EFI_UNSUPPORTED);
    EXPECT_EQ(fw.console(), "EFI stub: ERROR: Unable to retrieve UEFI memory map.\r\n");
    EXPECT_TRUE(live().empty());
}

// ---------------------------------------------------------------- exit routine

// The callback's answers, in turn; and what it saw.
struct HookScript {
    EFI_STATUS answers[2];
    int runs;
    EFI_MEMORY_DESCRIPTOR* maps[2];
};
HookScript script;

EFI_STATUS scripted_hook(const MemoryMapRefs* refs, void* context)
{
    EXPECT_EQ(context, &script);
    script.maps[script.runs] = *refs->map;
    return script.answers[script.runs++];
}

struct RetryCase {
    const char* name;
    int stale;
    EFI_STATUS answers[2];
    const char* service;      // injected failure
    int occurrence;
    EFI_STATUS injected;
    EFI_STATUS status;
    int runs, exit_calls;
    bool exit_failed;         // exit_boot_services_failed afterwards
    bool map_kept;
};

class ExitRetry : public TreeTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(ExitRetry, RetriesOnceFreesMapOnFailure)
{
    const RetryCase& c = GetParam();
    fw.stale_exit_answers = c.stale;
    if (c.service != nullptr)
        fw.fail(c.service, c.occurrence, c.injected);
    script = {{c.answers[0], c.answers[1]}, 0, {nullptr, nullptr}};

    EFI_MEMORY_DESCRIPTOR* map = nullptr;
    UINTN map_size = 0, desc_size = 0, map_key = 0, buffer_size = 0;
    UINT32 desc_ver = 0;
    const MemoryMapRefs refs = {&map, &map_size, &desc_size, &desc_ver, &map_key, &buffer_size};
    exit_boot_services_failed = false;
    EXPECT_EQ(exit_boot_services_with_retry(fw.image_handle(), &refs, &script, scripted_hook),
              c.status);
    EXPECT_EQ(script.runs, c.runs);
    EXPECT_EQ(fw.call_count("ExitBootServices"), c.exit_calls);
    EXPECT_EQ(exit_boot_services_failed, c.exit_failed);
    EXPECT_EQ(fw.call_count("AllocatePool"), 1);   // none for the retry
    if (script.runs == 2) {
        EXPECT_EQ(script.maps[1], script.maps[0]);   // the same buffer
    }
    if (c.map_kept) {
        EXPECT_EQ(live(), (std::vector<Block>{pool(UINT64(map), buffer_size)}));
    } else {
        EXPECT_TRUE(live().empty());
    }
    EXPECT_TRUE(fw.violations().empty());
    EXPECT_EQ(fw.exited(), c.status == EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(, ExitRetry,
    ::testing::Values(
        RetryCase{"Exits", 0, {0, 0}, nullptr, 0, 0, EFI_SUCCESS, 1, 1, false, true},
        RetryCase{"StaleKeyRetried", 1, {0, 0}, nullptr, 0, 0, EFI_SUCCESS, 2, 2, true, true},
        RetryCase{"MapReadFails", 0, {0, 0}, "AllocatePool", 1, EFI_OUT_OF_RESOURCES,
                  EFI_OUT_OF_RESOURCES, 0, 0, false, false},
        RetryCase{"CallbackFails", 0, {EFI_LOAD_ERROR, 0}, nullptr, 0, 0, EFI_LOAD_ERROR, 1, 0,
                  false, false},
        RetryCase{"ExitFailsUnchanged", 0, {0, 0}, "ExitBootServices", 1, EFI_DEVICE_ERROR,
                  EFI_DEVICE_ERROR, 1, 1, true, false},
        RetryCase{"RetryMapReadFails", 1, {0, 0}, "GetMemoryMap", 2, EFI_DEVICE_ERROR,
                  EFI_DEVICE_ERROR, 1, 1, true, false},
        RetryCase{"CallbackFailsOnRetry", 1, {0, EFI_LOAD_ERROR}, nullptr, 0, 0, EFI_LOAD_ERROR,
                  2, 1, true, false},
        RetryCase{"StaleKeyTwice", 2, {0, 0}, nullptr, 0, 0, EFI_INVALID_PARAMETER, 2, 2, true,
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
