// IsBadWritePtr in WebAssembly: linear memory has no protected pages, so a
// range is writable exactly when it lies inside the memory's current size.
#include <stdint.h>

#include "winapi.h"

BOOL IsBadWritePtr(LPVOID pointer, UINT_PTR size) {
    if (size == 0) return FALSE;
    if (pointer == nullptr) return TRUE;
    const uintptr_t first = reinterpret_cast<uintptr_t>(pointer);
    const uintptr_t last = first + (size - 1);
    if (last < first) return TRUE;  // wraps around the address space
    const uint64_t memoryBytes = static_cast<uint64_t>(__builtin_wasm_memory_size(0)) * 65536u;
    return last < memoryBytes ? FALSE : TRUE;
}
