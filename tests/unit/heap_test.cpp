// Boot heap: bump allocation, 4-byte alignment, the bound that keeps the last
// byte, and the rewind when the live count reaches zero.
#include <gtest/gtest.h>

#include <cstdint>

#include "boot_heap.h"

namespace {

alignas(16) std::uint8_t arena[256];

class Heap : public ::testing::Test {
protected:
    // A heap of `size` bytes starting `skew` bytes into the arena.
    void install(std::uintptr_t skew, std::uintptr_t size)
    {
        boot_heap_start = reinterpret_cast<std::uintptr_t>(arena) + skew;
        boot_heap_end = boot_heap_start + size;
        boot_heap_next = 0;
        boot_heap_live_count = 0;
    }
    void SetUp() override { install(0, 128); }
    std::uintptr_t at(void* p) { return reinterpret_cast<std::uintptr_t>(p) - boot_heap_start; }
};

TEST_F(Heap, FirstBlockStartsAtTheStartRoundedUp)
{
    install(1, 128);
    void* p = heap_bump_alloc(8);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(at(p), 3u);   // arena + 4
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 4, 0u);
    EXPECT_EQ(boot_heap_live_count, 1);
}

TEST_F(Heap, OneByteBlocksAreFourApart)
{
    void* a = heap_bump_alloc(1);
    void* b = heap_bump_alloc(1);
    EXPECT_EQ(at(b) - at(a), 4u);
}

TEST_F(Heap, LastByteIsNeverHandedOut)
{
    EXPECT_EQ(heap_bump_alloc(128), nullptr);   // would end at boot_heap_end
    install(0, 128);
    void* p = heap_bump_alloc(127);             // ends one byte lower
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(at(p), 0u);
}

TEST_F(Heap, NegativeSizeChangesNothing)
{
    heap_bump_alloc(4);
    std::uintptr_t next = boot_heap_next;
    EXPECT_EQ(heap_bump_alloc(-1), nullptr);
    EXPECT_EQ(heap_bump_alloc(INT32_MIN), nullptr);
    EXPECT_EQ(boot_heap_next, next);
    EXPECT_EQ(boot_heap_live_count, 1);
}

TEST_F(Heap, ZeroSizeIsACountedBlock)
{
    void* p = heap_bump_alloc(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(boot_heap_live_count, 1);
    heap_bump_free(p);
    EXPECT_EQ(boot_heap_live_count, 0);
}

TEST_F(Heap, ReleasingEveryBlockRewinds)
{
    void* a = heap_bump_alloc(10);
    void* b = heap_bump_alloc(20);
    void* c = heap_bump_alloc(30);
    heap_bump_free(b);
    heap_bump_free(a);
    EXPECT_NE(boot_heap_next, boot_heap_start);   // one block still live
    heap_bump_free(c);
    EXPECT_EQ(boot_heap_live_count, 0);
    void* d = heap_bump_alloc(4);
    EXPECT_EQ(d, a);
    EXPECT_EQ(at(d), 0u);
}

TEST_F(Heap, FailedBlockMovesNextButIsNotCounted)
{
    void* a = heap_bump_alloc(4);
    EXPECT_EQ(heap_bump_alloc(200), nullptr);
    EXPECT_EQ(boot_heap_next, boot_heap_start + 4 + 200);   // moved before the bound test
    EXPECT_EQ(boot_heap_live_count, 1);
    heap_bump_free(a);                                        // rewinds all the same
    EXPECT_EQ(boot_heap_next, boot_heap_start);
}

TEST_F(Heap, HugeSizeDoesNotWrap)
{
    heap_bump_alloc(4);
    EXPECT_EQ(heap_bump_alloc(INT32_MAX), nullptr);
    EXPECT_EQ(boot_heap_live_count, 1);
    // A heap at the top of the address space: start + size wraps past 0,
    // which must not pass for a block below the end.
    boot_heap_start = UINTPTR_MAX - 0xFF;
    boot_heap_end = UINTPTR_MAX - 0x0F;
    boot_heap_next = 0;
    boot_heap_live_count = 0;
    EXPECT_EQ(heap_bump_alloc(0x110), nullptr);
    EXPECT_EQ(heap_bump_alloc(INT32_MAX), nullptr);
    EXPECT_EQ(boot_heap_live_count, 0);
}

}  // namespace
