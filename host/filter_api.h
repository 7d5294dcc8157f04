// The filter's entry points as the hosts call them, loaded at run time the way
// the toolkit's host loads the module: by ordinal on Windows, by name
// elsewhere. The DIB header block the filter hands over is global memory, so
// the table also carries the three functions that release it.
#ifndef TSPCX_HOST_FILTER_API_H
#define TSPCX_HOST_FILTER_API_H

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

    PFN_TSFLverify_img verify_img;
    PFN_TSFLget_ver get_ver;
    PFN_TSFLerror_string error_string;
    PFN_TSFLinit_image init_image;
    PFN_TSFLset_page set_page;
    PFN_TSFLget_page get_page;
    PFN_TSFLclose_image close_image;
    PFN_TSFLset_row set_row;
    PFN_TSFLread_rows read_rows;
    PFN_TSFLbuildDIBhead build_dib_head;

    // Global memory, for the DIB header blocks.
    GlobalBlock (*global_handle)(const void *pointer);
    int (*global_unlock)(GlobalBlock handle);
    GlobalBlock (*global_free)(GlobalBlock handle);
};

// The filter module (libtspcx.so or tspcx.dll) beside the module that holds
// the host layer: beside the executable or DLL on Windows, beside
// libtspcxhost.so natively (bin/ in a build, the library folder installed).
std::string default_filter_path();

// Loads the module at `path` and binds every entry point the hosts use. On
// failure `error` says what went wrong and the module is not kept loaded.
bool load_filter(const std::string &path, FilterApi *api, std::string *error);

// The filter module at `path`, loaded on the first call for that path (of
// any thread) and kept for the life of the process: one binding per module
// that every host and thread in a process shares. Null when it cannot be
// loaded; `error` then says why.
const FilterApi *kept_filter(const std::string &path, std::string *error);

// The filter module beside the host layer (default_filter_path), kept as
// kept_filter keeps it.
const FilterApi *shared_filter(std::string *error);

// The text of the calling thread's last filter error.
std::string filter_error(const FilterApi &api);

// Releases a DIB header block received from TSFLbuildDIBhead: the block is
// handed over locked, so it is unlocked before it is freed.
void free_dib_header(const FilterApi &api, void *dibHeader);

#endif
