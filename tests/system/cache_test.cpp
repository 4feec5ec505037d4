// Cache maintenance seen from outside. QEMU models no caches, so a missing or
// short clean boots as well as a right one. Here gdb-multiarch, attached to
// QEMU's gdb stub, breaks on the cache operations at their run addresses (in
// the copy too, after a move) and on the kernel's first instruction, and
// each scenario's calls must come in order and each clean must cover what
// the start-up sequence has to clean at that point:
//   the relocated copy with its boot_bss and stack, before the jump into it;
//   the whole unpacked kernel, before the MMU and data cache go off;
//   on the UEFI road, the MMU-off code range and the handed-over tree.
// switch_caches_on's return address also tells a switch-on at the deferral
// test from a deferred one after the boot_bss clear.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "qemu.h"
#include "report.h"

namespace systest {
namespace {

const std::string TARGET = SYSTEM_TARGET_DIR;
const std::string TREES = SYSTEM_TREE_DIR;
constexpr int GDB_TIMEOUT_MS = 60000;

enum class Road { LEGACY, HANDOVER };

struct CacheScenario {
    const char* name;
    const char* machine;
    std::uint32_t mode;      // shim entry mode (| SHIM_MMU_ON)
    Road road;
    Placement placement;
    std::uint32_t load;
    std::uint32_t destination;
    const char* tree;
    bool moves;              // the image copies itself above the kernel
    bool deferred;           // switch_caches_on after the boot_bss clear
    bool switches_on;        // false: the firmware's MMU stays in use
};

const CacheScenario CACHE_SCENARIOS[] = {
    {"NoMove", VIRT, MODE_SVC, Road::LEGACY, Placement::FIXED, HIGH_LOAD, HIGH_DESTINATION,
     "virt-512m.dtb", false, false, true},
    {"Moves", VIRT, MODE_SVC, Road::LEGACY, Placement::FIXED, VIRT_DESTINATION,
     VIRT_DESTINATION, "virt-512m.dtb", true, false, true},
    {"HypMoves", VIRT_HYP, MODE_HYP, Road::LEGACY, Placement::FIXED, VIRT_DESTINATION,
     VIRT_DESTINATION, "virt-512m.dtb", true, false, true},
    {"AtDeferralLimit", VIRT, MODE_SVC, Road::LEGACY, Placement::AT_DEFERRAL_LIMIT, 0,
     LOW_BANK_DESTINATION, "bank-40100000.dtb", false, false, true},
    {"BelowDeferralLimit", VIRT, MODE_SVC, Road::LEGACY, Placement::BELOW_DEFERRAL_LIMIT, 0,
     LOW_BANK_DESTINATION, "bank-40100000.dtb", false, true, true},
    {"DeferredAndMoves", VIRT, MODE_SVC, Road::LEGACY, Placement::FIXED, DEFERRED_MOVE_LOAD,
     LOW_BANK_DESTINATION, "bank-40100000.dtb", true, true, true},
    {"HandoverMmuOff", VIRT, MODE_SVC, Road::HANDOVER, Placement::FIXED, HANDOVER_LOAD,
     UEFI_DESTINATION, "virt-512m.dtb", false, true, true},
    {"HandoverMmuOn", VIRT, MODE_SVC | SHIM_MMU_ON, Road::HANDOVER, Placement::FIXED, HANDOVER_LOAD,
     UEFI_DESTINATION, "virt-512m.dtb", false, false, false},
};

enum class Kind { ON, CLEAN, OFF, ENTRY };

// One breakpoint hit: the routine, where it ran and the registers it got.
struct Event {
    Kind kind;
    std::uint32_t pc, r0, r1, r4, lr;
};

const char* kind_name(Kind k)
{
    switch (k) {
    case Kind::ON: return "on";
    case Kind::CLEAN: return "clean";
    case Kind::OFF: return "off";
    case Kind::ENTRY: return "entry";
    }
    return "?";
}

// What a hit must be. CLEAN: [r0, r1) must cover [from, to). ON: `late` is
// a call made after the Global offset table fix-up began (lr above the
// continuation point), else the call returns to the restart point.
struct Want {
    Kind kind;
    std::uint32_t pc;
    std::uint32_t from = 0, to = 0;
    bool late = false;
    bool flag_clear = true;    // r4 bit 0 clear: the caches are on
    const char* what = "";
};

std::string describe(const Event& e)
{
    return std::string(kind_name(e.kind)) + " pc=" + hex32(e.pc) + " r0=" + hex32(e.r0) +
           " r1=" + hex32(e.r1) + " r4=" + hex32(e.r4) + " lr=" + hex32(e.lr);
}

struct Plan {
    std::uint32_t load;    // run address of the image's first byte
    std::uint32_t base;    // run address of the copy's first byte (as if linked there)
    std::vector<Want> wants;
};

// The calls the start-up sequence must make, in order, with what each must cover.
Plan plan_for(const CacheScenario& s, const std::map<std::string, std::uint32_t>& sym,
              std::uint32_t size, std::uint32_t tree_size)
{
    Plan p;
    p.load = placed_load(s.placement, s.load, s.destination, sym.at("boot_bss_end"));
    p.base = moved_image_base(p.load, sym.at("restart_point"), s.destination, size);
    const std::uint32_t run = s.moves ? p.base : p.load;   // where the sequence ends
    auto at = [&](std::uint32_t base, const char* name) { return base + sym.at(name); };

    if (s.road == Road::HANDOVER) {
        p.wants.push_back({Kind::CLEAN, at(p.load, "clean_and_flush_caches"),
                           at(p.load, "dispatch_cache_routine"),
                           at(p.load, "handover_code_end"), false, true, "the MMU-off code range"});
        p.wants.push_back({Kind::CLEAN, at(p.load, "clean_and_flush_caches"), VIRT_SHIM.tree,
                           VIRT_SHIM.tree + tree_size, false, !s.deferred, "the device tree"});
    } else if (!s.deferred) {
        p.wants.push_back({Kind::ON, at(p.load, "switch_caches_on"), 0, 0, false, true,
                           "the switch-on at the deferral test"});
    }
    if (s.moves)
        p.wants.push_back({Kind::CLEAN, at(p.load, "clean_and_flush_caches"),
                           copy_base(s.destination, size),
                           at(p.base, "boot_stack_top"), false, !s.deferred,
                           "the copy, its boot_bss and stack"});
    if (s.deferred && s.switches_on)
        p.wants.push_back({Kind::ON, at(run, "switch_caches_on"), 0, 0, true, true,
                           "the deferred switch-on"});
    p.wants.push_back({Kind::CLEAN, at(run, "clean_and_flush_caches"), s.destination,
                       s.destination + size, false, true, "the unpacked kernel"});
    p.wants.push_back({Kind::OFF, at(run, "switch_caches_off"), 0, 0, false, true,
                       "the switch-off"});
    p.wants.push_back({Kind::ENTRY, s.destination, 0, 0, false, true, "the kernel's entry"});
    return p;
}

std::string shell_quote(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& a : args)
        text += (text.empty() ? "'" : " '") + a + "'";
    return text;
}

// A gdb script: QEMU through a pipe (no port to share), one breakpoint per
// address of interest that prints the registers and goes on; the kernel's
// entry ends the run.
std::string gdb_script(const std::vector<std::string>& qemu,
                       const std::vector<std::pair<Kind, std::uint32_t>>& breaks)
{
    std::ostringstream g;
    g << "set pagination off\nset confirm off\nset architecture arm\n"
      << "target remote | " << shell_quote(qemu) << "\n";
    for (const auto& [kind, address] : breaks) {
        // The kernel's first byte may be where the shim enters the image:
        // only jump_to_kernel arrives there with r4 = the destination.
        g << "break *" << hex32(address);
        if (kind == Kind::ENTRY)
            g << " if $r4 == " << hex32(address);
        g << "\ncommands\nsilent\n"
          << "printf \"event " << kind_name(kind)
          << " %x %x %x %x %x\\n\", $pc, $r0, $r1, $r4, $lr\n"
          << (kind == Kind::ENTRY ? "kill\nquit\n" : "continue\n") << "end\n";
    }
    g << "continue\n";
    return g.str();
}

std::vector<Event> parse_events(const std::string& output)
{
    std::vector<Event> events;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string tag, kind;
        Event e{};
        if (!(f >> tag >> kind) || tag != "event")
            continue;
        f >> std::hex >> e.pc >> e.r0 >> e.r1 >> e.r4 >> e.lr;
        for (Kind k : {Kind::ON, Kind::CLEAN, Kind::OFF, Kind::ENTRY})
            if (kind == kind_name(k))
                e.kind = k;
        events.push_back(e);
    }
    return events;
}

void PrintTo(const CacheScenario& s, std::ostream* out) { *out << s.name; }

class Cache : public ::testing::TestWithParam<CacheScenario> {};

TEST_P(Cache, CallsCoverWhatMustBeCleaned)
{
    const CacheScenario& s = GetParam();
    const std::string image = TARGET + "/images/kernel-small.bin";
    const std::string tree = TREES + "/" + s.tree;
    const auto symbols = read_symbols(TARGET + "/images/kernel-small.elf");
    const auto image_digest = file_digest(image);
    const auto tree_digest = file_digest(tree);
    ASSERT_TRUE(image_digest && tree_digest) << "missing " << image << " or " << tree;
    for (const char* name : {"clean_and_flush_caches", "switch_caches_on", "switch_caches_off",
                             "restart_point", "continuation_point", "boot_bss_end",
                             "boot_stack_top", "payload_end", "dispatch_cache_routine",
                             "handover_code_end", "firmware_handover_entry"})
        ASSERT_TRUE(symbols.count(name)) << "no " << name << " in kernel-small.elf";
    const std::uint32_t size = payload_size_word(image, symbols.at("payload_end"));
    const Plan plan = plan_for(s, symbols, size, tree_digest->size);

    std::vector<std::string> qemu = {
        "qemu-system-arm", "-M", s.machine, "-cpu", "cortex-a15", "-m", VIRT_RAM_SIZE,
        "-display", "none", "-monitor", "none", "-serial", "none", "-nic", "none", "-no-reboot",
        "-semihosting-config", "enable=on,target=native,chardev=semihost",
        "-chardev", "null,id=semihost", "-gdb", "stdio", "-S"};
    ShimOrders orders{.mode = s.mode, .entry = plan.load, .r0 = 0, .r1 = SHIM_MACHINE,
                      .r2 = VIRT_SHIM.tree, .load = plan.load, .image_size = image_digest->size};
    if (s.road == Road::HANDOVER)
        hand_over(orders, VIRT_SHIM, symbols.at("firmware_handover_entry"), s.destination,
                  tree_digest->size);
    add_loader_file(qemu, image, VIRT_SHIM.staging);
    add_loader_file(qemu, tree, VIRT_SHIM.tree);
    add_shim(qemu, TARGET, VIRT_SHIM, orders);

    std::vector<std::pair<Kind, std::uint32_t>> breaks;
    for (std::uint32_t base : s.moves ? std::vector{plan.load, plan.base} : std::vector{plan.load})
        for (const auto& [kind, name] : {std::pair{Kind::ON, "switch_caches_on"},
                                         {Kind::CLEAN, "clean_and_flush_caches"},
                                         {Kind::OFF, "switch_caches_off"}})
            breaks.push_back({kind, base + symbols.at(name)});
    breaks.push_back({Kind::ENTRY, s.destination});

    char script_path[] = "/tmp/cache-test-XXXXXX.gdb";
    const int fd = mkstemps(script_path, 4);
    ASSERT_GE(fd, 0);
    const std::string script = gdb_script(qemu, breaks);
    ASSERT_EQ(write(fd, script.data(), script.size()), ssize_t(script.size()));
    close(fd);
    const RunResult run =
        run_process({"gdb-multiarch", "-nx", "-batch", "-x", script_path}, {}, GDB_TIMEOUT_MS);
    unlink(script_path);
    const OutputOnFailure show{script, &run};
    ASSERT_FALSE(run.timed_out) << "gdb did not end within the time limit";

    const std::vector<Event> events = parse_events(run.output);
    std::ostringstream seen;
    for (const Event& e : events)
        seen << "  " << describe(e) << "\n";
    SCOPED_TRACE("calls seen:\n" + seen.str());
    ASSERT_EQ(events.size(), plan.wants.size()) << "number of calls";
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Event& e = events[i];
        const Want& w = plan.wants[i];
        SCOPED_TRACE(std::string("call ") + std::to_string(i) + ", expected for " + w.what);
        ASSERT_EQ(kind_name(e.kind), std::string(kind_name(w.kind)));
        EXPECT_EQ(hex32(e.pc), hex32(w.pc)) << "where it ran";
        if (w.kind == Kind::ENTRY)
            continue;
        EXPECT_EQ((e.r4 & 1) == 0, w.flag_clear) << "caches-deferred flag in r4";
        if (w.kind == Kind::CLEAN) {
            EXPECT_LE(e.r0, w.from) << "clean starts after " << hex32(w.from);
            EXPECT_GE(e.r1, w.to) << "clean ends before " << hex32(w.to);
        }
        if (w.kind == Kind::ON) {
            const std::uint32_t base = e.pc - symbols.at("switch_caches_on");
            if (w.late)
                EXPECT_GT(e.lr, base + symbols.at("continuation_point")) << "switched on early";
            else
                EXPECT_EQ(hex32(e.lr), hex32(base + symbols.at("restart_point")))
                    << "switched on late";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Gdb, Cache, ::testing::ValuesIn(CACHE_SCENARIOS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace systest
