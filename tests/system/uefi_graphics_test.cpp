// Graphics output and "dtb=" files under the packaged UEFI firmware: the
// framebuffer record that the kernel finds through the system table (ramfb
// gives the firmware one graphics output), the mode listing on the serial
// console with its key wait, no record without a display, and a tree file
// named on the command line of an image started from a FAT volume.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "process.h"
#include "qemu.h"
#include "report.h"
#include "uefi_volume.h"

namespace systest {
namespace {

const std::string TARGET = SYSTEM_TARGET_DIR;
const std::string TREES = SYSTEM_TREE_DIR;
constexpr int UEFI_TIMEOUT_MS = 100000;
const std::string IMAGE = TARGET + "/images/kernel-small.bin";
const std::string FRAMEBUFFER_INFO_TABLE_GUID = "e03fc20a-85dc-406e-b90e-4ab502371d95";
const std::string PROMPT = "\r\nPress any key to continue (or wait 10 seconds)\r\n";

struct Boot {
    std::vector<std::string> args;
    RunResult run;
    Report report;
    double seconds = 0;
};

std::vector<std::string> firmware_command(bool display)
{
    std::vector<std::string> args = qemu_command(VIRT, "cortex-a15", VIRT_RAM_SIZE);
    args.insert(args.end(), {"-bios", UEFI_FIRMWARE});
    if (display)
        args.insert(args.end(), {"-device", "ramfb"});
    return args;
}

void run(Boot& boot, const std::vector<ScriptStep>& script = {})
{
    const auto start = std::chrono::steady_clock::now();
    boot.run = run_process(boot.args, script, UEFI_TIMEOUT_MS);
    boot.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    boot.report = parse_report(boot.run.output);
}

bool has_table(const Report& report, const std::string& guid)
{
    for (const auto& [key, text] : report.values)
        if (key.rfind("uefi.table.", 0) == 0 && text == guid)
            return true;
    return false;
}

// The framebuffer record's fields, from its bytes in the report.
struct Record {
    std::vector<std::uint8_t> bytes;
    std::uint64_t at(std::size_t offset, std::size_t width) const
    {
        std::uint64_t v = 0;
        for (std::size_t i = width; i-- > 0;)
            v = v << 8 | bytes[offset + i];
        return v;
    }
};

std::optional<Record> framebuffer_record(const Report& report)
{
    const std::string text = report_value(report, "uefi.framebuffer");
    if (text.rfind("hex:", 0) != 0 || text.size() != 4 + 128)
        return std::nullopt;
    Record r;
    for (std::size_t i = 4; i < text.size(); i += 2)
        r.bytes.push_back(std::uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    return r;
}

// The record of an 8-bit-per-colour mode: every field by the format's rule,
// every other byte zero.
void expect_record(const Record& r, std::uint32_t width, std::uint32_t height, bool bgr)
{
    EXPECT_EQ(r.at(0x0F, 1), 0x70u) << "type";
    EXPECT_EQ(r.at(0x12, 2), width);
    EXPECT_EQ(r.at(0x14, 2), height);
    EXPECT_EQ(r.at(0x16, 2), 32u) << "depth";
    const std::uint64_t base = r.at(0x18, 4) | r.at(0x3A, 4) << 32;
    EXPECT_NE(base, 0u);
    EXPECT_EQ(r.at(0x24, 2), width * 4) << "line length (PixelsPerScanLine = width)";
    EXPECT_EQ(r.at(0x1C, 4), width * 4 * height) << "size";
    const std::vector<std::uint8_t> fields =
        bgr ? std::vector<std::uint8_t>{8, 16, 8, 8, 8, 0, 8, 24}
            : std::vector<std::uint8_t>{8, 0, 8, 8, 8, 16, 8, 24};
    EXPECT_EQ(std::vector<std::uint8_t>(r.bytes.begin() + 0x26, r.bytes.begin() + 0x2E), fields);
    EXPECT_EQ(r.at(0x32, 2), 1u);
    EXPECT_EQ(r.at(0x36, 4), 1u) << "capabilities";
    for (std::size_t i = 0; i < 64; ++i) {
        const bool named = i == 0x0F || (i >= 0x12 && i < 0x20) || (i >= 0x24 && i < 0x2E) ||
                           (i >= 0x32 && i < 0x34) || (i >= 0x36 && i < 0x3E);
        if (!named) {
            EXPECT_EQ(r.bytes[i], 0u) << "byte " << i;
        }
    }
}

class UefiGraphics : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!file_exists(IMAGE))
            GTEST_SKIP() << "boot image not built";
    }
};

// The packaged firmware's ramfb output: one mode in force, 800x600 with blue
// in the low byte.
TEST_F(UefiGraphics, RamfbRecordDescribesTheFirmwareMode)
{
    Boot boot;
    boot.args = firmware_command(true);
    boot.args.insert(boot.args.end(), {"-kernel", IMAGE, "-append", "console=ttyAMA0"});
    run(boot);
    const OutputOnFailure show{command_text(boot.args), &boot.run};
    ASSERT_TRUE(boot.report.complete) << "no complete report from the test kernel";
    EXPECT_TRUE(has_table(boot.report, FRAMEBUFFER_INFO_TABLE_GUID));
    const auto record = framebuffer_record(boot.report);
    ASSERT_TRUE(record) << report_value(boot.report, "uefi.framebuffer");
    expect_record(*record, 800, 600, true);
    EXPECT_EQ(boot.run.output.find("ERROR"), std::string::npos);
}

// A resolution request switches the firmware's mode; the record follows.
TEST_F(UefiGraphics, ResolutionRequestSwitchesTheMode)
{
    Boot boot;
    boot.args = firmware_command(true);
    boot.args.insert(boot.args.end(),
                     {"-kernel", IMAGE, "-append", "console=ttyAMA0 video=efifb:1024x768-bgr"});
    run(boot);
    const OutputOnFailure show{command_text(boot.args), &boot.run};
    ASSERT_TRUE(boot.report.complete) << "no complete report from the test kernel";
    const auto record = framebuffer_record(boot.report);
    ASSERT_TRUE(record) << report_value(boot.report, "uefi.framebuffer");
    expect_record(*record, 1024, 768, true);
    EXPECT_EQ(boot.run.output.find("ERROR"), std::string::npos);
}

// The listing on the serial console: every mode the firmware describes, the
// current one starred; without a key the boot goes on after 10 seconds, in
// the mode that was current, which the record describes.
TEST_F(UefiGraphics, ListingThenTimeout)
{
    Boot boot;
    boot.args = firmware_command(true);
    boot.args.insert(boot.args.end(),
                     {"-kernel", IMAGE, "-append", "console=ttyAMA0 video=efifb:list"});
    run(boot);
    const OutputOnFailure show{command_text(boot.args), &boot.run};
    ASSERT_TRUE(boot.report.complete) << "no complete report: the boot did not go on";
    const std::string& out = boot.run.output;
    const std::size_t head = out.find("Available graphics modes are 0-");
    ASSERT_NE(head, std::string::npos);
    EXPECT_NE(out.find("\r\n  * = current mode\r\n  - = unusable mode\r\n", head),
              std::string::npos);
    const std::size_t prompt = out.find(PROMPT, head);
    ASSERT_NE(prompt, std::string::npos);
    EXPECT_EQ(out.find("Unable to read key"), std::string::npos);

    const std::regex line("Mode +([0-9]+) ([* ])([ -]): Resolution ([0-9]+)x([0-9]+)-([a-z0-9]+)\r\n");
    const std::string listing = out.substr(head, prompt - head);
    int lines = 0, current = -1;
    std::uint32_t width = 0, height = 0;
    std::string format;
    for (auto it = std::sregex_iterator(listing.begin(), listing.end(), line);
         it != std::sregex_iterator(); ++it) {
        ++lines;
        if ((*it)[2] == "*") {
            EXPECT_EQ(current, -1) << "two current modes";
            current = std::stoi((*it)[1]);
            width = std::uint32_t(std::stoul((*it)[4]));
            height = std::uint32_t(std::stoul((*it)[5]));
            format = (*it)[6];
        }
    }
    const int max_mode = std::stoi(listing.substr(std::string("Available graphics modes are 0-").size()));
    EXPECT_EQ(lines, max_mode + 1) << listing;
    ASSERT_GE(current, 0) << listing;
    ASSERT_TRUE(format == "bgr" || format == "rgb") << format;

    // Without a key the wait lasts its full 10 seconds.
    EXPECT_GE(boot.seconds, 10.0);
    const auto record = framebuffer_record(boot.report);
    ASSERT_TRUE(record) << report_value(boot.report, "uefi.framebuffer");
    expect_record(*record, width, height, format == "bgr");
}

// A key ends the wait at once: the stub's next message, the device-tree
// choice, follows the key well inside the 10 seconds the wait would last.
TEST_F(UefiGraphics, ListingEndsAtAKey)
{
    Boot boot;
    boot.args = firmware_command(true);
    boot.args.insert(boot.args.end(),
                     {"-kernel", IMAGE, "-append", "console=ttyAMA0 video=efifb:list"});
    run(boot, {{"Press any key to continue", " "}, {"Using DTB from configuration table", ""}});
    const OutputOnFailure show{command_text(boot.args), &boot.run};
    ASSERT_TRUE(boot.report.complete) << "no complete report from the test kernel";
    ASSERT_EQ(boot.run.steps_done, 2u);
    const int after_key_ms = boot.run.step_ms[1] - boot.run.step_ms[0];
    EXPECT_LT(after_key_ms, 5000) << "the wait did not end at the key";
    EXPECT_EQ(boot.run.output.find("Unable to read key"), std::string::npos);
    EXPECT_TRUE(framebuffer_record(boot.report));
}

// No graphics output: no record, and nothing listed.
TEST_F(UefiGraphics, NoDisplayNoRecord)
{
    Boot boot;
    boot.args = firmware_command(false);
    boot.args.insert(boot.args.end(),
                     {"-kernel", IMAGE, "-append", "console=ttyAMA0 video=efifb:list"});
    run(boot);
    const OutputOnFailure show{command_text(boot.args), &boot.run};
    ASSERT_TRUE(boot.report.complete) << "no complete report from the test kernel";
    EXPECT_FALSE(has_table(boot.report, FRAMEBUFFER_INFO_TABLE_GUID));
    EXPECT_EQ(report_value(boot.report, "uefi.framebuffer"), "(missing)");
    EXPECT_EQ(boot.run.output.find("Available graphics modes"), std::string::npos);
}

using UefiDtbFile = UefiGraphics;

TEST_F(UefiDtbFile, TreeFileFromTheBootVolume)
{
    ASSERT_TRUE(file_exists(TREES + "/board-marker.dtb"));
    // The image, a tree file and a startup script for the firmware's shell
    // that starts the image with "dtb=board.dtb".
    FatVolume volume;
    make_fat_volume(volume, {},
                    {{.target = "::/orvel.efi", .source = IMAGE},
                     {.target = "::/board.dtb", .source = TREES + "/board-marker.dtb"},
                     {.target = "::/startup.nsh",
                      .text = "fs0:\\orvel.efi console=ttyAMA0 dtb=board.dtb\r\n"}});
    ASSERT_TRUE(volume.error.empty()) << volume.error;
    Boot boot;
    boot.args = firmware_command(false);
    add_volume_drive(boot.args, volume.path);
    // Any key but ESC runs startup.nsh without the shell's 5-second wait.
    run(boot, {{"or any other key to continue.", " "}});
    const OutputOnFailure show{command_text(boot.args), &boot.run};
    ASSERT_TRUE(boot.report.complete) << "no complete report from the test kernel";
    EXPECT_EQ(boot.run.steps_done, 1u);
    EXPECT_NE(boot.run.output.find("EFI stub: Using DTB from command line\r\n"), std::string::npos);
    EXPECT_EQ(boot.run.output.find("ERROR"), std::string::npos);
    // That tree, finalised: its marker kept, the stub's /chosen properties
    // added, its memory reservation gone.
    EXPECT_EQ(report_value(boot.report, "chosen.orvel,test-marker"), "board.dtb");
    EXPECT_NE(report_value(boot.report, "chosen.bootargs").find("dtb=board.dtb"), std::string::npos)
        << report_value(boot.report, "chosen.bootargs");
    EXPECT_NE(report_value(boot.report, "chosen.orvel,uefi-system-table"), "(missing)");
    EXPECT_EQ(report_value(boot.report, "tree.memrsv"), "0x00000000");
}

}  // namespace
}  // namespace systest
