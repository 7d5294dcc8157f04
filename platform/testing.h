// Test controls of the native platform layer: allocation faults and block
// accounting. Not part of the module's exported interface.
#ifndef TSFL_PLATFORM_TESTING_H
#define TSFL_PLATFORM_TESTING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Makes the n-th allocation from now on fail (GlobalAlloc and GlobalReAlloc
// count alike; 1 is the next one). 0 turns the fault off.
void platform_fail_nth_allocation(unsigned n);
// Number of allocations (GlobalAlloc and GlobalReAlloc) made since start.
unsigned platform_allocation_count(void);
// Number of global-memory blocks currently allocated.
size_t platform_live_blocks(void);
// Lock count of a live block, or -1 for a handle that is not live.
int platform_lock_count(void *handle);

#ifdef __cplusplus
}
#endif

#endif
