// The fuzz host's view of global memory on Windows. The system keeps no count
// of a module's blocks and cannot be told to fail an allocation, so the host
// points tspcx.dll's import slots for GlobalAlloc, GlobalReAlloc and
// GlobalFree at wrappers of its own: they count the attempts, fail the chosen
// one as the system would (null, nothing allocated) and keep the set of the
// module's live blocks; everything else is the system's own work. Lock
// counts come from GlobalFlags.
#include "host_blocks.h"

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <unordered_set>

namespace {

using GlobalAllocProc = HGLOBAL(WINAPI *)(UINT, SIZE_T);
using GlobalReAllocProc = HGLOBAL(WINAPI *)(HGLOBAL, SIZE_T, UINT);
using GlobalFreeProc = HGLOBAL(WINAPI *)(HGLOBAL);

struct Accounting {
    bool installed = false;
    GlobalAllocProc alloc = nullptr;
    GlobalReAllocProc realloc = nullptr;
    GlobalFreeProc free = nullptr;
    std::unordered_set<HGLOBAL> live;  // the module's blocks not yet freed
    unsigned attempts = 0;             // allocation attempts so far
    unsigned failing = 0;              // the attempt that fails, 0 for none
};

Accounting g_blocks;

// Counts one attempt; true when it is the one chosen to fail.
bool attempt_fails() {
    ++g_blocks.attempts;
    if (g_blocks.failing == 0 || g_blocks.attempts != g_blocks.failing) return false;
    g_blocks.failing = 0;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return true;
}

HGLOBAL WINAPI counted_alloc(UINT flags, SIZE_T bytes) {
    if (attempt_fails()) return nullptr;
    HGLOBAL block = g_blocks.alloc(flags, bytes);
    if (block != nullptr) g_blocks.live.insert(block);
    return block;
}

HGLOBAL WINAPI counted_realloc(HGLOBAL block, SIZE_T bytes, UINT flags) {
    if (attempt_fails()) return nullptr;
    HGLOBAL moved = g_blocks.realloc(block, bytes, flags);
    if (moved != nullptr && moved != block) {
        g_blocks.live.erase(block);
        g_blocks.live.insert(moved);
    }
    return moved;
}

HGLOBAL WINAPI counted_free(HGLOBAL block) {
    HGLOBAL result = g_blocks.free(block);
    if (result == nullptr) g_blocks.live.erase(block);
    return result;
}

[[noreturn]] void cannot_install(const char *what) {
    std::fprintf(stderr, "fuzz host: cannot count tspcx.dll's blocks: %s\n", what);
    std::abort();
}

// Points the import slot of KERNEL32's `name` in `module` at `wrapper` and
// returns the address it held.
void *redirect_import(HMODULE module, const char *name, void *wrapper) {
    auto *base = reinterpret_cast<uint8_t *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) cannot_install("no import table");

    for (auto *entry =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
        if (_stricmp(reinterpret_cast<const char *>(base + entry->Name), "KERNEL32.dll") != 0)
            continue;
        const auto *names =
            reinterpret_cast<const IMAGE_THUNK_DATA *>(base + entry->OriginalFirstThunk);
        auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto *byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char *>(byName->Name), name) != 0) continue;

            DWORD protection = 0;
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                                &protection))
                cannot_install("import slot not writable");
            void *previous = reinterpret_cast<void *>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(wrapper);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
            return previous;
        }
    }
    cannot_install(name);
}

void install() {
    if (g_blocks.installed) return;
    HMODULE module = GetModuleHandleA("tspcx.dll");
    if (module == nullptr) cannot_install("tspcx.dll not loaded");
    g_blocks.alloc = reinterpret_cast<GlobalAllocProc>(
        redirect_import(module, "GlobalAlloc", reinterpret_cast<void *>(counted_alloc)));
    g_blocks.realloc = reinterpret_cast<GlobalReAllocProc>(
        redirect_import(module, "GlobalReAlloc", reinterpret_cast<void *>(counted_realloc)));
    g_blocks.free = reinterpret_cast<GlobalFreeProc>(
        redirect_import(module, "GlobalFree", reinterpret_cast<void *>(counted_free)));
    g_blocks.installed = true;
}

}  // namespace

int blocks_lock_count(HGLOBAL block) {
    const UINT flags = GlobalFlags(block);
    return flags == GMEM_INVALID_HANDLE ? -1 : static_cast<int>(flags & GMEM_LOCKCOUNT);
}

size_t blocks_live() {
    install();
    return g_blocks.live.size();
}

void blocks_fail_nth_allocation(unsigned n) {
    install();
    g_blocks.failing = n == 0 ? 0 : g_blocks.attempts + n;
}

bool blocks_release_dib(void *address) {
    install();
    HGLOBAL block = GlobalHandle(address);
    if (block == nullptr) return false;
    GlobalUnlock(block);
    return counted_free(block) == nullptr;
}
