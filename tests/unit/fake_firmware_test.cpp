// The fake firmware's own rules, which every stub test relies on: the map
// follows the allocations, the key follows the map, failures and
// violations are reported as configured.
#include "fake_firmware.h"

#include <gtest/gtest.h>

namespace {

using fake::Firmware;

// Reads the map with the usual two calls: a size query with no buffer, then a read into a buffer
// of the size reported. The vector comes from the host heap and not from firmware pool, so nothing
// changes the map between the calls and the key matches the map returned. The checks are EXPECT
// because ASSERT needs a void function.
std::vector<EFI_MEMORY_DESCRIPTOR> read_map(Firmware& fw, UINTN* key)
{
    UINTN size = 0, desc_size = 0;
    UINT32 version = 0;
    EFI_BOOT_SERVICES* bs = fw.system_table()->BootServices;
    EXPECT_EQ(bs->GetMemoryMap(&size, nullptr, key, &desc_size, &version), EFI_BUFFER_TOO_SMALL);
    // The count uses the reported descriptor size, but the vector steps by
    // sizeof(EFI_MEMORY_DESCRIPTOR), so this helper suits only tests that leave descriptor_size at
    // its default.
    std::vector<EFI_MEMORY_DESCRIPTOR> map(size / desc_size);
    EXPECT_EQ(bs->GetMemoryMap(&size, map.data(), key, &desc_size, &version), EFI_SUCCESS);
    return map;
}

TEST(FakeFirmware, PagesCarvedFromConventionalInOrder)
{
    Firmware fw;
    // The higher region comes first, so a map sorted by address would fail the checks below.
    fw.set_regions({{EfiConventionalMemory, 0x50000000, 256}, {EfiConventionalMemory, 0x40000000, 256}});
    EFI_BOOT_SERVICES* bs = fw.system_table()->BootServices;
    // 16 pages of 4 KiB above the region's start. Taking 4 pages here splits its 256 into 16 free,
    // 4 allocated and 236 free from 0x40014000.
    EFI_PHYSICAL_ADDRESS at = 0x40010000;
    ASSERT_EQ(bs->AllocatePages(AllocateAddress, EfiLoaderData, 4, &at), EFI_SUCCESS);
    UINTN key = 0;
    const auto map = read_map(fw, &key);
    ASSERT_EQ(map.size(), 4u);
    EXPECT_EQ(map[0].PhysicalStart, 0x50000000u);
    EXPECT_EQ(map[1].PhysicalStart, 0x40000000u);
    EXPECT_EQ(map[1].NumberOfPages, 16u);
    EXPECT_EQ(map[2].Type, EfiLoaderData);
    EXPECT_EQ(map[2].NumberOfPages, 4u);
    EXPECT_EQ(map[3].PhysicalStart, 0x40014000u);

    // A partial release leaves the rest allocated; a release of free pages fails.
    EXPECT_EQ(bs->FreePages(0x40010000, 1), EFI_SUCCESS);
    EXPECT_EQ(bs->FreePages(0x40010000, 1), EFI_NOT_FOUND);
    ASSERT_EQ(fw.live_allocations().size(), 1u);
    EXPECT_EQ(fw.live_allocations()[0].address, 0x40011000u);
    UINTN later = 0;
    read_map(fw, &later);
    EXPECT_NE(later, key);
}

TEST(FakeFirmware, MaxAddressTakesHighestFit)
{
    Firmware fw;
    fw.set_regions({{EfiConventionalMemory, 0x40000000, 0x1000}});
    // The limit is the last byte the allocation may use, so the range may end at 0x40101000. Two
    // pages (0x2000) below that is 0x400FF000.
    EFI_PHYSICAL_ADDRESS at = 0x40100FFF;
    ASSERT_EQ(fw.system_table()->BootServices->AllocatePages(AllocateMaxAddress, EfiLoaderData, 2,
                                                             &at),
              EFI_SUCCESS);
    EXPECT_EQ(at, 0x400FF000u);
}

TEST(FakeFirmware, ExitChecksKeyThenViolations)
{
    Firmware fw;
    EFI_BOOT_SERVICES* bs = fw.system_table()->BootServices;
    UINTN key = 0;
    read_map(fw, &key);
    void* block = nullptr;
    ASSERT_EQ(bs->AllocatePool(EfiLoaderData, 16, &block), EFI_SUCCESS);
    // The pool allocation changed the map key after it was read, so the exit is refused as stale.
    // From here on only the memory services are allowed.
    EXPECT_EQ(bs->ExitBootServices(fw.image_handle(), key), EFI_INVALID_PARAMETER);
    EXPECT_EQ(bs->FreePool(block), EFI_SUCCESS);
    EXPECT_TRUE(fw.violations().empty());
    fw.system_table()->ConOut->OutputString(fw.system_table()->ConOut, u"x");
    EXPECT_EQ(fw.violations().size(), 1u);
    // FreePool changed the key again, so the exit needs a newly read one.
    read_map(fw, &key);
    EXPECT_EQ(bs->ExitBootServices(fw.image_handle(), key), EFI_SUCCESS);
    EXPECT_TRUE(fw.exited());
    // After a successful exit even a memory service counts as a violation.
    bs->FreePool(nullptr);
    EXPECT_EQ(fw.violations().size(), 2u);
}

TEST(FakeFirmware, FailuresByOccurrenceOrNumber)
{
    Firmware fw;
    EFI_BOOT_SERVICES* bs = fw.system_table()->BootServices;
    fw.fail("AllocatePool", 2, EFI_OUT_OF_RESOURCES);
    // Failed calls count too: the injected failure of call 2 still uses up a number, so the fourth
    // AllocatePool is call 4 of the run. Only calls 1 and 3 leave a live block.
    fw.fail_call_number(4, EFI_DEVICE_ERROR);
    void* p = nullptr;
    EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 8, &p), EFI_SUCCESS);
    EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 8, &p), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 8, &p), EFI_SUCCESS);
    EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 8, &p), EFI_DEVICE_ERROR);
    EXPECT_EQ(fw.calls().size(), 4u);
    EXPECT_EQ(fw.live_allocations().size(), 2u);
}

TEST(FakeFirmware, TablesInstalledReplacedRemoved)
{
    Firmware fw;
    EFI_BOOT_SERVICES* bs = fw.system_table()->BootServices;
    int a = 0, b = 0;
    const EFI_GUID g = EFI_DTB_TABLE_GUID;
    EXPECT_EQ(bs->InstallConfigurationTable(&g, nullptr), EFI_NOT_FOUND);
    EXPECT_EQ(bs->InstallConfigurationTable(&g, &a), EFI_SUCCESS);
    // The same GUID again replaces the pointer in place, so the array stays at one entry.
    EXPECT_EQ(bs->InstallConfigurationTable(&g, &b), EFI_SUCCESS);
    ASSERT_EQ(fw.system_table()->NumberOfTableEntries, 1u);
    EXPECT_EQ(fw.system_table()->ConfigurationTable[0].VendorTable, &b);
    EXPECT_EQ(bs->InstallConfigurationTable(&g, nullptr), EFI_SUCCESS);
    EXPECT_EQ(fw.system_table()->NumberOfTableEntries, 0u);
}

// LocateDevicePath: the handle with the protocol whose path is the longest
// whole-node prefix of the one asked for; the pointer is advanced past it.
TEST(FakeFirmware, LocateDevicePathMatchesWholeNodesAndAdvances)
{
    Firmware fw;
    // Bytes 2 and 3 of a node hold its length, low byte first, with the 4-byte header included.
    const std::vector<UINT8> end = {0x7F, 0xFF, 4, 0};
    const std::vector<UINT8> node_a = {0x01, 0x01, 6, 0, 0xAA, 0xBB};
    const std::vector<UINT8> node_b = {0x04, 0x03, 5, 0, 0xCC};
    auto path = [&](std::vector<std::vector<UINT8>> nodes) {
        std::vector<UINT8> bytes;
        for (const auto& n : nodes)
            bytes.insert(bytes.end(), n.begin(), n.end());
        return bytes;
    };
    // The shorter path is registered first, so taking the first match instead of the longest would
    // return the wrong handle.
    fw.add_file_server(path({node_a, end}), {1});
    fw.add_file_server(path({node_a, node_b, end}), {2});
    EFI_BOOT_SERVICES* bs = fw.system_table()->BootServices;

    std::vector<UINT8> asked = path({node_a, node_b, end});
    void* at = asked.data();
    EFI_HANDLE handle = nullptr;
    ASSERT_EQ(bs->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &at, &handle), EFI_SUCCESS);
    EXPECT_EQ(at, asked.data() + 11);   // past both nodes, at the end node
    void* interface = nullptr;
    ASSERT_EQ(bs->HandleProtocol(handle, &EFI_LOAD_FILE2_PROTOCOL_GUID, &interface), EFI_SUCCESS);
    auto* file = static_cast<EFI_LOAD_FILE2_PROTOCOL*>(interface);
    // The size query sets this to the file's length, which the load then passes as its buffer
    // size.
    UINTN size = 0;
    EXPECT_EQ(file->LoadFile(file, at, 0, &size, nullptr), EFI_BUFFER_TOO_SMALL);
    UINT8 byte = 0;
    EXPECT_EQ(file->LoadFile(file, at, 0, &size, &byte), EFI_SUCCESS);
    // The content 2 shows that the handle found is the one with the longer path.
    EXPECT_EQ(byte, 2);

    // A node that differs in its last byte matches only the shorter path.
    asked = path({node_a, {0x04, 0x03, 5, 0, 0xCD}, end});
    at = asked.data();
    ASSERT_EQ(bs->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &at, &handle), EFI_SUCCESS);
    EXPECT_EQ(at, asked.data() + 6);

    // node_b is registered only behind node_a, and a match must start at the first node.
    asked = path({node_b, end});
    at = asked.data();
    EXPECT_EQ(bs->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &at, &handle), EFI_NOT_FOUND);
    EXPECT_EQ(bs->LocateDevicePath(&EFI_RNG_PROTOCOL_GUID, &at, &handle), EFI_NOT_FOUND);
}

TEST(FakeFirmwareDeathTest, GuardedPoolEndsAtGuardPage)
{
    Firmware fw;
    // Must be set before the allocation it is to affect.
    fw.guard_pool_blocks = true;
    void* block = nullptr;
    ASSERT_EQ(fw.system_table()->BootServices->AllocatePool(EfiLoaderData, 5, &block), EFI_SUCCESS);
    // volatile keeps the compiler from dropping the writes, whose only purpose is to touch the
    // memory.
    auto* bytes = static_cast<volatile UINT8*>(block);
    bytes[4] = 1;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % EFI_PAGE_SIZE, EFI_PAGE_SIZE - 5);
    // The death check runs the write in a child process, so the fault does not end the test run.
    EXPECT_DEATH(bytes[5] = 1, "");
}

}  // namespace
