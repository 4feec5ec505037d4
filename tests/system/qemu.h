// QEMU command lines for the loaders the system tests use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "process.h"

namespace systest {

// virt: RAM from 0x40000000; every test machine has 512 MiB.
inline constexpr const char* VIRT = "virt";
inline constexpr const char* VIRT_HYP = "virt,virtualization=on";
inline constexpr std::uint32_t VIRT_RAM_START = 0x40000000;
inline constexpr const char* VIRT_RAM_SIZE = "512M";
// QEMU's loader puts a raw image at RAM + 0x10000 and, with at least 256 MiB,
// the device tree at RAM + 128 MiB; virt passes machine number all ones.
inline constexpr std::uint32_t QEMU_KERNEL_OFFSET = 0x10000;
inline constexpr std::uint32_t QEMU_KERNEL_LOAD = VIRT_RAM_START + QEMU_KERNEL_OFFSET;
inline constexpr std::uint32_t QEMU_TREE = VIRT_RAM_START + 0x8000000;
inline constexpr std::uint32_t VIRT_MACHINE_NUMBER = 0xFFFFFFFF;

// Firmware images, and where U-Boot scenarios place the boot image.
inline constexpr const char* UEFI_FIRMWARE = "/usr/share/AAVMF/AAVMF32_CODE.fd";
inline constexpr const char* UBOOT_BIN = "/usr/lib/u-boot/qemu_arm/u-boot.bin";
inline constexpr std::uint32_t UBOOT_IMAGE = 0x42000000;
// Machine number the shim scenarios and U-Boot pass.
inline constexpr std::uint32_t SHIM_MACHINE = 0x1234;

// The Kernel destination lies this far above the RAM start.
inline constexpr std::uint32_t KERNEL_OFFSET = 0x8000;
// virt-512m.dtb keeps the RAM start guess 0x40000000.
inline constexpr std::uint32_t VIRT_DESTINATION = VIRT_RAM_START + KERNEL_OFFSET;
// bank-40100000.dtb: the only bank starts at 0x40100000, the RAM start
// becomes 0x40200000.
inline constexpr std::uint32_t LOW_BANK_DESTINATION = 0x40200000 + KERNEL_OFFSET;
// The UEFI stub's choice on virt: a 2 MiB-aligned base + 0x8000.
inline constexpr std::uint32_t UEFI_DESTINATION = 0x40200000 + KERNEL_OFFSET;
// High in virt's RAM: the guess (pc rounded down to 128 MiB) 0x50000000 lies
// in the bank and stands; the destination is below the image, no move.
inline constexpr std::uint32_t HIGH_LOAD = 0x50100000;
inline constexpr std::uint32_t HIGH_DESTINATION = 0x50000000 + KERNEL_OFFSET;
// Where the handover scenarios load the image.
inline constexpr std::uint32_t HANDOVER_LOAD = 0x50000000;
// With bank-40100000.dtb, just below LOW_BANK_DESTINATION: the caches'
// switch-on is deferred and the image moves.
inline constexpr std::uint32_t DEFERRED_MOVE_LOAD = 0x401F0000;

// Where a shim scenario loads the image: at a fixed address, or so that the
// Kernel destination sits at the deferral limit (the switch-on is not
// deferred) or 4 bytes below it (deferred).
enum class Placement { FIXED, AT_DEFERRAL_LIMIT, BELOW_DEFERRAL_LIMIT };

// The load address of a placement (`fixed` for FIXED); the deferral limit is
// the run address of boot_bss_end + 0x104000 - 8.
inline std::uint32_t placed_load(Placement placement, std::uint32_t fixed,
                                 std::uint32_t destination, std::uint32_t boot_bss_end)
{
    const std::uint32_t at_limit = destination - (boot_bss_end + 0x104000 - 8);
    switch (placement) {
    case Placement::FIXED: return fixed;
    case Placement::AT_DEFERRAL_LIMIT: return at_limit;
    case Placement::BELOW_DEFERRAL_LIMIT: return at_limit + 4;
    }
    return fixed;
}

// A move copies the image from its restart point rounded down to 32 to the
// copy base: (destination + unpacked size + 0x900) rounded down to 256.
inline std::uint32_t copy_base(std::uint32_t destination, std::uint32_t unpacked_size)
{
    return (destination + unpacked_size + 0x900) & ~0xFFu;
}
// After the move, what lies at link address A runs at this base + A.
inline std::uint32_t moved_image_base(std::uint32_t load, std::uint32_t restart_point,
                                      std::uint32_t destination, std::uint32_t unpacked_size)
{
    const std::uint32_t source_start = (load + restart_point) & ~31u;
    return copy_base(destination, unpacked_size) - (source_start - load);
}

// Places of the shim scenarios (tests/shim/shim.S, tests/target.cmake).
inline constexpr std::uint32_t SHIM_MAGIC = 0x4D494853;
struct ShimLayout {
    const char* elf;          // in ${TARGET_DIR}/tests
    std::uint32_t ram;        // RAM start; the shim fills [ram, staging)
    std::uint32_t params;     // parameter block
    std::uint32_t staging;    // the image as -device loader put it
    std::uint32_t tree;       // the tree as -device loader put it
};
// virt, 512 MiB from 0x40000000; boards with 128 MiB from 0.
inline constexpr ShimLayout VIRT_SHIM = {"shim.elf", 0x40000000, 0x5FE00000, 0x58000000,
                                         0x5C000000};
inline constexpr ShimLayout LOW_SHIM = {"shim-low.elf", 0x00000000, 0x07E00000, 0x06000000,
                                        0x07000000};
// The word the shim fills RAM with before it enters the image (udf #0).
inline constexpr std::uint32_t SHIM_FILL = 0xE7F000F0;

enum Mode : std::uint32_t {
    MODE_USR = 0x10,
    MODE_FIQ = 0x11,
    MODE_SVC = 0x13,
    MODE_HYP = 0x1A,
    SHIM_MMU_ON = 0x100,   // with MODE_SVC or MODE_HYP: that mode's MMU and caches on
};

// What the shim does: copy the image from the layout's staging address to
// `load`, then enter `entry` in `mode` with r0-r2 (which hand_over may set).
struct ShimOrders {
    std::uint32_t mode;
    std::uint32_t entry = 0;
    std::uint32_t r0 = 0, r1 = 0, r2 = 0;
    std::uint32_t load;
    std::uint32_t image_size;
};

// The firmware handover as the UEFI stub makes it: the image entered at
// firmware_handover_entry (link address `handover_entry`) with r0 = the
// Kernel destination, r1 = the layout's tree, r2 = the tree's size.
inline void hand_over(ShimOrders& orders, const ShimLayout& layout, std::uint32_t handover_entry,
                      std::uint32_t destination, std::uint32_t tree_size)
{
    orders.entry = orders.load + handover_entry;
    orders.r0 = destination;
    orders.r1 = layout.tree;
    orders.r2 = tree_size;
}

std::vector<std::string> qemu_command(const std::string& machine, const std::string& cpu,
                                      const std::string& ram_size);
void add_loader_file(std::vector<std::string>& args, const std::string& path, std::uint32_t addr);
void add_loader_word(std::vector<std::string>& args, std::uint32_t addr, std::uint32_t value);
void add_shim(std::vector<std::string>& args, const std::string& target_dir,
              const ShimLayout& layout, const ShimOrders& orders);

// A halt seen from outside: once `wait_for` has appeared (empty: at once) and
// `after_ms` more have passed, Ctrl-A c switches the console to the monitor
// and `info registers` runs. The caller appends its further commands and
// "quit\n".
std::vector<ScriptStep> halt_registers_script(const std::string& wait_for, int after_ms);
// "R15=xxxxxxxx" of the last `info registers` in the output.
bool program_counter(const std::string& output, std::uint32_t& pc);

}  // namespace systest
