// The native platform layer on its own: moveable global memory and its fault
// controls, thread-local slots, the module's string table and IsBadWritePtr.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../../platform/string_table.h"
#include "../../platform/testing.h"
#include "../../platform/winapi.h"
#include "support/messages.h"

using testhost::message_text;

namespace {

// ---- Global memory ----------------------------------------------------------

// Writes a recognisable pattern into a locked block.
void fill_pattern(HGLOBAL block, size_t bytes) {
    // Each user of a block locks it to get an address and unlocks it afterwards. ASSERT_NE leaves
    // just this function when it fails, and it needs a void return type.
    auto *data = static_cast<uint8_t *>(GlobalLock(block));
    ASSERT_NE(data, nullptr);
    // Counting from 1 keeps zeros out of the first 255 bytes, so in the short blocks used here the
    // pattern cannot be mistaken for zero-filled memory.
    for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i + 1);
    GlobalUnlock(block);
}

bool has_pattern(const uint8_t *data, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) {
        if (data[i] != static_cast<uint8_t>(i + 1)) return false;
    }
    return true;
}

bool all_zero(const uint8_t *data, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) {
        if (data[i] != 0) return false;
    }
    return true;
}

TEST(GlobalMemory, ZeroInitFillsNewBlockAndHandleIsNotThePointer) {
    HGLOBAL block = GlobalAlloc(GHND, 256);
    ASSERT_NE(block, nullptr);
    auto *data = static_cast<uint8_t *>(GlobalLock(block));
    ASSERT_NE(data, nullptr);
    // A handle has to go through GlobalLock to give an address; code that used the handle itself
    // as a pointer would be wrong on this layer.
    EXPECT_NE(static_cast<void *>(data), static_cast<void *>(block));
    EXPECT_TRUE(all_zero(data, 256));
    EXPECT_EQ(GlobalSize(block), 256u);
    GlobalUnlock(block);
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemory, ReAllocMovesDataKeepsContentAndZeroesGrownPart) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 100);
    ASSERT_NE(block, nullptr);
    fill_pattern(block, 100);
    // Kept as an integer because the reallocation may end the old block, and the value is needed
    // just for comparing.
    const auto old_address = reinterpret_cast<uintptr_t>(GlobalLock(block));
    GlobalUnlock(block);

    // The handle stays the same while the data moves, so callers keep the handle but must lock
    // again for the new address.
    ASSERT_EQ(GlobalReAlloc(block, 5000, GMEM_MOVEABLE | GMEM_ZEROINIT), block);
    auto *data = static_cast<uint8_t *>(GlobalLock(block));
    ASSERT_NE(data, nullptr);
    EXPECT_NE(reinterpret_cast<uintptr_t>(data), old_address);
    EXPECT_TRUE(has_pattern(data, 100));
    // Bytes 100 to 4999 are new: 5000 - 100 = 4900 of them, zeroed because GMEM_ZEROINIT was
    // passed, although the block was first allocated without it.
    EXPECT_TRUE(all_zero(data + 100, 4900));
    EXPECT_EQ(GlobalSize(block), 5000u);
    GlobalUnlock(block);

    // Shrinking keeps the leading part.
    ASSERT_EQ(GlobalReAlloc(block, 10, GMEM_MOVEABLE), block);
    data = static_cast<uint8_t *>(GlobalLock(block));
    EXPECT_TRUE(has_pattern(data, 10));
    EXPECT_EQ(GlobalSize(block), 10u);
    GlobalUnlock(block);
    GlobalFree(block);
}

// A block of no bytes is still a real block: it has a handle, a non-null address and must be
// freed, so a null result from GlobalLock keeps its meaning of failure.
TEST(GlobalMemory, ZeroByteBlockIsLockable) {
    HGLOBAL block = GlobalAlloc(GHND, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_NE(GlobalLock(block), nullptr);
    EXPECT_EQ(GlobalSize(block), 0u);
    GlobalUnlock(block);
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemory, HandlesThatAreNotLiveDoNotLock) {
    // Freed last, so that no allocation has handed it out again yet.
    HGLOBAL freed = GlobalAlloc(GHND, 16);
    ASSERT_NE(freed, nullptr);
    HGLOBAL live = GlobalAlloc(GHND, 16);
    void *live_data = GlobalLock(live);
    ASSERT_NE(live_data, nullptr);
    ASSERT_EQ(GlobalFree(freed), nullptr);

    const struct {
        const char *what;
        HGLOBAL handle;
    } cases[] = {
        {"zero", nullptr},
        {"freed handle", freed},
        {"unknown handle", reinterpret_cast<HGLOBAL>(uintptr_t{0x123450})},
        {"data pointer of a live block", static_cast<HGLOBAL>(live_data)},
    };
    // Every call must turn down each of these handles with its own failure value. GlobalFree
    // reports failure by returning the handle it was given, so for the zero handle the failure
    // looks the same as success, which is null.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(GlobalLock(c.handle), nullptr);
        EXPECT_EQ(GlobalUnlock(c.handle), FALSE);
        EXPECT_EQ(GlobalReAlloc(c.handle, 32, GHND), nullptr);
        EXPECT_EQ(GlobalSize(c.handle), 0u);
        EXPECT_EQ(platform_lock_count(c.handle), -1);
        EXPECT_EQ(GlobalFree(c.handle), c.handle);  // null for zero, else the handle
    }
    GlobalUnlock(live);
    GlobalFree(live);
}

TEST(GlobalMemory, GlobalHandleMapsLockedPointerBack) {
    HGLOBAL block = GlobalAlloc(GHND, 64);
    auto *data = static_cast<uint8_t *>(GlobalLock(block));
    ASSERT_NE(data, nullptr);
    // This is the way back for a caller that kept just the address: the address gives the handle,
    // and the handle can be unlocked and freed.
    EXPECT_EQ(GlobalHandle(data), block);
    EXPECT_EQ(GlobalHandle(data + 1), nullptr);  // not where a block's data starts
    EXPECT_EQ(GlobalHandle(nullptr), nullptr);
    GlobalUnlock(block);

    ASSERT_EQ(GlobalReAlloc(block, 4096, GHND), block);
    // The old address may have gone with the reallocation, so the block is locked again before the
    // lookup is repeated.
    data = static_cast<uint8_t *>(GlobalLock(block));
    EXPECT_EQ(GlobalHandle(data), block);
    GlobalUnlock(block);

    GlobalFree(block);
    // The stale address is passed as a value to look up; the freed block must have left the table.
    EXPECT_EQ(GlobalHandle(data), nullptr);
}

TEST(GlobalMemory, LockCountsAndUnlockResults) {
    HGLOBAL block = GlobalAlloc(GHND, 8);
    EXPECT_EQ(platform_lock_count(block), 0);
    EXPECT_EQ(GlobalUnlock(block), FALSE);  // not locked
    void *first = GlobalLock(block);
    // A second lock returns the same address and raises the count, so each lock needs its own
    // unlock.
    EXPECT_EQ(GlobalLock(block), first);
    EXPECT_EQ(platform_lock_count(block), 2);

    ASSERT_EQ(GlobalReAlloc(block, 16, GHND), block);
    EXPECT_EQ(platform_lock_count(block), 2);  // kept across the move

    // The count goes 2, 1, 0. TRUE means that locks remain; FALSE is returned both when the count
    // reaches 0 and when it was 0 already, so FALSE is not an error by itself.
    EXPECT_EQ(GlobalUnlock(block), TRUE);  // still locked
    EXPECT_EQ(platform_lock_count(block), 1);
    EXPECT_EQ(GlobalUnlock(block), FALSE);  // count reached 0
    EXPECT_EQ(platform_lock_count(block), 0);
    EXPECT_EQ(GlobalUnlock(block), FALSE);
    EXPECT_EQ(platform_lock_count(block), 0);
    GlobalFree(block);
}

TEST(GlobalMemory, NthAllocationFailsOnceCountingAllocAndReAlloc) {
    const unsigned count_before = platform_allocation_count();
    // The count starts at this call: the first GlobalAlloc is 1, the GlobalReAlloc is 2, and the
    // second GlobalAlloc is 3 and fails.
    platform_fail_nth_allocation(3);
    HGLOBAL first = GlobalAlloc(GHND, 8);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(GlobalReAlloc(first, 16, GHND), first);
    EXPECT_EQ(GlobalAlloc(GHND, 8), nullptr);  // the third
    HGLOBAL fourth = GlobalAlloc(GHND, 8);
    EXPECT_NE(fourth, nullptr);  // the fault fires once
    // The failed attempt counts as well, so four calls add 4 although just two blocks are live.
    EXPECT_EQ(platform_allocation_count(), count_before + 4);
    GlobalFree(first);
    GlobalFree(fourth);
}

TEST(GlobalMemory, FailedReAllocKeepsTheOldBlock) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 40);
    fill_pattern(block, 40);
    const size_t live_before = platform_live_blocks();

    platform_fail_nth_allocation(1);
    // After a null result the caller still owns the old block: same handle, 40 bytes, contents
    // intact. Overwriting the handle with the result would lose it.
    EXPECT_EQ(GlobalReAlloc(block, 4000, GHND), nullptr);

    EXPECT_EQ(platform_live_blocks(), live_before);
    EXPECT_EQ(GlobalSize(block), 40u);
    auto *data = static_cast<uint8_t *>(GlobalLock(block));
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(has_pattern(data, 40));
    GlobalUnlock(block);
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemory, FaultControlZeroTurnsTheFaultOff) {
    platform_fail_nth_allocation(1);
    // Disarms the fault before any allocation has used it up. Tests that may not reach their armed
    // allocation need this, or the fault would hit a later test.
    platform_fail_nth_allocation(0);
    HGLOBAL block = GlobalAlloc(GHND, 8);
    EXPECT_NE(block, nullptr);
    GlobalFree(block);
}

TEST(GlobalMemory, LiveBlocksFollowAllocAndFree) {
    const size_t before = platform_live_blocks();
    HGLOBAL a = GlobalAlloc(GHND, 8);
    HGLOBAL b = GlobalAlloc(GHND, 8);
    EXPECT_EQ(platform_live_blocks(), before + 2);
    // A reallocation replaces a block and does not add one, so the live count stays at before + 2.
    GlobalReAlloc(a, 64, GHND);
    EXPECT_EQ(platform_live_blocks(), before + 2);
    GlobalFree(a);
    EXPECT_EQ(platform_live_blocks(), before + 1);
    GlobalFree(b);
    EXPECT_EQ(platform_live_blocks(), before);
}

// ---- Thread-local slots -----------------------------------------------------

void *as_value(uintptr_t value) { return reinterpret_cast<void *>(value); }

TEST(ThreadSlots, ValuesArePerThreadAndNewThreadsReadZero) {
    const DWORD slot = TlsAlloc();
    ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
    EXPECT_EQ(TlsGetValue(slot), nullptr);  // never stored in this thread
    ASSERT_EQ(TlsSetValue(slot, as_value(0x1234)), TRUE);

    // Starts as a non-null value, so the null expected below can come from nowhere but the new
    // thread's TlsGetValue.
    void *seen_first = as_value(1);
    void *seen_after_store = nullptr;
    std::thread other([&] {
        seen_first = TlsGetValue(slot);
        TlsSetValue(slot, as_value(0x5678));
        seen_after_store = TlsGetValue(slot);
    });
    // The join comes before the checks, since the other thread writes the variables that they
    // read.
    other.join();

    EXPECT_EQ(seen_first, nullptr);
    EXPECT_EQ(seen_after_store, as_value(0x5678));
    // The other thread's store of 0x5678 in the same slot has not touched this thread's value.
    EXPECT_EQ(TlsGetValue(slot), as_value(0x1234));
    EXPECT_EQ(TlsFree(slot), TRUE);
}

TEST(ThreadSlots, FreedAndReallocatedSlotReadsZeroInEveryThread) {
    const DWORD slot = TlsAlloc();
    ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
    TlsSetValue(slot, as_value(0xAAAA));

    // A thread that stored a value and is still running when the slot is
    // freed and allocated again.
    std::promise<void> stored, reallocated;
    // The promises fix the order: the thread stores 0xBBBB, this thread frees and reallocates the
    // slot, and after that the thread reads it. Without them the read could come before the slot
    // was freed and prove nothing.
    std::promise<void *> seen;
    std::thread other([&] {
        TlsSetValue(slot, as_value(0xBBBB));
        stored.set_value();
        reallocated.get_future().wait();
        seen.set_value(TlsGetValue(slot));
    });
    stored.get_future().wait();

    ASSERT_EQ(TlsFree(slot), TRUE);
    EXPECT_EQ(TlsGetValue(slot), nullptr);
    // The test depends on getting the same index back; with another one, the old value in the
    // running thread would not be put to the test.
    ASSERT_EQ(TlsAlloc(), slot);  // the lowest free slot comes back
    reallocated.set_value();
    // The value 0xBBBB was stored under the slot's earlier life. Clearing the slot for the calling
    // thread alone would not be enough to pass here.
    EXPECT_EQ(seen.get_future().get(), nullptr);
    other.join();
    EXPECT_EQ(TlsGetValue(slot), nullptr);
    TlsFree(slot);
}

TEST(ThreadSlots, RunsOutOfIndexesAndRejectsFreeSlots) {
    std::vector<DWORD> slots;
    // Takes slots until none is left. The limit of 10000 keeps the loop from running on if the
    // layer never ran out, and the check below tells the two endings apart.
    for (DWORD slot; (slot = TlsAlloc()) != TLS_OUT_OF_INDEXES && slots.size() < 10000;) {
        slots.push_back(slot);
    }
    ASSERT_FALSE(slots.empty());
    EXPECT_LT(slots.size(), 10000u);
    EXPECT_EQ(TlsAlloc(), TLS_OUT_OF_INDEXES);

    // Gives back every slot taken, so later tests in this process can allocate again.
    for (DWORD slot : slots) EXPECT_EQ(TlsFree(slot), TRUE);
    const DWORD freed = slots.front();
    // A slot that is free is refused like an index that never existed: freeing and storing return
    // FALSE, and reading gives null.
    EXPECT_EQ(TlsFree(freed), FALSE);
    EXPECT_EQ(TlsSetValue(freed, as_value(1)), FALSE);
    EXPECT_EQ(TlsGetValue(freed), nullptr);
    EXPECT_EQ(TlsSetValue(TLS_OUT_OF_INDEXES, as_value(1)), FALSE);
    EXPECT_EQ(TlsGetValue(TLS_OUT_OF_INDEXES), nullptr);
}

// ---- String table -----------------------------------------------------------

TEST(LoadString, CopiesTruncatesAndTerminates) {
    // Taken from the message itself, so the exact-fit case follows the text if its wording
    // changes.
    const auto readLength = static_cast<int>(strlen(message_text(ERR_READ)));
    const struct {
        UINT id;
        int size;
        int copied;  // characters of the message's text before the NUL
    } cases[] = {
        {ERR_READ, 10, 9},
        {ERR_READ, 64, readLength},
        {ERR_READ, readLength + 1, readLength},  // exactly fits with its NUL
        {ERR_READ, 1, 0},
        {IDS_FILTER, 64, static_cast<int>(strlen(message_text(IDS_FILTER)))},
        {0, 64, 0},
        {9, 64, 0},
        {999, 64, 0},
    };
    // The size counts the NUL. Size 10 leaves room for 9 characters, size 1 for none, and the
    // result is the number of characters without the NUL. The ids 0, 9 and 999 have no text and
    // give 0 with an empty string.
    for (const auto &c : cases) {
        SCOPED_TRACE("id " + std::to_string(c.id) + ", size " + std::to_string(c.size));
        char buffer[64];
        memset(buffer, 'x', sizeof buffer);
        const int copied = LoadStringA(platform_module_instance(), c.id, buffer, c.size);
        EXPECT_EQ(copied, c.copied);
        EXPECT_EQ(std::string(buffer),
                  std::string(message_text(c.id), static_cast<size_t>(c.copied)));
        // With size 64 the byte at that index would lie outside the buffer, so it is checked for
        // the smaller sizes alone.
        if (c.size < static_cast<int>(sizeof buffer)) {
            EXPECT_EQ(buffer[c.size], 'x');  // nothing past the NUL
        }
    }
}

// With size 0 or below there is no room even for the NUL, so the buffer must stay as it was. A
// caller cannot count on a terminated string in that case.
TEST(LoadString, NoRoomOrNoBufferWritesNothing) {
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(LoadStringA(platform_module_instance(), 2, buffer, 0), 0);
    EXPECT_EQ(LoadStringA(platform_module_instance(), 2, buffer, -1), 0);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(LoadStringA(platform_module_instance(), 2, nullptr, 10), 0);
}

TEST(LoadString, OtherInstanceHasNoStrings) {
    char buffer[32];
    // Filled first, so the empty string found afterwards must have been written by the call: an
    // unknown instance returns 0 but still terminates the buffer, unlike a size of 0.
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(LoadStringA(nullptr, 2, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
}

// ---- IsBadWritePtr ----------------------------------------------------------

const size_t kPageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));

// Pages from mmap, each with its own protection; a pattern written first so
// that probing can be shown to leave the contents alone.
struct MappedPages {
    explicit MappedPages(size_t count) : size(count * kPageSize) {
        void *mapped =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap reports failure as MAP_FAILED, which is not null. Turning it into null lets the
        // tests and the destructor use a plain null check.
        base = mapped == MAP_FAILED ? nullptr : static_cast<uint8_t *>(mapped);
        if (base != nullptr) {
            // Neighbouring bytes differ (3, 10, 17 and so on) and the run repeats after 256 bytes,
            // so a probe that writes a fixed value or fails to restore a byte is very likely to
            // show.
            for (size_t i = 0; i < size; ++i) base[i] = static_cast<uint8_t>(i * 7 + 3);
        }
    }
    ~MappedPages() {
        if (base != nullptr) munmap(base, size);
    }
    // A copy would share the mapping, and both destructors would unmap it.
    MappedPages(const MappedPages &) = delete;
    MappedPages &operator=(const MappedPages &) = delete;

    uint8_t *page(size_t index) const { return base + index * kPageSize; }
    // Protection applies to whole pages, which is why the mapping is laid out and addressed by
    // page.
    bool protect(size_t index, int protection) const {
        return mprotect(page(index), kPageSize, protection) == 0;
    }
    // Makes every page readable again to compare.
    bool unchanged() const {
        // A page set to PROT_NONE would fault on reading, so the protection is lifted first. The
        // pages are left read-only, so this belongs at the end of a test, after the last probe.
        for (size_t i = 0; i < size / kPageSize; ++i) protect(i, PROT_READ);
        for (size_t i = 0; i < size; ++i) {
            if (base[i] != static_cast<uint8_t>(i * 7 + 3)) return false;
        }
        return true;
    }

    size_t size;
    uint8_t *base;
};

TEST(IsBadWritePtr, WritableHeapBufferIsGoodAndUnchanged) {
    // The extra 17 bytes make the size no multiple of a page, so the range cannot both start and
    // end on a page boundary.
    std::vector<uint8_t> buffer(3 * kPageSize + 17);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i ^ 0x5A);
    const std::vector<uint8_t> before = buffer;
    EXPECT_EQ(IsBadWritePtr(buffer.data(), buffer.size()), FALSE);
    EXPECT_EQ(IsBadWritePtr(buffer.data() + 5, 1), FALSE);
    EXPECT_EQ(buffer, before);
}

TEST(IsBadWritePtr, StringLiteralIsBad) {
    static const char kLiteral[] = "read-only text";
    // The cast satisfies the parameter type; nothing may be written through it. The probe has to
    // find that the memory is read-only without crashing the program.
    EXPECT_EQ(IsBadWritePtr(const_cast<char *>(kLiteral), sizeof kLiteral), TRUE);
    EXPECT_STREQ(kLiteral, "read-only text");
}

TEST(IsBadWritePtr, RangeReachingIntoProtectedPageIsBad) {
    for (int protection : {PROT_NONE, PROT_READ}) {
        SCOPED_TRACE(protection == PROT_NONE ? "PROT_NONE" : "PROT_READ");
        MappedPages pages(2);
        ASSERT_NE(pages.base, nullptr);
        ASSERT_TRUE(pages.protect(1, protection));
        // The range starts 10 bytes before the protected page. A length of 10 ends exactly at the
        // boundary and is good; a length of 11 takes in the first protected byte and is bad.
        uint8_t *last_ten = pages.page(1) - 10;
        EXPECT_EQ(IsBadWritePtr(last_ten, 10), FALSE);
        EXPECT_EQ(IsBadWritePtr(last_ten, 11), TRUE);
        EXPECT_EQ(IsBadWritePtr(pages.page(1), 1), TRUE);
        EXPECT_TRUE(pages.unchanged());
    }
}

TEST(IsBadWritePtr, EveryPageOfTheRangeIsProbed) {
    MappedPages pages(4);
    ASSERT_NE(pages.base, nullptr);
    EXPECT_EQ(IsBadWritePtr(pages.base, pages.size), FALSE);
    ASSERT_TRUE(pages.protect(2, PROT_READ));  // first and last page stay writable
    // Skips the first and the last byte, so neither end is aligned to a page. The read-only page
    // lies in the middle, where a probe of just the two ends would miss it.
    EXPECT_EQ(IsBadWritePtr(pages.base + 1, pages.size - 2), TRUE);
    EXPECT_TRUE(pages.unchanged());
}

TEST(IsBadWritePtr, SizeZeroNullAndWrappingRanges) {
    static const char kLiteral[] = "x";
    uint8_t byte = 0;
    // A size of 0 covers no byte, so the address is not judged at all: null and read-only memory
    // both pass.
    EXPECT_EQ(IsBadWritePtr(nullptr, 0), FALSE);
    EXPECT_EQ(IsBadWritePtr(const_cast<char *>(kLiteral), 0), FALSE);
    EXPECT_EQ(IsBadWritePtr(nullptr, 1), TRUE);
    // The end of this range would wrap past the top of the address space to below its start.
    // Comparing start and end without checking for that would make the range look empty or short.
    EXPECT_EQ(IsBadWritePtr(&byte, UINTPTR_MAX), TRUE);
    // Five addresses are left from here to the top, counting this one, so 10 bytes cannot fit.
    EXPECT_EQ(IsBadWritePtr(reinterpret_cast<void *>(UINTPTR_MAX - 4), 10), TRUE);
}

TEST(IsBadWritePtr, LeavesNoDescriptorsOpen) {
    MappedPages pages(2);
    ASSERT_NE(pages.base, nullptr);
    ASSERT_TRUE(pages.protect(1, PROT_READ));
    // dup returns the lowest free descriptor number, so taking and closing one shows where the
    // next would go. Any low number still held by a probe would make the second result higher.
    const int lowest_before = dup(0);
    close(lowest_before);
    // Covers a range that is good, one that turns bad at its second page and one that is bad from
    // the start, so the early ways out must release what they opened too.
    for (int i = 0; i < 20; ++i) {
        IsBadWritePtr(pages.base, kPageSize);
        IsBadWritePtr(pages.base, pages.size);
        IsBadWritePtr(pages.page(1), 1);
    }
    const int lowest_after = dup(0);
    close(lowest_after);
    EXPECT_EQ(lowest_after, lowest_before);
}

}  // namespace
