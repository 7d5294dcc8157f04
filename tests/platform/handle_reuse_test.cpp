// Freed global-memory handles come back, as on Windows: the next allocations
// hand out the freed handles again, the most recently freed first, each
// naming its new block only.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include "../../platform/testing.h"
#include "../../platform/winapi.h"

TEST(GlobalMemoryReuse, FreedHandlesComeBackMostRecentlyFreedFirst) {
    HGLOBAL first = GlobalAlloc(GHND, 16);
    HGLOBAL second = GlobalAlloc(GHND, 16);
    HGLOBAL third = GlobalAlloc(GHND, 16);
    ASSERT_TRUE(first != nullptr && second != nullptr && third != nullptr);
    // Freed in the order first, third, while second stays allocated. The next two allocations must
    // therefore return third, then first.
    ASSERT_EQ(GlobalFree(first), nullptr);
    ASSERT_EQ(GlobalFree(third), nullptr);

    // The new sizes differ from the freed 16 bytes, so reuse goes by the order of freeing and not
    // by a matching size.
    EXPECT_EQ(GlobalAlloc(GHND, 64), third);
    EXPECT_EQ(GlobalAlloc(GHND, 8), first);
    // Both freed handles are taken again by now, so this one must differ from all three, including
    // second, which is still live.
    HGLOBAL fresh = GlobalAlloc(GHND, 8);
    EXPECT_TRUE(fresh != first && fresh != second && fresh != third);
    for (HGLOBAL handle : {first, second, third, fresh}) EXPECT_EQ(GlobalFree(handle), nullptr);
}

TEST(GlobalMemoryReuse, AReusedHandleNamesOnlyItsNewBlock) {
    const size_t liveBefore = platform_live_blocks();
    HGLOBAL old = GlobalAlloc(GHND, 32);
    auto *oldData = static_cast<uint8_t *>(GlobalLock(old));
    ASSERT_NE(oldData, nullptr);
    // Dirties the old block, so that the zero check on the new one would notice leftover bytes.
    memset(oldData, 0x5A, 32);
    ASSERT_EQ(GlobalFree(old), nullptr);  // freed while locked, as Windows allows
    EXPECT_EQ(platform_lock_count(old), -1);

    HGLOBAL reused = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 200);
    ASSERT_EQ(reused, old);
    EXPECT_EQ(GlobalSize(reused), 200u);
    // The lock held when the old block was freed does not carry over to the new block.
    EXPECT_EQ(platform_lock_count(reused), 0);
    EXPECT_EQ(platform_live_blocks(), liveBefore + 1);
    auto *data = static_cast<uint8_t *>(GlobalLock(reused));
    ASSERT_NE(data, nullptr);
    for (size_t i = 0; i < 200; ++i) ASSERT_EQ(data[i], 0) << i;
    EXPECT_EQ(GlobalHandle(data), reused);
    EXPECT_EQ(GlobalUnlock(reused), FALSE);
    EXPECT_EQ(GlobalFree(reused), nullptr);
    EXPECT_EQ(platform_live_blocks(), liveBefore);
}

TEST(GlobalMemoryReuse, AFailedAllocationKeepsTheFreedHandleForTheNextOne) {
    HGLOBAL old = GlobalAlloc(GHND, 16);
    ASSERT_EQ(GlobalFree(old), nullptr);
    // The failing call must not use up the freed handle; otherwise the allocation after it would
    // get a different one.
    platform_fail_nth_allocation(1);
    EXPECT_EQ(GlobalAlloc(GHND, 16), nullptr);
    HGLOBAL next = GlobalAlloc(GHND, 16);
    EXPECT_EQ(next, old);
    GlobalFree(next);
}
