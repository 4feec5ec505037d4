// Firmware memory services and the kernel's placement, against the fake
// firmware: map reads and their growth, page limits, configuration tables,
// the lowest fitting range and the 2 MiB-aligned kernel reservation.
#include "uefi/memory.h"

#include <cstring>

#include "uefi/console.h"
#include "uefi_stub_fixture.h"

namespace {

// 64 bits wide, so sizes built from it are computed in 64 bits.
constexpr UINT64 MiB = 0x100000;

// Cases print as their names.
template <class Case>
    requires requires(const Case& c) { c.name; }
// One printer serves each case struct with a name member. The constraint leaves other types to
// GoogleTest's own printing.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// ---------------------------------------------------------------- map read

struct MapRead {
    // Receives the results of one map read. The pool buffer behind map is not released here, which
    // is why a successful read still shows it in live().
    EFI_MEMORY_DESCRIPTOR* map = nullptr;
    UINTN map_size = 0, desc_size = 0, map_key = 0, buffer_size = 0;
    UINT32 desc_ver = 0;
    // The pointers refer to this object, so it must outlive the refs. The order matters: the
    // version comes before the key, and the buffer size is last.
    MemoryMapRefs refs() { return {&map, &map_size, &desc_size, &desc_ver, &map_key, &buffer_size}; }
};

// Each row fixes the firmware's map and the number of reads and buffer size that must follow from
// it.
struct GrowthCase {
    const char* name;
    int descriptors;          // in the firmware's map
    UINTN desc_size;
    int reads;                // GetMemoryMap calls
    // 1280 if the first buffer will do, otherwise the map's bytes plus room for eight more
    // descriptors: 25 * 40 + 8 * 40 = 1320.
    UINTN buffer_size;        // of the buffer kept
};

class MapGrowth : public StubTest, public ::testing::WithParamInterface<GrowthCase> {};

TEST_P(MapGrowth, ReadsUntilEightSpare)
{
    const GrowthCase& c = GetParam();
    // The map holds one descriptor more than the number passed here, which the size check further
    // down confirms.
    fw.set_regions(conventional_regions(c.descriptors - 1));
    fw.descriptor_size = c.desc_size;
    fw.descriptor_version = 3;
    MapRead m;
    const MemoryMapRefs refs = m.refs();
    ASSERT_EQ(read_memory_map(&refs), EFI_SUCCESS);
    EXPECT_EQ(fw.call_count("GetMemoryMap"), c.reads);
    EXPECT_EQ(m.buffer_size, c.buffer_size);
    EXPECT_EQ(m.map_size, c.descriptors * c.desc_size);
    EXPECT_EQ(m.desc_size, c.desc_size);
    EXPECT_EQ(m.desc_ver, 3u);
    // Whole spare descriptors count. With 24 of 40 bytes, (1280 - 960) / 40 is 8 and the first
    // buffer stays; with 25 it is 7 and the map is read again.
    EXPECT_GE((m.buffer_size - m.map_size) / m.desc_size, 8u);
    // A single block: after a second read the first buffer must have been freed.
    EXPECT_EQ(live(), (std::vector<Block>{pool(UINT64(m.map), m.buffer_size)}));

    // The map as the firmware holds it, walked in desc_size steps; the key
    // is the one GetMemoryMap gave with it.
    const auto expected = fw.memory_map();
    ASSERT_EQ(expected.size(), std::size_t(c.descriptors));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The step is the firmware's desc_size, not sizeof. With 48-byte descriptors, indexing the
        // array by type would drift 8 bytes further off at each entry.
        const auto* d = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(
            reinterpret_cast<const UINT8*>(m.map) + i * m.desc_size);
        EXPECT_EQ(d->PhysicalStart, expected[i].PhysicalStart) << i;
        EXPECT_EQ(d->NumberOfPages, expected[i].NumberOfPages) << i;
    }
    EXPECT_EQ(m.map_key, firmware_key());
}

// Two ways lead to a second read: the map does not fit at all, as 40 * 40 = 1600 bytes against
// 1280, or it fits with too little to spare, as 20 * 48 = 960 bytes, which leave 320 or six whole
// descriptors.
INSTANTIATE_TEST_SUITE_P(, MapGrowth,
    ::testing::Values(
        GrowthCase{"SmallMapFitsAtOnce", 5, 40, 1, 1280},
        GrowthCase{"ExactlyEightSpare", 24, 40, 1, 1280},
        GrowthCase{"SevenSpareGrows", 25, 40, 2, 1000 + 320},
        GrowthCase{"ThirtyDescriptorsLeaveTwoSpare", 30, 40, 2, 1520},
        GrowthCase{"LargerThan1280IsTooSmall", 40, 40, 2, 1600 + 320},
        GrowthCase{"Descriptors48FitWithSixSpare", 20, 48, 2, 960 + 384},
        GrowthCase{"Descriptors48TooSmall", 40, 48, 2, 1920 + 384}),
    [](const auto& info) { return std::string(info.param.name); });

// The version and key pointers may be null when the caller has no use for them; the read must then
// skip both and still deliver the map.
TEST_F(StubTest, MapReadWithoutKeyAndVersion)
{
    EFI_MEMORY_DESCRIPTOR* map = nullptr;
    UINTN map_size = 0, desc_size = 0, buffer_size = 0;
    const MemoryMapRefs refs = {&map, &map_size, &desc_size, nullptr, nullptr, &buffer_size};
    ASSERT_EQ(read_memory_map(&refs), EFI_SUCCESS);
    EXPECT_EQ(map_size, fw.memory_map().size() * 40);
}

// A failure comes either from an injected status or from a descriptor size or map size that the
// read must refuse itself.
struct MapFailure {
    const char* name;
    int descriptors;
    UINTN desc_size;
    const char* service;      // failed service, or none
    // Counted from 1. The second pool allocation or map read is the one after growth, reached with
    // 40 descriptors because 1600 bytes exceed the first buffer.
    int occurrence;
    EFI_STATUS status;        // injected
    EFI_STATUS expected;
    UINTN past_buffer = 0;    // GetMemoryMap reports this much more than offered
};

class MapReadFailure : public StubTest, public ::testing::WithParamInterface<MapFailure> {};

TEST_P(MapReadFailure, FailsKeepingNothing)
{
    const MapFailure& c = GetParam();
    fw.set_regions(conventional_regions(c.descriptors - 1));
    fw.descriptor_size = c.desc_size;
    fw.map_size_past_buffer = c.past_buffer;
    if (c.service != nullptr)
        fw.fail(c.service, c.occurrence, c.status);
    MapRead m;
    const MemoryMapRefs refs = m.refs();
    EXPECT_EQ(read_memory_map(&refs), c.expected);
    // Holds for failures before and after growth, so neither the first buffer nor the larger one
    // may be left allocated.
    EXPECT_TRUE(live().empty());
}

// A descriptor size of 0, or below the 40 bytes read from each descriptor,
// is refused: no division by zero, no read past a descriptor; so is a map
// said to be larger than its buffer (the spare count would wrap).
INSTANTIATE_TEST_SUITE_P(, MapReadFailure,
    ::testing::Values(
        MapFailure{"FirstPoolAllocation", 5, 40, "AllocatePool", 1, EFI_OUT_OF_RESOURCES,
                   EFI_OUT_OF_RESOURCES},
        MapFailure{"PoolAllocationAfterGrowth", 40, 40, "AllocatePool", 2, EFI_OUT_OF_RESOURCES,
                   EFI_OUT_OF_RESOURCES},
        MapFailure{"GetMemoryMapFails", 5, 40, "GetMemoryMap", 1, EFI_DEVICE_ERROR,
                   EFI_DEVICE_ERROR},
        MapFailure{"GetMemoryMapFailsAfterGrowth", 40, 40, "GetMemoryMap", 2,
                   EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
        MapFailure{"DescriptorSizeZero", 5, 0, nullptr, 0, 0, EFI_UNSUPPORTED},
        MapFailure{"DescriptorSizeBelowFields", 5, 32, nullptr, 0, 0, EFI_UNSUPPORTED},
        MapFailure{"DescriptorSizeOneShort", 5, 39, nullptr, 0, 0, EFI_UNSUPPORTED},
        MapFailure{"DescriptorSizeZeroLargeMap", 40, 0, nullptr, 0, 0, EFI_UNSUPPORTED},
        MapFailure{"MapOneBytePastItsBuffer", 5, 40, nullptr, 0, 0, EFI_UNSUPPORTED, 1},
        MapFailure{"MapDescriptorPastItsBuffer", 5, 40, nullptr, 0, 0, EFI_UNSUPPORTED, 40}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- pages below

struct BelowCase {
    const char* name;
    std::uint32_t size;
    std::uint32_t max;
    // A max that ends a page is passed on as it is. Otherwise its page is only partly allowed, and
    // the limit drops to the end of the page before: 0x48000800 gives 0x47FFFFFF.
    EFI_PHYSICAL_ADDRESS limit;   // handed to AllocateMaxAddress
    std::uint32_t expected;       // the fake hands out the highest fit
};

// The highest address handed to AllocatePages, seen on its way to the fake.
EFI_PHYSICAL_ADDRESS requested_max;
// The service signature has no room for a context argument, so the spy finds the real function and
// leaves its record in globals.
EFI_STATUS (*firmware_allocate_pages)(EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN,
                                      EFI_PHYSICAL_ADDRESS*);
EFI_STATUS spy_allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                              EFI_PHYSICAL_ADDRESS* memory)
{
    // Must be read before the call: memory carries the limit in and the allocated address out.
    requested_max = *memory;
    return firmware_allocate_pages(type, memory_type, pages, memory);
}

class PagesBelow : public StubTest, public ::testing::WithParamInterface<BelowCase> {};

TEST_P(PagesBelow, NeverReachesAboveMax)
{
    const BelowCase& c = GetParam();
    fw.set_regions({{EfiConventionalMemory, 0x40000000, 0x10000}});   // to 0x50000000
    EFI_BOOT_SERVICES* bs = fw.system_table()->BootServices;
    // The real pointer is saved before the table entry is replaced; the other way round the spy
    // would call itself without end.
    firmware_allocate_pages = bs->AllocatePages;
    bs->AllocatePages = spy_allocate_pages;
    std::uint32_t address = 0;
    ASSERT_EQ(alloc_pages_below(c.size, &address, c.max), EFI_SUCCESS);
    EXPECT_EQ(requested_max, c.limit);
    EXPECT_EQ(address, c.expected);
    // Rounded up to whole pages: 0x2001 becomes 0x3000, and 1 becomes 0x1000.
    const UINT64 bytes = (UINT64(c.size) + 4095) / 4096 * 4096;
    EXPECT_EQ(live(), (std::vector<Block>{pages(c.expected, bytes)}));
    // The last byte of the last page, not just the requested size, has to stay at or below max.
    EXPECT_LE(address + bytes - 1, c.max);
}

// As the fake gives the highest fit, expected is the page end after the limit minus the rounded
// size: limit 0x48000FFF and two pages give 0x48001000 - 0x2000 = 0x47FFF000. NoLimit is bounded
// by the region's end at 0x50000000 instead.
INSTANTIATE_TEST_SUITE_P(, PagesBelow,
    ::testing::Values(
        BelowCase{"NoLimit", 0x2000, 0xFFFFFFFF, 0xFFFFFFFF, 0x4FFFE000},
        BelowCase{"MaxEndsAPage", 0x2000, 0x48000FFF, 0x48000FFF, 0x47FFF000},
        BelowCase{"MaxInsideAPage", 0x2000, 0x48000800, 0x47FFFFFF, 0x47FFE000},
        BelowCase{"MaxAtAPageStart", 0x2000, 0x48000000, 0x47FFFFFF, 0x47FFE000},
        BelowCase{"SizeRoundedUpToPages", 0x2001, 0x48000FFF, 0x48000FFF, 0x47FFE000},
        BelowCase{"OneByteIsAPage", 1, 0x48000FFF, 0x48000FFF, 0x48000000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StubTest, PagesBelowFailureLeavesTheAddress)
{
    fw.fail("AllocatePages", 1, EFI_OUT_OF_RESOURCES);
    // An arbitrary value that must survive the failed call.
    std::uint32_t address = 0x12345678;
    EXPECT_EQ(alloc_pages_below(0x1000, &address, 0xFFFFFFFF), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(address, 0x12345678u);
    EXPECT_TRUE(live().empty());
}

TEST_F(StubTest, ReleasePagesRoundsUpAndIgnoresSizeZero)
{
    // Four pages at a fixed address, so the pieces released below have known places.
    EFI_PHYSICAL_ADDRESS at = 0x48000000;
    ASSERT_EQ(fw.system_table()->BootServices->AllocatePages(AllocateAddress, EfiLoaderData, 4, &at),
              EFI_SUCCESS);
    release_pages(0, 0x48000000);
    EXPECT_EQ(fw.call_count("FreePages"), 0);
    // 0x1001 bytes reach into a second page, so 0x48000000 to 0x48001FFF is freed and the upper
    // half of the same allocation stays.
    release_pages(0x1001, 0x48000000);   // two pages
    EXPECT_EQ(live(), (std::vector<Block>{pages(0x48002000, 0x2000)}));
    release_pages(0x2000, 0x48002000);
    EXPECT_TRUE(live().empty());
}

// ---------------------------------------------------------------- tables

TEST_F(StubTest, ConfigTableFirstMatchInAllSixteenBytes)
{
    constexpr EFI_GUID wanted = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
    constexpr EFI_GUID last_byte_differs = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 9}};
    int a = 0, b = 0, c = 0;
    EXPECT_EQ(find_config_table(&wanted), nullptr);
    // The near match is installed first, so a comparison that missed the last byte would return a
    // instead of b.
    fw.install_table(last_byte_differs, &a);
    fw.install_table(wanted, &b);
    fw.install_table(wanted, &c);
    // b and c share one GUID; the earlier entry wins.
    EXPECT_EQ(find_config_table(&wanted), &b);
    EXPECT_EQ(find_config_table(&last_byte_differs), &a);
}

// ---------------------------------------------------------------- lowest pages

TEST_F(StubTest, LowestPagesHonourMinimumAndAlignment)
{
    // Boot services data is not free memory, so this region must not be used although it lies
    // lowest.
    fw.set_regions({{EfiBootServicesData, 0x40000000, 16},
                    {EfiConventionalMemory, 0x40010000, 0x100},      // 1 MiB: too small aligned
                    {EfiConventionalMemory, 0x40123000, 0x1000}});   // 16 MiB
    std::uint32_t address = 0;
    ASSERT_EQ(alloc_lowest_pages(0x1800, 0x200000, &address, 0x40400001), EFI_SUCCESS);
    // The minimum 0x40400001 is rounded up to the next 2 MiB boundary, 0x40600000, inside the last
    // region, which ends at 0x41123000. The size 0x1800 takes two pages.
    EXPECT_EQ(address, 0x40600000u);
    EXPECT_EQ(live(), (std::vector<Block>{pages(0x40600000, 0x2000)}));

    // Alignment below a page counts as a page.
    ASSERT_EQ(alloc_lowest_pages(0x1000, 16, &address, 0x40010001), EFI_SUCCESS);
    // The minimum 0x40010001 lies one byte into a page, so the next page start is used.
    EXPECT_EQ(address, 0x40011000u);
}

TEST_F(StubTest, LowestPagesMoveOnWhenTheFirmwareRefuses)
{
    fw.set_regions({{EfiConventionalMemory, 0x40000000, 16}, {EfiConventionalMemory, 0x48000000, 16}});
    // The map calls the first range free, yet the firmware may still refuse it; the search then
    // has to go on instead of giving up.
    fw.fail("AllocatePages", 1, EFI_NOT_FOUND);
    std::uint32_t address = 0;
    ASSERT_EQ(alloc_lowest_pages(0x10000, 0x1000, &address, 0), EFI_SUCCESS);
    EXPECT_EQ(address, 0x48000000u);
    // One release, although two ranges were tried: the search goes on through the map it already
    // has.
    EXPECT_EQ(fw.call_count("FreePool"), 1);   // the map buffer
    EXPECT_EQ(live(), (std::vector<Block>{pages(0x48000000, 0x10000)}));
}

TEST_F(StubTest, LowestPagesNotFoundKeepsNothing)
{
    // The free region is 15 pages where 16 are needed. The loader code region would be large
    // enough but is not conventional memory.
    fw.set_regions({{EfiConventionalMemory, 0x40000000, 15}, {EfiLoaderCode, 0x48000000, 64}});
    std::uint32_t address = 0x5A5A5A5A;
    EXPECT_EQ(alloc_lowest_pages(0x10000, 0x1000, &address, 0), EFI_NOT_FOUND);
    EXPECT_EQ(address, 0x5A5A5A5Au);
    EXPECT_TRUE(live().empty());

    // The search above made pool allocation 1, so number 2 is the map buffer of the next call.
    // That error is passed on and not turned into EFI_NOT_FOUND.
    fw.fail("AllocatePool", 2, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(alloc_lowest_pages(0x1000, 0x1000, &address, 0), EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE(live().empty());
}

// Only memory below 4 GiB serves: a range at or above it is skipped, and a
// range across it serves only with its part below.
TEST_F(StubTest, LowestPagesStayBelowFourGiB)
{
    fw.set_regions({{EfiConventionalMemory, 0x200000000, 0x100},   // above 4 GiB
                    {EfiConventionalMemory, 0xFFFFE000, 0x100},    // two pages below
                    {EfiConventionalMemory, 0xFFF00000, 0x10},
                    {EfiConventionalMemory, 0x40000000, 0x100}});
    std::uint32_t address = 0;
    ASSERT_EQ(alloc_lowest_pages(0x3000, 0x1000, &address, 0), EFI_SUCCESS);
    // The range at 0xFFFFE000 has 2 pages below 4 GiB and 3 are wanted, so the next one serves.
    // 0x40000000 is lower but comes later in the map: ranges are tried in map order, and the
    // lowest address is sought within a range.
    EXPECT_EQ(address, 0xFFF00000u);
    ASSERT_EQ(alloc_lowest_pages(0x11000, 0x1000, &address, 0), EFI_SUCCESS);
    // 0x11000 bytes are 17 pages, one more than the 16 at 0xFFF00000.
    EXPECT_EQ(address, 0x40000000u);
}

// ---------------------------------------------------------------- placement

struct PlacementCase {
    const char* name;
    UINT64 region_start;
    UINT64 region_pages;
    std::uint32_t kernel_base;
    // Head and tail are released by one call each, and an empty head makes no call.
    int releases;             // FreePages calls
    const char* console;
};

class Placement : public StubTest, public ::testing::WithParamInterface<PlacementCase> {};

constexpr UINT64 B = 0x40200000;   // a 2 MiB boundary

TEST_P(Placement, KeepsExactlyTheReservation)
{
    const PlacementCase& c = GetParam();
    fw.set_regions({{EfiConventionalMemory, c.region_start, c.region_pages}});
    std::uint32_t image = 0, reserve = 0, reserve_size = 0;
    ASSERT_EQ(place_kernel_image(&image, &reserve, &reserve_size), EFI_SUCCESS);
    // The reservation starts 0x3000 above the kernel base and the image 0x8000 above it. The base
    // is the lowest 2 MiB boundary that keeps the reservation inside the block, so it may lie up
    // to 0x3000 below the block's start.
    EXPECT_EQ(reserve, c.kernel_base + 0x3000);
    EXPECT_EQ(image, c.kernel_base + 0x8000);
    EXPECT_EQ(reserve_size, 32 * MiB);
    // Head and tail of the 34 MiB are given back: only the reservation stays.
    EXPECT_EQ(live(), (std::vector<Block>{pages(reserve, 32 * MiB)}));
    EXPECT_EQ(fw.call_count("FreePages"), c.releases);
    EXPECT_EQ(fw.console(), c.console);
}

// For a start of 0x40204000, base 0x40200000 would put the reservation at 0x40203000, before the
// block. Base 0x40400000 puts it at 0x40403000, leaving 0x1FF000 bytes or 511 pages of head, and
// its end at 0x42403000 leaves one page before the block's end at 0x42404000.
INSTANTIATE_TEST_SUITE_P(, Placement,
    ::testing::Values(
        // 3 pages at B and 509 at the reservation's end go back.
        PlacementCase{"AtBoundary", B, 0x10000, B, 2, ""},
        // No head; 512 pages of tail.
        PlacementCase{"TwelveKiBAbove", B + 0x3000, 0x10000, B, 1, ""},
        // Rounded up: 511 pages of head, 1 page of tail.
        PlacementCase{"SixteenKiBAbove", B + 0x4000, 0x10000, B + 0x200000, 2,
                      "EFI stub: Free memory starts at 0x40204000, setting kernel_base to "
                      "0x40400000\r\n"},
        PlacementCase{"ExactFit", B, 34 * MiB / 4096, B, 2, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StubTest, PlacementTakesTheFirstFittingRangeInMapOrder)
{
    // The first region has 8703 pages where 34 MiB need 8704. Of the two that fit, 0x50000000
    // comes first in the map and is taken although 0x44000000 is lower.
    fw.set_regions({{EfiConventionalMemory, 0x40000000, 34 * MiB / 4096 - 1},   // one page short
                    {EfiConventionalMemory, 0x50000000, 0x4000},
                    {EfiConventionalMemory, 0x44000000, 0x4000}});
    // Raised so that debug messages reach the console, where the two addresses can be checked.
    boot_option_flags.log_threshold = 10;
    std::uint32_t image = 0, reserve = 0, reserve_size = 0;
    ASSERT_EQ(place_kernel_image(&image, &reserve, &reserve_size), EFI_SUCCESS);
    EXPECT_EQ(image, 0x50008000u);
    EXPECT_EQ(fw.console(),
              "EFI stub: DEBUG: image addr == 0x50008000, reserve_addr == 0x50003000\r\n");
}

TEST_F(StubTest, PlacementFailureKeepsNothing)
{
    fw.set_regions({{EfiConventionalMemory, B, 34 * MiB / 4096 - 1}});
    // Three different values, so that a write to any of them or a swap would show after the
    // failure.
    std::uint32_t image = 1, reserve = 2, reserve_size = 3;
    EXPECT_EQ(place_kernel_image(&image, &reserve, &reserve_size), EFI_NOT_FOUND);
    EXPECT_EQ(fw.console(), "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\r\n");
    EXPECT_TRUE(live().empty());
    EXPECT_EQ(std::tie(image, reserve, reserve_size), std::make_tuple(1u, 2u, 3u));
}

// ---------------------------------------------------------------- move

TEST_F(StubTest, MoveImageRejectsItsArguments)
{
    std::uint32_t address = 0x48000000;
    // The rows are an image one byte larger than its allocation, an empty image, an empty
    // allocation and a null reference.
    struct {
        std::uint32_t* ref;
        std::uint32_t image_size, alloc_size;
    } const rows[] = {{&address, 0x2001, 0x2000}, {&address, 0, 0x2000}, {&address, 0x10, 0},
                      {nullptr, 0x10, 0x2000}};
    for (const auto& r : rows)
        EXPECT_EQ(move_image(r.ref, r.image_size, r.alloc_size, 0x48000000, 0x1000, 0),
                  EFI_INVALID_PARAMETER);
    // The refusal comes before any memory is asked for.
    EXPECT_TRUE(fw.calls().empty());
}

TEST_F(StubTest, MoveImageCopiesToThePreferredAddressOrTheLowest)
{
    fw.set_regions({{EfiConventionalMemory, 0x40000000, 0x100}, {EfiConventionalMemory, 0x48000000, 0x100}});
    // The image is 0x1800 bytes and moves into an allocation of 0x3000, so the two sizes cannot be
    // confused unnoticed.
    auto* old = static_cast<UINT8*>(fw.scratch(0x1800));
    for (int i = 0; i < 0x1800; ++i)
        old[i] = UINT8(i * 7);
    std::uint32_t address = efi_address(old);
    ASSERT_EQ(move_image(&address, 0x1800, 0x3000, 0x48004000, 0x1000, 0), EFI_SUCCESS);
    EXPECT_EQ(address, 0x48004000u);
    EXPECT_EQ(std::memcmp(efi_pointer(address), old, 0x1800), 0);

    // The preferred place is taken: the lowest fitting range serves.
    address = efi_address(old);
    // The first move still holds 0x48004000. Its result had overwritten address, which is why
    // address was pointed back at the old image before this call.
    ASSERT_EQ(move_image(&address, 0x1800, 0x3000, 0x48004000, 0x1000, 0), EFI_SUCCESS);
    EXPECT_EQ(address, 0x40000000u);
    EXPECT_EQ(std::memcmp(efi_pointer(address), old, 0x1800), 0);
    // Both allocations belong to the caller: a later move does not release an earlier one.
    EXPECT_EQ(live(), (std::vector<Block>{pages(0x40000000, 0x3000), pages(0x48004000, 0x3000)}));

    // Two free pages cannot hold the three needed, so the preferred address and the fallback both
    // fail.
    fw.set_regions({{EfiConventionalMemory, 0x40000000, 2}});
    EXPECT_EQ(move_image(&address, 0x1800, 0x3000, 0x48004000, 0x1000, 0), EFI_NOT_FOUND);
    EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to allocate usable memory for kernel.\r\n");
    // After the failure address still names the last good copy, so the caller does not lose its
    // image.
    EXPECT_EQ(address, 0x40000000u);
}

}  // namespace
