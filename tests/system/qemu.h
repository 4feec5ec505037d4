// QEMU command lines for the loaders the system tests use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "process.h"

namespace systest {

// virt: RAM from 0x40000000; every test machine has 512 MiB.
inline constexpr std::uint32_t VIRT_RAM_START = 0x40000000;
inline constexpr const char* VIRT_RAM_SIZE = "512M";
// QEMU's loader puts a raw image at RAM + 0x10000 and, with at least 256 MiB,
// the device tree at RAM + 128 MiB; virt passes machine number all ones.
inline constexpr std::uint32_t QEMU_KERNEL_LOAD = VIRT_RAM_START + 0x10000;
inline constexpr std::uint32_t QEMU_TREE = VIRT_RAM_START + 0x8000000;
inline constexpr std::uint32_t VIRT_MACHINE_NUMBER = 0xFFFFFFFF;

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
// `load`, then enter `entry` in `mode` with r0-r2.
struct ShimOrders {
    std::uint32_t mode;
    std::uint32_t entry;
    std::uint32_t r0, r1, r2;
    std::uint32_t load;
    std::uint32_t image_size;
};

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
