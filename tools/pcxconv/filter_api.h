// The filter's entry points as pcxconv calls them, loaded at run time the way
// the toolkit's host loads the module: by ordinal on Windows, by name
// elsewhere. The DIB header block the filter hands over is global memory, so
// the table also carries the three functions that release it.
#ifndef PCXCONV_FILTER_API_H
#define PCXCONV_FILTER_API_H

#include <string>

#include "tsfl.h"

// The global-memory handle type of the module's block functions.
#if defined(_WIN32)
using GlobalBlock = void *;
#else
struct PlatformGlobalBlock;
using GlobalBlock = PlatformGlobalBlock *;
#endif

struct FilterApi {
    void *module;

    uint32_t (*verify_img)(const uint8_t *bytes);
    const char *(*get_ver)(void);
    uint32_t (*error_string)(char *buffer, uint32_t size);
    uint32_t (*init_image)(uintptr_t source, TSFLIMAGE *outHandle, TSFLFILE file,
                           uint32_t baseOffset, uint32_t streamLength, const IOPROCS *io);
    uint32_t (*set_page)(TSFLIMAGE image, int32_t page);
    uint32_t (*get_page)(TSFLIMAGE image, int32_t *outPage);
    uint32_t (*close_image)(TSFLIMAGE image);
    uint32_t (*set_row)(TSFLIMAGE image, uint32_t row);
    uint32_t (*read_rows)(TSFLIMAGE image, void *buffer, uint32_t rows, uint32_t stride,
                          uint32_t startByte, STATUSINFO *progress);
    uint32_t (*build_dib_head)(TSFLIMAGE image, IMAGEDESC *desc);

    // Global memory, for the DIB header blocks.
    GlobalBlock (*global_handle)(const void *pointer);
    int (*global_unlock)(GlobalBlock handle);
    GlobalBlock (*global_free)(GlobalBlock handle);
};

// The filter module beside this executable (libtspcx.so or tspcx.dll).
std::string default_filter_path();

// Loads the module at `path` and binds every entry point pcxconv uses. On
// failure `error` says what went wrong and the module is not kept loaded.
bool load_filter(const std::string &path, FilterApi *api, std::string *error);

// The text of the calling thread's last filter error.
std::string filter_error(const FilterApi &api);

// Releases a DIB header block received from TSFLbuildDIBhead: the block is
// handed over locked, so it is unlocked before it is freed.
void free_dib_header(const FilterApi &api, void *dibHeader);

#endif
