// A corrupt payload halts: the processor ends in the halt loop, seen from
// outside through the QEMU monitor; the semihosting build variant also shows
// the framed message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.h"
#include "qemu.h"
#include "report.h"

namespace systest {
namespace {

const std::string TARGET = SYSTEM_TARGET_DIR;
constexpr int HALT_TIMEOUT_MS = 60000;
// The shipped variant prints nothing: look at the processor after this long.
constexpr int SILENT_HALT_WAIT_MS = 3000;
// After the message's last character a few instructions remain to the loop.
constexpr int MESSAGE_HALT_WAIT_MS = 300;

struct HaltScenario {
    const char* name;
    const char* image;       // ${TARGET}/images/NAME.bin, through QEMU's loader
    const char* message;     // framed text expected in the output, or nullptr: none
};

const char* const HALT_TEXT = "\n\nXZ-compressed data is corrupt\n\n -- System halted";

const HaltScenario HALT_SCENARIOS[] = {
    {"CorruptPayloadSemihost", "corrupt-semihost", HALT_TEXT},
    {"CorruptPayloadSilent", "corrupt", nullptr},
};

// "R15=xxxxxxxx" of the monitor's `info registers`.
bool program_counter(const std::string& output, std::uint32_t& pc)
{
    const std::size_t at = output.rfind("R15=");
    if (at == std::string::npos || at + 12 > output.size())
        return false;
    pc = std::uint32_t(std::stoul(output.substr(at + 4, 8), nullptr, 16));
    return true;
}

// Test names and failure messages show the scenario's name only.
void PrintTo(const HaltScenario& s, std::ostream* out) { *out << s.name; }

class Halt : public ::testing::TestWithParam<HaltScenario> {};

TEST_P(Halt, ProcessorStopsInHaltLoop)
{
    const HaltScenario& s = GetParam();
    const std::string image = TARGET + "/images/" + s.image + ".bin";
    if (!file_exists(image))
        GTEST_SKIP() << "boot image " << s.image << " not built";
    const auto symbols = read_symbols(TARGET + "/images/" + s.image + ".elf");
    ASSERT_TRUE(symbols.count("halt_loop")) << "no halt_loop in " << s.image << ".elf";

    std::vector<std::string> args = qemu_command("virt", "cortex-a15", VIRT_RAM_SIZE);
    args.insert(args.end(), {"-kernel", image});
    // Ctrl-A c switches the console to the monitor.
    const std::vector<ScriptStep> script = {
        {s.message ? "System halted" : "", "\x01" "c",
         s.message ? MESSAGE_HALT_WAIT_MS : SILENT_HALT_WAIT_MS},
        {"(qemu) ", "info registers\n"},
        {"R15=", ""},
        {"(qemu) ", "quit\n"},
    };
    const RunResult run = run_process(args, script, HALT_TIMEOUT_MS);
    const OutputOnFailure show{"qemu -kernel " + image, &run};
    ASSERT_FALSE(run.timed_out);
    ASSERT_EQ(run.steps_done, script.size());

    std::uint32_t pc = 0;
    ASSERT_TRUE(program_counter(run.output, pc));
    // A small payload: the image does not move, so the loop runs where QEMU put it.
    EXPECT_EQ(hex32(pc), hex32(QEMU_KERNEL_LOAD + symbols.at("halt_loop")));
    if (s.message)
        EXPECT_NE(run.output.find(s.message), std::string::npos) << "framed halt message";
    else
        EXPECT_EQ(run.output.find("System halted"), std::string::npos) << "shipped image wrote text";
    EXPECT_EQ(run.output.find("report=begin"), std::string::npos) << "kernel ran";
}

INSTANTIATE_TEST_SUITE_P(Qemu, Halt, ::testing::ValuesIn(HALT_SCENARIOS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace systest
