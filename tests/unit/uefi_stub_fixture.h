// A fake firmware with the stub's shared state pointing at it, for host tests
// of single routines of the loader stub.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "fake_firmware.h"
#include "uefi/stub.h"

// A live block as (pool?, type, address, size), comparable.
using Block = std::tuple<bool, UINT32, UINT64, UINT64>;

class StubTest : public ::testing::Test {
protected:
    StubTest()
    {
        efi_system_table = fw.system_table();
        boot_option_flags = BOOT_OPTION_DEFAULTS;
        runtime_identity_mapping = 0;
        runtime_virtual_base = RUNTIME_VIRTUAL_BASE;
    }

    // Live pool blocks and page ranges, sorted.
    std::vector<Block> live() const
    {
        std::vector<Block> blocks;
        for (const fake::Allocation& a : fw.live_allocations())
            blocks.emplace_back(a.pool, a.type, a.address, a.size);
        std::sort(blocks.begin(), blocks.end());
        return blocks;
    }

    // Services called after the first `from` calls, in order.
    std::vector<std::string> services(std::size_t from = 0) const
    {
        std::vector<std::string> names;
        for (std::size_t i = from; i < fw.calls().size(); ++i)
            names.push_back(fw.calls()[i].service);
        return names;
    }

    // The firmware's current map key.
    UINTN firmware_key()
    {
        UINTN size = 0, key = 0, desc_size = 0;
        UINT32 version = 0;
        EFI_BOOT_SERVICES* bs = fw.system_table()->BootServices;
        bs->GetMemoryMap(&size, nullptr, &key, &desc_size, &version);
        std::vector<UINT8> map(size);
        bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map.data()), &key,
                         &desc_size, &version);
        return key;
    }

    fake::Firmware fw;
};

inline Block pages(UINT64 address, UINT64 size) { return {false, EfiLoaderData, address, size}; }
inline Block pool(UINT64 address, UINT64 size) { return {true, EfiLoaderData, address, size}; }

// n conventional regions of 16 pages each from 0x40000000, and the
// firmware's own data: a map of n + 1 descriptors.
inline std::vector<fake::Region> conventional_regions(int n)
{
    std::vector<fake::Region> regions;
    for (int i = 0; i < n; ++i)
        regions.push_back({EfiConventionalMemory, 0x40000000 + UINT64(i) * 0x10000, 16});
    regions.push_back({EfiBootServicesData, fake::INTERNAL_BASE,
                       (fake::ARENA_BASE + fake::ARENA_SIZE - fake::INTERNAL_BASE) / 4096});
    return regions;
}
