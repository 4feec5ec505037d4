// A corrupt payload halts: the processor ends in the halt loop, seen from
// outside through the QEMU monitor; the semihosting build variant also shows
// the framed message. Where the loop runs also tells whether the image moved
// before it unpacked, which pins down the overlap test's boundaries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.h"
#include "qemu.h"
#include "report.h"

namespace systest {
namespace {

const std::string TARGET = SYSTEM_TARGET_DIR;
const std::string TREES = SYSTEM_TREE_DIR;
constexpr int HALT_TIMEOUT_MS = 60000;
// The shipped variant prints nothing: look at the processor after this long.
constexpr int SILENT_HALT_WAIT_MS = 3000;
// After the message's last character a few instructions remain to the loop.
constexpr int MESSAGE_HALT_WAIT_MS = 300;

// Where the image lies when it starts, on the legacy road.
enum class Place {
    QEMU_LOADER,                 // qemu -kernel: RAM + 0x10000
    KERNEL_END_AT_CONTINUATION,  // destination + unpacked size = continuation point
    KERNEL_END_PAST_CONTINUATION,    // ... 4 bytes past it
    DESTINATION_AT_STACK_LIMIT,      // destination = stack top + 0x14000
    DESTINATION_BELOW_STACK_LIMIT,   // ... 4 bytes below it
};

struct HaltScenario {
    const char* name;
    const char* image;       // ${TARGET}/images/NAME.bin
    const char* message;     // framed text expected in the output, or nullptr: none
    Place place;
    bool moves;              // the image copies itself above the kernel first
};

const char* const HALT_TEXT = "\n\nXZ-compressed data is corrupt\n\n -- System halted";

const HaltScenario HALT_SCENARIOS[] = {
    {"CorruptPayloadSemihost", "corrupt-semihost", HALT_TEXT, Place::QEMU_LOADER, false},
    {"CorruptPayloadSilent", "corrupt", nullptr, Place::QEMU_LOADER, false},
    // Overlap test boundaries: equality counts as clear.
    {"KernelEndAtContinuationPoint", "corrupt-semihost", HALT_TEXT,
     Place::KERNEL_END_AT_CONTINUATION, false},
    {"KernelEndPastContinuationPoint", "corrupt-semihost", HALT_TEXT,
     Place::KERNEL_END_PAST_CONTINUATION, true},
    {"DestinationAtStackLimit", "corrupt-semihost", HALT_TEXT, Place::DESTINATION_AT_STACK_LIMIT,
     false},
    {"DestinationBelowStackLimit", "corrupt-semihost", HALT_TEXT,
     Place::DESTINATION_BELOW_STACK_LIMIT, true},
};

struct Layout {
    std::uint32_t load;          // run address of the image's first byte
    std::uint32_t destination;
    const char* tree;            // shim scenarios only
};

Layout layout_for(Place place, const std::map<std::string, std::uint32_t>& sym, std::uint32_t size)
{
    const std::uint32_t continuation = sym.at("continuation_point");
    const std::uint32_t stack_limit = sym.at("boot_stack_top") + 0x14000;
    switch (place) {
    case Place::QEMU_LOADER:
        return {QEMU_KERNEL_LOAD, VIRT_DESTINATION, nullptr};
    case Place::KERNEL_END_AT_CONTINUATION:
        return {VIRT_DESTINATION + size - continuation, VIRT_DESTINATION, "virt-512m.dtb"};
    case Place::KERNEL_END_PAST_CONTINUATION:
        return {VIRT_DESTINATION + size - continuation - 4, VIRT_DESTINATION, "virt-512m.dtb"};
    case Place::DESTINATION_AT_STACK_LIMIT:
        return {LOW_BANK_DESTINATION - stack_limit, LOW_BANK_DESTINATION, "bank-40100000.dtb"};
    case Place::DESTINATION_BELOW_STACK_LIMIT:
        return {LOW_BANK_DESTINATION - stack_limit + 4, LOW_BANK_DESTINATION,
                "bank-40100000.dtb"};
    }
    return {};
}

// Run address of halt_loop: in place, or in the moved copy.
std::uint32_t expected_halt_pc(const Layout& l, bool moves,
                               const std::map<std::string, std::uint32_t>& sym, std::uint32_t size)
{
    const std::uint32_t base =
        moves ? moved_image_base(l.load, sym.at("restart_point"), l.destination, size) : l.load;
    return base + sym.at("halt_loop");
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
    for (const char* name : {"halt_loop", "payload_end", "continuation_point", "restart_point",
                             "boot_stack_top"})
        ASSERT_TRUE(symbols.count(name)) << "no " << name << " in " << s.image << ".elf";
    const std::uint32_t size = payload_size_word(image, symbols.at("payload_end"));
    const Layout layout = layout_for(s.place, symbols, size);

    std::vector<std::string> args = qemu_command(VIRT, "cortex-a15", VIRT_RAM_SIZE);
    if (s.place == Place::QEMU_LOADER) {
        args.insert(args.end(), {"-kernel", image});
    } else {
        const auto image_digest = file_digest(image);
        ASSERT_TRUE(image_digest);
        add_loader_file(args, image, VIRT_SHIM.staging);
        add_loader_file(args, TREES + "/" + layout.tree, VIRT_SHIM.tree);
        add_shim(args, TARGET, VIRT_SHIM,
                 {.mode = MODE_SVC, .entry = layout.load, .r0 = 0, .r1 = SHIM_MACHINE,
                  .r2 = VIRT_SHIM.tree, .load = layout.load, .image_size = image_digest->size});
    }
    // The wait runs from the message's end (or the start, when silent).
    std::vector<ScriptStep> script =
        halt_registers_script(s.message ? "System halted" : "",
                              s.message ? MESSAGE_HALT_WAIT_MS : SILENT_HALT_WAIT_MS);
    script.push_back({"(qemu) ", "quit\n"});
    const RunResult run = run_process(args, script, HALT_TIMEOUT_MS);
    const OutputOnFailure show{"image " + image + " at " + hex32(layout.load), &run};
    ASSERT_FALSE(run.timed_out);
    ASSERT_EQ(run.steps_done, script.size()) << "the monitor dialogue did not finish";

    std::uint32_t pc = 0;
    ASSERT_TRUE(program_counter(run.output, pc));
    EXPECT_EQ(hex32(pc), hex32(expected_halt_pc(layout, s.moves, symbols, size)))
        << (s.moves ? "expected the loop in the moved copy" : "expected the loop in place");
    if (s.message)
        EXPECT_NE(run.output.find(s.message), std::string::npos) << "framed halt message";
    else
        EXPECT_EQ(run.output.find("System halted"), std::string::npos) << "shipped image wrote text";
    EXPECT_EQ(run.output.find("report=begin"), std::string::npos) << "kernel ran";
}

INSTANTIATE_TEST_SUITE_P(, Halt, ::testing::ValuesIn(HALT_SCENARIOS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace systest
