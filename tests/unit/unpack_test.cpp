// Unpack driver and fatal halt on the host, with a stand-in decoder and a
// character output that records the boot program's text.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <csetjmp>
#include <cstdint>
#include <string>

#include "boot_heap.h"
#include "boot_registers.h"
#include "payload.h"
#include "xz/xz.h"

extern "C" {
// These two are declared by hand rather than through a header. The linker matches only the names,
// so the types here must be kept equal to those of the definitions.
extern std::uint32_t unpack_output_start;
extern std::uint32_t boot_machine_number;
}

namespace {

enum class Decoder { SUCCEEDS, FAILS_SILENTLY, CALLS_BACK };

// One global record, because the C-linkage doubles below take no context argument. Each test
// resets it with `stand = {}`, which also wipes the jump buffer, so a reset has to come before
// ends_in_halt and not inside the call it runs.
struct Stand {
    std::string text;
    std::jmp_buf halted;
    Decoder decoder = Decoder::SUCCEEDS;
    const std::uint8_t* input = nullptr;
    std::uint32_t length = 0;
    std::uint8_t* output = nullptr;
    ErrorCallback callback = nullptr;
    // The driver's recorded values as the decoder found them.
    std::uintptr_t heap_start = 0, heap_end = 0;
    std::uint32_t output_start = 0, machine_number = 0;
} stand;

}  // namespace

extern "C" {
const std::uint8_t payload_start[16] = {0xFD, '7', 'z', 'X', 'Z', 0};
const std::uint8_t payload_end[1] = {};

void boot_write_char(char c) { stand.text += c; }

// Control goes back to the setjmp in ends_in_halt, so code that may halt has to run inside that
// function while its frame is live. The jump runs no destructors, so the frames it skips must not
// hold objects that need one.
[[noreturn]] void halt_loop() { std::longjmp(stand.halted, 1); }

std::int32_t xz_unpack_single_call(const std::uint8_t* input, std::uint32_t length,
                                   std::uint8_t* output, ErrorCallback error_callback)
{
    stand.input = input;
    stand.length = length;
    stand.output = output;
    stand.callback = error_callback;
    // The globals are copied here, during the call. Reading them after the driver returned would
    // also pass if it set them too late.
    stand.heap_start = boot_heap_start;
    stand.heap_end = boot_heap_end;
    stand.output_start = unpack_output_start;
    stand.machine_number = boot_machine_number;
    switch (stand.decoder) {
    case Decoder::SUCCEEDS:
        return 0;
    case Decoder::FAILS_SILENTLY:
        return -1;
    case Decoder::CALLS_BACK:
        // With the halting callback this call does not return, so the -1 below is not reached and
        // the decoder's own message is the one printed.
        error_callback("XZ-compressed data is corrupt");
        return -1;
    }
    return 0;
}
}

namespace {

// Runs `call`; true when it ended in the halt loop.
template <typename Call>
bool ends_in_halt(Call call)
{
    // setjmp gives 0 on the direct pass and 1 when halt_loop jumps back, which is how a halt
    // becomes an ordinary result.
    if (setjmp(stand.halted) != 0)
        return true;
    call();
    return false;
}

struct Case {
    const char* name;
    Decoder decoder;
    bool halts;
    const char* text;
};

// gtest finds this overload by argument type and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Unpack : public testing::TestWithParam<Case> {};

TEST_P(Unpack, WritesTheFramedTextAndHaltsOnlyOnFailure)
{
    const Case& c = GetParam();
    stand = {};
    stand.decoder = c.decoder;
    // Zeroed so that values left by an earlier case cannot satisfy the checks below.
    boot_heap_start = boot_heap_end = 0;
    unpack_output_start = boot_machine_number = 0;
    // The driver takes 32-bit addresses: the stand-in kernel lies below 4 GiB.
    static auto* kernel = static_cast<std::uint8_t*>(
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
    // The mapping is static: it is made once and shared by the cases that run in this process.
    ASSERT_NE(kernel, MAP_FAILED);
    const auto output = std::uint32_t(reinterpret_cast<std::uintptr_t>(kernel));
    EXPECT_EQ(ends_in_halt([&] { unpack_kernel_image(output, 0x1000, 0x11000, 0x183); }), c.halts);
    EXPECT_EQ(stand.text, c.text);
    // The bounds and values are recorded before the decoder runs.
    EXPECT_EQ(stand.output_start, output);
    EXPECT_EQ(stand.heap_start, 0x1000u);
    EXPECT_EQ(stand.heap_end, 0x11000u);
    EXPECT_EQ(stand.machine_number, 0x183u);
    // The whole Packed payload, size word included, goes to the decoder.
    EXPECT_EQ(stand.input, payload_start);
    EXPECT_EQ(stand.length, std::uint32_t(payload_end - payload_start));
    EXPECT_EQ(stand.output, kernel);
    EXPECT_EQ(stand.callback, &halt_with_message);
}

INSTANTIATE_TEST_SUITE_P(, Unpack,
    testing::Values(
        Case{"success", Decoder::SUCCEEDS, false,
             "Uncompressing Orvel... done, booting the kernel.\n"},
        Case{"silent_failure", Decoder::FAILS_SILENTLY, true,
             "Uncompressing Orvel...\n\ndecompressor returned an error\n\n -- System halted"},
        Case{"decoder_message", Decoder::CALLS_BACK, true,
             "Uncompressing Orvel...\n\nXZ-compressed data is corrupt\n\n -- System halted"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Halt, ReportsFrameTheirOwnText)
{
    struct Report {
        void (*report)();
        const char* text;
    };
    // The entries share one plain function pointer type. The overflow reporter takes an argument,
    // so a lambda without captures wraps it; the name passed in does not appear in the expected
    // text.
    const Report reports[] = {
        {report_division_by_zero, "\n\nAttempting division by 0!\n\n -- System halted"},
        {report_stack_corruption,
         "\n\nstack-protector: Kernel stack is corrupted\n\n\n -- System halted"},
        {[] { report_buffer_overflow("strnlen"); },
         "\n\ndetected buffer overflow\n\n -- System halted"},
    };
    for (const Report& r : reports) {
        stand = {};
        EXPECT_TRUE(ends_in_halt(r.report)) << "report returned";
        EXPECT_EQ(stand.text, r.text);
    }
}

}  // namespace
