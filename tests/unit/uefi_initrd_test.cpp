// The initrd loader against the fake firmware: a LoadFile2 server on the
// initrd media device path, its size query and load, the page limit, and
// what each failure returns and leaves behind.
#include "uefi/files.h"

#include <cstring>
#include <optional>

#include "uefi_stub_fixture.h"

namespace {

// Filler the out arguments hold before the call. It differs from 0, so an untouched argument can
// be told from one that was zeroed.
constexpr std::uint32_t UNSET = 0xAAAAAAAA;
// The highest 32-bit address, so no address that fits the out argument is ruled out.
constexpr std::uint32_t NO_LIMIT = 0xFFFFFFFF;
constexpr const char* LOADED =
    "EFI stub: Loaded initrd from ORVEL_EFI_INITRD_MEDIA_GUID device path\r\n";

// The bytes follow i * 7 + i / 251, cut to eight bits. With i * 7 alone the pattern would repeat
// every 256 bytes and all pages would look alike; the second term shifts it, so byte 4096 is 16
// where byte 0 is 0, and a page copied to the wrong place fails the comparison.
std::vector<UINT8> initrd_bytes(std::size_t size)
{
    std::vector<UINT8> data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = UINT8(i * 7 + i / 251);
    return data;
}

// The whole path including its end node, held in a vector so that a test can copy it and alter a
// byte.
const std::vector<UINT8> INITRD_PATH(INITRD_MEDIA_DEVICE_PATH,
                                     INITRD_MEDIA_DEVICE_PATH + sizeof INITRD_MEDIA_DEVICE_PATH);

// Loaded is a range filled in, None is success with all three values zero, and Unchanged is an
// error that leaves the caller's values as they were.
enum class Outcome { Loaded, None, Unchanged };

// The defaults describe a load that works, so a row names just what differs from it. Designated
// initializers must follow the order of these fields.
struct InitrdCase {
    const char* name;
    bool device = true;                              // a server on the initrd path
    // A size query passes no buffer, so "too small" is the answer that carries the size. Any other
    // status, even success, ends in EFI_LOAD_ERROR.
    EFI_STATUS size_answer = EFI_BUFFER_TOO_SMALL;
    EFI_STATUS load_answer = EFI_SUCCESS;
    // Bytes by which the second answer falls short of the announced size.
    UINTN short_by = 0;
    UINTN claims_more = 0;
    std::uint32_t limit = NO_LIMIT;
    // Null injects nothing; otherwise the first call of the named service fails with fail_status.
    const char* fail_service = nullptr;              // injected failure
    EFI_STATUS fail_status = 0;
    EFI_STATUS expected = EFI_SUCCESS;
    Outcome outcome = Outcome::Loaded;
};

// GoogleTest finds this by argument lookup and prints the name instead of a dump of the struct's
// bytes.
void PrintTo(const InitrdCase& c, std::ostream* os) { *os << c.name; }

class InitrdLoad : public StubTest, public ::testing::WithParamInterface<InitrdCase> {};

// Not a multiple of 4096: two pages hold 8192 bytes and three hold 12288, so a byte count mistaken
// for a page-rounded one shows up.
constexpr std::size_t INITRD_SIZE = 10000;   // three pages

TEST_P(InitrdLoad, RangeAndPages)
{
    const InitrdCase& c = GetParam();
    const std::vector<UINT8> data = initrd_bytes(INITRD_SIZE);
    // Stays null without a device. The Loaded branch dereferences it, so a row expecting Loaded
    // must keep device true.
    fake::FileServer* server = nullptr;
    if (c.device) {
        server = &fw.add_file_server(INITRD_PATH, data);
        server->size_answer = c.size_answer;
        server->load_answer = c.load_answer;
        server->short_by = c.short_by;
        server->claims_more = c.claims_more;
    }
    if (c.fail_service != nullptr)
        fw.fail(c.fail_service, 1, c.fail_status);

    std::uint32_t address = UNSET, size = UNSET, pages_size = UNSET;
    EXPECT_EQ(load_initrd_from_media_path(&address, &size, &pages_size, c.limit), c.expected);
    switch (c.outcome) {
    case Outcome::Loaded: {
        // With short_by 1000 this is 9000: the reported size and the compared bytes follow the
        // second read, while the pages still follow the first.
        const std::uint32_t loaded = std::uint32_t(INITRD_SIZE - c.short_by);
        EXPECT_EQ(size, loaded);
        EXPECT_EQ(pages_size, INITRD_SIZE);   // what a release must give back
        // Pages for the announced size, of EfiLoaderData, below the limit.
        EXPECT_EQ(live(), (std::vector<Block>{pages(address, 3 * 4096)}));
        // The sum is taken in 64 bits, as the end of a block near 4 GiB would wrap in 32.
        EXPECT_LE(UINT64(address) + 3 * 4096 - 1, c.limit);
        EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(std::uintptr_t(address)), data.data(),
                              loaded),
                  0);
        EXPECT_EQ(fw.console(), LOADED);
        // Both calls: the rest of the path after the vendor node (its end
        // node), BootPolicy FALSE; first no buffer, then the pages.
        ASSERT_EQ(server->requests.size(), 2u);
        // The assertion on the count must come first, since requests 0 and 1 are indexed below.
        for (const fake::FileServer::Request& r : server->requests) {
            const auto* rest = static_cast<const UINT8*>(r.path);
            // An end node's header: type 0x7F, subtype 0xFF and the length 4 in little-endian
            // order.
            EXPECT_EQ(std::vector<UINT8>(rest, rest + 4), (std::vector<UINT8>{0x7F, 0xFF, 4, 0}));
            EXPECT_EQ(rest, static_cast<const UINT8*>(server->requests[0].path));
            EXPECT_EQ(r.boot_policy, 0);
        }
        EXPECT_EQ(server->requests[0].size, 0u);
        EXPECT_EQ(server->requests[0].buffer, nullptr);
        EXPECT_EQ(server->requests[1].size, INITRD_SIZE);
        EXPECT_EQ(server->requests[1].buffer, reinterpret_cast<const void*>(std::uintptr_t(address)));
        break;
    }
    // A missing initrd is no error: the call succeeds, zeroes the range and prints nothing.
    case Outcome::None:
        EXPECT_EQ(address, 0u);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(pages_size, 0u);
        EXPECT_TRUE(live().empty());
        EXPECT_EQ(fw.console(), "");
        break;
    // The second load fails after the pages were taken, so an empty live() here also proves that
    // they were given back.
    case Outcome::Unchanged:
        EXPECT_EQ(address, UNSET);
        EXPECT_EQ(size, UNSET);
        EXPECT_EQ(pages_size, UNSET);
        EXPECT_TRUE(live().empty());
        EXPECT_EQ(fw.console(), "");
        break;
    }
}

// The two lookups turn EFI_NOT_FOUND into None and pass other errors on, whereas a bad answer from
// the file server becomes EFI_LOAD_ERROR. The row names become test names, so they must be unique
// and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(, InitrdLoad,
    ::testing::Values(
        InitrdCase{.name = "Loaded"},
        InitrdCase{.name = "LoadedBelowALimit", .limit = 0x48000000},
        InitrdCase{.name = "ShortSecondReadGivesItsCount", .short_by = 1000},
        InitrdCase{.name = "NoDevice", .device = false, .outcome = Outcome::None},
        InitrdCase{.name = "DevicePathNotFound", .fail_service = "LocateDevicePath",
                   .fail_status = EFI_NOT_FOUND, .outcome = Outcome::None},
        InitrdCase{.name = "DevicePathLookupFails", .fail_service = "LocateDevicePath",
                   .fail_status = EFI_DEVICE_ERROR, .expected = EFI_DEVICE_ERROR,
                   .outcome = Outcome::Unchanged},
        InitrdCase{.name = "ProtocolNotFound", .fail_service = "HandleProtocol",
                   .fail_status = EFI_NOT_FOUND, .outcome = Outcome::None},
        InitrdCase{.name = "ProtocolLookupFails", .fail_service = "HandleProtocol",
                   .fail_status = EFI_UNSUPPORTED, .expected = EFI_UNSUPPORTED,
                   .outcome = Outcome::Unchanged},
        InitrdCase{.name = "SizeQuerySucceeds", .size_answer = EFI_SUCCESS,
                   .expected = EFI_LOAD_ERROR, .outcome = Outcome::Unchanged},
        InitrdCase{.name = "SizeQueryFails", .size_answer = EFI_DEVICE_ERROR,
                   .expected = EFI_LOAD_ERROR, .outcome = Outcome::Unchanged},
        // Nothing free below 0x40001FFF can hold three pages.
        InitrdCase{.name = "SizeOverTheLimit", .limit = 0x40001FFF, .outcome = Outcome::None},
        InitrdCase{.name = "PagesRefused", .fail_service = "AllocatePages",
                   .fail_status = EFI_OUT_OF_RESOURCES, .expected = EFI_OUT_OF_RESOURCES,
                   .outcome = Outcome::Unchanged},
        InitrdCase{.name = "SecondLoadFails", .load_answer = EFI_DEVICE_ERROR,
                   .expected = EFI_LOAD_ERROR, .outcome = Outcome::Unchanged},
        // A range past the pages would reach memory the loader never had.
        InitrdCase{.name = "SecondLoadClaimsMoreThanItsBuffer", .claims_more = 1,
                   .expected = EFI_LOAD_ERROR, .outcome = Outcome::Unchanged}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StubTest, InitrdOnAnotherVendorPathIsNotFound)
{
    std::vector<UINT8> other = INITRD_PATH;
    // The node header fills bytes 0 to 3 and the GUID bytes 4 to 19, so a comparison that stopped
    // one byte early would still match.
    other[19] ^= 1;   // last byte of the vendor GUID
    fw.add_file_server(other, initrd_bytes(100));
    std::uint32_t address = UNSET, size = UNSET, pages_size = UNSET;
    EXPECT_EQ(load_initrd_from_media_path(&address, &size, &pages_size, NO_LIMIT), EFI_SUCCESS);
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(pages_size, 0u);
    EXPECT_EQ(fw.call_count("LoadFile2"), 0);
}

TEST_F(StubTest, InitrdWithoutOutArgumentsIsRefusedUntouched)
{
    // The server is present, so the refusals below come from the null arguments and not from a
    // missing initrd.
    fw.add_file_server(INITRD_PATH, initrd_bytes(100));
    std::uint32_t value = UNSET, other = UNSET;
    EXPECT_EQ(load_initrd_from_media_path(nullptr, &value, &other, NO_LIMIT),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(load_initrd_from_media_path(&value, nullptr, &other, NO_LIMIT),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(load_initrd_from_media_path(&value, &other, nullptr, NO_LIMIT),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(value, UNSET);
    EXPECT_EQ(other, UNSET);
    // The arguments are checked before the first firmware call.
    EXPECT_TRUE(fw.calls().empty());
}

}  // namespace
