// Graphics output setup and the framebuffer description record against the
// fake firmware: the video=efifb: request, the choice of GOP and mode, the
// listing with its key wait, and the record's bytes for each pixel format.
#include "uefi/graphics.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "uefi/console.h"
#include "uefi_stub_fixture.h"

namespace {

// Feeds option texts and made-up graphics devices to the graphics setup, then checks what it
// chose, printed, called and left allocated. A device test registers its GOPs with add(), parses
// the request and calls setup(), in that order, because the parser leaves its result in the global
// graphics_request and setup() needs a GOP to find. The fixture and the parser test clear that
// global first, so no request leaks into the next test. The record tests skip the choice and hand
// a mode straight to fill_framebuffer_info. The PrintTo template makes gtest show a failing case
// by its name.
template <class Case>
    requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// ---------------------------------------------------------------- request

struct RequestCase {
    const char* name;
    const char* text;
    // Initialised in the order kind, mode, width, height, format, depth.
    GraphicsRequest expected;
};

// A rejected item leaves the cleared request as it was, so these rows expect zeros throughout.
// That includes format 0, which in a resolution request stands for rgb.
const GraphicsRequest NONE = {};
constexpr std::uint32_t MODE = GRAPHICS_MODE, RES = GRAPHICS_RESOLUTION;

// In a resolution, format -1 means none was asked for, 0 is rgb and 1 is bgr. Mode numbers follow
// the C prefixes, so 010 is 8, and 08 fails because 8 is no octal digit and counts as trailing
// text; widths and heights are decimal even with leading zeros. Numbers are cut to their field:
// mode 4294967297 becomes 1, and depth 280 becomes 280 - 256 = 24.
const RequestCase REQUESTS[] = {
    {"Empty", "", NONE},
    {"UnknownItemsOnly", "foo,,bar=1", NONE},
    {"ModeWithoutDigitsIsZero", "mode=", {MODE, 0, 0, 0, 0, 0}},
    {"ModeDecimal", "mode=3", {MODE, 3, 0, 0, 0, 0}},
    {"ModeHexadecimal", "mode=0x10", {MODE, 16, 0, 0, 0, 0}},
    {"ModeOctal", "mode=010", {MODE, 8, 0, 0, 0, 0}},
    {"ModeLow32Bits", "mode=4294967297", {MODE, 1, 0, 0, 0, 0}},
    {"ModeWithTrailingText", "mode=3x", NONE},
    {"ModeOctalStopsAt8", "mode=08", NONE},
    {"ModeCapitalised", "Mode=1", NONE},
    {"Resolution", "1024x768", {RES, 0, 1024, 768, -1, 0}},
    {"ResolutionRgb", "1024x768-rgb", {RES, 0, 1024, 768, 0, 0}},
    {"ResolutionBgr", "800x600-bgr", {RES, 0, 800, 600, 1, 0}},
    {"ResolutionDepth", "640x480-16", {RES, 0, 640, 480, -1, 16}},
    {"ResolutionDepthLow8Bits", "640x480-280", {RES, 0, 640, 480, -1, 24}},
    {"ResolutionLeadingZerosDecimal", "0800x0600", {RES, 0, 800, 600, -1, 0}},
    {"ResolutionDashAlone", "1024x768-", NONE},
    {"ResolutionCapitalX", "1024X768", NONE},
    {"ResolutionRgbWithMore", "1024x768-rgbx", NONE},
    {"ResolutionWithoutHeight", "1024x", NONE},
    {"ResolutionDashLetter", "1024x768-a", NONE},
    {"Auto", "auto", {GRAPHICS_AUTO, 0, 0, 0, 0, 0}},
    {"List", "list", {GRAPHICS_LIST, 0, 0, 0, 0, 0}},
    {"AutoWithMore", "autox,listy", NONE},
    {"Capitals", "AUTO,LIST", NONE},
    {"LastValidItemWins", "auto,list", {GRAPHICS_LIST, 0, 0, 0, 0, 0}},
    {"ListThenResolution", "list,1024x768", {RES, 0, 1024, 768, -1, 0}},
    {"InvalidLastItemKeepsEarlier", "auto,,1024X768,", {GRAPHICS_AUTO, 0, 0, 0, 0, 0}},
    // Each item writes only the kind and its own fields.
    {"ItemsWriteOnlyTheirFields", "1024x768-bgr,mode=5", {MODE, 5, 1024, 768, 1, 0}},
};

class VideoOptions : public ::testing::TestWithParam<RequestCase> {};

TEST_P(VideoOptions, ParsedRequest)
{
    const RequestCase& c = GetParam();
    // This suite does not use the stub fixture, so it clears the global itself; the parser writes
    // only the fields of the items it accepts and would otherwise keep values of an earlier case.
    graphics_request = {};
    parse_video_options(c.text);
    const GraphicsRequest& r = graphics_request;
    EXPECT_EQ(r.kind, c.expected.kind);
    EXPECT_EQ(r.mode, c.expected.mode);
    EXPECT_EQ(r.width, c.expected.width);
    EXPECT_EQ(r.height, c.expected.height);
    EXPECT_EQ(r.format, c.expected.format);
    EXPECT_EQ(r.depth, c.expected.depth);
}

// The empty first argument leaves the instances without a prefix, and each test is named after its
// case. The names in a table must therefore be unique and consist of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(, VideoOptions, ::testing::ValuesIn(REQUESTS),
                         [](const auto& info) { return std::string(info.param.name); });

// When the text is shorter than the prefix, its NUL has to end the comparison: "mode" against
// "mode=" is false and nothing behind the NUL is read. An empty prefix matches any text, even an
// empty one.
TEST(GraphicsHelpers, HasPrefixStopsAtTheEndOfText)
{
    EXPECT_TRUE(has_prefix("mode=1", "mode="));
    EXPECT_TRUE(has_prefix("anything", ""));
    EXPECT_TRUE(has_prefix("", ""));
    EXPECT_FALSE(has_prefix("mode", "mode="));
    EXPECT_FALSE(has_prefix("", "m"));
    EXPECT_FALSE(has_prefix("mods=", "mode="));
}

// The span of the union of the masks for PixelBitMask, 32 for every other
// format; mask_to_field gives the same span per mask, gaps included.
TEST(GraphicsHelpers, PixelFormatBitsAndMaskFields)
{
    struct Case {
        std::uint32_t format, red, green, blue, reserved, bits;
    };
    // The masks count only for PixelBitMask: the BltOnly row carries 5-6-5 masks and still gives
    // 32. For 0xF000 and 0xF00000 the union runs from bit 12 to bit 23, so the gap is included and
    // the result is 12. The reserved mask takes part as well, as the last row shows with its
    // single bit.
    const Case cases[] = {
        {PixelRedGreenBlueReserved8BitPerColor, 0, 0, 0, 0, 32},
        {PixelBlueGreenRedReserved8BitPerColor, 1, 1, 1, 1, 32},
        {PixelBltOnly, 0xF800, 0x07E0, 0x001F, 0, 32},
        {7, 0, 0, 0, 0, 32},
        {PixelBitMask, 0xF800, 0x07E0, 0x001F, 0, 16},
        {PixelBitMask, 0, 0, 0, 0, 0},
        {PixelBitMask, 0xF000, 0, 0xF00000, 0, 12},   // bits 12-15 and 20-23
        {PixelBitMask, 0xFF0000, 0xFF00, 0xFF, 0, 24},
        {PixelBitMask, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 32},
        {PixelBitMask, 0, 0, 0, 0x80000000, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pixel_format_bits(c.format, c.red, c.green, c.blue, c.reserved), c.bits)
            << "format " << c.format << " red " << std::hex << c.red;

    struct Field {
        std::uint32_t mask;
        std::uint8_t position, size;
    };
    // The position is the lowest set bit and the size reaches from there to the highest: 0xF800
    // covers bits 11 to 15, so 11 and 5, and 0x0F0F gives 12 with its four-bit gap. An empty mask
    // gives 0 and 0.
    const Field fields[] = {
        {0, 0, 0}, {0xF800, 11, 5}, {0x07E0, 5, 6}, {0x0F0F, 0, 12}, {0x80000000, 31, 1},
        {0xFFFFFFFF, 0, 32}, {1, 0, 1},
    };
    for (const Field& f : fields) {
        // Starting from 0xEE shows that both outputs are written even for an empty mask, where
        // leaving them alone would otherwise look like a correct zero.
        std::uint8_t position = 0xEE, size = 0xEE;
        mask_to_field(f.mask, &position, &size);
        EXPECT_EQ(position, f.position) << std::hex << f.mask;
        EXPECT_EQ(size, f.size) << std::hex << f.mask;
    }
}

// ---------------------------------------------------------------- modes

using Gop = fake::Firmware::Gop;
using GopMode = fake::Firmware::GopMode;

constexpr std::uint32_t RGB = PixelRedGreenBlueReserved8BitPerColor;
constexpr std::uint32_t BGR = PixelBlueGreenRedReserved8BitPerColor;
constexpr std::uint32_t MASK = PixelBitMask;
constexpr std::uint32_t BLT = PixelBltOnly;

// A mode whose framebuffer base tells it apart: 0x80000000 + the GOP's
// number * 0x1000000 + the mode number * 0x10000.
GopMode mode(std::uint32_t width, std::uint32_t height, std::uint32_t format,
             EFI_PIXEL_BITMASK masks = {})
{
    GopMode m{};
    m.info.HorizontalResolution = width;
    m.info.VerticalResolution = height;
    m.info.PixelFormat = format;
    m.info.PixelInformation = masks;
    // No padding at the end of a line; the record tests cover wider scan lines. The framebuffer
    // base stays zero until add() assigns it.
    m.info.PixelsPerScanLine = width;
    return m;
}
// Works on a copy, so wrapping an entry of TWO_MODES leaves the shared list usable for the other
// cases.
GopMode failing(GopMode m)
{
    m.query_fails = true;
    return m;
}
const EFI_PIXEL_BITMASK MASK_565 = {0xF800, 0x07E0, 0x001F, 0};
const EFI_PIXEL_BITMASK MASK_888 = {0xFF0000, 0xFF00, 0xFF, 0};

// Mode 1 of GOP 1 lies at 0x81010000. Values stay distinct below 256 modes per GOP, and below 4
// GiB for fewer than 128 GOPs, so the choice tests need to look only at the low half of the base.
constexpr std::uint64_t base_of(std::size_t gop, std::size_t mode)
{
    return 0x80000000 + gop * 0x1000000 + mode * 0x10000;
}

// Adds the graphics steps to the stub fixture. A test calls add(), then parses its options, then
// calls setup(), and expect_clean() comes last because it needs the record that setup() stored.
class GraphicsTest : public StubTest {
protected:
    // graphics_request outlives a test, so a test that parses nothing would otherwise run with the
    // previous request.
    GraphicsTest() { graphics_request = {}; }

    // Takes the GOPs by value because it writes the bases into them. The numbering restarts at 0
    // with each call, so a test adds its GOPs in one call; then handles[g] is GOP g and base_of(g,
    // m) is the base of its mode m.
    void add(std::vector<Gop> gops)
    {
        for (std::size_t g = 0; g < gops.size(); ++g) {
            for (std::size_t m = 0; m < gops[g].modes.size(); ++m)
                gops[g].modes[m].framebuffer_base = base_of(g, m);
            handles.push_back(fw.add_gop(gops[g]));
        }
    }

    // The size query of the boot sequence, the record, and the setup.
    EFI_STATUS setup()
    {
        // With size 0 and no buffer the firmware only reports how many bytes the handles need. If
        // no GOP was added it would answer that nothing was found, and the expectation below would
        // fail.
        UINTN size = 0;
        EFI_BOOT_SERVICES* bs = fw.system_table()->BootServices;
        EXPECT_EQ(bs->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size,
                                   nullptr),
                  EFI_BUFFER_TOO_SMALL);
        record = create_framebuffer_info_table();
        EXPECT_NE(record, nullptr);
        // Taken after the size query and the record's creation, so services(calls_before) lists
        // only what setup_graphics_output called.
        calls_before = fw.calls().size();
        return setup_graphics_output(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size);
    }

    // Everything but the record was given back (handle buffer, mode
    // information), and no forbidden call was made.
    void expect_clean()
    {
        // The whole list of live blocks is compared, so a forgotten handle buffer or mode
        // information shows up as an extra entry, and a freed record as a missing one.
        EXPECT_EQ(live(), (std::vector<Block>{{true, EfiRuntimeServicesData,
                                               reinterpret_cast<UINT64>(record), 64}}));
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(fw.violations().empty()) << fw.violations().front();
        EXPECT_EQ(fw.open_events(), 0u);
    }

    std::vector<EFI_HANDLE> handles;
    FramebufferInfoRecord* record = nullptr;
    std::size_t calls_before = 0;
};

// One firmware layout with one request, and the state expected after setup(). The two numbers
// index the vectors of the same row.
struct ChoiceCase {
    const char* name;
    const char* request;                   // text after "efifb:"
    std::vector<Gop> gops;
    std::size_t gop;                       // the one described
    std::uint32_t mode;                    // the mode in force at the end
    // Holds attempts as well as successes, and stays empty when the wanted mode is already in
    // force.
    std::vector<UINT32> set_modes;         // SetMode calls
    std::string message;                   // console output, exactly
};

// The current mode decides whether a GOP can be used at all, and console_out gives it preference
// over earlier GOPs without the mark.
Gop gop(std::vector<GopMode> modes, std::uint32_t current = 0, bool console_out = false)
{
    Gop g;
    g.modes = std::move(modes);
    g.current = current;
    g.console_out = console_out;
    return g;
}
// Keeps the modes past the limit in the list but has the firmware report fewer, so a row can show
// that the setup does not look at them. With a limit of 2 only modes 0 and 1 exist for it.
Gop limited(Gop g, std::uint32_t max_mode)
{
    g.max_mode = max_mode;
    return g;
}

const std::vector<GopMode> TWO_MODES = {mode(800, 600, RGB), mode(1024, 768, RGB)};

// The first rows settle the GOP: the first usable one marked console_out wins, otherwise the first
// usable one. Usable means that the current mode has a framebuffer format, so a BltOnly or unknown
// format rules the GOP out. A request that cannot be met is no failure of the setup; it prints its
// error and the current mode is described.
std::vector<ChoiceCase> choices()
{
    // A depth in the request is compared with pixel_format_bits: the rgb and bgr formats count as
    // 32, so only a bit mask spanning 24 bits satisfies "-24". For "auto" the area decides first:
    // 1024x768 and 768x1024 both have 786432 pixels. In AutoEqualAreaLargerDepth mode 2 with 32
    // bits therefore beats mode 1 with 16, and the later ties do not replace it. The search starts
    // from the current mode, which is why that one survives a full tie.
    return {
        {"KeepCurrentMode", "", {gop(TWO_MODES)}, 0, 0, {}, ""},
        {"ConsoleOutDeviceFirst", "",
         {gop(TWO_MODES), gop(TWO_MODES, 1, true), gop(TWO_MODES, 0, true)}, 1, 1, {}, ""},
        {"FirstUsableWithoutConsole", "",
         {gop({mode(800, 600, BLT)}), gop(TWO_MODES), gop(TWO_MODES, 1)}, 1, 0, {}, ""},
        {"UnusableConsoleIsPassedOver", "",
         {gop(TWO_MODES, 1), gop({mode(800, 600, BLT)}, 0, true)}, 0, 1, {}, ""},
        {"OtherFormatUnusable", "", {gop({mode(800, 600, 4)}), gop(TWO_MODES)}, 1, 0, {}, ""},
        {"ModeNumber", "mode=1", {gop(TWO_MODES)}, 0, 1, {1}, ""},
        {"ModeAlreadyCurrent", "mode=1", {gop(TWO_MODES, 1)}, 0, 1, {}, ""},
        {"ModeAtMaxMode", "mode=2", {limited(gop({TWO_MODES[0], TWO_MODES[1], mode(640, 480, RGB)}), 2)},
         0, 0, {}, "EFI stub: ERROR: Requested mode is invalid\r\n"},
        {"ModeQueryFails", "mode=1", {gop({TWO_MODES[0], failing(TWO_MODES[1])})}, 0, 0, {},
         "EFI stub: ERROR: Couldn't get mode information\r\n"},
        {"ModeBltOnly", "mode=1", {gop({TWO_MODES[0], mode(1024, 768, BLT)})}, 0, 0, {},
         "EFI stub: ERROR: Invalid PixelFormat\r\n"},
        {"ModeBitMask", "mode=1", {gop({TWO_MODES[0], mode(1024, 768, MASK, MASK_565)})}, 0, 1,
         {1}, ""},
        // The current mode is tested first, then the others in order.
        {"ResolutionCurrentMatches", "1024x768",
         {gop({mode(1024, 768, BGR), mode(1024, 768, RGB)}, 1)}, 0, 1, {}, ""},
        {"ResolutionSkipsUnusableAndFailing", "1024x768",
         {gop({mode(800, 600, RGB), mode(1024, 768, BLT), failing(mode(1024, 768, RGB)),
               mode(1024, 768, BGR), mode(1024, 768, RGB)})},
         0, 3, {3}, ""},
        {"ResolutionWithFormat", "1024x768-rgb",
         {gop({mode(800, 600, RGB), mode(1024, 768, BGR), mode(1024, 768, RGB)})}, 0, 2, {2}, ""},
        {"ResolutionDepth24NeverRgb", "1024x768-24",
         {gop({mode(800, 600, RGB), mode(1024, 768, RGB), mode(1024, 768, BGR)})}, 0, 0, {},
         "EFI stub: ERROR: Couldn't find requested mode\r\n"},
        {"ResolutionDepth24BitMask", "1024x768-24",
         {gop({mode(800, 600, RGB), mode(1024, 768, RGB), mode(1024, 768, MASK, MASK_888)})}, 0,
         2, {2}, ""},
        {"ResolutionDepth32Rgb", "1024x768-32",
         {gop({mode(800, 600, RGB), mode(1024, 768, MASK, MASK_888), mode(1024, 768, RGB)})}, 0,
         2, {2}, ""},
        {"ResolutionPastMaxModeUnseen", "640x480",
         {limited(gop({TWO_MODES[0], TWO_MODES[1], mode(640, 480, RGB)}), 2)}, 0, 0, {},
         "EFI stub: ERROR: Couldn't find requested mode\r\n"},
        // Largest area, then largest depth; full ties keep the earlier best.
        {"AutoLargestArea", "auto",
         {gop({mode(800, 600, RGB), mode(1024, 768, MASK, MASK_565), mode(1280, 1024, BLT),
               failing(mode(1920, 1080, RGB))})},
         0, 1, {1}, ""},
        {"AutoEqualAreaLargerDepth", "auto",
         {gop({mode(800, 600, RGB), mode(1024, 768, MASK, MASK_565), mode(1024, 768, BGR),
               mode(1024, 768, RGB), mode(768, 1024, RGB)})},
         0, 2, {2}, ""},
        {"AutoTieKeepsCurrent", "auto",
         {gop({mode(1024, 768, BGR), mode(1024, 768, RGB), mode(1024, 768, MASK, MASK_888)}, 1)},
         0, 1, {}, ""},
        {"AutoPastMaxModeUnseen", "auto",
         {limited(gop({TWO_MODES[0], TWO_MODES[1], mode(1920, 1080, RGB)}), 2)}, 0, 1, {1}, ""},
    };
}

// The parameter comes in through WithParamInterface because GraphicsTest has none itself and also
// serves the plain TEST_F tests.
class GraphicsChoice : public GraphicsTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(GraphicsChoice, Describes)
{
    const ChoiceCase& c = GetParam();
    add(c.gops);
    parse_video_options(c.request);
    // Success is expected in the rows with an error message too, since a rejected request still
    // leaves a mode to describe.
    ASSERT_EQ(setup(), EFI_SUCCESS);
    EXPECT_EQ(fw.set_modes, c.set_modes);
    EXPECT_EQ(fw.gop_current_mode(handles[c.gop]), c.mode);
    // The expected sizes come from the case's own table. Its modes have no base, as add() set the
    // bases in a copy, so the base is computed again.
    const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info = c.gops[c.gop].modes[c.mode].info;
    EXPECT_EQ(record->base_low, std::uint32_t(base_of(c.gop, c.mode)));
    EXPECT_EQ(record->width, info.HorizontalResolution);
    EXPECT_EQ(record->height, info.VerticalResolution);
    EXPECT_EQ(record->capabilities, FRAMEBUFFER_CAP_FILLED);
    EXPECT_EQ(fw.console(), c.message);
    expect_clean();
}

INSTANTIATE_TEST_SUITE_P(, GraphicsChoice, ::testing::ValuesIn(choices()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GraphicsTest, NoUsableGopIsNotFoundAndTouchesNothing)
{
    // The first GOP has a good mode 1, but its current mode is BltOnly, and the console GOP has an
    // unknown format. Neither counts as usable, so the "auto" request never gets as far as
    // querying modes.
    add({gop({mode(800, 600, BLT), mode(1024, 768, RGB)}), gop({mode(640, 480, 9)}, 0, true)});
    parse_video_options("auto");
    EXPECT_EQ(setup(), EFI_NOT_FOUND);
    EXPECT_TRUE(fw.set_modes.empty());
    EXPECT_EQ(fw.call_count("QueryMode"), 0);
    // The record was installed before the choice failed; its 64 bytes must still be zero so that
    // it describes no framebuffer.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(record);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 64), std::vector<std::uint8_t>(64, 0));
    expect_clean();
}

// The attempt is recorded in set_modes although it fails. The mode in force is still 0, so the
// record must show 800x600 and not the requested 1024x768.
TEST_F(GraphicsTest, FailedSetModeDescribesTheModeInForce)
{
    Gop g = gop(TWO_MODES);
    g.set_mode_status = EFI_DEVICE_ERROR;
    add({g});
    parse_video_options("mode=1");
    EXPECT_EQ(setup(), EFI_SUCCESS);
    EXPECT_EQ(fw.set_modes, std::vector<UINT32>{1});
    EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to set requested mode\r\n");
    EXPECT_EQ(record->width, 800);
    EXPECT_EQ(record->base_low, std::uint32_t(base_of(0, 0)));
    expect_clean();
}

TEST_F(GraphicsTest, HandleWithoutProtocolIsPassedOver)
{
    add({gop(TWO_MODES, 0, true), gop(TWO_MODES, 1)});
    // The first handle has the console mark and would win. With its protocol call failing, the
    // second is taken in its current mode 1, whose base is 0x81010000.
    fw.fail("HandleProtocol", 1, EFI_UNSUPPORTED);
    EXPECT_EQ(setup(), EFI_SUCCESS);
    EXPECT_EQ(record->base_low, std::uint32_t(base_of(1, 1)));
    expect_clean();
}

// The handle buffer: its allocation, LocateHandle refusing it (also when
// handles appeared since the size query) and its release.
TEST_F(GraphicsTest, HandleBufferIsLoaderDataOfTheQueriedSize)
{
    add({gop(TWO_MODES), gop(TWO_MODES)});
    std::vector<Block> during;
    // The second LocateHandle is the one that fills the buffer, the first being the size query in
    // setup(). The buffer is released before setup() returns, so the blocks have to be captured
    // during that call.
    fw.on_call = [&](const std::string& service, int occurrence) {
        if (service == "LocateHandle" && occurrence == 2)
            during = live();
    };
    ASSERT_EQ(setup(), EFI_SUCCESS);
    const Block record_block = {true, EfiRuntimeServicesData, reinterpret_cast<UINT64>(record), 64};
    // The record is live at that moment too; without it exactly the handle buffer should remain.
    // The ASSERT below also protects the access to during[0].
    std::erase(during, record_block);
    ASSERT_EQ(during.size(), 1u);
    EXPECT_TRUE(std::get<0>(during[0]));
    EXPECT_EQ(std::get<1>(during[0]), UINT32(EfiLoaderData));
    EXPECT_EQ(std::get<3>(during[0]), 2 * sizeof(EFI_HANDLE));
    expect_clean();
}

TEST_F(GraphicsTest, HandleBufferAllocationFails)
{
    add({gop(TWO_MODES)});
    fw.fail("AllocatePool", 2, EFI_OUT_OF_RESOURCES);   // the first is the record's
    EXPECT_EQ(setup(), EFI_OUT_OF_RESOURCES);
    // After the failed allocation there is nothing to fill and nothing to free, so no further call
    // may follow.
    EXPECT_EQ(services(calls_before), (std::vector<std::string>{"AllocatePool"}));
    expect_clean();
}

TEST_F(GraphicsTest, LocateHandleFails)
{
    add({gop(TWO_MODES)});
    fw.fail("LocateHandle", 2, EFI_DEVICE_ERROR);   // the first is the size query
    EXPECT_EQ(setup(), EFI_DEVICE_ERROR);
    // The buffer is given back on this error path too, and the firmware's status is returned
    // unchanged.
    EXPECT_EQ(services(calls_before),
              (std::vector<std::string>{"AllocatePool", "LocateHandle", "FreePool"}));
    expect_clean();
}

TEST_F(GraphicsTest, HandlesAppearedSinceTheSizeQuery)
{
    add({gop(TWO_MODES)});
    // Adds a GOP at the moment the buffer is to be filled: it was sized for one handle and two
    // exist now. The firmware refuses it, and that status ends the setup without a second try.
    fw.on_call = [&](const std::string& service, int occurrence) {
        if (service == "LocateHandle" && occurrence == 2)
            fw.add_gop(gop(TWO_MODES));
    };
    EXPECT_EQ(setup(), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(record->type, 0);
    expect_clean();
}

// ---------------------------------------------------------------- listing

const std::vector<GopMode> LISTED = {
    mode(1024, 768, RGB), mode(800, 600, MASK, MASK_565), mode(640, 480, BLT),
    mode(320, 200, 7), failing(mode(1, 1, RGB)), mode(1280, 1024, BGR)};

// Follows LISTED line by line. Mode 4 has no line because its query fails, yet it counts in the
// range 0-5. BltOnly and the unknown format 7 are marked unusable, and the bit mask mode shows its
// depth of 16 in place of a format name.
constexpr char LISTING[] =
    "Available graphics modes are 0-5\r\n"
    "  * = current mode\r\n"
    "  - = unusable mode\r\n"
    "Mode   0   : Resolution 1024x768-rgb\r\n"
    "Mode   1   : Resolution 800x600-16\r\n"
    "Mode   2  -: Resolution 640x480-blt\r\n"
    "Mode   3  -: Resolution 320x200-xxx\r\n"
    "Mode   5 * : Resolution 1280x1024-bgr\r\n"
    "\r\n"
    "Press any key to continue (or wait 10 seconds)\r\n";

// Expected only when the key wait itself fails; a wait that simply runs out prints nothing more.
constexpr char KEY_ERROR[] = "EFI stub: ERROR: Unable to read key, continuing in 10 seconds\r\n";

struct ListCase {
    const char* name;
    bool key_waiting;
    bool no_console_input;
    const char* failing;     // service that fails once
    // Compared in order and in full, so a missing CloseEvent or an extra Stall fails the case.
    std::vector<std::string> waits;   // services of the key wait
    // Expects both the fixed pause and KEY_ERROR, which belong together.
    bool stalled;
};

// CloseEvent appears in each row whose CreateEvent succeeded, including those where a later step
// fails. A failure falls back to Stall so that the list stays readable, while a timeout has
// already used up the ten seconds and needs none. Without a console input no event is created at
// all.
const ListCase LIST_CASES[] = {
    {"KeyPressed", true, false, nullptr,
     {"CreateEvent", "SetTimer", "WaitForEvent", "ReadKeyStroke", "CloseEvent"}, false},
    {"TimedOut", false, false, nullptr, {"CreateEvent", "SetTimer", "WaitForEvent", "CloseEvent"},
     false},
    {"NoConsoleInput", true, true, nullptr, {"Stall"}, true},
    {"CreateEventFails", true, false, "CreateEvent", {"CreateEvent", "Stall"}, true},
    {"SetTimerFails", true, false, "SetTimer", {"CreateEvent", "SetTimer", "CloseEvent", "Stall"},
     true},
    {"WaitFails", true, false, "WaitForEvent",
     {"CreateEvent", "SetTimer", "WaitForEvent", "CloseEvent", "Stall"}, true},
    {"ReadFails", true, false, "ReadKeyStroke",
     {"CreateEvent", "SetTimer", "WaitForEvent", "ReadKeyStroke", "CloseEvent", "Stall"}, true},
};

class GraphicsList : public GraphicsTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(GraphicsList, ListsAndWaits)
{
    const ListCase& c = GetParam();
    add({gop(LISTED, 5)});
    if (c.key_waiting)
        fw.keys.push_back({0, u'q'});
    if (c.no_console_input)
        fw.system_table()->ConIn = nullptr;
    if (c.failing != nullptr)
        fw.fail(c.failing, 1, EFI_DEVICE_ERROR);
    parse_video_options("list");
    ASSERT_EQ(setup(), EFI_SUCCESS);
    EXPECT_EQ(fw.console(), std::string(LISTING) + (c.stalled ? KEY_ERROR : ""));
    EXPECT_TRUE(fw.set_modes.empty());
    // Listing changes no mode: the record describes mode 5, the current one.
    EXPECT_EQ(record->width, 1280);

    std::vector<std::string> waits;
    // Drops the calls for handles, modes and console output and keeps the rest in order. A service
    // that is not named here counts as part of the key wait, so a new call in the setup would show
    // up in this comparison.
    for (const std::string& s : services(calls_before))
        if (s != "AllocatePool" && s != "FreePool" && s != "LocateHandle" && s != "HandleProtocol" &&
            s != "QueryMode" && s != "OutputString")
            waits.push_back(s);
    EXPECT_EQ(waits, c.waits);
    // Stall counts microseconds, so 10000000 is ten seconds.
    EXPECT_EQ(fw.stalls, c.stalled ? std::vector<UINTN>{10000000} : std::vector<UINTN>{});
    if (fw.call_count("SetTimer") > 0) {
        // A failed SetTimer leaves no armed timer behind.
        ASSERT_EQ(fw.timers.size(), c.failing && std::string(c.failing) == "SetTimer" ? 0u : 1u);
    }
    if (!fw.waits.empty()) {
        // The key first, then the armed 10-second timer.
        ASSERT_EQ(fw.waits[0].size(), 2u);
        EXPECT_EQ(fw.waits[0][0], fw.system_table()->ConIn->WaitForKey);
        ASSERT_EQ(fw.timers.size(), 1u);
        EXPECT_EQ(fw.timers[0].event_type, EVT_TIMER);
        EXPECT_EQ(fw.timers[0].timer_type, TimerRelative);
        // Timer triggers count units of 100 ns, so 100000000 is the same ten seconds as the Stall
        // above.
        EXPECT_EQ(fw.timers[0].trigger, 100000000u);
    }
    expect_clean();
}

INSTANTIATE_TEST_SUITE_P(, GraphicsList, ::testing::ValuesIn(LIST_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GraphicsTest, ListingIsPrintedEvenWhenQuiet)
{
    // The listing was asked for by the user, so this threshold must not silence it. No key is
    // queued, so the wait times out and no error line follows.
    boot_option_flags.log_threshold = 4;
    add({gop(LISTED, 5)});
    parse_video_options("list");
    ASSERT_EQ(setup(), EFI_SUCCESS);
    EXPECT_EQ(fw.console(), LISTING);
}

TEST_F(GraphicsTest, KeyWaitReturnsTheKey)
{
    fw.keys.push_back({0x17, u'x'});
    EFI_INPUT_KEY key{};
    EXPECT_EQ(wait_key_with_timeout(250, &key), EFI_SUCCESS);
    EXPECT_EQ(key.ScanCode, 0x17);
    EXPECT_EQ(key.UnicodeChar, u'x');
    ASSERT_EQ(fw.timers.size(), 1u);
    // The timeout is given in microseconds: 250 of them are 2500 units of 100 ns.
    EXPECT_EQ(fw.timers[0].trigger, 2500u);
    // The first call took the only queued key, so this one has to run into its timeout. The event
    // count below then covers both ways out.
    EXPECT_EQ(wait_key_with_timeout(1, &key), EFI_TIMEOUT);
    EXPECT_EQ(fw.open_events(), 0u);
}

// ---------------------------------------------------------------- record

// Expected record bytes, written at the offsets of the record's format.
struct Bytes {
    // Starts as zeros, so bytes that no put() touches are expected to be zero in the record.
    std::array<std::uint8_t, 64> b{};
    // Stores the low `width` bytes, lowest first: 4096 at width 2 becomes 0x00, 0x10. Higher bits
    // are dropped, and the returned reference allows the calls to be chained.
    Bytes& put(std::size_t offset, std::uint64_t value, std::size_t width)
    {
        for (std::size_t i = 0; i < width; ++i)
            b[offset + i] = std::uint8_t(value >> (8 * i));
        return *this;
    }
};

// A mode as the firmware would report it, and the record fields it must lead to.
struct RecordCase {
    const char* name;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
    std::uint64_t base;
    // width, height, depth, line length, size
    std::uint32_t width, height, depth, line, size;
    std::array<std::uint8_t, 8> fields;   // red size, position, green, blue, reserved
    // 1 for a base below 4 GiB and 3 above it, where the upper half of the base is not zero.
    std::uint32_t capabilities;
};

// The pixels per scan line are separate from the width, so a row can describe padded lines.
EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info(std::uint32_t w, std::uint32_t h, std::uint32_t format,
                                          std::uint32_t ppsl, EFI_PIXEL_BITMASK masks = {})
{
    return {0, w, h, format, masks, ppsl};
}

// The line length is pixels per scan line times depth over 8, rounded down: 832 pixels of 32 bits
// give 3328 bytes, and 100 pixels of 25 bits give 312. The size multiplies the values already cut
// to 16 bits: a line of 80000 bytes is stored as 14464, and two of them make 28928. A width of
// 70000 is stored as 4464 and a height of 65537 as 1. Unlike pixel_format_bits, the depth here
// adds up the field sizes, so 0xF80000, 0x07E0 and 0x001F give 5 + 6 + 5 = 16.
const RecordCase RECORDS[] = {
    {"Rgb1024x768", info(1024, 768, RGB, 1024), 0x80000000, 1024, 768, 32, 4096, 3145728,
     {8, 0, 8, 8, 8, 16, 8, 24}, 1},
    {"BgrWiderScanLine", info(800, 600, BGR, 832), 0x90000000, 800, 600, 32, 3328, 3328 * 600,
     {8, 16, 8, 8, 8, 0, 8, 24}, 1},
    {"BitMask565", info(640, 480, MASK, 640, MASK_565), 0x10000000, 640, 480, 16, 1280,
     1280 * 480, {5, 11, 6, 5, 5, 0, 0, 0}, 1},
    // Sum of the field sizes, a gap counted in its field's size.
    {"BitMaskWithGap", info(100, 10, MASK, 100, {0x0F0F, 0xF000, 0xFF0000, 0x01000000}), 0x1000,
     100, 10, 12 + 4 + 8 + 1, 100 * 25 / 8, (100 * 25 / 8) * 10, {12, 0, 4, 12, 8, 16, 1, 24}, 1},
    // Masks that do not form one run: the sum of the field sizes, neither
    // the span of their union (24 bits for the first row, 16 for the
    // second) nor its bit count.
    {"BitMaskFieldsApart", info(320, 200, MASK, 320, {0xF80000, 0x07E0, 0x001F, 0}), 0x80000000,
     320, 200, 16, 640, 640 * 200, {5, 19, 6, 5, 5, 0, 0, 0}, 1},
    {"BitMaskFieldsOverlap", info(64, 4, MASK, 64, {0xFF, 0xFF, 0xFF00, 0}), 0x80000000, 64, 4,
     24, 192, 192 * 4, {8, 0, 8, 0, 8, 8, 0, 0}, 1},
    {"BaseAbove4GiB", info(1024, 768, RGB, 1024), 0x120000000, 1024, 768, 32, 4096, 3145728,
     {8, 0, 8, 8, 8, 16, 8, 24}, 3},
    // Low 16 bits of each; the size from the stored values.
    {"LargeResolution", info(70000, 65537, RGB, 70000), 0x80000000, 70000 & 0xFFFF, 1, 32,
     (70000 * 4) & 0xFFFF, (70000 * 4) & 0xFFFF, {8, 0, 8, 8, 8, 16, 8, 24}, 1},
    {"LineLengthLow16Bits", info(20000, 2, MASK, 20000, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}),
     0x80000000, 20000, 2, 32, (20000 * 4) & 0xFFFF, ((20000 * 4) & 0xFFFF) * 2,
     {8, 16, 8, 8, 8, 0, 8, 24}, 1},
};

class FramebufferRecord : public StubTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(FramebufferRecord, Bytes)
{
    const RecordCase& c = GetParam();
    FramebufferInfoRecord* record = create_framebuffer_info_table();
    ASSERT_NE(record, nullptr);
    // The protocol structure points to its mode information without const, so the constant case
    // needs a copy that lives until the record is filled.
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mode_info = c.info;
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode{};
    mode.MaxMode = 1;
    mode.Info = &mode_info;
    mode.FrameBufferBase = c.base;
    fill_framebuffer_info(record, &mode);

    Bytes expected;
    // The values 0x70 at 0x0F and 1 at 0x32 are the same for each mode. The base is split: the low
    // half is at 0x18, the high half at 0x3A right behind the four capability bytes.
    expected.put(0x0F, 0x70, 1)
        .put(0x12, c.width, 2)
        .put(0x14, c.height, 2)
        .put(0x16, c.depth, 2)
        .put(0x18, std::uint32_t(c.base), 4)
        .put(0x1C, c.size, 4)
        .put(0x24, c.line, 2)
        .put(0x32, 1, 2)
        .put(0x36, c.capabilities, 4)
        .put(0x3A, c.base >> 32, 4);
    // Size and position alternate from 0x26 to 0x2D: red size at 0x26, red position at 0x27, then
    // green, blue and reserved.
    for (std::size_t i = 0; i < 8; ++i)
        expected.put(0x26 + i, c.fields[i], 1);
    std::array<std::uint8_t, 64> actual;
    std::memcpy(actual.data(), record, 64);
    // All 64 bytes are compared, so a write outside the listed fields fails as well.
    EXPECT_EQ(actual, expected.b);
}

INSTANTIATE_TEST_SUITE_P(, FramebufferRecord, ::testing::ValuesIn(RECORDS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StubTest, CreatedZeroedInstalledRemoved)
{
    FramebufferInfoRecord* record = create_framebuffer_info_table();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(fw.table(FRAMEBUFFER_INFO_TABLE_GUID), record);
    EXPECT_EQ(live(), (std::vector<Block>{
                          {true, EfiRuntimeServicesData, reinterpret_cast<UINT64>(record), 64}}));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(record);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 64), std::vector<std::uint8_t>(64, 0));

    // Takes back both effects of the creation: the configuration table entry and the memory behind
    // it.
    remove_framebuffer_info_table(record);
    EXPECT_EQ(fw.table(FRAMEBUFFER_INFO_TABLE_GUID), nullptr);
    EXPECT_TRUE(live().empty());

    const std::size_t before = fw.calls().size();
    // A null record, as a failed creation returns it, must be accepted without a single firmware
    // call.
    remove_framebuffer_info_table(nullptr);
    EXPECT_EQ(fw.calls().size(), before);
}

TEST_F(StubTest, RecordCreationFailuresLeaveNothing)
{
    fw.fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(create_framebuffer_info_table(), nullptr);
    fw.fail("InstallConfigurationTable", 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(create_framebuffer_info_table(), nullptr);
    // The list spans both attempts. The first AllocatePool is the one that fails and ends its
    // attempt at once; the second succeeds, so its block must be freed when the installation
    // fails.
    EXPECT_EQ(services(), (std::vector<std::string>{"AllocatePool", "AllocatePool",
                                                    "InstallConfigurationTable", "FreePool"}));
    EXPECT_TRUE(live().empty());
    EXPECT_TRUE(fw.tables().empty());
    EXPECT_EQ(fw.console(), "");
}

}  // namespace
