// The UEFI road under real firmware: the packaged UEFI firmware (-bios with
// -kernel and -append, or from a FAT volume) and U-Boot's bootefi start the
// image as a UEFI application, and the test kernel's report must show what
// the loader stub left for it: boot registers and processor state, /chosen, the configuration
// tables, the final memory map and its runtime descriptors.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "process.h"
#include "qemu.h"
#include "report.h"
#include "uefi_volume.h"

namespace systest {
namespace {

const std::string TARGET = SYSTEM_TARGET_DIR;   // the cross build
const std::string TREES = SYSTEM_TREE_DIR;      // trees built with dtc
// The firmware alone takes several seconds to boot under TCG.
constexpr int UEFI_TIMEOUT_MS = 100000;

const std::string BANNER = "EFI stub: Booting Orvel Kernel...";
const std::string CPU_STATE_TABLE_GUID = "ef79e4aa-3c3d-4989-b902-07a943e550d2";
const std::string RESERVED_RANGES_TABLE_GUID = "888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2";
const std::string SEED_TABLE_GUID = "1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b";
const std::string TPM_LOG_TABLE_GUID = "b7799cb0-eca2-4943-9667-1fae07b747fa";
const std::string ZERO_RESERVED_RANGES = "hex:" + std::string(32, '0');
constexpr std::uint64_t EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249;
constexpr std::uint64_t RUNTIME_VIRTUAL_BASE = 0x20000000;
constexpr std::uint32_t EFI_LOADER_DATA = 2;
constexpr std::uint32_t PSR_MODE = 0x1F;
// Mode and the A, I and F masks.
constexpr std::uint32_t PSR_MODE_AND_MASKS = PSR_MODE | 0x1C0;
constexpr std::uint32_t CONTROL_M = 1u << 0;
constexpr std::uint32_t CONTROL_I = 1u << 12;

enum class Firmware {
    UEFI,            // the packaged UEFI firmware: -bios, -kernel, -append
    UEFI_VOLUME,     // the same firmware, the image as \EFI\BOOT\BOOTARM.EFI on a FAT disk
    UBOOT_BOOTEFI,   // U-Boot: image placed by -device loader, bootefi typed
};

struct UefiScenario {
    const char* name;
    Firmware firmware;
    const char* machine;
    const char* cpu;
    const char* image;          // ${TARGET}/images/NAME.bin
    const char* kernel;         // ${TARGET}/tests/NAME.bin: what the checksum must match
    const char* command_line;   // nullptr: none given
    std::uint32_t desc_size;    // DescriptorSize as this firmware reports it
    std::uint32_t mode = MODE_SVC;   // mode of the firmware, and so of the kernel
    bool banner = true;              // "quiet" suppresses it
    bool novamap = false;            // "efi=novamap": no SetVirtualAddressMap
    bool masks_set = false;          // the firmware masks A, I and F itself
    const char* tree = nullptr;      // UEFI: -dtb ${TREES}/NAME
    bool initrd = false;             // UEFI: -initrd, the kernel-small image as data
    bool noinitrd = false;           // "noinitrd": the initrd is not loaded
    bool rng = false;                // a virtio RNG device: the firmware's generator
    bool pci_bridge = false;         // a PCIe root port with a device behind it
    bool bus_master_off = false;     // "efi=disable_early_pci_dma"
    bool tpm = false;                // a software TPM: the firmware's TCG2 protocol
};

constexpr std::uint32_t UEFI_DESC_SIZE = 48;    // 40 bytes and 8 of padding
// virt's PCIe configuration window below 4 GiB (the firmware keeps the
// high one off on 32-bit ARM); the root port sits at device 2 of bus 0.
#define PCI_ECAM " pci_ecam=0x3f000000"
const std::string ROOT_PORT = "pci.00:02";
constexpr std::uint32_t UBOOT_DESC_SIZE = 40;

std::vector<UefiScenario> uefi_scenarios()
{
    return {
        {.name = "FirmwareA15", .firmware = Firmware::UEFI, .machine = VIRT,
         .cpu = "cortex-a15", .image = "kernel-small", .kernel = "test-kernel-small",
         .command_line = "console=ttyAMA0 uefi road", .desc_size = UEFI_DESC_SIZE},
        {.name = "FirmwareA7", .firmware = Firmware::UEFI, .machine = VIRT, .cpu = "cortex-a7",
         .image = "kernel-small", .kernel = "test-kernel-small",
         .command_line = "console=ttyAMA0 uefi road", .desc_size = UEFI_DESC_SIZE},
        {.name = "FirmwareNovamap", .firmware = Firmware::UEFI, .machine = VIRT,
         .cpu = "cortex-a15", .image = "kernel-small", .kernel = "test-kernel-small",
         .command_line = "console=ttyAMA0 efi=novamap", .desc_size = UEFI_DESC_SIZE,
         .novamap = true},
        {.name = "FirmwareQuiet", .firmware = Firmware::UEFI, .machine = VIRT,
         .cpu = "cortex-a15", .image = "kernel-small", .kernel = "test-kernel-small",
         .command_line = "quiet console=ttyAMA0", .desc_size = UEFI_DESC_SIZE,
         .banner = false},
        // No -append: no load options, an empty command line, no "bootargs".
        {.name = "FirmwareNoCommandLine", .firmware = Firmware::UEFI, .machine = VIRT,
         .cpu = "cortex-a15", .image = "kernel-small", .kernel = "test-kernel-small",
         .command_line = nullptr, .desc_size = UEFI_DESC_SIZE},
        // The firmware keeps a given tree's memory reservations in its
        // device-tree table; the handed-over tree has none.
        {.name = "FirmwareTreeWithReservations", .firmware = Firmware::UEFI, .machine = VIRT,
         .cpu = "cortex-a15", .image = "kernel-small", .kernel = "test-kernel-small",
         .command_line = "console=ttyAMA0 reservations", .desc_size = UEFI_DESC_SIZE,
         .tree = "reserved-virt.dtb"},
        // Found by the firmware's boot manager on a FAT volume: no load options.
        {.name = "FirmwareFatVolume", .firmware = Firmware::UEFI_VOLUME, .machine = VIRT,
         .cpu = "cortex-a15", .image = "kernel-small", .kernel = "test-kernel-small",
         .command_line = nullptr, .desc_size = UEFI_DESC_SIZE},
        // What the stub gathers from the firmware's devices.
        {.name = "FirmwareInitrd", .firmware = Firmware::UEFI, .machine = VIRT,
         .cpu = "cortex-a15", .image = "kernel-small", .kernel = "test-kernel-small",
         .command_line = "console=ttyAMA0 initrd", .desc_size = UEFI_DESC_SIZE,
         .initrd = true},
        {.name = "FirmwareNoinitrd", .firmware = Firmware::UEFI, .machine = VIRT,
         .cpu = "cortex-a15", .image = "kernel-small", .kernel = "test-kernel-small",
         .command_line = "console=ttyAMA0 noinitrd", .desc_size = UEFI_DESC_SIZE,
         .initrd = true, .noinitrd = true},
        {.name = "FirmwareRandomSeed", .firmware = Firmware::UEFI, .machine = VIRT,
         .cpu = "cortex-a15", .image = "kernel-small", .kernel = "test-kernel-small",
         .command_line = "console=ttyAMA0 rng", .desc_size = UEFI_DESC_SIZE, .rng = true},
        {.name = "FirmwarePciBusMasterOff", .firmware = Firmware::UEFI, .machine = VIRT,
         .cpu = "cortex-a15", .image = "kernel-small", .kernel = "test-kernel-small",
         .command_line = "console=ttyAMA0 efi=disable_early_pci_dma" PCI_ECAM,
         .desc_size = UEFI_DESC_SIZE, .pci_bridge = true, .bus_master_off = true},
        {.name = "FirmwarePciBusMasterKept", .firmware = Firmware::UEFI, .machine = VIRT,
         .cpu = "cortex-a15", .image = "kernel-small", .kernel = "test-kernel-small",
         .command_line = "console=ttyAMA0" PCI_ECAM, .desc_size = UEFI_DESC_SIZE,
         .pci_bridge = true},
        {.name = "FirmwareTpmLog", .firmware = Firmware::UEFI, .machine = VIRT,
         .cpu = "cortex-a15", .image = "kernel-small", .kernel = "test-kernel-small",
         .command_line = "console=ttyAMA0 tpm", .desc_size = UEFI_DESC_SIZE, .tpm = true},
        {.name = "FirmwareLargeKernel", .firmware = Firmware::UEFI, .machine = VIRT,
         .cpu = "cortex-a15", .image = "kernel-large", .kernel = "test-kernel-large",
         .command_line = "console=ttyAMA0 large kernel", .desc_size = UEFI_DESC_SIZE},

        // A second firmware: its own memory map (40-byte descriptors).
        {.name = "UBootBootefi", .firmware = Firmware::UBOOT_BOOTEFI, .machine = VIRT,
         .cpu = "cortex-a15", .image = "kernel-small", .kernel = "test-kernel-small",
         .command_line = "console=ttyAMA0 bootefi", .desc_size = UBOOT_DESC_SIZE,
         .masks_set = true},
        {.name = "UBootBootefiNovamap", .firmware = Firmware::UBOOT_BOOTEFI, .machine = VIRT,
         .cpu = "cortex-a15", .image = "kernel-small", .kernel = "test-kernel-small",
         .command_line = "console=ttyAMA0 efi=novamap", .desc_size = UBOOT_DESC_SIZE,
         .novamap = true, .masks_set = true},
        // Firmware in hyp mode with the hyp MMU and caches on: the kernel
        // starts in hyp mode with the hyp MMU and data cache off. (The
        // packaged UEFI firmware hangs under virtualization=on.)
        {.name = "UBootBootefiHypMmuOn", .firmware = Firmware::UBOOT_BOOTEFI,
         .machine = VIRT_HYP, .cpu = "cortex-a15", .image = "kernel-small",
         .kernel = "test-kernel-small", .command_line = "console=ttyAMA0 bootefi hyp",
         .desc_size = UBOOT_DESC_SIZE, .mode = MODE_HYP, .masks_set = true},
    };
}

std::string image_path(const char* name, const char* suffix)
{
    return TARGET + "/images/" + name + suffix;
}

struct Command {
    std::vector<std::string> args;
    std::vector<ScriptStep> script;
};

bool is_swtpm(int pid)
{
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "r");
    if (f == nullptr)
        return false;
    char name[32] = {};
    const bool match = std::fgets(name, sizeof name, f) != nullptr && std::string(name) == "swtpm\n";
    std::fclose(f);
    return match;
}

// A software TPM (swtpm) on a socket in a directory of its own; stopped
// and removed when the test ends.
struct SoftwareTpm {
    std::string dir;
    std::string error;
    ~SoftwareTpm()
    {
        if (dir.empty())
            return;
        if (FILE* f = std::fopen((dir + "/pid").c_str(), "r")) {
            int pid = 0;
            // It ends by itself when QEMU disconnects (--terminate); stop it
            // only if that pid is still this swtpm.
            if (std::fscanf(f, "%d", &pid) == 1 && pid > 0 && is_swtpm(pid))
                kill(pid, SIGTERM);
            std::fclose(f);
        }
        for (const char* name : {"/pid", "/sock", "/tpm2-00.permall", "/.lock"})
            std::remove((dir + name).c_str());
        rmdir(dir.c_str());
    }
    std::string socket() const { return dir + "/sock"; }
};

void start_software_tpm(SoftwareTpm& tpm)
{
    char name[] = "/tmp/uefi-tpm-XXXXXX";
    if (mkdtemp(name) == nullptr) {
        tpm.error = "mkdtemp failed";
        return;
    }
    tpm.dir = name;
    const RunResult r = run_process({"swtpm", "socket", "--tpm2", "--tpmstate", "dir=" + tpm.dir,
                                     "--ctrl", "type=unixio,path=" + tpm.socket(), "--pid",
                                     "file=" + tpm.dir + "/pid", "--terminate", "--daemon"},
                                    {}, 30000);
    if (!r.exited || r.exit_code != 0)
        tpm.error = "swtpm failed: " + r.output;
}

Command command_for(const UefiScenario& s, std::uint32_t image_size, const FatVolume& volume,
                    const SoftwareTpm& tpm)
{
    Command c;
    c.args = qemu_command(s.machine, s.cpu, VIRT_RAM_SIZE);
    const std::string image = image_path(s.image, ".bin");
    switch (s.firmware) {
    case Firmware::UEFI:
        c.args.insert(c.args.end(), {"-bios", UEFI_FIRMWARE, "-kernel", image});
        if (s.command_line)
            c.args.insert(c.args.end(), {"-append", s.command_line});
        if (s.tree)
            c.args.insert(c.args.end(), {"-dtb", TREES + "/" + s.tree});
        if (s.initrd)
            c.args.insert(c.args.end(), {"-initrd", image});
        if (s.rng)
            c.args.insert(c.args.end(), {"-device", "virtio-rng-device"});
        if (s.pci_bridge)
            c.args.insert(c.args.end(), {"-device", "pcie-root-port,id=rp,bus=pcie.0,chassis=1,addr=2.0",
                                         "-device", "virtio-rng-pci,bus=rp"});
        if (s.tpm)
            c.args.insert(c.args.end(), {"-chardev", "socket,id=chrtpm,path=" + tpm.socket(),
                                         "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
                                         "-device", "tpm-tis-device,tpmdev=tpm0"});
        break;
    case Firmware::UEFI_VOLUME:
        c.args.insert(c.args.end(), {"-bios", UEFI_FIRMWARE});
        add_volume_drive(c.args, volume.path);
        break;
    case Firmware::UBOOT_BOOTEFI: {
        c.args.insert(c.args.end(), {"-bios", UBOOT_BIN});
        add_loader_file(c.args, image, UBOOT_IMAGE);
        char size[16];
        std::snprintf(size, sizeof size, "%x", image_size);
        c.script = {
            {"Hit any key to stop autoboot", "\n"},
            {"=> ", std::string("setenv bootargs ") + (s.command_line ? s.command_line : "") +
                        "\n"},
            {"=> ", "bootefi " + hex32(UBOOT_IMAGE).substr(2) + ":" + size +
                        " ${fdtcontroladdr}\n"},
        };
        break;
    }
    }
    return c;
}

// Report values as numbers: "0x..." or a "hex:..." property value.
std::optional<std::uint64_t> number(const Report& report, const std::string& key)
{
    const auto it = report.values.find(key);
    if (it == report.values.end())
        return std::nullopt;
    std::string text = it->second;
    if (text.rfind("hex:", 0) == 0)
        text = text.substr(4);
    else if (text.rfind("0x", 0) == 0)
        text = text.substr(2);
    else
        return std::nullopt;
    if (text.empty() || text.size() > 16 || text.find_first_not_of("0123456789abcdef") != std::string::npos)
        return std::nullopt;
    return std::stoull(text, nullptr, 16);
}

struct RuntimeDescriptor {
    std::uint32_t type = 0;
    std::uint64_t physical = 0, virt = 0, pages = 0;
};

// "uefi.mmap.rt.N=type,PhysicalStart,VirtualStart,NumberOfPages", in map order.
std::vector<RuntimeDescriptor> runtime_descriptors(const Report& report)
{
    std::vector<RuntimeDescriptor> list;
    for (std::size_t i = 0;; ++i) {
        const auto it = report.values.find("uefi.mmap.rt." + std::to_string(i));
        if (it == report.values.end())
            return list;
        RuntimeDescriptor d;
        unsigned long long type = 0, physical = 0, virt = 0, pages = 0;
        if (std::sscanf(it->second.c_str(), "0x%llx,0x%llx,0x%llx,0x%llx", &type, &physical,
                        &virt, &pages) != 4)
            return list;
        list.push_back({std::uint32_t(type), physical, virt, pages});
    }
}

// The virtual addresses the stub gives runtime regions, in map order, from
// 0x20000000: 2 MiB alignment for regions of at least 2 MiB that start on a
// 2 MiB boundary, else 64 KiB; the low 16 bits stay those of the physical
// address.
std::vector<std::uint64_t> expected_virtual(const std::vector<RuntimeDescriptor>& list)
{
    std::vector<std::uint64_t> out;
    std::uint64_t base = RUNTIME_VIRTUAL_BASE;
    for (const RuntimeDescriptor& d : list) {
        const std::uint64_t low = d.physical % 0x10000;
        const std::uint64_t size = d.pages * 4096 + low;
        const std::uint64_t align =
            size >= 0x200000 && d.physical % 0x200000 == 0 ? 0x200000 : 0x10000;
        base = (base + align - 1) & ~(align - 1);
        out.push_back(base + low);
        base += size;
    }
    return out;
}

// Index of the configuration table with this GUID, or -1.
int table_index(const Report& report, const std::string& guid)
{
    const auto count = number(report, "uefi.tables");
    for (std::uint64_t i = 0; count && i < *count; ++i) {
        const auto it = report.values.find("uefi.table." + std::to_string(i));
        if (it != report.values.end() && it->second == guid)
            return int(i);
    }
    return -1;
}

void PrintTo(const UefiScenario& s, std::ostream* out) { *out << s.name; }

class UefiBoot : public ::testing::TestWithParam<UefiScenario> {};

TEST_P(UefiBoot, KernelReport)
{
    const UefiScenario& s = GetParam();
    if (!file_exists(image_path(s.image, ".bin")))
        GTEST_SKIP() << "boot image " << s.image << " not built";
    const auto kernel = file_digest(TARGET + "/tests/" + s.kernel + ".bin");
    const auto image = file_digest(image_path(s.image, ".bin"));
    ASSERT_TRUE(kernel && image) << "test kernel " << s.kernel << " not built";

    // The image as the removable-media boot file.
    FatVolume volume;
    if (s.firmware == Firmware::UEFI_VOLUME) {
        make_fat_volume(volume, {"::/EFI", "::/EFI/BOOT"},
                        {{.target = "::/EFI/BOOT/BOOTARM.EFI", .source = image_path(s.image, ".bin")}});
        ASSERT_TRUE(volume.error.empty()) << volume.error;
    }
    SoftwareTpm tpm;
    if (s.tpm) {
        start_software_tpm(tpm);
        ASSERT_TRUE(tpm.error.empty()) << tpm.error;
    }
    const Command command = command_for(s, image->size, volume, tpm);
    const KernelRun k = run_kernel(command.args, command.script, UEFI_TIMEOUT_MS);
    const OutputOnFailure show{command_text(command.args), &k.run};
    ASSERT_NO_FATAL_FAILURE(expect_complete_run(k));
    const RunResult& run = k.run;
    const Report& report = k.report;

    auto value = [&](const std::string& key) { return report_value(report, key); };
    auto num = [&](const std::string& key) { return number(report, key).value_or(~0ull); };

    // The stub's message on the firmware console.
    EXPECT_EQ(run.output.find(BANNER) != std::string::npos, s.banner) << "banner";

    // The kernel at its destination (2 MiB-aligned base + 0x8000), intact,
    // with the kernel boot registers of the UEFI road.
    EXPECT_EQ(num("image.start") % 0x200000, 0x8000u) << value("image.start");
    EXPECT_EQ(value("image.size"), hex32(kernel->size));
    EXPECT_EQ(value("image.crc32"), hex32(kernel->crc32));
    EXPECT_EQ(value("r0"), "0x00000000");
    EXPECT_EQ(value("r1"), "0xffffffff");
    ASSERT_EQ(value("tree"), "fdt") << "r2 " << value("r2");
    EXPECT_EQ(num("r2") % 4096, 0u) << "the new tree starts a page block";

    // /chosen.
    // With -initrd the firmware's loader adds "initrd=initrd" to the options.
    EXPECT_EQ(value("chosen.bootargs"), s.command_line ? std::string(s.command_line) +
                                                             (s.initrd ? " initrd=initrd" : "")
                                                       : "(missing)");
    EXPECT_EQ(num("chosen.orvel,uefi-system-table"), num("uefi.systab"));
    EXPECT_EQ(value("chosen.error"), "(missing)");
    EXPECT_EQ(value("tree.memrsv"), "0x00000000") << "memory reservations left in the tree";

    // The system table and the tables installed for the kernel.
    EXPECT_EQ(num("uefi.systab.signature"), EFI_SYSTEM_TABLE_SIGNATURE);
    EXPECT_EQ(num("uefi.systab.revision") >> 16, 2u) << value("uefi.systab.revision");
    EXPECT_EQ(value("uefi.tables.error"), "(missing)");
    EXPECT_GE(table_index(report, RESERVED_RANGES_TABLE_GUID), 0) << "no reserved-ranges table";
    EXPECT_EQ(value("uefi.memreserve"), ZERO_RESERVED_RANGES);
    EXPECT_GE(table_index(report, CPU_STATE_TABLE_GUID), 0) << "no CPU state record";
    const std::uint64_t entry_cpsr = num("uefi.cpu_state.entry_cpsr");
    const std::uint64_t entry_control = num("uefi.cpu_state.entry_control");
    const std::uint64_t exit_cpsr = num("uefi.cpu_state.exit_cpsr");
    const std::uint64_t exit_control = num("uefi.cpu_state.exit_control");
    EXPECT_EQ(entry_cpsr & PSR_MODE, s.mode) << value("uefi.cpu_state.entry_cpsr");
    EXPECT_TRUE(entry_control & CONTROL_M) << "the firmware runs with its MMU on: "
                                           << value("uefi.cpu_state.entry_control");
    EXPECT_EQ(exit_cpsr & PSR_MODE, s.mode) << value("uefi.cpu_state.exit_cpsr");

    // The initrd, served on the initrd media device path: its range in
    // /chosen, its bytes intact there.
    if (s.initrd && !s.noinitrd) {
        EXPECT_NE(run.output.find("EFI stub: Loaded initrd from ORVEL_EFI_INITRD_MEDIA_GUID device path"),
                  std::string::npos);
        EXPECT_EQ(num("uefi.initrd.size"), image->size);
        EXPECT_EQ(value("uefi.initrd.crc32"), hex32(image->crc32));
        EXPECT_EQ(value("uefi.initrd.error"), "(missing)");
        EXPECT_EQ(num("chosen.orvel,initrd-end") - num("chosen.orvel,initrd-start"), image->size);
    } else {
        EXPECT_EQ(value("chosen.orvel,initrd-start"), "(missing)");
        EXPECT_EQ(value("chosen.orvel,initrd-end"), "(missing)");
    }

    // The random seed: 32 fresh bytes when the firmware has a generator.
    const bool generator = s.rng || s.pci_bridge;
    EXPECT_EQ(table_index(report, SEED_TABLE_GUID) >= 0, generator) << "seed table";
    if (generator) {
        EXPECT_EQ(value("uefi.seed.size"), "0x00000020");
    }

    // The TPM log record, with the firmware's events from its header event.
    EXPECT_EQ(table_index(report, TPM_LOG_TABLE_GUID) >= 0, s.tpm) << "TPM log table";
    if (s.tpm) {
        EXPECT_EQ(value("uefi.tpm_log.format"), "0x00000002");
        EXPECT_GT(num("uefi.tpm_log.size"), 0u);
        EXPECT_LT(num("uefi.tpm_log.size"), 0x100000u);
        EXPECT_EQ(value("uefi.tpm_log.event0.pcr"), "0x00000000");
        EXPECT_EQ(value("uefi.tpm_log.event0.type"), "0x00000003");
        EXPECT_EQ(value("uefi.tpm_log.header_event"), "1");
        EXPECT_EQ(value("uefi.tpm_log.error"), "(missing)");
    }

    // The root port's Bus Master Enable at the kernel's entry.
    if (s.pci_bridge) {
        EXPECT_EQ(num(ROOT_PORT + ".class") >> 16, 0x0604u) << value(ROOT_PORT + ".class");
        EXPECT_EQ(num(ROOT_PORT + ".command") & 0x4, s.bus_master_off ? 0u : 0x4u)
            << value(ROOT_PORT + ".command");
        EXPECT_EQ(num(ROOT_PORT + ".command") & 0x3, 0x3u) << "other command bits kept";
    }

    // The final memory map, as /chosen describes it.
    const std::uint64_t desc_size = num("uefi.mmap.desc_size");
    const std::uint64_t map_size = num("uefi.mmap.size");
    EXPECT_EQ(value("uefi.mmap.error"), "(missing)");
    EXPECT_EQ(num("chosen.orvel,uefi-mmap-start"), num("uefi.mmap.start"));
    EXPECT_EQ(desc_size, s.desc_size);
    EXPECT_EQ(num("uefi.mmap.desc_ver"), 1u);
    ASSERT_NE(desc_size, 0u);
    EXPECT_EQ(map_size % desc_size, 0u);
    EXPECT_EQ(num("uefi.mmap.count"), map_size / desc_size);
    EXPECT_GT(map_size / desc_size, 0u);
    EXPECT_EQ(num("uefi.mmap.type_at.image"), EFI_LOADER_DATA) << "kernel reservation";
    EXPECT_EQ(num("uefi.mmap.type_at.tree"), EFI_LOADER_DATA) << "new tree";
    EXPECT_EQ(num("uefi.mmap.type_at.map"), EFI_LOADER_DATA) << "final map buffer";

    // Runtime descriptors: VirtualStart as the firmware was told.
    const std::vector<RuntimeDescriptor> runtime = runtime_descriptors(report);
    EXPECT_EQ(runtime.size(), num("uefi.mmap.runtime"));
    EXPECT_FALSE(runtime.empty()) << "no runtime descriptor";
    const std::vector<std::uint64_t> virt = expected_virtual(runtime);
    for (std::size_t i = 0; i < runtime.size(); ++i)
        EXPECT_EQ(runtime[i].virt, s.novamap ? runtime[i].physical : virt[i])
            << "runtime descriptor " << i << " at " << hex32(std::uint32_t(runtime[i].physical));

    // Processor state at the kernel's entry: the firmware's mode, the masks
    // of the handover, MMU and data cache off, the instruction cache as the
    // firmware left it at the handover.
    EXPECT_EQ(value("mode"), s.mode == MODE_HYP ? "hyp" : "svc");
    EXPECT_EQ(value("control"), s.mode == MODE_HYP ? "hsctlr" : "sctlr");
    EXPECT_EQ(value("control.m"), "0");
    EXPECT_EQ(value("control.c"), "0");
    EXPECT_EQ(value("control.i"), exit_control & CONTROL_I ? "1" : "0");
    EXPECT_EQ(num("cpsr") & PSR_MODE_AND_MASKS, exit_cpsr & PSR_MODE_AND_MASKS)
        << "kernel " << value("cpsr") << ", handover " << value("uefi.cpu_state.exit_cpsr");
    if (s.masks_set) {
        EXPECT_EQ(value("mask.a"), "1");
        EXPECT_EQ(value("mask.i"), "1");
        EXPECT_EQ(value("mask.f"), "1");
    }
}

INSTANTIATE_TEST_SUITE_P(, UefiBoot, ::testing::ValuesIn(uefi_scenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

// The kernel's UEFI report itself, without firmware: the shim hands over as
// the stub would, with a tree whose "orvel,uefi-*" properties point at
// tables made by make-fake-uefi. The configuration-table pointer is a
// virtual address that the report must map back through the runtime map.
TEST(UefiReport, FakeFirmwareTablesThroughTheHandover)
{
    const std::string image = image_path("kernel-small", ".bin");
    const std::string tree = TREES + "/fake-uefi.dtb";
    const std::string tables = TREES + "/fake-uefi.bin";
    const auto image_digest = file_digest(image);
    const auto tree_digest = file_digest(tree);
    const auto symbols = read_symbols(image_path("kernel-small", ".elf"));
    ASSERT_TRUE(image_digest && tree_digest && file_exists(tables) &&
                symbols.count("firmware_handover_entry"))
        << "missing " << image << ", " << tree << " or " << tables;
    constexpr std::uint32_t FAKE_TABLES = 0x5D000000;
    std::vector<std::string> args = qemu_command(VIRT, "cortex-a15", VIRT_RAM_SIZE);
    add_loader_file(args, image, VIRT_SHIM.staging);
    add_loader_file(args, tree, VIRT_SHIM.tree);
    add_loader_file(args, tables, FAKE_TABLES);
    ShimOrders orders{.mode = MODE_SVC, .load = HANDOVER_LOAD, .image_size = image_digest->size};
    hand_over(orders, VIRT_SHIM, symbols.at("firmware_handover_entry"), UEFI_DESTINATION,
              tree_digest->size);
    add_shim(args, TARGET, VIRT_SHIM, orders);

    const RunResult run = run_process(args, {}, 60000);
    const OutputOnFailure show{command_text(args), &run};
    const Report report = parse_report(run.output);
    ASSERT_TRUE(report.complete) << "no complete report from the test kernel";
    const std::map<std::string, std::string> expected = {
        {"uefi.systab", "0x5d000000"},
        {"uefi.systab.signature", "0x5453595320494249"},
        {"uefi.systab.revision", "0x0002004b"},
        {"uefi.tables", "0x00000003"},
        {"uefi.table.0", CPU_STATE_TABLE_GUID},
        {"uefi.cpu_state.entry_cpsr", "0x600001d3"},
        {"uefi.cpu_state.entry_control", "0x00c5187d"},
        {"uefi.cpu_state.exit_cpsr", "0x600001d3"},
        {"uefi.cpu_state.exit_control", "0x00c51878"},
        {"uefi.table.1", RESERVED_RANGES_TABLE_GUID},
        {"uefi.memreserve", ZERO_RESERVED_RANGES},
        {"uefi.table.2", "b1b621d5-f19c-41a5-830b-d9152c69aae0"},
        {"uefi.mmap.start", "0x5d003000"},
        {"uefi.mmap.size", "0x000000f0"},
        {"uefi.mmap.desc_size", "0x00000030"},
        {"uefi.mmap.desc_ver", "0x00000001"},
        {"uefi.mmap.count", "0x00000005"},
        {"uefi.mmap.runtime", "0x00000002"},
        {"uefi.mmap.rt.0", "0x00000006,0x5d000000,0x20000000,0x00000010"},
        {"uefi.mmap.rt.1", "0x00000005,0x5e000000,0x20200000,0x00000200"},
        {"uefi.mmap.type_at.image", "0x00000002"},
        {"uefi.mmap.type_at.tree", "0x00000002"},
        {"uefi.mmap.type_at.map", "0x00000006"},
        {"tree.memrsv", "0x00000001"},
    };
    for (const auto& [key, want] : expected) {
        const auto it = report.values.find(key);
        EXPECT_EQ(it == report.values.end() ? "(missing)" : it->second, want) << key;
    }
    for (const auto& [key, got] : report.values) {
        if (key.rfind("uefi.", 0) == 0) {
            EXPECT_TRUE(expected.count(key)) << "unexpected " << key << "=" << got;
        }
    }
}

}  // namespace
}  // namespace systest
