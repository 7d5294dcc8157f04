// What the fuzz host sees of the global-memory blocks the filter makes, in
// both builds: lock counts, how many blocks are live, one failing allocation
// on demand. Natively the platform layer keeps these figures; on Windows the
// host counts the module's own calls of the system's block functions.
#ifndef TSFL_FUZZ_HOST_BLOCKS_H
#define TSFL_FUZZ_HOST_BLOCKS_H

#include <cstddef>

#include "../src/platform.h"

// Lock count of a live block (-1 for a handle that is none).
int blocks_lock_count(HGLOBAL block);
// Blocks the filter allocated and neither it nor the host has freed yet.
size_t blocks_live();
// Makes the filter's n-th allocation from now on fail (GlobalAlloc and
// GlobalReAlloc count alike; 1 is the next one). 0 turns the fault off.
void blocks_fail_nth_allocation(unsigned n);
// Releases a DIB header block the filter handed over, as a host does.
// True when the system freed it.
bool blocks_release_dib(void *address);

#endif
