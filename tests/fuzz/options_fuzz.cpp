// Fuzzer for the command line: random bytes as the image's UTF-16 load
// options, converted with load_options_to_utf8 and parsed with
// parse_boot_options against the fake firmware. The options end right
// before an inaccessible page (odd sizes: an aligned block whose extra byte
// would show in the text), and pool blocks are guarded the same way.
// Checked against a plain reference conversion: the command line is its
// beginning, whole below 1024 bytes, otherwise cut at a blank; parsing
// leaves the line unchanged, frees its copy and sets only valid flags.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_firmware.h"
#include "utf8.h"
#include "uefi/options.h"
#include "uefi/stub.h"

extern "C" {
EFI_SYSTEM_TABLE* efi_system_table;
void parse_video_options(const char* text) { (void)std::strlen(text); }
}

namespace {

using fake::append_utf8;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The units up to the first 0 or line feed as UTF-8; a high surrogate as
// the last unit is left out.
std::string reference(const std::vector<char16_t>& units)
{
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint32_t u = units[i];
        if (u == 0 || u == '\n')
            break;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 == units.size())
                break;
            const std::uint32_t next = units[i + 1];
            if (next >= 0xDC00 && next <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
            append_utf8(out, 0xFFFD);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

bool is_blank(char c) { return char_class_table[std::uint8_t(c)] & CLASS_SPACE; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 8192)
        return 0;
    fake::Firmware fw;
    efi_system_table = fw.system_table();
    boot_option_flags = BOOT_OPTION_DEFAULTS;
    fw.guard_pool_blocks = true;

    if (size % 2 == 0) {
        fw.set_load_options_bytes(std::vector<UINT8>(data, data + size));
    } else {
        auto* block = static_cast<UINT8*>(fw.scratch(size + 1));
        std::memcpy(block, data, size);
        block[size] = 'Z';
        fw.loaded_image()->LoadOptions = block;
        fw.loaded_image()->LoadOptionsSize = UINT32(size);
    }
    std::vector<char16_t> units(size / 2);
    if (!units.empty())
        std::memcpy(units.data(), data, units.size() * 2);

    std::uint32_t line_size = 0;
    char* line = load_options_to_utf8(fw.loaded_image(), &line_size);
    check(line != nullptr && line_size >= 1 && line_size <= COMMAND_LINE_LIMIT);
    const std::string text(line);
    const std::string full = reference(units);
    check(full.compare(0, text.size(), text) == 0);
    const bool cut = !fw.console().empty();
    if (!cut) {
        // Whole; a lone high surrogate at the very end is counted but left out.
        check(full.size() < COMMAND_LINE_LIMIT && line_size - 1 == full.size());
        check(text.size() == full.size() ||
              (text.size() + 3 == full.size() && full.compare(text.size(), 3, "\xEF\xBF\xBD") == 0));
    } else {
        check(full.size() >= COMMAND_LINE_LIMIT);
        check(text.size() == line_size - 1 || text.size() + 3 == line_size - 1);
        check(text.empty() || is_blank(full[line_size - 1]));
    }

    check(parse_boot_options(line) == EFI_SUCCESS);
    check(std::string(line) == text);
    const BootOptionFlags& f = boot_option_flags;
    check(f.log_threshold == 7 || f.log_threshold == 4 || f.log_threshold == 10);
    check(f.nokaslr == 1 && f.noinitrd <= 1 && f.nochunk <= 1 && f.novamap <= 1 &&
          f.disable_early_pci_dma <= 1 && f.spare_option_flag == 0);

    std::int32_t values[9];
    (void)take_int_list(line, values, 9);
    check(values[0] >= 0 && values[0] <= 8);
    (void)parse_size_suffix(line, nullptr);

    check(fw.live_allocations().size() == 1);
    fw.system_table()->BootServices->FreePool(line);
    check(fw.live_allocations().empty() && fw.violations().empty());
    efi_system_table = nullptr;
    return 0;
}
