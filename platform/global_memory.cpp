// Global memory with moveable handles. A handle names an entry of one table;
// the data lives in a separate allocation that GlobalReAlloc always replaces,
// so code that keeps a pointer past an unlock or a re-allocation reads freed
// memory, which the sanitizer builds report. As on Windows, a freed handle
// is handed out again, most recently freed first, so code that keeps a
// handle past GlobalFree meets a live block that is not its own.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <unordered_map>

#include "testing.h"
#include "winapi.h"

namespace {

struct GlobalBlock {
    unsigned char *data;  // at least one byte, even for a zero-byte block
    SIZE_T size;          // as requested
    UINT flags;
    int lockCount;
};

struct BlockTable {
    std::mutex mutex;
    std::unordered_map<uintptr_t, GlobalBlock> blocks;
    // Freed handles, the most recently freed last. A plain array: a standard
    // container's instantiation would be exported from the library.
    uintptr_t *freedHandles = nullptr;
    size_t freedCount = 0;
    size_t freedCapacity = 0;
    uint64_t lastSerial = 0;
    unsigned allocationCount = 0;    // GlobalAlloc and GlobalReAlloc attempts so far
    unsigned failingAllocation = 0;  // the attempt number that fails, 0 for none
};

// Created on first use and never destroyed: the module's detach runs from a
// destructor function, in no fixed order with the static destructors.
BlockTable &block_table() {
    static BlockTable *table = new BlockTable();
    return *table;
}

// A handle is a serial number shifted left with bit 2 set: never 0 and
// never 16-byte aligned as allocated data is. A freed handle stays unknown
// until it is handed out again: freed ones first, the latest first.
uintptr_t next_handle_value(BlockTable &table) {
    if (table.freedCount > 0) return table.freedHandles[--table.freedCount];
    return static_cast<uintptr_t>(++table.lastSerial << 4) | 0x4u;
}

// Without room for it, a freed handle is simply never handed out again.
void keep_freed_handle(BlockTable &table, uintptr_t handle) {
    if (table.freedCount == table.freedCapacity) {
        const size_t capacity = table.freedCapacity == 0 ? 64 : 2 * table.freedCapacity;
        void *grown = realloc(table.freedHandles, capacity * sizeof(uintptr_t));
        if (grown == nullptr) return;
        table.freedHandles = static_cast<uintptr_t *>(grown);
        table.freedCapacity = capacity;
    }
    table.freedHandles[table.freedCount++] = handle;
}

HGLOBAL to_handle(uintptr_t value) { return reinterpret_cast<HGLOBAL>(value); }

GlobalBlock *find_block(BlockTable &table, const void *handle) {
    auto entry = table.blocks.find(reinterpret_cast<uintptr_t>(handle));
    return entry == table.blocks.end() ? nullptr : &entry->second;
}

// Counts one allocation attempt and makes it, unless the fault control chose
// this attempt to fail. The caller holds the table's mutex.
unsigned char *allocate_data(BlockTable &table, SIZE_T bytes, bool zeroed) {
    ++table.allocationCount;
    if (table.failingAllocation != 0 && table.allocationCount == table.failingAllocation) {
        table.failingAllocation = 0;
        return nullptr;
    }
    const size_t length = bytes == 0 ? 1 : bytes;
    return static_cast<unsigned char *>(zeroed ? calloc(length, 1) : malloc(length));
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    BlockTable &table = block_table();
    std::lock_guard<std::mutex> guard(table.mutex);
    unsigned char *data = allocate_data(table, bytes, (flags & GMEM_ZEROINIT) != 0);
    if (data == nullptr) return nullptr;
    const uintptr_t handle = next_handle_value(table);
    table.blocks.emplace(handle, GlobalBlock{data, bytes, flags, 0});
    return to_handle(handle);
}

// Every block moves, locked or not, and keeps its handle and lock count.
// A failure leaves the block as it was.
HGLOBAL GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags) {
    BlockTable &table = block_table();
    std::lock_guard<std::mutex> guard(table.mutex);
    GlobalBlock *block = find_block(table, mem);
    if (block == nullptr) return nullptr;
    unsigned char *data = allocate_data(table, bytes, false);
    if (data == nullptr) return nullptr;

    const SIZE_T kept = block->size < bytes ? block->size : bytes;
    memcpy(data, block->data, kept);
    if ((flags & GMEM_ZEROINIT) != 0 && bytes > kept) memset(data + kept, 0, bytes - kept);
    free(block->data);
    block->data = data;
    block->size = bytes;
    return mem;
}

LPVOID GlobalLock(HGLOBAL mem) {
    BlockTable &table = block_table();
    std::lock_guard<std::mutex> guard(table.mutex);
    GlobalBlock *block = find_block(table, mem);
    if (block == nullptr) return nullptr;
    ++block->lockCount;
    return block->data;
}

// TRUE while the block stays locked; FALSE when the count reaches 0, and for
// a block that was not locked or a handle that is not live.
BOOL GlobalUnlock(HGLOBAL mem) {
    BlockTable &table = block_table();
    std::lock_guard<std::mutex> guard(table.mutex);
    GlobalBlock *block = find_block(table, mem);
    if (block == nullptr || block->lockCount == 0) return FALSE;
    --block->lockCount;
    return block->lockCount > 0 ? TRUE : FALSE;
}

HGLOBAL GlobalHandle(LPCVOID pointer) {
    if (pointer == nullptr) return nullptr;
    BlockTable &table = block_table();
    std::lock_guard<std::mutex> guard(table.mutex);
    for (const auto &entry : table.blocks) {
        if (entry.second.data == pointer) return to_handle(entry.first);
    }
    return nullptr;
}

// Null on success, the handle itself when it is not live.
HGLOBAL GlobalFree(HGLOBAL mem) {
    if (mem == nullptr) return nullptr;
    BlockTable &table = block_table();
    std::lock_guard<std::mutex> guard(table.mutex);
    auto entry = table.blocks.find(reinterpret_cast<uintptr_t>(mem));
    if (entry == table.blocks.end()) return mem;
    free(entry->second.data);
    table.blocks.erase(entry);
    keep_freed_handle(table, reinterpret_cast<uintptr_t>(mem));
    return nullptr;
}

SIZE_T GlobalSize(HGLOBAL mem) {
    BlockTable &table = block_table();
    std::lock_guard<std::mutex> guard(table.mutex);
    const GlobalBlock *block = find_block(table, mem);
    return block == nullptr ? 0 : block->size;
}

TSFL_PLATFORM_HIDDEN void platform_fail_nth_allocation(unsigned n) {
    BlockTable &table = block_table();
    std::lock_guard<std::mutex> guard(table.mutex);
    table.failingAllocation = n == 0 ? 0 : table.allocationCount + n;
}

TSFL_PLATFORM_HIDDEN unsigned platform_allocation_count(void) {
    BlockTable &table = block_table();
    std::lock_guard<std::mutex> guard(table.mutex);
    return table.allocationCount;
}

TSFL_PLATFORM_HIDDEN size_t platform_live_blocks(void) {
    BlockTable &table = block_table();
    std::lock_guard<std::mutex> guard(table.mutex);
    return table.blocks.size();
}

TSFL_PLATFORM_HIDDEN int platform_lock_count(void *handle) {
    BlockTable &table = block_table();
    std::lock_guard<std::mutex> guard(table.mutex);
    const GlobalBlock *block = find_block(table, handle);
    return block == nullptr ? -1 : block->lockCount;
}
