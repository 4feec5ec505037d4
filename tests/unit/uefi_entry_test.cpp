// The whole UEFI boot sequence against the fake firmware: a table of
// firmware setups with what the kernel must be handed, the fatal failures
// with their status, messages and releases, and a sweep that fails every
// firmware call of a boot in turn.
#include "uefi_test_support.h"

#include "dtc.h"
#include "libfdt.h"
#include "uefi/cpu_state.h"
#include "uefi/files.h"
#include "uefi/graphics.h"
#include "uefi/options.h"
#include "uefi/stub.h"
#include "uefi/tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using fake::Firmware;
using stubtest::BootResult;

constexpr EFI_GUID RESERVED_RANGES_TABLE_GUID = {
    0x888eb0c6, 0x8ede, 0x4ff5, {0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}};
constexpr std::uint32_t DESTINATION = 0x40008000;   // first conventional range at 0x40000000
constexpr std::uint32_t RESERVATION = 0x40003000;
constexpr const char16_t* COMMAND_LINE = u"console=ttyAMA0 root=/dev/vda";

std::uint64_t be64(const void* p)
{
    const auto* b = static_cast<const std::uint8_t*>(p);
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | b[i];
    return v;
}

std::uint32_t be32(const void* p)
{
    const auto* b = static_cast<const std::uint8_t*>(p);
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
}

// A property of /chosen as text, hex, or "(absent)".
std::string chosen(const void* tree, const char* name)
{
    const int node = fdt_path_offset(tree, "/chosen");
    if (node < 0)
        return "(no /chosen)";
    int length = 0;
    const auto* value = static_cast<const char*>(fdt_getprop(tree, node, name, &length));
    if (value == nullptr)
        return "(absent)";
    return std::string(value, std::size_t(length));
}

const EFI_MEMORY_DESCRIPTOR* descriptor(const void* map, std::uint32_t index,
                                        std::uint32_t desc_size)
{
    return reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(static_cast<const std::uint8_t*>(map) +
                                                          index * desc_size);
}

// The final map as /chosen describes it.
struct FinalMap {
    const void* map = nullptr;
    std::uint32_t size = 0, desc_size = 0, desc_ver = 0;
};

FinalMap final_map(const void* tree)
{
    const int node = fdt_path_offset(tree, "/chosen");
    int length = 0;
    auto prop = [&](const char* name) { return fdt_getprop(tree, node, name, &length); };
    FinalMap m;
    m.map = reinterpret_cast<const void*>(std::uintptr_t(be64(prop("orvel,uefi-mmap-start"))));
    m.size = be32(prop("orvel,uefi-mmap-size"));
    m.desc_size = be32(prop("orvel,uefi-mmap-desc-size"));
    m.desc_ver = be32(prop("orvel,uefi-mmap-desc-ver"));
    return m;
}

struct FirmwareSetup {
    const char* name;
    std::function<void(Firmware&)> prepare;
    std::vector<std::string> printed;       // console lines, in this order
    std::vector<std::string> not_printed;
    std::function<void(Firmware&, const BootResult&)> check;
    std::uint32_t destination = DESTINATION;   // r0 at the handover
};

// A tree from dts source, in the firmware's memory.
void* firmware_tree(Firmware& fw, const std::string& dts)
{
    const std::vector<std::uint8_t> blob = compile_dts("/dts-v1/;\n" + dts);
    void* at = fw.scratch(blob.size());
    std::memcpy(at, blob.data(), blob.size());
    return at;
}

// EFI_RT_PROPERTIES_TABLE: version, length, RuntimeServicesSupported.
void* rt_properties(Firmware& fw, std::uint32_t supported)
{
    auto* t = static_cast<std::uint32_t*>(fw.scratch(8));
    t[0] = 0x00080001;
    t[1] = supported;
    return t;
}

// EFI_PROPERTIES_TABLE: version, length, MemoryProtectionAttribute (64-bit).
void* properties(Firmware& fw, std::uint32_t attribute)
{
    auto* t = static_cast<std::uint32_t*>(fw.scratch(16));
    t[0] = 0x00010000;
    t[1] = 16;
    t[2] = attribute;
    t[3] = 0;
    return t;
}

// A tree file on the image's volume, told apart by a marker property.
void add_tree_file(Firmware& fw, const std::u16string& name)
{
    fw.add_file(name, {compile_dts("/dts-v1/;\n/ { marker = \"board-file\"; chosen { }; };"), {}, 0});
}

// One GOP, the console-out device, with an rgb mode and a 16-bit one.
EFI_HANDLE add_display(Firmware& fw, std::uint32_t current_format = PixelRedGreenBlueReserved8BitPerColor)
{
    Firmware::Gop gop;
    Firmware::GopMode rgb{}, mask{};
    rgb.info = {0, 1024, 768, current_format, {}, 1024};
    rgb.framebuffer_base = 0x10000000;
    mask.info = {0, 800, 600, PixelBitMask, {0xF800, 0x07E0, 0x001F, 0}, 800};
    mask.framebuffer_base = 0x10400000;
    gop.modes = {rgb, mask};
    gop.console_out = true;
    return fw.add_gop(gop);
}

void secure_boot(Firmware& fw, std::vector<UINT8> value)
{
    fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, {0x06, std::move(value)});
}

std::string root_property(const void* tree, const char* name)
{
    int length = 0;
    const auto* value = static_cast<const char*>(fdt_getprop(tree, 0, name, &length));
    return value == nullptr ? "(absent)" : std::string(value, std::size_t(length));
}

// Runtime descriptors of the final map: (PhysicalStart, VirtualStart).
std::vector<std::pair<std::uint64_t, std::uint64_t>> runtime_regions(const FinalMap& m)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> r;
    for (std::uint32_t i = 0; i < m.size / m.desc_size; ++i) {
        const EFI_MEMORY_DESCRIPTOR* d = descriptor(m.map, i, m.desc_size);
        if (d->Attribute & EFI_MEMORY_RUNTIME)
            r.push_back({d->PhysicalStart, d->VirtualStart});
    }
    return r;
}

const std::vector<std::pair<std::uint64_t, std::uint64_t>> DEFAULT_RUNTIME_MOVED = {
    {0x5E000000, 0x20000000}, {0x5E010000, 0x20010000}};
const std::vector<std::pair<std::uint64_t, std::uint64_t>> DEFAULT_RUNTIME_IDENTITY = {
    {0x5E000000, 0x5E000000}, {0x5E010000, 0x5E010000}};

// What the firmware can offer beyond the defaults: an initrd on the initrd
// media device path, a generator, a TCG 1.2 log, PCI devices.
constexpr std::size_t INITRD_SIZE = 5000;

std::vector<std::uint8_t> initrd_data()
{
    std::vector<std::uint8_t> data(INITRD_SIZE);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint8_t(i * 13 + 5);
    return data;
}

fake::FileServer& add_initrd(Firmware& fw)
{
    return fw.add_file_server(
        std::vector<std::uint8_t>(INITRD_MEDIA_DEVICE_PATH,
                                  INITRD_MEDIA_DEVICE_PATH + sizeof INITRD_MEDIA_DEVICE_PATH),
        initrd_data());
}

// One TCG 1.2 event of 4 data bytes.
void add_tpm_log(Firmware& fw)
{
    auto* log = static_cast<std::uint8_t*>(fw.scratch(36));
    std::memset(log, 0, 36);
    log[4] = 8;    // EventType
    log[28] = 4;   // EventSize
    fake::Tcg2& tcg2 = fw.add_tcg2();
    tcg2.logs[1] = {EFI_SUCCESS, reinterpret_cast<std::uintptr_t>(log),
                    reinterpret_cast<std::uintptr_t>(log), 0};
}

// A root-bus bridge and a network controller behind it on bus 1.
struct PciDevices {
    fake::PciDevice* bridge;
    fake::PciDevice* network;
};
PciDevices add_pci(Firmware& fw)
{
    return {&fw.add_pci_device(0, 0x0604, 0x0107), &fw.add_pci_device(1, 0x0200, 0x0006)};
}

void add_every_device(Firmware& fw)
{
    add_initrd(fw);
    fw.add_rng();
    add_tpm_log(fw);
    add_pci(fw);
}

std::vector<std::string> pci_options_without_shutdown()
{
    return {"", "efi=disable_early_pci_dma,no_disable_early_pci_dma",
            "efi=disable_early_pci_dma efi=no_disable_early_pci_dma"};
}

// The highest addresses handed to AllocateMaxAddress requests.
std::vector<EFI_PHYSICAL_ADDRESS> max_address_requests;
EFI_STATUS (*firmware_allocate_pages)(EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN,
                                      EFI_PHYSICAL_ADDRESS*);
EFI_STATUS spy_allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                              EFI_PHYSICAL_ADDRESS* memory)
{
    if (type == AllocateMaxAddress)
        max_address_requests.push_back(*memory);
    return firmware_allocate_pages(type, memory_type, pages, memory);
}

// ExitBootServices that leaves the processor double in hyp mode.
EFI_STATUS (*firmware_exit_boot_services)(EFI_HANDLE, UINTN);
EFI_STATUS exit_into_hyp_mode(EFI_HANDLE image, UINTN key)
{
    const EFI_STATUS status = firmware_exit_boot_services(image, key);
    stubtest::cpu.cpsr = 0x600001DA;
    stubtest::cpu.hsctlr = 0x30C51835;
    return status;
}

std::vector<FirmwareSetup> setups()
{
    using R = const BootResult&;
    return {
        {"DefaultFirmware", [](Firmware&) {},
         {"EFI stub: Entering in SVC mode with MMU enabled\r\n",
          "EFI stub: Booting Orvel Kernel...\r\n", "EFI stub: Generating empty DTB\r\n",
          "EFI stub: Exiting boot services...\r\n"},
         {"ERROR", "WARNING", "DEBUG"},
         [](Firmware& fw, R r) {
             // The entry message is written before the CPU state record, the
             // boot's first allocation, is asked for.
             std::u16string before_allocation;
             for (std::size_t i = 0, out = 0; fw.calls()[i].service != "AllocatePool"; ++i)
                 if (fw.calls()[i].service == "OutputString")
                     before_allocation += fw.output_strings()[out++];
             EXPECT_EQ(fake::utf8(before_allocation),
                       "EFI stub: Entering in SVC mode with MMU enabled\r\n");

             const void* tree = r.handover.tree;
             EXPECT_EQ(chosen(tree, "bootargs"), std::string("console=ttyAMA0 root=/dev/vda") + '\0');
             EXPECT_EQ(be64(chosen(tree, "orvel,uefi-system-table").data()),
                       std::uint64_t(reinterpret_cast<std::uintptr_t>(fw.system_table())));
             EXPECT_EQ(chosen(tree, "orvel,initrd-start"), "(absent)");
             EXPECT_EQ(fdt_num_mem_rsv(tree), 0);
             EXPECT_EQ(fw.table(FRAMEBUFFER_INFO_TABLE_GUID), nullptr);
             // An empty tree: the two cell counts and /chosen only.
             int length = 0;
             EXPECT_EQ(be32(fdt_getprop(tree, 0, "#address-cells", &length)), 2u);
             EXPECT_EQ(be32(fdt_getprop(tree, 0, "#size-cells", &length)), 2u);
             const FinalMap m = final_map(tree);
             EXPECT_EQ(m.desc_size, 40u);
             EXPECT_EQ(m.desc_ver, 1u);
             EXPECT_TRUE(fw.allocation_at(reinterpret_cast<std::uintptr_t>(m.map)));
             EXPECT_EQ(runtime_regions(m), DEFAULT_RUNTIME_MOVED);
             // What SetVirtualAddressMap got: the two copies.
             EXPECT_EQ(fw.virtual_map_bytes.size(), 80u);
             EXPECT_EQ(fw.virtual_map_desc_size, 40u);
             // Kept for the kernel: command line, CPU state record, reserved
             // ranges, both maps; the reservation and the new tree.
             int pool = 0, pages = 0;
             for (const fake::Allocation& a : fw.live_allocations()) {
                 (a.pool ? pool : pages)++;
                 EXPECT_EQ(a.type, EfiLoaderData) << std::hex << a.address;
             }
             EXPECT_EQ(pool, 5);
             EXPECT_EQ(pages, 2);
             const auto reservation = fw.allocation_at(RESERVATION);
             ASSERT_TRUE(reservation);
             EXPECT_EQ(reservation->size, 0x2000000u);
         }},
        {"FirmwareTree",
         [](Firmware& fw) {
             fw.install_table(EFI_DTB_TABLE_GUID,
                              firmware_tree(fw, "/memreserve/ 0x48000000 0x1000;\n"
                                                "/memreserve/ 0x49000000 0x1000;\n"
                                                "/ { model = \"fw\"; #address-cells = <1>;\n"
                                                "  chosen { bootargs = \"old\"; keep = <7>; }; };"));
         },
         {"EFI stub: Using DTB from configuration table\r\n"},
         {"Generating empty DTB", "ERROR"},
         [](Firmware&, R r) {
             const void* tree = r.handover.tree;
             EXPECT_EQ(fdt_num_mem_rsv(tree), 0);
             EXPECT_EQ(chosen(tree, "bootargs"), std::string("console=ttyAMA0 root=/dev/vda") + '\0');
             EXPECT_EQ(chosen(tree, "keep"), std::string("\0\0\0\7", 4));
             int length = 0;
             EXPECT_STREQ(static_cast<const char*>(fdt_getprop(tree, 0, "model", &length)), "fw");
             EXPECT_EQ(be32(fdt_getprop(tree, 0, "#address-cells", &length)), 1u);
         }},
        {"InvalidFirmwareTree",
         [](Firmware& fw) { fw.install_table(EFI_DTB_TABLE_GUID, fw.scratch(64)); },
         {"EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\r\n",
          "EFI stub: Generating empty DTB\r\n"},
         {},
         [](Firmware&, R) {}},
        {"Quiet", [](Firmware& fw) { fw.set_load_options(u"quiet"); },
         // The entry message comes before the options are read.
         {"EFI stub: Entering in SVC mode with MMU enabled\r\n"},
         {"Booting", "Generating empty DTB", "Exiting boot services"},
         [](Firmware&, R r) { EXPECT_EQ(chosen(r.handover.tree, "bootargs"), std::string("quiet") + '\0'); }},
        {"EfiDebug", [](Firmware& fw) { fw.set_load_options(u"efi=debug"); },
         {"EFI stub: DEBUG: image addr == 0x40008000, reserve_addr == 0x40003000\r\n"},
         {},
         [](Firmware&, R) {}},
        {"NoLoadOptions", [](Firmware& fw) { fw.clear_load_options(); },
         {"EFI stub: Booting Orvel Kernel...\r\n"},
         {},
         [](Firmware&, R r) { EXPECT_EQ(chosen(r.handover.tree, "bootargs"), "(absent)"); }},
        {"NovamapOption", [](Firmware& fw) { fw.set_load_options(u"efi=novamap"); },
         {},
         {},
         [](Firmware& fw, R r) {
             EXPECT_FALSE(fw.virtual_map_set);
             EXPECT_EQ(runtime_regions(final_map(r.handover.tree)), DEFAULT_RUNTIME_IDENTITY);
         }},
        {"RuntimePropertiesWithoutVirtualMap",
         [](Firmware& fw) { fw.install_table(EFI_RT_PROPERTIES_TABLE_GUID, rt_properties(fw, 0x3F7F)); },
         {},
         {},
         [](Firmware& fw, R r) {
             EXPECT_FALSE(fw.virtual_map_set);
             EXPECT_EQ(runtime_regions(final_map(r.handover.tree)), DEFAULT_RUNTIME_IDENTITY);
         }},
        {"RuntimePropertiesWithVirtualMap",
         [](Firmware& fw) { fw.install_table(EFI_RT_PROPERTIES_TABLE_GUID, rt_properties(fw, 0x80)); },
         {},
         {},
         [](Firmware& fw, R r) {
             EXPECT_TRUE(fw.virtual_map_set);
             EXPECT_EQ(runtime_regions(final_map(r.handover.tree)), DEFAULT_RUNTIME_MOVED);
         }},
        {"PropertiesTableIdentityMapping",
         [](Firmware& fw) { fw.install_table(EFI_PROPERTIES_TABLE_GUID, properties(fw, 1)); },
         {},
         {},
         [](Firmware& fw, R r) {
             EXPECT_TRUE(fw.virtual_map_set);
             EXPECT_EQ(fw.virtual_map_bytes.size(), 80u);
             EXPECT_EQ(runtime_regions(final_map(r.handover.tree)), DEFAULT_RUNTIME_IDENTITY);
         }},
        {"PropertiesTableWithoutBit0",
         [](Firmware& fw) { fw.install_table(EFI_PROPERTIES_TABLE_GUID, properties(fw, 2)); },
         {},
         {},
         [](Firmware&, R r) {
             EXPECT_EQ(runtime_regions(final_map(r.handover.tree)), DEFAULT_RUNTIME_MOVED);
         }},
        {"VirtualMapRefused",
         [](Firmware& fw) { fw.set_virtual_address_map_status = EFI_UNSUPPORTED; },
         {},
         {},
         [](Firmware&, R r) {
             EXPECT_EQ(runtime_regions(final_map(r.handover.tree)),
                       (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0x5E000000, 0},
                                                                            {0x5E010000, 0}}));
         }},
        // Secure boot in force or unknown: "dtb=" anywhere in the text is
        // refused, and the volume is not even opened.
        {"DtbIgnored",
         [](Firmware& fw) {
             fw.set_load_options(u"root=/dev/x mydtb=board.dtb");
             secure_boot(fw, {1});
             add_tree_file(fw, u"board.dtb");
         },
         {"EFI stub: UEFI Secure Boot is enabled.\r\n",
          "EFI stub: ERROR: Ignoring DTB from command line.\r\n",
          "EFI stub: Generating empty DTB\r\n"},
         {},
         [](Firmware& fw, R) {
             EXPECT_EQ(fw.call_count("OpenVolume"), 0);
             EXPECT_EQ(fw.call_count("HandleProtocol"), 1);   // the loaded image only
         }},
        {"DtbIgnoredSecureBootUnknown",
         [](Firmware& fw) {
             fw.set_load_options(u"dtb=board.dtb");
             secure_boot(fw, {1, 0});
             add_tree_file(fw, u"board.dtb");
         },
         {"EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n",
          "EFI stub: ERROR: Ignoring DTB from command line.\r\n",
          "EFI stub: Generating empty DTB\r\n"},
         {},
         [](Firmware& fw, R r) {
             EXPECT_EQ(fw.call_count("OpenVolume"), 0);
             EXPECT_EQ(root_property(r.handover.tree, "marker"), "(absent)");
         }},
        {"SecureBootWithoutDtb", [](Firmware& fw) { secure_boot(fw, {1}); },
         {"EFI stub: UEFI Secure Boot is enabled.\r\n"},
         {"Ignoring DTB"},
         [](Firmware&, R) {}},
        // Secure boot off (no "SecureBoot" variable): the named file is the
        // source tree, ahead of the firmware's, and stays allocated.
        {"DtbFromCommandLine",
         [](Firmware& fw) {
             fw.set_load_options(u"console=ttyAMA0 dtb=board.dtb");
             add_tree_file(fw, u"board.dtb");
             fw.install_table(EFI_DTB_TABLE_GUID, firmware_tree(fw, "/ { model = \"fw\"; };"));
         },
         {"EFI stub: Using DTB from command line\r\n"},
         {"configuration table", "Generating empty DTB", "ERROR"},
         [](Firmware& fw, R r) {
             EXPECT_EQ(root_property(r.handover.tree, "marker"), std::string("board-file") + '\0');
             EXPECT_EQ(root_property(r.handover.tree, "model"), "(absent)");
             EXPECT_EQ(chosen(r.handover.tree, "bootargs"),
                       std::string("console=ttyAMA0 dtb=board.dtb") + '\0');
             EXPECT_EQ(fw.opened_names, std::vector<std::u16string>{u"board.dtb"});
             EXPECT_EQ(fw.open_file_handles(), 0u);
             int pages = 0;
             for (const fake::Allocation& a : fw.live_allocations())
                 pages += a.pool ? 0 : 1;
             EXPECT_EQ(pages, 3);   // reservation, new tree, the file's block
         }},
        // A display: the record is installed, filled from the mode finally
        // in force, and kept for the kernel.
        {"GraphicsRecord",
         [](Firmware& fw) {
             fw.set_load_options(u"video=efifb:mode=1");
             add_display(fw);
         },
         {"EFI stub: Booting Orvel Kernel...\r\n"},
         {"ERROR"},
         [](Firmware& fw, R) {
             const auto* record =
                 static_cast<const FramebufferInfoRecord*>(fw.table(FRAMEBUFFER_INFO_TABLE_GUID));
             ASSERT_NE(record, nullptr);
             const auto block = fw.allocation_at(reinterpret_cast<std::uintptr_t>(record));
             ASSERT_TRUE(block);
             EXPECT_EQ(block->type, EfiRuntimeServicesData);
             EXPECT_EQ(block->size, 64u);
             EXPECT_EQ(fw.set_modes, std::vector<UINT32>{1});
             EXPECT_EQ(record->width, 800);
             EXPECT_EQ(record->depth, 16);
             EXPECT_EQ(record->base_low, 0x10400000u);
             EXPECT_EQ(record->capabilities, 1u);
         }},
        {"GraphicsWithoutUsableMode",
         [](Firmware& fw) { add_display(fw, PixelBltOnly); },
         {},
         {"ERROR", "graphics"},
         [](Firmware& fw, R) {
             EXPECT_EQ(fw.table(FRAMEBUFFER_INFO_TABLE_GUID), nullptr);
             EXPECT_TRUE(fw.set_modes.empty());
         }},
        {"HypModeMmuOn",
         [](Firmware&) {
             stubtest::cpu.cpsr = 0x600001DA;
             stubtest::cpu.hsctlr = 0x30C51835;
         },
         {"EFI stub: Entering in HYP mode with MMU enabled\r\n"},
         {},
         [](Firmware& fw, R) {
             const auto* record = static_cast<const std::uint32_t*>(fw.table(CPU_STATE_TABLE_GUID));
             ASSERT_NE(record, nullptr);
             EXPECT_EQ(record[0], 0x600001DAu);
             EXPECT_EQ(record[1], 0x30C51835u);
             EXPECT_EQ(record[2], 0x600001DAu);
             EXPECT_EQ(record[3], 0x30C51835u);
         }},
        {"SystemModeMmuOff",
         [](Firmware&) {
             stubtest::cpu.cpsr = 0x6000001F;
             stubtest::cpu.sctlr = 0x00C50078;
         },
         {"EFI stub: Entering in SVC mode with MMU disabled\r\n"},
         {},
         [](Firmware& fw, R) {
             const auto* record = static_cast<const std::uint32_t*>(fw.table(CPU_STATE_TABLE_GUID));
             ASSERT_NE(record, nullptr);
             EXPECT_EQ(record[1], 0x00C50078u);
         }},
        // The handoff words come from the registers read at the handoff.
        {"HandoffStateReadAtHandoff",
         [](Firmware& fw) {
             firmware_exit_boot_services = fw.system_table()->BootServices->ExitBootServices;
             fw.system_table()->BootServices->ExitBootServices = exit_into_hyp_mode;
         },
         {"EFI stub: Entering in SVC mode with MMU enabled\r\n"},
         {},
         [](Firmware& fw, R) {
             const auto* record = static_cast<const std::uint32_t*>(fw.table(CPU_STATE_TABLE_GUID));
             ASSERT_NE(record, nullptr);
             EXPECT_EQ(record[0], 0x600000D3u);
             EXPECT_EQ(record[1], 0x00C5187Du);
             EXPECT_EQ(record[2], 0x600001DAu);
             EXPECT_EQ(record[3], 0x30C51835u);
         }},
        // The first conventional range that can hold 34 MiB, in map order.
        {"PlacementInLaterRange",
         [](Firmware& fw) {
             fw.set_regions({{EfiConventionalMemory, 0x40000000, 0x1000},
                             {EfiConventionalMemory, 0x48000000, 0x4000},
                             {EfiConventionalMemory, 0x44000000, 0x4000}});
         },
         {},
         {"Free memory starts"},
         [](Firmware&, R) {},
         0x48008000},
        {"PlacementRoundedUp",
         [](Firmware& fw) { fw.set_regions({{EfiConventionalMemory, 0x40004000, 0x8000}}); },
         {"EFI stub: Free memory starts at 0x40004000, setting kernel_base to 0x40200000\r\n"},
         {},
         [](Firmware&, R) {},
         0x40208000},
        {"Initrd",
         [](Firmware& fw) {
             add_initrd(fw);
             max_address_requests.clear();
             firmware_allocate_pages = fw.system_table()->BootServices->AllocatePages;
             fw.system_table()->BootServices->AllocatePages = spy_allocate_pages;
         },
         {"EFI stub: Loaded initrd from ORVEL_EFI_INITRD_MEDIA_GUID device path\r\n"},
         {"ERROR"},
         [](Firmware& fw, R r) {
             const std::uint64_t start = be64(chosen(r.handover.tree, "orvel,initrd-start").data());
             EXPECT_EQ(be64(chosen(r.handover.tree, "orvel,initrd-end").data()), start + INITRD_SIZE);
             const auto pages = fw.allocation_at(start);
             ASSERT_TRUE(pages);
             EXPECT_FALSE(pages->pool);
             EXPECT_EQ(pages->type, EfiLoaderData);
             EXPECT_EQ(pages->size, 2 * 4096u);
             const auto* bytes = reinterpret_cast<const std::uint8_t*>(std::uintptr_t(start));
             EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + INITRD_SIZE), initrd_data());
             // Below the kernel's 4 MiB-aligned destination + 512 MiB (the
             // new tree's request follows).
             ASSERT_FALSE(max_address_requests.empty());
             EXPECT_EQ(max_address_requests.front(), 0x5FFFFFFFu);
         }},
        {"NoInitrdOption",
         [](Firmware& fw) {
             add_initrd(fw);
             fw.set_load_options(u"noinitrd");
         },
         {},
         {"initrd", "ERROR"},
         [](Firmware& fw, R r) {
             EXPECT_EQ(fw.call_count("LocateDevicePath"), 0);
             EXPECT_EQ(chosen(r.handover.tree, "orvel,initrd-start"), "(absent)");
         }},
        {"InitrdLoadFails", [](Firmware& fw) { add_initrd(fw).load_answer = EFI_DEVICE_ERROR; },
         {"EFI stub: ERROR: Failed to load initrd!\r\n"},
         {"Loaded initrd"},
         [](Firmware& fw, R r) {
             EXPECT_EQ(chosen(r.handover.tree, "orvel,initrd-start"), "(absent)");
             EXPECT_EQ(chosen(r.handover.tree, "orvel,initrd-end"), "(absent)");
             int pages = 0;
             for (const fake::Allocation& a : fw.live_allocations())
                 pages += !a.pool;
             EXPECT_EQ(pages, 2);   // the reservation and the new tree
         }},
        {"RandomSeed", [](Firmware& fw) { fw.add_rng(); },
         {},
         {"WARNING"},
         [](Firmware& fw, R) {
             const auto* seed = static_cast<const std::uint32_t*>(fw.table(SEED_TABLE_GUID));
             ASSERT_NE(seed, nullptr);
             EXPECT_EQ(seed[0], 32u);
             const auto block = fw.allocation_at(reinterpret_cast<std::uintptr_t>(seed));
             ASSERT_TRUE(block);
             EXPECT_EQ(block->type, EfiACPIReclaimMemory);
             EXPECT_EQ(block->size, 36u);
         }},
        {"TpmLog", add_tpm_log,
         {},
         {"ERROR"},
         [](Firmware& fw, R) {
             const auto* log = static_cast<const std::uint8_t*>(fw.table(TPM_LOG_TABLE_GUID));
             ASSERT_NE(log, nullptr);
             EXPECT_EQ(log[0], 36);
             EXPECT_EQ(log[8], 1);   // TCG 1.2
             const auto block = fw.allocation_at(reinterpret_cast<std::uintptr_t>(log));
             ASSERT_TRUE(block);
             EXPECT_EQ(block->type, EfiLoaderData);
             EXPECT_EQ(block->size, 48u);
         }},
        // Bus mastering stops before the final map is read for the exit.
        {"PciDmaDisabled",
         [](Firmware& fw) {
             add_pci(fw);
             fw.set_load_options(u"efi=disable_early_pci_dma");
         },
         {},
         {"ERROR"},
         [](Firmware& fw, R) {
             EXPECT_EQ(fw.disconnected.size(), 1u);
             std::vector<std::string> names;
             for (const fake::Call& c : fw.calls())
                 names.push_back(c.service);
             const auto write = std::find(names.begin(), names.end(), "PciIo.Pci.Write");
             const auto exit = std::find(names.begin(), names.end(), "ExitBootServices");
             ASSERT_LT(write, exit);
             EXPECT_NE(std::find(write, exit, "GetMemoryMap"), exit);
         }},
        {"StaleMapKeyOnce", [](Firmware& fw) { fw.stale_exit_answers = 1; },
         {},
         {"ERROR"},
         [](Firmware& fw, R) { EXPECT_EQ(fw.call_count("ExitBootServices"), 2); }},
        // A "SecureBoot" read that succeeds without data leaves the state
        // unknown: the volume is not opened and the firmware's tree serves.
        {"DtbIgnoredSecureBootEmpty",
         [](Firmware& fw) {
             fw.set_load_options(u"dtb=board.dtb");
             secure_boot(fw, {});
             add_tree_file(fw, u"board.dtb");
             fw.install_table(EFI_DTB_TABLE_GUID, firmware_tree(fw, "/ { model = \"fw\"; };"));
         },
         {"EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n",
          "EFI stub: ERROR: Ignoring DTB from command line.\r\n",
          "EFI stub: Using DTB from configuration table\r\n"},
         {"Using DTB from command line"},
         [](Firmware& fw, R r) {
             EXPECT_EQ(fw.call_count("OpenVolume"), 0);
             EXPECT_EQ(root_property(r.handover.tree, "marker"), "(absent)");
             EXPECT_EQ(root_property(r.handover.tree, "model"), std::string("fw") + '\0');
         }},
        // A volatile "MokSBStateRT" of 1 whose read claims two bytes does
        // not switch validation off.
        {"DtbIgnoredMokStateTwoBytes",
         [](Firmware& fw) {
             fw.set_load_options(u"dtb=board.dtb");
             secure_boot(fw, {1});
             fw.set_variable(u"MokSBStateRT", MOK_VENDOR_GUID, {0x06, {1}, 2});
             add_tree_file(fw, u"board.dtb");
         },
         {"EFI stub: UEFI Secure Boot is enabled.\r\n",
          "EFI stub: ERROR: Ignoring DTB from command line.\r\n"},
         {"Using DTB from command line"},
         [](Firmware& fw, R) { EXPECT_EQ(fw.call_count("OpenVolume"), 0); }},
        // A load claiming more bytes than its buffer holds is a failed load.
        {"InitrdClaimingMore", [](Firmware& fw) { add_initrd(fw).claims_more = 1; },
         {"EFI stub: ERROR: Failed to load initrd!\r\n"},
         {"Loaded initrd"},
         [](Firmware& fw, R r) {
             EXPECT_EQ(chosen(r.handover.tree, "orvel,initrd-start"), "(absent)");
             int pages = 0;
             for (const fake::Allocation& a : fw.live_allocations())
                 pages += !a.pool;
             EXPECT_EQ(pages, 2);   // the reservation and the new tree
         }},
        // The firmware's descriptor version reaches SetVirtualAddressMap
        // and /chosen.
        {"DescriptorVersionTwo", [](Firmware& fw) { fw.descriptor_version = 2; },
         {},
         {"ERROR"},
         [](Firmware& fw, R r) {
             EXPECT_TRUE(fw.virtual_map_set);
             EXPECT_EQ(fw.virtual_map_desc_version, 2u);
             EXPECT_EQ(final_map(r.handover.tree).desc_ver, 2u);
         }},
        // Graphics only on EFI_BUFFER_TOO_SMALL from the handle count.
        {"GraphicsSkippedOnHandleCountError",
         [](Firmware& fw) {
             add_display(fw);
             fw.fail("LocateHandle", 1, EFI_DEVICE_ERROR);
         },
         {},
         {"ERROR"},
         [](Firmware& fw, R) {
             EXPECT_EQ(fw.call_count("LocateHandle"), 1);
             EXPECT_EQ(fw.call_count("QueryMode"), 0);
             EXPECT_EQ(fw.table(FRAMEBUFFER_INFO_TABLE_GUID), nullptr);
         }},
        // Every pool block ends at an inaccessible page: each table's block
        // must hold all of it.
        {"GuardedPoolBlocks",
         [](Firmware& fw) {
             fw.guard_pool_blocks = true;
             add_every_device(fw);
         },
         {},
         {"ERROR"},
         [](Firmware&, R) {}},
    };
}

class BootSequence : public ::testing::TestWithParam<FirmwareSetup> {
protected:
    void SetUp() override { stubtest::cpu = {}; }
};

TEST_P(BootSequence, HandsOver)
{
    const FirmwareSetup& s = GetParam();
    Firmware fw;
    fw.set_load_options(COMMAND_LINE);
    s.prepare(fw);
    const BootResult r = stubtest::boot(fw);
    const std::string console = fw.console();
    SCOPED_TRACE("console:\n" + console);
    ASSERT_TRUE(r.handed_over) << "returned " << std::hex << r.status;
    EXPECT_TRUE(fw.exited());
    EXPECT_TRUE(fw.violations().empty()) << fw.violations().front();

    // r1 is the packed tree, r2 its size from the header.
    ASSERT_EQ(fdt_check_header(r.handover.tree), 0);
    EXPECT_EQ(r.handover.tree_size, be32(static_cast<const std::uint8_t*>(r.handover.tree) + 4));
    EXPECT_LT(r.handover.tree_size, 0x200000u);
    EXPECT_FALSE(decompile_dtb(r.handover.tree, r.handover.tree_size).empty());
    EXPECT_EQ(r.handover.kernel_destination, s.destination);

    // Tables for the kernel: the CPU state record and 16 zero bytes of
    // reserved ranges, each in a pool block that holds all of it.
    for (const EFI_GUID& guid : {CPU_STATE_TABLE_GUID, RESERVED_RANGES_TABLE_GUID}) {
        const auto block = fw.allocation_at(reinterpret_cast<std::uintptr_t>(fw.table(guid)));
        ASSERT_TRUE(block) << fake::guid_text(guid);
        EXPECT_TRUE(block->pool);
        EXPECT_EQ(block->type, EfiLoaderData);
        EXPECT_EQ(block->size, 16u);
    }
    const auto* reserved = static_cast<const std::uint8_t*>(fw.table(RESERVED_RANGES_TABLE_GUID));
    ASSERT_NE(reserved, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(reserved, reserved + 16), std::vector<std::uint8_t>(16, 0));

    std::size_t from = 0;
    for (const std::string& line : s.printed) {
        const std::size_t at = console.find(line, from);
        EXPECT_NE(at, std::string::npos) << "missing or out of order: " << line;
        if (at != std::string::npos)
            from = at + line.size();
    }
    for (const std::string& text : s.not_printed)
        EXPECT_EQ(console.find(text), std::string::npos) << "printed: " << text;
    s.check(fw, r);
}

INSTANTIATE_TEST_SUITE_P(, BootSequence, ::testing::ValuesIn(setups()),
                         [](const auto& info) { return std::string(info.param.name); });

// Without the option's shutdown, PCI devices stay connected and bus
// mastering stays on.
TEST(BootPci, DevicesUntouchedUnlessTheShutdownIsAsked)
{
    for (const std::string& options : pci_options_without_shutdown()) {
        SCOPED_TRACE(options);
        stubtest::cpu = {};
        Firmware fw;
        fw.set_load_options(std::u16string(options.begin(), options.end()));
        const PciDevices pci = add_pci(fw);
        ASSERT_TRUE(stubtest::boot(fw).handed_over);
        EXPECT_TRUE(fw.disconnected.empty());
        EXPECT_TRUE(pci.bridge->writes.empty());
        EXPECT_EQ(pci.bridge->config16(0x04), 0x0107);
    }
    Firmware fw;
    fw.set_load_options(u"efi=no_disable_early_pci_dma efi=disable_early_pci_dma");
    const PciDevices pci = add_pci(fw);
    ASSERT_TRUE(stubtest::boot(fw).handed_over);
    EXPECT_EQ(fw.disconnected, std::vector<EFI_HANDLE>{pci.network->handle});
    EXPECT_EQ(pci.bridge->config16(0x04), 0x0103);
}

// Fatal failures: the status returned, the messages, and what is left.
struct Failure {
    const char* name;
    const char* service;
    int occurrence;
    EFI_STATUS injected;
    EFI_STATUS returned;
    std::vector<std::string> messages;
    bool cpu_table_kept;       // the CPU state record stays installed
    bool reserved_table_kept;  // so does the reserved-ranges table
    std::function<void(Firmware&)> prepare = nullptr;
    std::u16string options = COMMAND_LINE;
};

constexpr const char16_t* DTB_COMMAND_LINE = u"console=ttyAMA0 dtb=board.dtb";

// The file that DTB_COMMAND_LINE names on the volume, and a display.
void tree_file_and_display(Firmware& fw)
{
    add_tree_file(fw, u"board.dtb");
    add_display(fw);
}

void stale_map_key_once(Firmware& fw) { fw.stale_exit_answers = 1; }

// The second LoadFile transfers 4000 of the announced 5000 bytes: one page
// of data in two allocated.
void short_initrd(Firmware& fw) { add_initrd(fw).short_by = 1000; }

void firmware_tree_in_use(Firmware& fw)
{
    fw.install_table(EFI_DTB_TABLE_GUID, firmware_tree(fw, "/ { model = \"fw\"; };"));
}

const Failure FAILURES[] = {
    {"CpuRecordAllocation", "AllocatePool", 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
     {"EFI stub: ERROR: allocate_pool() failed\r\n"}, false, false},
    {"CpuRecordInstall", "InstallConfigurationTable", 1, EFI_OUT_OF_RESOURCES,
     EFI_OUT_OF_RESOURCES, {"EFI stub: ERROR: install_configuration_table() failed\r\n"}, false,
     false},
    {"LoadedImage", "HandleProtocol", 1, EFI_UNSUPPORTED, EFI_UNSUPPORTED,
     {"EFI stub: ERROR: Failed to get loaded image protocol\r\n"}, true, false},
    {"CommandLine", "AllocatePool", 2, EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES,
     {"EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL\r\n"}, true, false},
    {"OptionCopy", "AllocatePool", 3, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR,
     {"EFI stub: ERROR: Failed to parse options\r\n"}, true, false},
    {"PlacementMap", "AllocatePool", 4, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR,
     {"EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\r\n",
      "EFI stub: ERROR: Failed to relocate kernel\r\n"},
     true, false},
    {"PlacementRefused", "AllocatePages", 1, EFI_OUT_OF_RESOURCES, EFI_NOT_FOUND,
     {"EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\r\n",
      "EFI stub: ERROR: Failed to relocate kernel\r\n"},
     true, false},
    {"FirstMapRead", "AllocatePool", 6, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR,
     {"EFI stub: ERROR: Unable to retrieve UEFI memory map.\r\n",
      "EFI stub: ERROR: Failed to update FDT and exit boot services\r\n"},
     true, true},
    {"NewTree", "AllocatePages", 2, EFI_OUT_OF_RESOURCES, EFI_LOAD_ERROR,
     {"EFI stub: ERROR: Unable to allocate memory for new device tree.\r\n",
      "EFI stub: ERROR: Failed to update FDT and exit boot services\r\n"},
     true, true},
    {"FinalMapRead", "AllocatePool", 7, EFI_DEVICE_ERROR, EFI_LOAD_ERROR,
     {"EFI stub: ERROR: Exit boot services failed.\r\n",
      "EFI stub: ERROR: Failed to update FDT and exit boot services\r\n"},
     true, true},
    // After a failed ExitBootServices nothing more is printed.
    {"ExitRefused", "ExitBootServices", 1, EFI_DEVICE_ERROR, EFI_LOAD_ERROR, {}, true, true},
    {"ExitRetryRefused", "ExitBootServices", 2, EFI_DEVICE_ERROR, EFI_LOAD_ERROR, {}, true, true,
     stale_map_key_once},
    // The framebuffer record goes with the failures after it was made; a
    // "dtb=" block goes when the file loader or the finalisation fails.
    {"PlacementWithDisplay", "AllocatePages", 1, EFI_OUT_OF_RESOURCES, EFI_NOT_FOUND,
     {"EFI stub: ERROR: Failed to relocate kernel\r\n"}, true, false, tree_file_and_display,
     DTB_COMMAND_LINE},
    {"DtbOpen", "Open", 1, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR,
     {"EFI stub: ERROR: Failed to open file: board.dtb\r\n",
      "EFI stub: ERROR: Failed to load device tree!\r\n"},
     true, false, tree_file_and_display, DTB_COMMAND_LINE},
    {"DtbRead", "Read", 1, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR,
     {"EFI stub: ERROR: Failed to read file\r\n",
      "EFI stub: ERROR: Failed to load device tree!\r\n"},
     true, false, tree_file_and_display, DTB_COMMAND_LINE},
    {"NewTreeAfterDtb", "AllocatePages", 3, EFI_OUT_OF_RESOURCES, EFI_LOAD_ERROR,
     {"EFI stub: ERROR: Unable to allocate memory for new device tree.\r\n",
      "EFI stub: ERROR: Failed to update FDT and exit boot services\r\n"},
     true, true, tree_file_and_display, DTB_COMMAND_LINE},
    // The firmware's own tree is never released.
    {"NewTreeWithFirmwareTree", "AllocatePages", 2, EFI_OUT_OF_RESOURCES, EFI_LOAD_ERROR,
     {"EFI stub: Using DTB from configuration table\r\n",
      "EFI stub: ERROR: Unable to allocate memory for new device tree.\r\n",
      "EFI stub: ERROR: Failed to update FDT and exit boot services\r\n"},
     true, true, firmware_tree_in_use},
    // A short initrd gives back all the pages allocated for it.
    {"ShortInitrdThenNoTree", "AllocatePages", 3, EFI_OUT_OF_RESOURCES, EFI_LOAD_ERROR,
     {"EFI stub: ERROR: Unable to allocate memory for new device tree.\r\n",
      "EFI stub: ERROR: Failed to update FDT and exit boot services\r\n"},
     true, true, short_initrd},
};

// Each failure runs twice: as listed, and with "quiet" added, where only the
// entry message (written before the options are read) and the "ERROR:"
// lines print.
class BootFailure : public ::testing::TestWithParam<std::tuple<Failure, bool>> {};

TEST_P(BootFailure, StatusAndReleases)
{
    const auto& [f, quiet] = GetParam();
    stubtest::cpu = {};
    Firmware fw;
    fw.set_load_options(f.options + (quiet ? u" quiet" : u""));
    if (f.prepare)
        f.prepare(fw);
    fw.fail(f.service, f.occurrence, f.injected);
    const BootResult r = stubtest::boot(fw);
    const std::string console = fw.console();
    SCOPED_TRACE("console:\n" + console);
    ASSERT_FALSE(r.handed_over);
    EXPECT_EQ(r.status, f.returned);
    EXPECT_TRUE(fw.violations().empty()) << fw.violations().front();
    std::size_t from = 0;
    for (const std::string& line : f.messages) {
        if (quiet && line.find("ERROR: ") == std::string::npos)
            continue;
        const std::size_t at = console.find(line, from);
        EXPECT_NE(at, std::string::npos) << "missing or out of order: " << line;
        if (at != std::string::npos)
            from = at + line.size();
    }
    if (f.messages.empty()) {
        EXPECT_EQ(console.find("ERROR"), std::string::npos);
    }
    if (quiet) {
        const std::string entry = "EFI stub: Entering in SVC mode with MMU enabled\r\n";
        EXPECT_EQ(console.rfind(entry, 0), 0u);
        for (std::size_t at = entry.size(); at < console.size();) {
            const std::size_t end = console.find('\n', at);
            const std::string line = console.substr(at, end - at);
            EXPECT_EQ(line.rfind("EFI stub: ERROR: ", 0), 0u) << "printed under quiet: " << line;
            at = end == std::string::npos ? console.size() : end + 1;
        }
    }

    // Only the tables installed before the failure remain, each with its
    // block; nothing else stays allocated.
    EXPECT_EQ(fw.table(CPU_STATE_TABLE_GUID) != nullptr, f.cpu_table_kept);
    EXPECT_EQ(fw.table(RESERVED_RANGES_TABLE_GUID) != nullptr, f.reserved_table_kept);
    if (!fw.exit_failed()) {
        EXPECT_EQ(fw.table(FRAMEBUFFER_INFO_TABLE_GUID), nullptr);
    }
    EXPECT_EQ(fw.open_file_handles(), 0u);
    // Every release hits a block of the stub's own.
    for (const fake::Call& c : fw.calls())
        if (c.service == "FreePages" || c.service == "FreePool") {
            EXPECT_EQ(c.status, EFI_SUCCESS) << c.service;
        }
    std::size_t kept = 0;
    for (const EFI_CONFIGURATION_TABLE& t : fw.tables()) {
        if (efi_guid_equal(t.VendorGuid, EFI_DTB_TABLE_GUID))
            continue;   // the firmware's own tree, in the firmware's memory
        EXPECT_TRUE(fw.allocation_at(reinterpret_cast<std::uintptr_t>(t.VendorTable)))
            << "table " << fake::guid_text(t.VendorGuid) << " points at released memory";
        ++kept;
    }
    EXPECT_EQ(fw.live_allocations().size(), kept);
}

INSTANTIATE_TEST_SUITE_P(, BootFailure,
                         ::testing::Combine(::testing::ValuesIn(FAILURES), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Quiet" : "");
                         });

// Every firmware call of a boot fails in turn. Whatever the outcome, no
// forbidden call is made; a failed boot leaves only installed tables
// allocated (the framebuffer record only when ExitBootServices failed) and no
// file open; a boot that goes on still hands over a valid tree.
void sweep(const std::u16string& options, const std::function<void(Firmware&)>& prepare)
{
    stubtest::cpu = {};
    std::size_t total = 0;
    {
        Firmware fw;
        fw.set_load_options(options);
        prepare(fw);
        ASSERT_TRUE(stubtest::boot(fw).handed_over);
        total = fw.calls().size();
    }
    ASSERT_GT(total, 20u);
    for (std::size_t n = 1; n <= total; ++n) {
        Firmware fw;
        fw.set_load_options(options);
        prepare(fw);
        fw.fail_call_number(int(n), EFI_DEVICE_ERROR);
        const BootResult r = stubtest::boot(fw);
        const std::string failed = fw.calls().size() >= n ? fw.calls()[n - 1].service : "(none)";
        SCOPED_TRACE("call " + std::to_string(n) + " (" + failed + ") failed; console:\n" +
                     fw.console());
        EXPECT_TRUE(fw.violations().empty()) << fw.violations().front();
        if (failed != "Close") {
            EXPECT_EQ(fw.open_file_handles(), 0u);
        }
        const bool release_refused = failed == "FreePool" || failed == "FreePages";
        if (r.handed_over) {
            EXPECT_TRUE(fw.exited());
            EXPECT_EQ(fdt_check_header(r.handover.tree), 0);
            continue;
        }
        EXPECT_NE(r.status & EFI_ERROR_BIT, 0u);   // an error status
        EXPECT_FALSE(fw.exited());
        if (!fw.exit_failed()) {
            EXPECT_EQ(fw.table(FRAMEBUFFER_INFO_TABLE_GUID), nullptr);
        }
        if (release_refused)
            continue;
        std::size_t tables = 0;
        for (const EFI_CONFIGURATION_TABLE& t : fw.tables()) {
            EXPECT_TRUE(fw.allocation_at(reinterpret_cast<std::uintptr_t>(t.VendorTable)));
            ++tables;
        }
        EXPECT_EQ(fw.live_allocations().size(), tables);
    }
}

TEST(BootSweep, EveryFailingCallEndsCleanly)
{
    sweep(u"console=ttyAMA0 efi=debug", [](Firmware&) {});
}

// With an initrd, a generator, a TPM log and PCI devices to shut down: an
// initrd loaded before a failure is released with the rest.
TEST(BootSweep, EveryFailingCallWithEveryDeviceEndsCleanly)
{
    sweep(u"console=ttyAMA0 efi=debug,disable_early_pci_dma", add_every_device);
}

// With a display and a "dtb=" file: the framebuffer record and the file's
// block go with the rest.
TEST(BootSweep, EveryFailingCallWithDisplayAndDtbFileEndsCleanly)
{
    sweep(u"console=ttyAMA0 efi=debug video=efifb:auto dtb=board.dtb", [](Firmware& fw) {
        add_tree_file(fw, u"board.dtb");
        add_display(fw);
    });
}

// The reserved-ranges table is not vital: its failures print and the boot
// goes on; a block that could not be installed stays allocated.
TEST(BootEntry, ReservedRangesFailuresAreNotFatal)
{
    struct Case {
        const char* service;
        int occurrence;
        const char* message;
        int pool_blocks;   // left for the kernel
    };
    const Case cases[] = {
        {"AllocatePool", 5, "EFI stub: ERROR: Failed to allocate memreserve entry!\r\n", 4},
        {"InstallConfigurationTable", 2,
         "EFI stub: ERROR: Failed to install memreserve config table!\r\n", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        stubtest::cpu = {};
        Firmware fw;
        fw.set_load_options(COMMAND_LINE);
        fw.fail(c.service, c.occurrence, EFI_OUT_OF_RESOURCES);
        const BootResult r = stubtest::boot(fw);
        ASSERT_TRUE(r.handed_over) << fw.console();
        EXPECT_NE(fw.console().find(c.message), std::string::npos) << fw.console();
        EXPECT_EQ(fw.table(RESERVED_RANGES_TABLE_GUID), nullptr);
        EXPECT_NE(fw.table(CPU_STATE_TABLE_GUID), nullptr);
        int pool = 0;
        for (const fake::Allocation& a : fw.live_allocations())
            pool += a.pool;
        EXPECT_EQ(pool, c.pool_blocks);
    }
}

TEST(BootEntry, WrongSignatureReturnsAtOnceWithoutAnyCall)
{
    Firmware fw;
    fw.system_table()->Hdr.Signature ^= 1;
    const BootResult r = stubtest::boot(fw);
    EXPECT_EQ(r.status, EFI_INVALID_PARAMETER);
    EXPECT_TRUE(fw.calls().empty());
    EXPECT_EQ(stubtest::boot(fw).status, EFI_INVALID_PARAMETER);
    stubtest::reset_stub_state();
    EXPECT_EQ(uefi_image_entry(fw.image_handle(), nullptr), EFI_INVALID_PARAMETER);
}

// VMSA support field of ID_MMFR0: only 5, 6 and 7 have long descriptors.
TEST(BootEntry, ProcessorWithoutLpaeIsRefusedAndLeavesNoTable)
{
    for (std::uint32_t vmsa = 0; vmsa < 16; ++vmsa) {
        stubtest::cpu = {};
        stubtest::cpu.id_mmfr0 = 0x10201100 | vmsa;
        Firmware fw;
        fw.set_load_options(COMMAND_LINE);
        const BootResult r = stubtest::boot(fw);
        SCOPED_TRACE("VMSA field " + std::to_string(vmsa));
        if (vmsa >= 5 && vmsa <= 7) {
            EXPECT_TRUE(r.handed_over);
            continue;
        }
        EXPECT_EQ(r.status, EFI_UNSUPPORTED);
        EXPECT_NE(fw.console().find("EFI stub: Entering in SVC mode with MMU enabled\r\n"
                                    "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\r\n"),
                  std::string::npos)
            << fw.console();
        EXPECT_TRUE(fw.tables().empty());
        EXPECT_TRUE(fw.live_allocations().empty());
    }
}

// The limit handed to the initrd loader: destination rounded down to 4 MiB
// plus 512 MiB, saturating instead of wrapping past 4 GiB.
TEST(BootEntry, InitrdLimitSaturatesAtTheTopOfTheAddressSpace)
{
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0x40008000, 0x60000000}, {0x403F8000, 0x60000000}, {0x40408000, 0x60400000},
        {0xDFC08000, 0xFFC00000}, {0xE0008000, 0xFFFFFFFF}, {0xFFE08000, 0xFFFFFFFF},
    };
    for (const auto& [destination, limit] : cases)
        EXPECT_EQ(initrd_address_limit(destination), limit) << std::hex << destination;
}

}  // namespace
