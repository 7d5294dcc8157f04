/*
 * host_c.h - the host layer's buffered stream procedures and its rules on a
 * page in plain C, for hosts that cannot call C++ (the Python package
 * through ctypes, a desktop loader in C). A stream is a TSFLFILE to hand
 * to TSFLinit_image with the matching table; from a successful
 * TSFLinit_image on it belongs to the image, which closes it (after a
 * failed one the filter has closed it,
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

/* A row index of the current page (row_index.h): checkpoints of row and
   stream position about every `bandRows` rows, noted as the page is read,
   and streams that restart the page at one, so that a row is reached by
   decoding at most a band. Made for the page whose header the filter read
   last through `file`; its bytes are read again from the file at `path`
   (UTF-8), or from the `size` bytes at `data` (which stay valid as long as
   the index) when `path` is null. Null when the stream holds no header. */
typedef struct TSPCX_ROW_INDEX TSPCX_ROW_INDEX;
TSPCX_HOST_API TSPCX_ROW_INDEX *tspcx_host_row_index_new(TSFLFILE file, const char *path,
                                                         const uint8_t *data, uint64_t size,
                                                         uint32_t bandRows);
/* 0 is accepted and ignored. */
TSPCX_HOST_API void tspcx_host_row_index_free(TSPCX_ROW_INDEX *index);
/* `stream` (the image's stream, or the index's last restarted stream while
   its image is open) stands at the start of row `row` (from the top). */
TSPCX_HOST_API void tspcx_host_row_index_note(TSPCX_ROW_INDEX *index, TSFLFILE stream,
                                              uint32_t row);
/* A stream that restarts the page at the last checkpoint at or before
   `row`, whose row goes to `firstRow`: TSFLinit_image on it (source 0, the
   table tspcx_host_reader_procs()), TSFLbuildDIBhead, TSFLset_row(0) and
   TSFLread_rows deliver the page's rows from there. One at a time: making
   another ends the previous one's use. 0 without memory, past the rows, or
   when the bytes cannot be opened again. */
TSPCX_HOST_API TSFLFILE tspcx_host_row_index_resume(TSPCX_ROW_INDEX *index, uint32_t row,
                                                    uint32_t *firstRow);
TSPCX_HOST_API const IOPROCS *tspcx_host_reader_procs(void);
/* The same, but a stream that reads straight from the bytes in memory the
   index was made over and shares nothing with any other stream: several
   may be decoded at once, on different threads. Each lives (its bytes
   kept by the index) until the index is freed. 0 for an index over a file,
   without memory, or past the rows. */
TSPCX_HOST_API TSFLFILE tspcx_host_row_index_resume_apart(TSPCX_ROW_INDEX *index, uint32_t row,
                                                          uint32_t *firstRow);

/* Decodes the next `rows` rows of the current page of `image` through its
   TSFLread_rows (`readRows`) straight into `out`, top-down, `outStride`
   bytes apart (pixels.h): 24-bit rows as red, green, blue; palette rows of
   `bitCount` 1, 4 or 8 bits as one index a byte, or with `colours` (256
   triples red, green, blue) as their colours. `width` is the page's. The
   rows pass through a buffer that stays in cache, a few at a time, with
   the bytes the filter leaves unwritten 0. The filter's status; after a
   failure `out` holds the rows before it, or fewer. */
TSPCX_HOST_API uint32_t tspcx_host_read_pixels(TSFLIMAGE image, PFN_TSFLread_rows readRows,
                                               uint32_t bitCount, uint32_t width,
                                               const uint8_t *colours, uint32_t rows, uint8_t *out,
                                               uint64_t outStride);

/* Decodes every row of the current page of `image` (of the filter module
   at `filterPath`, UTF-8; `file` its stream) into `out` as
   tspcx_host_read_pixels does, in parts of `index`'s band of rows, each by
   an image of its own on a stream apart, up to `threads` at once, while
   `image` skips to each part's first row, noting it in `index` (made over
   bytes in memory) and in `kept` (another index of the page, or 0). 1 when
   every row was decoded; 0 otherwise, with `image`'s position unknown and
   `out` partly written: the host then reads the page on from the image,
   which fails as it must. */
TSPCX_HOST_API int32_t tspcx_host_row_index_decode_parts(
    TSPCX_ROW_INDEX *index, TSPCX_ROW_INDEX *kept, const char *filterPath, TSFLIMAGE image,
    TSFLFILE file, uint32_t bitCount, uint32_t width, const uint8_t *colours, uint32_t threads,
    uint8_t *out, uint64_t outStride);

/* The rules every host applies to a page (page_rules.h), for hosts that
   drive the filter themselves: */

#define TSPCX_PAGE_ACCEPTED 0
#define TSPCX_PAGE_NO_IMAGE 1    /* the header describes no image */
#define TSPCX_PAGE_SHORT_LINES 2 /* BytesPerLine cannot hold a scan line */
#define TSPCX_PAGE_SHORT_DATA 3  /* the filter cannot deliver the rows from the data */

typedef struct TSPCX_PAGE_RULING {
    int32_t refusal;   /* TSPCX_PAGE_ACCEPTED, or why the page is refused */
    uint32_t status;   /* ST_OK, or for TSPCX_PAGE_SHORT_DATA the filter's
                          status, its message the thread's last filter error */
    int32_t dpi[2];    /* whole dots per inch across and down, 0 for none */
    char message[256]; /* why the page is refused (but TSPCX_PAGE_SHORT_DATA) */
    char warning[256]; /* an accepted page's warning; empty for none */
} TSPCX_PAGE_RULING;

/* The rules on the page whose DIB header block TSFLbuildDIBhead has just
   handed over (`dibHeader`, still the host's to release), the page whose
   header the filter read last through `file` of `image`: the block's
   colour table settled as a cut page's colours are, the page refused or
   accepted (`lenient` as pcxconv's --lenient; for the rows the filter is
   asked through `setRow`, its TSFLset_row), its warning and its
   resolution. 1 when ruled; 0 for a missing argument or a block that is
   not a DIB of 1, 4, 8 or 24 bits (nothing is written). */
TSPCX_HOST_API int32_t tspcx_host_rule_page(TSFLFILE file, TSFLIMAGE image, PFN_TSFLset_row setRow,
                                            void *dibHeader, int32_t lenient,
                                            TSPCX_PAGE_RULING *ruling);

/* What the first `count` bytes of a file the filter does not recognise are,
   as text of at most `size` bytes with its NUL. */
TSPCX_HOST_API void tspcx_host_unrecognised_text(const uint8_t *first, uint32_t count, char *text,
                                                 uint32_t size);

/* What a file of `fileSize` bytes whose TSFLinit_image failed with
   ST_BADFILE lacks, from its first `count` bytes: 1 and the text when the
   host layer says it in place of the filter's message, else 0. */
TSPCX_HOST_API int32_t tspcx_host_open_failure_text(const uint8_t *first, uint32_t count,
                                                    uint64_t fileSize, char *text, uint32_t size);

/* The same for a TSFLset_page through `file` that failed with ST_BADFILE. */
TSPCX_HOST_API int32_t tspcx_host_page_failure_text(TSFLFILE file, char *text, uint32_t size);

/* The warning for an image of `pageCount` pages, whose DCX directory does
   not end within its entries: 1 and the text, else 0. */
TSPCX_HOST_API int32_t tspcx_host_directory_warning(int32_t pageCount, char *text, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
