// The fuzz host's view of global memory in the native build: the platform
// layer's own accounting and fault control.
#include "host_blocks.h"

#include "../platform/testing.h"

int blocks_lock_count(HGLOBAL block) { return platform_lock_count(block); }

size_t blocks_live() { return platform_live_blocks(); }

void blocks_fail_nth_allocation(unsigned n) { platform_fail_nth_allocation(n); }

bool blocks_release_dib(void *address) {
    HGLOBAL block = GlobalHandle(address);
    if (block == nullptr) return false;
    GlobalUnlock(block);
    return GlobalFree(block) == nullptr;
}
