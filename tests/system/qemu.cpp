/*
 * Builds the argument list for an emulator run and the monitor dialogue that reads the registers
 * afterwards. The add functions append to a list such as qemu_command returns, and add_shim passes
 * its orders as words placed in RAM. program_counter then parses the register text that the
 * dialogue waited for.
 */
#include "qemu.h"

#include "report.h"

namespace systest {

std::vector<std::string> qemu_command(const std::string& machine, const std::string& cpu,
                                      const std::string& ram_size)
{
    return {"qemu-system-arm", "-M", machine, "-cpu", cpu, "-m", ram_size,
            "-nographic", "-nic", "none", "-no-reboot",
            "-semihosting-config", "enable=on,target=native"};
}

void add_loader_file(std::vector<std::string>& args, const std::string& path, std::uint32_t addr)
{
    args.push_back("-device");
    args.push_back("loader,file=" + path + ",addr=" + hex32(addr) + ",force-raw=on");
}

void add_loader_word(std::vector<std::string>& args, std::uint32_t addr, std::uint32_t value)
{
    args.push_back("-device");
    args.push_back("loader,addr=" + hex32(addr) + ",data=" + hex32(value) + ",data-len=4");
}

void add_shim(std::vector<std::string>& args, const std::string& target_dir,
              const ShimLayout& layout, const ShimOrders& orders)
{
    args.push_back("-kernel");
    args.push_back(target_dir + "/tests/" + layout.elf);
    // Parameter block, in the order of tests/shim/shim.S.
    const std::uint32_t words[] = {SHIM_MAGIC, orders.mode,    orders.entry, orders.r0,
                                   orders.r1,  orders.r2,      layout.staging, orders.load,
                                   orders.image_size, layout.ram, layout.staging};
    std::uint32_t addr = layout.params;
    // Each word gets its own loader device, 4 bytes apart: with params 0x5FE00000 the eleventh and
    // last lies at 0x5FE00028.
    for (std::uint32_t w : words) {
        add_loader_word(args, addr, w);
        addr += 4;
    }
}

std::vector<ScriptStep> halt_registers_script(const std::string& wait_for, int after_ms)
{
    // The first step sends nothing; its match restarts the clock that after_ms counts from. The
    // literal is split because \x01c would be read as a single character.
    return {
        {wait_for, ""},
        {"", "\x01" "c", after_ms},
        {"(qemu) ", "info registers\n"},
        {"R15=", ""},
    };
}

bool program_counter(const std::string& output, std::uint32_t& pc)
{
    const std::size_t at = output.rfind("R15=");
    // Four characters of label plus eight hex digits must be present; on cut-off output pc stays
    // untouched.
    if (at == std::string::npos || at + 12 > output.size())
        return false;
    pc = std::uint32_t(std::stoul(output.substr(at + 4, 8), nullptr, 16));
    return true;
}

}  // namespace systest
