/*
 * host_c.h - the host layer's buffered stream procedures in plain C, for
 * hosts that cannot call C++ (the Python package through ctypes, a desktop
 * loader in C). A stream is a TSFLFILE to hand to TSFLinit_image with the
 * matching table; from a successful TSFLinit_image on it belongs to the
 * image, which closes it (after a failed one the filter has closed it,
 * but for ST_BADPTR, which leaves it the host's). TSFLclose_keep closes
 * the stream the image was given as well; the TSFLopen after it opens a
 * new one through the table's open, which the image owns in turn.
 * getc is served from the stream's buffer inside the library, so the
 * per-byte path never leaves native code.
 */
#ifndef TSPCX_HOST_C_H
#define TSPCX_HOST_C_H

#include <stdint.h>

#include "tsfl.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define TSPCX_HOST_API
#else
#define TSPCX_HOST_API __attribute__((visibility("default")))
#endif

/* Opens the file `path` (UTF-8) for reading; 0 when it cannot be opened.
   Its table is tspcx_host_file_procs(), and the image's `source` is the
   address of `path`, which stays valid as long as the image. */
TSPCX_HOST_API TSFLFILE tspcx_host_open_file(const char *path);
TSPCX_HOST_API const IOPROCS *tspcx_host_file_procs(void);

/* Bytes in memory as an image's `source`: the memory table's `open` makes
   a new stream over them when a kept image is reopened. */
typedef struct TSPCX_MEMORY_SOURCE {
    const uint8_t *data;
    uint64_t size;
} TSPCX_MEMORY_SOURCE;

/* A stream over `size` bytes at `data`, which stay valid until it is
   closed; 0 without memory, for a null `data` with a size, or for a size
   beyond the filter's 32-bit positions. Its table is
   tspcx_host_memory_procs(), and the image's `source` the address of a
   TSPCX_MEMORY_SOURCE over the same bytes that lives as long as the image. */
TSPCX_HOST_API TSFLFILE tspcx_host_open_memory(const uint8_t *data, uint64_t size);
TSPCX_HOST_API const IOPROCS *tspcx_host_memory_procs(void);

/* Closes a stream that was not handed over (or whose TSFLinit_image was
   never called). 0 is accepted and ignored. */
TSPCX_HOST_API void tspcx_host_close(TSFLFILE file);

/* The 128-byte page header the filter last read whole through `file`, and
   the position it was read at: the header of the page the filter made
   current. 1 when there is one, 0 otherwise (nothing is written). */
TSPCX_HOST_API int32_t tspcx_host_last_header(TSFLFILE file, uint8_t header[128],
                                              uint64_t *position);

#ifdef __cplusplus
}
#endif

#endif
