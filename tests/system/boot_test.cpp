// The boot image under QEMU: each scenario boots an image through one
// loader, and the test kernel's report must show the expected values.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "process.h"
#include "qemu.h"
#include "report.h"

namespace systest {
namespace {

const std::string TARGET = SYSTEM_TARGET_DIR;   // the cross build
const std::string TREES = SYSTEM_TREE_DIR;      // trees built with dtc
constexpr int BOOT_TIMEOUT_MS = 60000;

enum class Loader {
    QEMU_KERNEL,   // qemu -kernel image.bin (QEMU's own boot loader)
    SHIM,          // tests/shim, image copied to a chosen place
    UBOOT,         // U-Boot's bootz
};

enum class Entry {
    IMAGE_START,         // the first byte: the legacy road
    FIRMWARE_HANDOVER,   // firmware_handover_entry with the Handover registers
};

struct Expect {
    std::string key;
    std::string value;
};

// Expected value: U-Boot's control tree address, as its console printed it.
const char* const UBOOT_TREE = "(fdtcontroladdr)";

struct BootScenario {
    const char* name;
    Loader loader;
    const char* machine;
    const char* cpu;
    const char* image;          // ${TARGET}/images/NAME.bin
    const char* kernel;         // ${TARGET}/tests/NAME.bin: what the checksum must match
    std::uint32_t destination;  // Kernel destination, where the kernel must run
    std::vector<Expect> expect;   // besides the checksum and the translation table
    // Shim only: entry mode (with SHIM_MMU_ON: the firmware's MMU on), entry
    // point, where the image lies, the tree handed over, the shim build.
    std::uint32_t mode = MODE_SVC;
    Entry entry = Entry::IMAGE_START;
    Placement placement = Placement::FIXED;
    std::uint32_t load = 0;
    const char* tree = "virt-512m.dtb";
    const ShimLayout* shim = &VIRT_SHIM;
    // Board: RAM size, and the low 12 bits of a cacheable section in the
    // flat translation table (0xC0E for CPUID-scheme processors, 0xC1E for
    // the older MMU rows, 0: no table of the image's own).
    // Section of the running code when the caches are switched on, when that
    // is not the load address's (a deferred switch-on runs in the copy).
    std::uint32_t switch_on_section = 0;
    const char* ram_size = VIRT_RAM_SIZE;
    std::uint32_t window = 0xC0E;
};

// What QEMU's model of each processor reports in MIDR, and the row of
// processor_cache_table that its cache operations take.
struct Processor {
    const char* cpu;
    std::uint32_t midr;
    int row;
};
constexpr Processor PROCESSORS[] = {
    {"cortex-a15", 0x414FC0F0, 17}, {"cortex-a7", 0x410FC075, 17},
    {"cortex-a8", 0x410FC080, 17},  {"cortex-a9", 0x410FC090, 17},
    {"arm1176", 0x410FB767, 17},    {"arm11mpcore", 0x410FB022, 17},
    {"arm1136", 0x4117B363, 16},    {"arm1026", 0x4106A262, 15},
    {"pxa270", 0x69054110, 14},     {"ti925t", 0x54029252, 13},
    {"sa1110", 0x6901B119, 8},      {"sa1100", 0x4401A11B, 7},
    {"arm926", 0x41069265, 5},      {"arm946", 0x41059461, 4},
};

const Processor* processor(const char* cpu)
{
    for (const Processor& p : PROCESSORS)
        if (std::string(p.cpu) == cpu)
            return &p;
    return nullptr;
}

constexpr std::uint32_t SHIM_R0 = 0x5A5A5A5A;    // ignored by the image

const char* const QEMU_BOOTARGS = "console=ttyAMA0 legacy road";
const char* const SHIM_BOOTARGS = "console=ttyAMA0 shim";       // trees/*.dts
const char* const UBOOT_BOOTARGS = "console=ttyAMA0 uboot";

std::vector<Expect> join(std::vector<Expect> a, const std::vector<Expect>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Kernel boot registers and state, per road (legacy road: supervisor mode
// with IRQ and FIQ masked, MMU and data cache off, instruction cache on as
// the cache table's row for these processors sets it).
const std::vector<Expect> LEGACY_SVC = {
    {"r0", "0x00000000"}, {"mode", "svc"}, {"mask.i", "1"}, {"mask.f", "1"},
    {"control", "sctlr"}, {"control.m", "0"}, {"control.c", "0"}, {"control.i", "1"},
};
// Entered in hyp mode: the kernel starts in hyp mode with HSCTLR cleared
// by the monitor stub.
const std::vector<Expect> LEGACY_HYP = {
    {"r0", "0x00000000"}, {"mode", "hyp"}, {"control", "hsctlr"}, {"control.value", "0x00000000"},
    {"control.m", "0"}, {"control.c", "0"}, {"control.i", "0"},
};
const std::vector<Expect> QEMU_LOADER = {
    {"r1", hex32(VIRT_MACHINE_NUMBER)}, {"r2", hex32(QEMU_TREE)}, {"tree", "fdt"},
    {"chosen.bootargs", QEMU_BOOTARGS},
};
const std::vector<Expect> SHIM_TREE_SEEN = {
    {"r2", hex32(VIRT_SHIM.tree)}, {"tree", "fdt"}, {"chosen.bootargs", SHIM_BOOTARGS},
    {"chosen.orvel,test-cells", "hex:123456789abcdef0"},
};
const std::vector<Expect> SHIM_LEGACY = join(SHIM_TREE_SEEN, {{"r1", hex32(SHIM_MACHINE)}});
// UEFI road: machine number all ones, the tree from r1 of the handover.
const std::vector<Expect> HANDOVER = join(SHIM_TREE_SEEN, {{"r0", "0x00000000"}, {"r1", "0xffffffff"}});

BootScenario board(const char* name, const char* machine, const char* cpu, std::uint32_t ram,
                   std::uint32_t machine_number, std::uint32_t window,
                   const char* ram_size = "128M")
{
    return {.name = name, .loader = Loader::QEMU_KERNEL, .machine = machine, .cpu = cpu,
            .image = "kernel-small", .kernel = "test-kernel-small",
            .destination = ram + KERNEL_OFFSET,
            .expect = join(LEGACY_SVC, {{"r1", hex32(machine_number)}, {"r2", hex32(ram + 0x100)},
                                        {"tree", "none"}}),
            .ram_size = ram_size, .window = window};
}

std::vector<BootScenario> boot_scenarios()
{
    return {
        // QEMU's own loader: image at RAM + 0x10000, above the destination.
        {.name = "QemuLoaderA15", .loader = Loader::QEMU_KERNEL, .machine = VIRT,
         .cpu = "cortex-a15", .image = "kernel-small", .kernel = "test-kernel-small",
         .destination = VIRT_DESTINATION, .expect = join(LEGACY_SVC, QEMU_LOADER)},
        {.name = "QemuLoaderA7", .loader = Loader::QEMU_KERNEL, .machine = VIRT,
         .cpu = "cortex-a7", .image = "kernel-small", .kernel = "test-kernel-small",
         .destination = VIRT_DESTINATION, .expect = join(LEGACY_SVC, QEMU_LOADER)},
        // The large kernel's destination overlaps the loaded image: it moves.
        {.name = "QemuLoaderLargeKernelMoves", .loader = Loader::QEMU_KERNEL, .machine = VIRT,
         .cpu = "cortex-a15", .image = "kernel-large", .kernel = "test-kernel-large",
         .destination = VIRT_DESTINATION, .expect = join(LEGACY_SVC, QEMU_LOADER)},
        {.name = "QemuLoaderHypA15", .loader = Loader::QEMU_KERNEL, .machine = VIRT_HYP,
         .cpu = "cortex-a15", .image = "kernel-small", .kernel = "test-kernel-small",
         .destination = VIRT_DESTINATION, .expect = join(LEGACY_HYP, QEMU_LOADER)},
        // With the interrupt controller's system-register interface, which
        // the monitor stub enables for hyp mode.
        {.name = "QemuLoaderHypGicV3", .loader = Loader::QEMU_KERNEL,
         .machine = "virt,virtualization=on,gic-version=3", .cpu = "cortex-a15",
         .image = "kernel-small", .kernel = "test-kernel-small", .destination = VIRT_DESTINATION,
         .expect = join(LEGACY_HYP, QEMU_LOADER)},
        {.name = "QemuLoaderHypA7LargeKernelMoves", .loader = Loader::QEMU_KERNEL,
         .machine = VIRT_HYP, .cpu = "cortex-a7", .image = "kernel-large",
         .kernel = "test-kernel-large", .destination = VIRT_DESTINATION,
         .expect = join(LEGACY_HYP, QEMU_LOADER)},

        // Older boards, one per row of the cache table that QEMU runs. QEMU's
        // loader passes the board's machine number and a tag list at RAM + 0x100.
        board("VersatileArm926Row5", "versatilepb", "arm926", 0x00000000, 0x183, 0xC1E),
        board("IntegratorArm1026Row15", "integratorcp", "arm1026", 0x00000000, 0x113, 0xC1E),
        board("IntegratorArm1136Row16", "integratorcp", "arm1136", 0x00000000, 0x113, 0xC1E),
        board("IntegratorArm946Row4", "integratorcp", "arm946", 0x00000000, 0x113, 0),
        board("RealviewArm1176Row17", "realview-eb", "arm1176", 0x00000000, 0x33B, 0xC0E),
        board("RealviewArm11MPCoreRow17", "realview-eb-mpcore", "arm11mpcore", 0x00000000, 0x33B,
              0xC0E),
        board("RealviewCortexA8Row17", "realview-pb-a8", "cortex-a8", 0x70000000, 0x769, 0xC0E),
        board("RealviewCortexA9Row17", "realview-pbx-a9", "cortex-a9", 0x00000000, 0x76D, 0xC0E),
        board("MainstonePxa270Row14", "mainstone", "pxa270", 0xA0000000, 0x196, 0xC1E),
        board("CollieSa1110Row8", "collie", "sa1110", 0xC0000000, 0x208, 0xC1E, "512M"),
        board("CheetahTi925tRow13", "cheetah", "ti925t", 0x10000000, 0x331, 0xC1E, "32M"),
        board("RealviewSa1100Row7", "realview-eb", "sa1100", 0x00000000, 0x33B, 0xC1E),

        // Shim, legacy road. At the destination itself the image moves.
        {.name = "ShimAtDestinationMoves", .loader = Loader::SHIM, .machine = VIRT,
         .cpu = "cortex-a15", .image = "kernel-small", .kernel = "test-kernel-small",
         .destination = VIRT_DESTINATION, .expect = join(LEGACY_SVC, SHIM_LEGACY),
         .load = VIRT_DESTINATION},
        // High in RAM: the guess (pc rounded down to 128 MiB) lies in the bank
        // and stands; the destination is below the image, no move.
        {.name = "ShimHighInRam", .loader = Loader::SHIM, .machine = VIRT, .cpu = "cortex-a15",
         .image = "kernel-small", .kernel = "test-kernel-small", .destination = HIGH_DESTINATION,
         .expect = join(LEGACY_SVC, SHIM_LEGACY), .load = HIGH_LOAD},
        // The tree's only bank is 0x40000000-0x47FFFFFF: the guess 0x50000000
        // lies outside it, the destination is 0x40008000, and the running
        // code's two sections (0x501, 0x502) lie outside the window: on this
        // processor the rest of that region is execute-never.
        {.name = "ShimCodeOutsideWindow", .loader = Loader::SHIM, .machine = VIRT,
         .cpu = "cortex-a15", .image = "kernel-small", .kernel = "test-kernel-small",
         .destination = VIRT_DESTINATION, .expect = join(LEGACY_SVC, SHIM_LEGACY),
         .load = HIGH_LOAD, .tree = "bank-40000000-128m.dtb"},
        {.name = "ShimUserMode", .loader = Loader::SHIM, .machine = VIRT, .cpu = "cortex-a15",
         .image = "kernel-small", .kernel = "test-kernel-small", .destination = HIGH_DESTINATION,
         .expect = join(LEGACY_SVC, SHIM_LEGACY), .mode = MODE_USR, .load = HIGH_LOAD},
        {.name = "ShimUserModeMoves", .loader = Loader::SHIM, .machine = VIRT_HYP,
         .cpu = "cortex-a7", .image = "kernel-large", .kernel = "test-kernel-large",
         .destination = VIRT_DESTINATION, .expect = join(LEGACY_SVC, SHIM_LEGACY),
         .mode = MODE_USR, .load = VIRT_DESTINATION},
        // FIQ mode banks r8-r12: the boot data must survive the switch.
        {.name = "ShimFiqMode", .loader = Loader::SHIM, .machine = VIRT, .cpu = "cortex-a15",
         .image = "kernel-small", .kernel = "test-kernel-small", .destination = HIGH_DESTINATION,
         .expect = join(LEGACY_SVC, SHIM_LEGACY), .mode = MODE_FIQ, .load = HIGH_LOAD},
        {.name = "ShimHypMode", .loader = Loader::SHIM, .machine = VIRT_HYP, .cpu = "cortex-a15",
         .image = "kernel-small", .kernel = "test-kernel-small", .destination = HIGH_DESTINATION,
         .expect = join(LEGACY_HYP, SHIM_LEGACY), .mode = MODE_HYP, .load = HIGH_LOAD},
        // Hyp mode and a move: the monitor stub's vectors follow the copy.
        {.name = "ShimHypModeMoves", .loader = Loader::SHIM, .machine = VIRT_HYP,
         .cpu = "cortex-a15", .image = "kernel-small", .kernel = "test-kernel-small",
         .destination = VIRT_DESTINATION, .expect = join(LEGACY_HYP, SHIM_LEGACY),
         .mode = MODE_HYP, .load = VIRT_DESTINATION},
        // Destination above the running code: the tree's only bank starts at
        // 0x40100000, so the RAM start becomes 0x40200000. Whether the
        // switch-on was deferred shows only from outside (cache_test.cpp).
        {.name = "ShimAtDeferralLimit", .loader = Loader::SHIM, .machine = VIRT,
         .cpu = "cortex-a15", .image = "kernel-small", .kernel = "test-kernel-small",
         .destination = LOW_BANK_DESTINATION, .expect = join(LEGACY_SVC, SHIM_LEGACY),
         .placement = Placement::AT_DEFERRAL_LIMIT, .tree = "bank-40100000.dtb"},
        {.name = "ShimBelowDeferralLimit", .loader = Loader::SHIM, .machine = VIRT,
         .cpu = "cortex-a15", .image = "kernel-small", .kernel = "test-kernel-small",
         .destination = LOW_BANK_DESTINATION, .expect = join(LEGACY_SVC, SHIM_LEGACY),
         .placement = Placement::BELOW_DEFERRAL_LIMIT, .tree = "bank-40100000.dtb"},
        // Destination just above the running code, which then moves: the
        // switch-on waits for the copy (section 0x402, inside the window), so
        // the loaded code's section 0x401 stays uncached. Switching on at the
        // deferral test would have mapped 0x401 cacheable.
        {.name = "ShimDeferredAndMoves", .loader = Loader::SHIM, .machine = VIRT,
         .cpu = "cortex-a15", .image = "kernel-small", .kernel = "test-kernel-small",
         .destination = LOW_BANK_DESTINATION, .expect = join(LEGACY_SVC, SHIM_LEGACY),
         .load = DEFERRED_MOVE_LOAD, .tree = "bank-40100000.dtb", .switch_on_section = 0x402},

        // RAM start from the memory node's "orvel,usable-memory", which
        // leaves out the guess although "reg" holds it.
        {.name = "ShimUsableMemory", .loader = Loader::SHIM, .machine = VIRT,
         .cpu = "cortex-a15", .image = "kernel-small", .kernel = "test-kernel-small",
         .destination = 0x44008000, .expect = join(LEGACY_SVC, SHIM_LEGACY),
         .load = 0x40100000, .tree = "usable-memory.dtb"},
        // A boot-tag list instead of a tree: the guess stands.
        {.name = "ShimBootTagList", .loader = Loader::SHIM, .machine = VIRT,
         .cpu = "cortex-a15", .image = "kernel-small", .kernel = "test-kernel-small",
         .destination = HIGH_DESTINATION,
         .expect = join(LEGACY_SVC, {{"r1", hex32(SHIM_MACHINE)}, {"r2", hex32(VIRT_SHIM.tree)},
                                     {"tree", "none"}}),
         .load = HIGH_LOAD, .tree = "atags.bin"},

        // Run address equal to the link address (0): the Global offset table
        // stays as stored. The tree's bank at 0x100000 puts the destination
        // at 0x208000, far enough above the image that it does not move.
        {.name = "ShimAtLinkAddress", .loader = Loader::SHIM, .machine = "realview-pbx-a9",
         .cpu = "cortex-a9", .image = "kernel-small", .kernel = "test-kernel-small",
         .destination = 0x208000,
         .expect = join(LEGACY_SVC, {{"r1", hex32(SHIM_MACHINE)}, {"r2", hex32(LOW_SHIM.tree)},
                                     {"tree", "fdt"}, {"chosen.bootargs", SHIM_BOOTARGS}}),
         .load = 0, .tree = "bank-00100000.dtb", .shim = &LOW_SHIM, .ram_size = "128M"},

        // Shim as the UEFI stub would hand over. Supervisor mode: the kernel
        // keeps the mode and the masks the shim entered with (IRQ and FIQ
        // unmasked).
        {.name = "HandoverSupervisor", .loader = Loader::SHIM, .machine = VIRT,
         .cpu = "cortex-a15", .image = "kernel-small", .kernel = "test-kernel-small",
         .destination = UEFI_DESTINATION,
         .expect = join(HANDOVER, {{"mode", "svc"}, {"mask.i", "0"}, {"mask.f", "0"},
                                   {"control", "sctlr"}, {"control.m", "0"},
                                   {"control.c", "0"}, {"control.i", "1"}}),
         .entry = Entry::FIRMWARE_HANDOVER, .load = HANDOVER_LOAD},
        {.name = "HandoverHypMmuOff", .loader = Loader::SHIM, .machine = VIRT_HYP,
         .cpu = "cortex-a15", .image = "kernel-small", .kernel = "test-kernel-small",
         .destination = UEFI_DESTINATION,
         .expect = join(HANDOVER, {{"mode", "hyp"}, {"control", "hsctlr"}, {"control.m", "0"},
                                   {"control.c", "0"}, {"control.i", "0"}}),
         .mode = MODE_HYP, .entry = Entry::FIRMWARE_HANDOVER, .load = HANDOVER_LOAD},

        // Firmware with its MMU and caches on (SCTLR.M or HSCTLR.M set): no
        // table of the image's own; the kernel gets the MMU and data cache
        // off, the instruction cache as the firmware left it (on).
        {.name = "HandoverSupervisorMmuOn", .loader = Loader::SHIM, .machine = VIRT,
         .cpu = "cortex-a15", .image = "kernel-small", .kernel = "test-kernel-small",
         .destination = UEFI_DESTINATION,
         .expect = join(HANDOVER, {{"mode", "svc"}, {"mask.i", "0"}, {"mask.f", "0"},
                                   {"control", "sctlr"}, {"control.m", "0"},
                                   {"control.c", "0"}, {"control.i", "1"}}),
         .mode = MODE_SVC | SHIM_MMU_ON, .entry = Entry::FIRMWARE_HANDOVER, .load = HANDOVER_LOAD,
         .window = 0},
        {.name = "HandoverHypMmuOn", .loader = Loader::SHIM, .machine = VIRT_HYP,
         .cpu = "cortex-a15", .image = "kernel-small", .kernel = "test-kernel-small",
         .destination = UEFI_DESTINATION,
         .expect = join(HANDOVER, {{"mode", "hyp"}, {"control", "hsctlr"}, {"control.m", "0"},
                                   {"control.c", "0"}, {"control.i", "1"}}),
         .mode = MODE_HYP | SHIM_MMU_ON, .entry = Entry::FIRMWARE_HANDOVER, .load = HANDOVER_LOAD,
         .window = 0},

        // U-Boot: bootz with its control tree; machid set in its environment.
        {.name = "UBootBootz", .loader = Loader::UBOOT, .machine = VIRT, .cpu = "cortex-a15",
         .image = "kernel-small", .kernel = "test-kernel-small", .destination = VIRT_DESTINATION,
         .expect = join(LEGACY_SVC, {{"r1", hex32(SHIM_MACHINE)}, {"r2", UBOOT_TREE},
                                     {"tree", "fdt"}, {"chosen.bootargs", UBOOT_BOOTARGS}})},
    };
}

// Runs of sections as the kernel reports "ttb.cacheable": "first-last,...".
std::string section_runs(const std::vector<bool>& cacheable)
{
    std::string text;
    for (std::uint32_t i = 0; i < 4096; ++i) {
        if (!cacheable[i] || (i > 0 && cacheable[i - 1]))
            continue;
        std::uint32_t last = i;
        while (last + 1 < 4096 && cacheable[last + 1])
            ++last;
        text += (text.empty() ? "" : ",") + hex32(i) + "-" + hex32(last);
    }
    return text;
}

// Flat translation table 16 KiB below the destination: each section maps
// itself; the 256 MiB window from the RAM start is cacheable (`window`), all
// other sections not (0xC12), except the two sections from `code_section`,
// where the on routine ran, which are always cacheable.
// With `window` 0 no table is built and the memory keeps what the loader
// left there (`untouched`).
std::vector<Expect> translation_table(std::uint32_t destination, std::uint32_t window,
                                      std::uint32_t code_section, std::uint32_t untouched)
{
    const std::uint32_t first = (destination - KERNEL_OFFSET) >> 20;
    std::vector<bool> cacheable(4096, false);
    if (window != 0) {
        for (std::uint32_t i = first; i <= first + 0xFF && i < 4096; ++i)
            cacheable[i] = true;
        cacheable[code_section & 0xFFF] = true;
        if (code_section + 1 < 4096)
            cacheable[code_section + 1] = true;
    }
    std::vector<Expect> entries = {{"ttb.base", hex32((destination - 0x4000) & ~0x3FFFu)},
                                   {"ttb.cacheable", section_runs(cacheable)},
                                   {"ttb.odd", hex32(window == 0 ? 4096 : 0)}};
    for (std::uint32_t index : {0u, first, first + 0xFF, first + 0x100, 0xFFFu}) {
        const std::uint32_t low = cacheable[index & 0xFFF] ? window : 0xC12;
        entries.push_back(
            {"ttb." + hex32(index), hex32(window == 0 ? untouched : index << 20 | low)});
    }
    return entries;
}

std::string image_path(const char* name, const char* suffix)
{
    return TARGET + "/images/" + name + suffix;
}

struct Command {
    std::vector<std::string> args;
    std::vector<ScriptStep> script;
    std::uint32_t load = 0;    // where the image runs from its first byte
};

// Builds the QEMU command of a scenario; an empty result with a message in
// `why` when something it needs is missing.
Command command_for(const BootScenario& s, std::string& why)
{
    Command c;
    c.args = qemu_command(s.machine, s.cpu, s.ram_size);
    const std::string image = image_path(s.image, ".bin");
    switch (s.loader) {
    case Loader::QEMU_KERNEL:
        c.args.insert(c.args.end(), {"-kernel", image, "-append", QEMU_BOOTARGS});
        c.load = s.destination - KERNEL_OFFSET + QEMU_KERNEL_OFFSET;
        break;
    case Loader::UBOOT:
        c.args.insert(c.args.end(), {"-bios", UBOOT_BIN});
        add_loader_file(c.args, image, UBOOT_IMAGE);
        c.load = UBOOT_IMAGE;
        // Stop the autoboot, then type the commands at the prompt.
        c.script = {
            {"Hit any key to stop autoboot", "\n"},
            {"=> ", std::string("setenv bootargs ") + UBOOT_BOOTARGS + "; setenv machid " +
                        hex32(SHIM_MACHINE).substr(2) + "\n"},
            {"=> ", "printenv fdtcontroladdr\n"},
            {"=> ", "bootz " + hex32(UBOOT_IMAGE) + " - ${fdtcontroladdr}\n"},
        };
        break;
    case Loader::SHIM: {
        const std::string tree = TREES + "/" + s.tree;
        const auto tree_digest = file_digest(tree);
        const auto image_digest = file_digest(image);
        const auto symbols = read_symbols(image_path(s.image, ".elf"));
        if (!tree_digest || !image_digest || symbols.empty()) {
            why = "missing " + tree + " or " + image + " or its symbols";
            return {};
        }
        const ShimLayout& layout = *s.shim;
        ShimOrders orders{.mode = s.mode, .entry = 0, .r0 = SHIM_R0, .r1 = SHIM_MACHINE,
                          .r2 = layout.tree,
                          .load = placed_load(s.placement, s.load, s.destination,
                                              symbols.at("boot_bss_end")),
                          .image_size = image_digest->size};
        orders.entry = orders.load;
        c.load = orders.load;
        if (s.entry == Entry::FIRMWARE_HANDOVER)
            hand_over(orders, layout, symbols.at("firmware_handover_entry"), s.destination,
                      tree_digest->size);
        add_loader_file(c.args, image, layout.staging);
        add_loader_file(c.args, tree, layout.tree);
        add_shim(c.args, TARGET, layout, orders);
        break;
    }
    }
    return c;
}

// Test names and failure messages show the scenario's name only.
void PrintTo(const BootScenario& s, std::ostream* out) { *out << s.name; }

// "fdtcontroladdr=5edf7eb0" from `printenv`, as the kernel would print it.
std::string uboot_tree(const std::string& output)
{
    const std::string key = "fdtcontroladdr=";
    const std::size_t at = output.find(key);
    if (at == std::string::npos)
        return "(not printed by U-Boot)";
    return hex32(std::uint32_t(std::stoul(output.substr(at + key.size(), 8), nullptr, 16)));
}

class Boot : public ::testing::TestWithParam<BootScenario> {};

TEST_P(Boot, KernelReportsExpectedEntryState)
{
    const BootScenario& s = GetParam();
    if (!file_exists(image_path(s.image, ".bin")))
        GTEST_SKIP() << "boot image " << s.image << " not built";
    const auto kernel = file_digest(TARGET + "/tests/" + s.kernel + ".bin");
    ASSERT_TRUE(kernel) << "test kernel " << s.kernel << " not built";

    std::string why;
    const Command command = command_for(s, why);
    ASSERT_FALSE(command.args.empty()) << why;
    const KernelRun k = run_kernel(command.args, command.script, BOOT_TIMEOUT_MS);
    const OutputOnFailure show{command_text(command.args), &k.run};
    ASSERT_NO_FATAL_FAILURE(expect_complete_run(k));

    auto value = [&](const std::string& key) { return report_value(k.report, key); };
    // The processor QEMU models, and with it the cache-table row taken.
    const Processor* cpu = processor(s.cpu);
    ASSERT_TRUE(cpu) << "no MIDR listed for " << s.cpu;
    SCOPED_TRACE(std::string(s.cpu) + ", cache-table row " + std::to_string(cpu->row));
    EXPECT_EQ(value("midr"), hex32(cpu->midr));
    // The on routine ran where the image was loaded, unless the scenario
    // names the section of the copy in which a deferred switch-on ran.
    const auto symbols = read_symbols(image_path(s.image, ".elf"));
    ASSERT_TRUE(symbols.count("build_flat_section_map")) << "no symbols for " << s.image;
    const std::uint32_t code_section =
        s.switch_on_section != 0 ? s.switch_on_section
                                 : (command.load + symbols.at("build_flat_section_map")) >> 20;

    // The kernel runs at the destination and found its image intact.
    EXPECT_EQ(value("image.start"), hex32(s.destination));
    EXPECT_EQ(value("image.size"), hex32(kernel->size));
    EXPECT_EQ(value("image.crc32"), hex32(kernel->crc32));
    std::vector<Expect> expected = s.expect;
    // QEMU starts RAM zeroed; the shim fills it first.
    const std::uint32_t untouched = s.loader == Loader::SHIM ? SHIM_FILL : 0;
    for (const Expect& t : translation_table(s.destination, s.window, code_section, untouched)) {
        const bool overridden = std::any_of(s.expect.begin(), s.expect.end(),
                                            [&](const Expect& e) { return e.key == t.key; });
        if (!overridden)
            expected.push_back(t);
    }
    for (const Expect& e : expected) {
        if (e.value == UBOOT_TREE)
            EXPECT_EQ(value(e.key), uboot_tree(k.run.output)) << e.key;
        else
            EXPECT_EQ(value(e.key), e.value) << e.key;
    }
}

INSTANTIATE_TEST_SUITE_P(, Boot, ::testing::ValuesIn(boot_scenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace systest
