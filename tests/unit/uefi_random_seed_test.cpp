// The random seed against the fake firmware's generator: the table's layout
// and memory type, the earlier seed carried over up to its limit, the
// algorithm fallback, and every failure with its messages. Seed bytes are
// never printed and are zeros whenever their memory goes back.
#include "uefi/tables.h"

#include <cstring>

#include "uefi_stub_fixture.h"

namespace {

// The tests compare the whole console, so line ends count: both failure messages finish with
// "\r\n", while RETAINING has none and is expected as the very last text.
constexpr const char* NO_MEMORY = "EFI stub: WARNING: Failed to allocate memory for RNG seed.\r\n";
constexpr const char* NO_SEED = "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\r\n";
constexpr const char* RETAINING = "EFI stub: WARNING: Retaining bootloader-supplied seed only";

// Counting up from 'a', the 32 bytes run from 0x61 to 0x80, mostly letters, so a leak into the
// console would show as searchable text.
constexpr UINT8 FRESH = 'a';     // the generator's bytes: 'a', 'b', ...
// Lies outside 0x61 to 0x80 and is not zero, so carried, fresh and wiped bytes cannot be mistaken
// for one another.
constexpr UINT8 EARLIER = 0xE0;  // every byte of an earlier seed

class SeedTest : public StubTest {
protected:
    SeedTest() { boot_option_flags.log_threshold = 10; }   // every message shows

    // An earlier stage's table in pool memory: `count`, then `bytes` bytes.
    UINT8* install_earlier(std::uint32_t count, std::uint32_t bytes)
    {
        // The block comes from the firmware's own AllocatePool, so the routine can hand it back
        // with FreePool, and the call counts towards the numbering that KeepsEarlier gives to
        // fw.fail.
        void* block = nullptr;
        fw.system_table()->BootServices->AllocatePool(EfiACPIReclaimMemory, 4 + bytes, &block);
        auto* table = static_cast<UINT8*>(block);
        std::memcpy(table, &count, 4);
        std::memset(table + 4, EARLIER, bytes);
        fw.install_table(SEED_TABLE_GUID, table);
        earlier_count = count;
        // Covers the count as well as the bytes; FreshThenEarlier's release watcher reads it
        // later, at the moment of the release.
        earlier_size = 4 + bytes;
        return table;
    }

    // The bytes of a pool block as FreePool receives it, for each FreePool.
    void watch_releases(const std::function<std::pair<const UINT8*, std::size_t>()>& block)
    {
        // `block` is asked for the range at each FreePool instead of up front, because a new
        // table's address is known only once the generator has been called. The hook goes by the
        // service name alone, so tests pair the recorded bytes with the number of releases.
        // Whatever `block` captures by reference must outlive the calls.
        fw.on_call = [this, block](const std::string& service, int) {
            if (service != "FreePool")
                return;
            const auto [at, size] = block();
            released.emplace_back(at, at + size);
        };
    }

    std::uint32_t earlier_count = 0, earlier_size = 0;
    std::vector<std::vector<UINT8>> released;
};

std::uint32_t count_of(const void* table)
{
    std::uint32_t count;
    std::memcpy(&count, table, 4);
    return count;
}

std::vector<UINT8> fresh_bytes()
{
    std::vector<UINT8> bytes(32);
    for (int i = 0; i < 32; ++i)
        bytes[i] = UINT8(FRESH + i);
    return bytes;
}

// The console holds none of the seed's bytes as text.
void expect_seed_not_printed(const fake::Firmware& fw)
{
    const std::string fresh(reinterpret_cast<const char*>(fresh_bytes().data()), 32);
    // Slides a four-byte window over the seed, 29 windows from "abcd" on, so a partial leak is
    // found too. Single bytes would not do, as the messages themselves contain lower-case letters.
    for (std::size_t i = 0; i + 4 <= fresh.size(); ++i)
        EXPECT_EQ(fw.console().find(fresh.substr(i, 4)), std::string::npos) << fw.console();
}

struct CarryCase {
    const char* name;
    std::uint32_t earlier;   // byte count of an earlier table; ~0u for none
    std::uint32_t carried;
};

void PrintTo(const CarryCase& c, std::ostream* os) { *os << c.name; }

class SeedCarry : public SeedTest, public ::testing::WithParamInterface<CarryCase> {};

TEST_P(SeedCarry, FreshThenEarlier)
{
    const CarryCase& c = GetParam();
    fake::Rng& rng = fw.add_rng();
    rng.first = FRESH;
    UINT8* earlier = c.earlier != ~0u ? install_earlier(c.earlier, c.earlier) : nullptr;
    // Without an earlier table this yields a null pointer and size 0, an empty range, though no
    // release is expected then.
    watch_releases([&] { return std::pair<const UINT8*, std::size_t>(earlier, earlier_size); });
    const std::vector<Block> before = live();

    ASSERT_EQ(install_random_seed_table(), EFI_SUCCESS);
    const auto* table = static_cast<const UINT8*>(fw.table(SEED_TABLE_GUID));
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table, earlier);
    EXPECT_EQ(count_of(table), 32 + c.carried);
    EXPECT_EQ(std::vector<UINT8>(table + 4, table + 36), fresh_bytes());
    EXPECT_EQ(std::vector<UINT8>(table + 36, table + 36 + c.carried),
              std::vector<UINT8>(c.carried, EARLIER));
    // Exactly 4 + count bytes of EfiACPIReclaimMemory pool.
    const auto block = fw.allocation_at(reinterpret_cast<std::uintptr_t>(table));
    ASSERT_TRUE(block);
    EXPECT_TRUE(block->pool);
    EXPECT_EQ(block->type, EfiACPIReclaimMemory);
    EXPECT_EQ(block->size, 36u + c.carried);
    ASSERT_EQ(rng.requests.size(), 1u);
    EXPECT_TRUE(rng.requests[0].raw);
    EXPECT_EQ(rng.requests[0].length, 32u);

    if (c.carried != 0) {
        // The earlier seed went back as zeros behind its count.
        ASSERT_EQ(released.size(), 1u);
        EXPECT_EQ(count_of(released[0].data()), earlier_count);
        EXPECT_EQ(std::vector<UINT8>(released[0].begin() + 4, released[0].end()),
                  std::vector<UINT8>(c.carried, 0));
        EXPECT_FALSE(fw.allocation_at(reinterpret_cast<std::uintptr_t>(earlier)));
    } else {
        // Covers no table, an empty one and one of 513 bytes. Nothing is carried, so an existing
        // block must stay allocated with its count and bytes unchanged, even though the
        // configuration table now names the new block.
        EXPECT_TRUE(released.empty());
        if (earlier != nullptr) {
            EXPECT_TRUE(fw.allocation_at(reinterpret_cast<std::uintptr_t>(earlier)));
            EXPECT_EQ(count_of(earlier), c.earlier);
            EXPECT_EQ(std::vector<UINT8>(earlier + 4, earlier + 4 + c.earlier),
                      std::vector<UINT8>(c.earlier, EARLIER));
        }
    }
    // The new table adds one block and a carried seed's release removes one: with 100 earlier
    // bytes the number stays at 1, with 513 it goes from 1 to 2.
    EXPECT_EQ(live().size(), before.size() + 1 - (c.carried != 0 ? 1 : 0));
    EXPECT_EQ(fw.console(), "");
    expect_seed_not_printed(fw);
}

INSTANTIATE_TEST_SUITE_P(, SeedCarry,
                         ::testing::Values(CarryCase{"NoEarlierTable", ~0u, 0},
                                           CarryCase{"Earlier100", 100, 100},
                                           CarryCase{"Earlier512IsCarried", 512, 512},
                                           CarryCase{"Earlier513IsNot", 513, 0},
                                           CarryCase{"EarlierEmpty", 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SeedTest, RawUnsupportedFallsBackToTheDefaultAlgorithm)
{
    fake::Rng& rng = fw.add_rng();
    rng.first = FRESH;
    rng.raw_answer = EFI_UNSUPPORTED;
    ASSERT_EQ(install_random_seed_table(), EFI_SUCCESS);
    ASSERT_EQ(rng.requests.size(), 2u);
    EXPECT_TRUE(rng.requests[0].raw);
    EXPECT_FALSE(rng.requests[1].raw);
    EXPECT_EQ(rng.requests[1].buffer, rng.requests[0].buffer);
    const auto* table = static_cast<const UINT8*>(fw.table(SEED_TABLE_GUID));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(std::vector<UINT8>(table + 4, table + 36), fresh_bytes());
    EXPECT_EQ(fw.console(), "");
}

TEST_F(SeedTest, NoGeneratorLeavesAnEarlierTableAndPrintsNothing)
{
    UINT8* earlier = install_earlier(100, 100);
    const std::vector<Block> before = live();
    // No add_rng here, so the protocol is absent: the status comes back without a message, unlike
    // a generator that fails.
    EXPECT_EQ(install_random_seed_table(), EFI_NOT_FOUND);
    EXPECT_EQ(fw.table(SEED_TABLE_GUID), earlier);
    EXPECT_EQ(std::vector<UINT8>(earlier + 4, earlier + 104), std::vector<UINT8>(100, EARLIER));
    EXPECT_EQ(live(), before);
    EXPECT_EQ(fw.console(), "");
}

struct SeedFailure {
    const char* name;
    EFI_STATUS raw_answer = EFI_SUCCESS;
    EFI_STATUS default_answer = EFI_SUCCESS;
    const char* fail_service = nullptr;   // first call of it fails with `status`
    // Serves as both the status injected into fail_service and the one the routine must return, so
    // the firmware's status has to come through unchanged.
    EFI_STATUS expected = EFI_SUCCESS;
    // Has to be set in each case, because the test builds a std::string from it and a null pointer
    // is not allowed there.
    const char* message = nullptr;
    int requests = 1;                     // GetRNG calls
    bool zeroed_release = true;           // the new block goes back as zeros
};

void PrintTo(const SeedFailure& c, std::ostream* os) { *os << c.name; }

// An earlier table's seed bytes: none, or as many as can be carried over,
// or too many to carry; either table is named in the failure messages.
constexpr std::uint32_t NO_EARLIER = 0, SMALL_EARLIER = 300, LARGE_EARLIER = 600;

class SeedFails : public SeedTest,
                  public ::testing::WithParamInterface<std::tuple<SeedFailure, std::uint32_t>> {};

TEST_P(SeedFails, KeepsEarlier)
{
    const auto& [c, earlier_bytes] = GetParam();
    // Zero means no table at all here, unlike EarlierEmpty above, which installs a table with a
    // count of 0.
    const bool with_earlier = earlier_bytes != NO_EARLIER;
    const std::uint32_t carried = earlier_bytes <= 512 ? earlier_bytes : 0u;
    fake::Rng& rng = fw.add_rng();
    rng.first = FRESH;
    rng.raw_answer = c.raw_answer;
    rng.default_answer = c.default_answer;
    // install_earlier makes the first AllocatePool call itself, after this line arms the failure,
    // so with an earlier table the routine's own allocation is the second.
    if (c.fail_service != nullptr)
        fw.fail(c.fail_service, std::string(c.fail_service) == "AllocatePool" && with_earlier ? 2 : 1,
                c.expected);
    UINT8* earlier = with_earlier ? install_earlier(earlier_bytes, earlier_bytes) : nullptr;
    // The generator writes behind the 4-byte count, so the block starts 4 before its buffer and is
    // 36 + carried long: 336 bytes for 300 earlier, 36 for 600. at(0) would throw if a block were
    // freed before any request.
    watch_releases([&] {
        return std::pair<const UINT8*, std::size_t>(rng.requests.at(0).buffer - 4,
                                                    36 + carried);
    });
    const std::vector<Block> before = live();

    EXPECT_EQ(install_random_seed_table(), c.expected);
    // Null when there was no earlier table, so this also checks that a failure leaves nothing
    // installed.
    EXPECT_EQ(fw.table(SEED_TABLE_GUID), earlier);
    if (earlier != nullptr) {
        EXPECT_EQ(count_of(earlier), earlier_bytes);
        EXPECT_EQ(std::vector<UINT8>(earlier + 4, earlier + 4 + earlier_bytes),
                  std::vector<UINT8>(earlier_bytes, EARLIER));
    }
    EXPECT_EQ(live(), before);
    EXPECT_EQ(int(rng.requests.size()), c.requests);
    if (c.zeroed_release) {
        ASSERT_EQ(released.size(), 1u);
        // All zeros including the count, unlike a released earlier table, whose count survives.
        EXPECT_EQ(released[0], std::vector<UINT8>(released[0].size(), 0));
    } else {
        EXPECT_TRUE(released.empty());
    }
    EXPECT_EQ(fw.console(), std::string(c.message) + (with_earlier ? RETAINING : ""));
    expect_seed_not_printed(fw);
}

// Four failures times three earlier sizes make twelve cases. The suffix is empty without an
// earlier table, and the names must differ, for example RawFails and RawFailsWithBigEarlier.
INSTANTIATE_TEST_SUITE_P(, SeedFails,
    ::testing::Combine(
        ::testing::Values(
            SeedFailure{.name = "PoolRefused", .fail_service = "AllocatePool",
                        .expected = EFI_OUT_OF_RESOURCES, .message = NO_MEMORY, .requests = 0,
                        .zeroed_release = false},
            SeedFailure{.name = "RawFails", .raw_answer = EFI_DEVICE_ERROR,
                        .expected = EFI_DEVICE_ERROR, .message = NO_SEED},
            SeedFailure{.name = "RawUnsupportedThenFails", .raw_answer = EFI_UNSUPPORTED,
                        .default_answer = EFI_NOT_READY, .expected = EFI_NOT_READY,
                        .message = NO_SEED, .requests = 2},
            SeedFailure{.name = "InstallRefused", .fail_service = "InstallConfigurationTable",
                        .expected = EFI_OUT_OF_RESOURCES, .message = NO_SEED}),
        ::testing::Values(NO_EARLIER, SMALL_EARLIER, LARGE_EARLIER)),
    [](const auto& info) {
        const std::uint32_t earlier = std::get<1>(info.param);
        return std::string(std::get<0>(info.param).name) +
               (earlier == SMALL_EARLIER ? "WithEarlier"
                : earlier == LARGE_EARLIER ? "WithBigEarlier" : "");
    });

TEST_F(SeedTest, ReadRngBytesUsesTheDefaultAlgorithm)
{
    UINT8 buffer[8] = {};
    // Tries three outcomes in turn on one buffer: no protocol, success, then a generator error
    // passed straight to the caller.
    EXPECT_EQ(read_rng_bytes(8, buffer), EFI_NOT_FOUND);
    fake::Rng& rng = fw.add_rng();
    rng.first = 1;
    EXPECT_EQ(read_rng_bytes(8, buffer), EFI_SUCCESS);
    EXPECT_EQ(std::vector<UINT8>(buffer, buffer + 8), (std::vector<UINT8>{1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_EQ(rng.requests.size(), 1u);
    EXPECT_FALSE(rng.requests[0].raw);
    rng.default_answer = EFI_DEVICE_ERROR;
    EXPECT_EQ(read_rng_bytes(8, buffer), EFI_DEVICE_ERROR);
}

}  // namespace
