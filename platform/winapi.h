// A small stand-in for the Windows APIs the filter uses, for builds that are
// not Windows: global memory with moveable handles, thread-local slots, the
// module's string table, IsBadWritePtr, the DIB structures, and the module
// entry function's attach and detach at load and unload.
#ifndef TSFL_PLATFORM_WINAPI_H
#define TSFL_PLATFORM_WINAPI_H

#include <stddef.h>
#include <stdint.h>

#include "../include/tsfl_global.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TSFL_PLATFORM_API __attribute__((visibility("default")))
#define TSFL_PLATFORM_HIDDEN __attribute__((visibility("hidden")))

#define WINAPI
#define CALLBACK

typedef int BOOL;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef int32_t LONG;
typedef uintptr_t SIZE_T;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef char *LPSTR;
typedef uintptr_t UINT_PTR;

typedef struct PlatformModule *HINSTANCE;
typedef HINSTANCE HMODULE;
typedef TSFLGLOBAL HGLOBAL;

#define TRUE 1
#define FALSE 0

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GMEM_DDESHARE 0x2000u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu

#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u

#define BI_RGB 0u

#pragma pack(push, 2)
typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER;
#pragma pack(pop)

typedef struct tagRGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
} RGBQUAD;

// Global memory. A handle is never the data pointer; locking 0, a freed or
// an unknown handle yields null. Blocks are moveable: GlobalReAlloc may move
// the data, so a pointer is only good while the block is locked. A freed
// handle locks again once it is handed out for a new block, most recently
// freed first. The module exports the five functions a host needs for the
// blocks it receives, declared in the public tsfl_global.h.
TSFL_PLATFORM_HIDDEN HGLOBAL GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags);
TSFL_PLATFORM_HIDDEN SIZE_T GlobalSize(HGLOBAL mem);

// Thread-local slots. A thread that never stored a value reads 0.
TSFL_PLATFORM_HIDDEN DWORD TlsAlloc(void);
TSFL_PLATFORM_HIDDEN BOOL TlsFree(DWORD index);
TSFL_PLATFORM_HIDDEN BOOL TlsSetValue(DWORD index, LPVOID value);
TSFL_PLATFORM_HIDDEN LPVOID TlsGetValue(DWORD index);

// The module's string table: at most size - 1 characters and a NUL.
// Returns the number of characters copied, 0 for an ID without text.
TSFL_PLATFORM_HIDDEN int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size);

// TRUE unless every byte of [pointer, pointer + size) is writable.
TSFL_PLATFORM_HIDDEN BOOL IsBadWritePtr(LPVOID pointer, UINT_PTR size);

// Defined by the filter: its entry function. The layer calls it with
// DLL_PROCESS_ATTACH when the module loads and DLL_PROCESS_DETACH when it
// unloads (or right after a failed attach).
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

#ifdef __cplusplus
}
#endif

#endif
