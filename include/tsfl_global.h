/*
 * tsfl_global.h - releasing the blocks the filter hands over.
 *
 * TSFLbuildDIBhead hands the host a locked global-memory block (the DIB
 * header and colour table). The host releases it with
 *
 *     GlobalUnlock(GlobalHandle(dibHeader));
 *     GlobalFree(GlobalHandle(dibHeader));
 *
 * GlobalFree takes the handle, never the address: given the address it
 * frees nothing. On Windows these are the system's functions, from
 * <windows.h>, which this header includes. The native library (libtspcx.so)
 * keeps its blocks in a global-memory layer of its own and exports the five
 * functions below; a native host calls these, never free().
 */
#ifndef TSFL_GLOBAL_H
#define TSFL_GLOBAL_H

#if defined(_WIN32)

#include <windows.h>

#else

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A global-memory handle of the native library; never the block's address. */
typedef struct PlatformGlobalBlock *TSFLGLOBAL;

#define TSFL_GLOBAL_API __attribute__((visibility("default")))

/* A new block of `bytes` bytes, or null; flags as on Windows (0x0002
   moveable, 0x0040 zero-filled). */
TSFL_GLOBAL_API TSFLGLOBAL GlobalAlloc(uint32_t flags, uintptr_t bytes);
/* The block's address, valid until the last unlock; null for a handle that
   is not live. Each lock counts. */
TSFL_GLOBAL_API void *GlobalLock(TSFLGLOBAL mem);
/* Undoes one lock: nonzero while the block stays locked, 0 otherwise. */
TSFL_GLOBAL_API int GlobalUnlock(TSFLGLOBAL mem);
/* The handle of the block at a locked address; null for any other address. */
TSFL_GLOBAL_API TSFLGLOBAL GlobalHandle(const void *pointer);
/* Frees the block: null on success, `mem` itself for a handle that is not
   live. A freed handle may be handed out again for a new block. */
TSFL_GLOBAL_API TSFLGLOBAL GlobalFree(TSFLGLOBAL mem);

#ifdef __cplusplus
}
#endif

#endif /* _WIN32 */

#endif /* TSFL_GLOBAL_H */
