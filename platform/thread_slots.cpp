// Thread-local slots: a fixed set of indexes, each thread with its own value
// in every slot.
#include <stdint.h>

#include <array>
#include <atomic>

#include "winapi.h"

namespace {

constexpr DWORD kSlotCount = 64;

// Each slot's generation: odd while the slot is allocated, even while it is
// free. TlsAlloc and TlsFree each advance it by one, so every allocation of
// a slot has a generation of its own.
std::array<std::atomic<uint64_t>, kSlotCount> slot_generations{};

// A thread's value counts only under the generation it was stored in: a slot
// freed and allocated again reads 0 in every thread without visiting them.
struct ThreadValue {
    uint64_t generation;  // 0, never an allocated generation, until stored
    void *value;
};

thread_local std::array<ThreadValue, kSlotCount> thread_values{};

bool is_allocated(uint64_t generation) { return (generation & 1u) != 0; }

// Advances the slot's generation from free to allocated (or back), unless
// it already is in the wanted state.
bool advance_generation(DWORD index, bool to_allocated) {
    uint64_t generation = slot_generations[index].load();
    while (is_allocated(generation) != to_allocated) {
        if (slot_generations[index].compare_exchange_weak(generation, generation + 1)) return true;
    }
    return false;
}

}  // namespace

DWORD TlsAlloc(void) {
    for (DWORD index = 0; index < kSlotCount; ++index) {
        if (advance_generation(index, true)) return index;
    }
    return TLS_OUT_OF_INDEXES;
}

BOOL TlsFree(DWORD index) {
    if (index >= kSlotCount) return FALSE;
    return advance_generation(index, false) ? TRUE : FALSE;
}

BOOL TlsSetValue(DWORD index, LPVOID value) {
    if (index >= kSlotCount) return FALSE;
    const uint64_t generation = slot_generations[index].load();
    if (!is_allocated(generation)) return FALSE;
    thread_values[index] = ThreadValue{generation, value};
    return TRUE;
}

LPVOID TlsGetValue(DWORD index) {
    if (index >= kSlotCount) return nullptr;
    // A stored generation is always an allocated one, so equality also
    // rejects a slot that is free now.
    const ThreadValue &stored = thread_values[index];
    return stored.generation == slot_generations[index].load() ? stored.value : nullptr;
}
