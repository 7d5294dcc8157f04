/*
 * tsfl.h - the host-facing interface of the PCX/DCX import filter.
 *
 * Plain C (C89 and later, C++98 and later), for 64-bit hosts. The filter
 * reads PCX images and DCX containers only through the host's IOPROCS table
 * and delivers each page as a DIB: a BITMAPINFOHEADER with its colour table,
 * and bottom-up rows of 1, 4, 8 or 24 bits per pixel.
 *
 * A host's calls, in order: TSFLverify_img on the first bytes of a file;
 * TSFLinit_image with the open file; per page TSFLbuildDIBhead, TSFLset_row
 * (row 0) and TSFLread_rows in bands; optionally TSFLset_page, and pairs of
 * TSFLclose_keep and TSFLopen between uses; TSFLclose_image last. Calls on
 * one image come one at a time; different images may be used on different
 * threads at once. After a failure, TSFLerror_string on the same thread
 * gives the message text. Nothing ever clears that last error.
 *
 * The resource compiler and the module's export list read this file too:
 * with RC_INVOKED or TSFL_MACROS_ONLY defined, only the error IDs and the
 * entry-point list are seen.
 */
#ifndef TSFL_H
#define TSFL_H

/* The package's version: the release archives, the module's version
   resource (file and product version) and CMake's package carry these
   numbers; the build stops if they differ. TSFLget_ver's text ("PCX/DCX
   File Reader V2.0") is the filter's own name and revision, which hosts
   show as it stands; it does not follow the package version. Compare
   versions with TSPCX_VERSION_NUMBER (8.60.0 is 8060000). */
#define TSPCX_VERSION_MAJOR 8
#define TSPCX_VERSION_MINOR 60
#define TSPCX_VERSION_PATCH 0
#define TSPCX_VERSION_TWEAK 0
#define TSPCX_VERSION_TEXT "8.60.0.0"
#define TSPCX_VERSION_NUMBER \
    (TSPCX_VERSION_MAJOR * 1000000L + TSPCX_VERSION_MINOR * 1000L + TSPCX_VERSION_PATCH)

/* Error message IDs stored as the calling thread's last error; their texts
   are in the module's string table (TSFLerror_string gives them). */
#define ERR_OPEN 1    /* "Cannot open file." */
#define ERR_READ 2    /* "Error reading from file." */
#define ERR_NOMEM 3   /* "Unable to allocate memory for image." */
#define ERR_HANDLE 4  /* "Invalid image handle." */
#define ERR_EOF 5     /* "Unexpected End of PCX File reached." */
#define ERR_PRINT 6   /* the text of TSFLprint's refusal */
#define ERR_HEADER 7  /* "Invalid PCX header information." */
#define ERR_VERSION 8 /* "Unsupported PCX version in file." */
/* Never stored: the filter's description for the host, a format name and
   the file-name patterns, each part ended by '~'. */
#define IDS_FILTER 1000

/*
 * The entry points, in ordinal order: X(name, ordinal, result, parameters).
 * The module exports each by name and at its ordinal (10, 12, 17 and 19 are
 * unassigned); the declarations below, the ORD_ constants, the PFN_ types
 * and the module's export list all come from this one list.
 *
 * Every entry point returns a status code (ST_...) unless it says otherwise.
 * A failing one stores an error ID as the calling thread's last error, except
 * where "no ID" is said. Each call that takes an image first tests the
 * handle: one that is not a live image from TSFLinit_image (null, closed,
 * anything else) gives ST_BADHANDLE with ERR_HANDLE and nothing else happens.
 */
/* clang-format off */
#define TSFL_ENTRY_POINTS(X)                                                                     \
    /* Accepts an extension text (or null), keeps nothing; ST_OK. */                             \
    X(TSFLset_ext, 2, uint32_t, (uintptr_t value, const char *ext))                              \
    /* Opens the image on the host's open `file`, read only through `io`, which must stay        \
       valid and unchanged until TSFLclose_image. `baseOffset` is where the data begins in       \
       the stream; with a non-zero one, `streamLength` is the data's length. ST_OK: the          \
       file belongs to the image and *outHandle is its handle; page 0 is current.                \
       ST_BADFILE (ERR_READ, ERR_HEADER, ERR_VERSION) or ST_NOMEM (ERR_NOMEM): the filter        \
       has closed the file. ST_BADPTR (no ID): `outHandle` or `io` is null, or one of io's       \
       open, close, read, seek and getc (write may be null); nothing was called and the file     \
       is still the host's. */                                                                   \
    X(TSFLinit_image, 3, uint32_t,                                                               \
      (uintptr_t source, TSFLIMAGE *outHandle, TSFLFILE file, uint32_t baseOffset,               \
       uint32_t streamLength, const IOPROCS *io))                                                \
    /* Closes the file (unless kept) and frees the image; the handle is dead afterwards.         \
       The DIB header blocks the host received stay the host's. */                               \
    X(TSFLclose_image, 4, uint32_t, (TSFLIMAGE image))                                           \
    /* Reopens a kept image through io->open(source, 0, &file) and seeks to the kept             \
       position. ST_OPENFAIL (ERR_OPEN): open did not return 1 (still kept), or the seek         \
       did not arrive there (open, position still pending; a later call seeks again). */         \
    X(TSFLopen, 5, uint32_t, (TSFLIMAGE image))                                                  \
    /* Remembers the stream position (io->seek(file, 0, TSFL_SEEK_CUR), kept as answered: a      \
       failed query makes TSFLopen fail) and closes the file; a kept image is left as it is.     \
       Until TSFLopen, TSFLset_page, TSFLset_row and TSFLread_rows fail with ST_BADFILE          \
       (ERR_READ). */                                                                            \
    X(TSFLclose_keep, 6, uint32_t, (TSFLIMAGE image))                                            \
    /* Decodes the next `rows` scan lines into `buffer` (rows x stride bytes), bottom-up:        \
       the first line goes to the last `stride` bytes. `startByte` 0 and `stride` the DIB        \
       row length deliver whole rows; see STATUSINFO for `progress` (may be null). A plane       \
       of 2 bits comes as 4-bit rows, a pixel each; four 8-bit planes as 24-bit rows from the    \
       first three (red, green, blue), the fourth (alpha) not shown.                             \
       ST_BADFILE (ERR_EOF): the data ended; the lines before stand in the buffer.               \
       ST_NOMEM (ERR_NOMEM): a failed page switch left no line buffer; switch again.             \
       ST_BADPTR (no ID): `buffer` is null and `rows` above 0; nothing was read. */              \
    X(TSFLread_rows, 7, uint32_t,                                                                \
      (TSFLIMAGE image, void *buffer, uint32_t rows, uint32_t stride, uint32_t startByte,        \
       STATUSINFO *progress))                                                                    \
    /* Positions the current page at scan line `row` (0 after building the DIB header).          \
       ST_BADFILE (ERR_EOF): the data ended first; ST_BADFILE (ERR_READ): the seek to the        \
       pixel data answered TSFL_SEEK_FAILED, nothing was read. The position is unchanged. */     \
    X(TSFLset_row, 8, uint32_t, (TSFLIMAGE image, uint32_t row))                                 \
    /* Describes the current page in `desc` (see IMAGEDESC) and hands over a new block           \
       holding the BITMAPINFOHEADER and colour table, locked, at desc->dibHeader. The host       \
       releases it: GlobalUnlock(GlobalHandle(p)), then GlobalFree(GlobalHandle(p))              \
       (<windows.h>, or tsfl_global.h natively). May move the stream: position with              \
       TSFLset_row afterwards. ST_OK can come with ERR_EOF stored (a palette search              \
       met the end of the data). ST_BADFILE (ERR_READ): that search's seek to the pixel          \
       data answered TSFL_SEEK_FAILED; width, height and pageCount are written, no block is      \
       handed over. ST_NOMEM (ERR_NOMEM). ST_BADPTR (no ID): `desc` is null. */                  \
    X(TSFLbuildDIBhead, 9, uint32_t, (TSFLIMAGE image, IMAGEDESC *desc))                         \
    /* Printing is not supported: ST_NOTSUPPORTED with ERR_PRINT, always. The arguments          \
       are not read. */                                                                          \
    X(TSFLprint, 11, uint32_t, (TSFLIMAGE image, void *printInfo))                               \
    /* Rendering is not supported: returns 0 (not a status), always. The arguments are           \
       not read. */                                                                              \
    X(TSFLrender, 13, uint32_t, (TSFLIMAGE image, void *renderInfo))                             \
    /* Copies the text of the calling thread's last error into `buffer`, at most `size` - 1      \
       characters and a NUL (empty when there was none); ST_OK. A null `buffer` or a             \
       `size` of 0: nothing is written, ST_OK. */                                                \
    X(TSFLerror_string, 14, uint32_t, (char *buffer, uint32_t size))                             \
    /* The module's version text; it belongs to the module. */                                   \
    X(TSFLget_ver, 15, const char *, (void))                                                     \
    /* Only tests the handle: ST_OK for a live image; `name` is not used (may be null). */       \
    X(TSFLimg_name, 16, uint32_t, (TSFLIMAGE image, char *name))                                 \
    /* No escapes: ST_NOESCAPE (no ID), always. The arguments are not read. */                   \
    X(TSFLescape, 18, uint32_t, (TSFLIMAGE image, uint32_t code, void *data))                    \
    /* Makes `page` (from 0) current and reads its header; build the DIB header again.           \
       ST_BADFILE (ERR_READ: nothing changed; ERR_HEADER, ERR_VERSION: switched all the          \
       same), ST_NOMEM (ERR_NOMEM). */                                                           \
    X(TSFLset_page, 20, uint32_t, (TSFLIMAGE image, int32_t page))                               \
    /* Stores the current page's index at `outPage`. ST_BADPTR (no ID): `outPage` is             \
       null; nothing was changed. */                                                             \
    X(TSFLget_page, 21, uint32_t, (TSFLIMAGE image, int32_t *outPage))                           \
    /* 1 when the first 4 bytes of a file (all 4 readable) are PCX or DCX, else 0 (also          \
       for a null `bytes`). */                                                                   \
    X(TSFLverify_img, 22, uint32_t, (const uint8_t *bytes))                                      \
    /* The option names ("EXTENSION" and a NUL, 10 bytes) into `namesBuf` of *size bytes.        \
       No ID on any path: ST_NOMEM with the needed size at `size` for a null or short            \
       buffer, ST_BADPTR for one not writable over *size; a null `size`: ST_NOMEM, and           \
       nothing is written. */                                                                    \
    X(TSFLOptionNames, 23, uint32_t, (uintptr_t reserved, char *namesBuf, uint32_t *size))       \
    /* The value of option `name` ("PCX" and a NUL, 4 bytes, type 256), like                     \
       TSFLOptionNames; ST_NOTSUPPORTED for any other name or a null one. A null `type`          \
       is not written. */                                                                        \
    X(TSFLOptionValue, 24, uint32_t,                                                             \
      (uintptr_t reserved, const char *name, void *valueBuf, uint32_t *type, uint32_t *size))
/* clang-format on */

#if !defined(RC_INVOKED) && !defined(TSFL_MACROS_ONLY)

/* A 32-bit host gets this one error and nothing else of the header: its
   records and layout checks would only add confusing messages. */
#if defined(_WIN32) && !defined(_WIN64)
#error "tsfl.h: the filter is a 64-bit module; build the host for a 64-bit target"
#elif !defined(_WIN32) && !defined(__LP64__) && !defined(TSFL_LINKED_IN)
#error "tsfl.h: the filter is a 64-bit library; build the host for a 64-bit target"
#else

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* On Windows the module's export list names the exports and their ordinals. */
#if defined(_WIN32)
#define TSFL_API
#else
#define TSFL_API __attribute__((visibility("default")))
#endif

/* Status codes returned by the entry points. The numbering has gaps. */
#define ST_OK 1u
#define ST_BADFILE 3u
#define ST_OPENFAIL 4u
#define ST_NOTSUPPORTED 5u
#define ST_NOMEM 6u
#define ST_BADHANDLE 8u
#define ST_NOESCAPE 9u
#define ST_BADPTR 36u

/* The image handle: the global-memory handle of the filter's image record.
   Valid from TSFLinit_image to TSFLclose_image; the host never frees it. */
typedef void *TSFLIMAGE;

/* An opaque, pointer-sized host file handle. 0 marks a file kept closed, so
   an open file never has the handle 0. */
typedef uintptr_t TSFLFILE;

/* Origins of IOPROCS.seek, and the result that reports a failed seek. */
#define TSFL_SEEK_SET 0
#define TSFL_SEEK_CUR 1
#define TSFL_SEEK_END 2
#define TSFL_SEEK_FAILED 0xFFFFFFFFu

/* The host's stream procedures, called only on the thread that called the
   entry point, one at a time. Positions are unsigned 32-bit byte offsets
   from the stream's start, so a stream holds at most 4 GiB. */
typedef struct IOPROCS {
    /* Reopens `source` (mode 0) for TSFLopen; stores the new handle at
       `file`. Exactly 1 means success. */
    int32_t (*open)(uintptr_t source, int32_t mode, TSFLFILE *file);
    /* The filter no longer uses the handle afterwards. */
    void (*close)(TSFLFILE file);
    /* Returns the number of bytes delivered into `buffer`. */
    uint32_t (*read)(TSFLFILE file, void *buffer, uint32_t count);
    /* Never called. */
    void *write;
    /* Moves to `offset` from `origin` (TSFL_SEEK_...) and returns the new
       position, TSFL_SEEK_FAILED when the seek failed. */
    uint32_t (*seek)(TSFLFILE file, int32_t offset, int32_t origin);
    /* The next byte in the low 8 bits, negative when none is left. Called
       once per byte of pixel data: serve it from a buffer. */
    int32_t (*getc)(TSFLFILE file);
} IOPROCS;

/* Progress procedure: (context, percentage 0..100, tag). */
typedef void (*TSFLPROGRESSPROC)(uintptr_t context, uint32_t percent, uint32_t tag);

/* The host's progress record for TSFLread_rows. The filter never sets it up
   or resets it, so one record can span every call on an image: the host
   zeroes the counters and sets totalBytes (for instance rows x stride).
   Each delivered row adds `stride` to sinceReport; when that exceeds
   threshold (and callback is set) all of it moves into doneBytes, capped
   at totalBytes, the callback is called, and sinceReport starts again from
   0: doneBytes is the bytes delivered up to the last report (a threshold of
   0 reports after every row; a totalBytes of 0 reports 100). The filter
   makes no report of its own at the end: a host that wants 100 percent
   reports it itself. */
typedef struct STATUSINFO {
    TSFLPROGRESSPROC callback; /* null: no reports */
    uint32_t threshold;        /* report when more than this many bytes are new */
    uint32_t totalBytes;       /* bytes that count as 100 percent */
    uint32_t doneBytes;        /* bytes delivered up to the last report */
    uint32_t sinceReport;      /* bytes delivered since the last report */
    uint32_t tag;              /* third argument of the callback */
    uint32_t reserved;         /* not used; keeps `context` at offset 32 */
    uintptr_t context;         /* first argument of the callback */
} STATUSINFO;

/* The host's image description. TSFLbuildDIBhead writes five fields at
   fixed offsets (8, 16, 20, 24, 128) and leaves every other byte alone. */
typedef struct IMAGEDESC {
    uint8_t hostHead[8];
    void *dibHeader;   /* the locked DIB header block, now the host's */
    uint32_t reserved; /* written as 0 */
    int32_t width;
    int32_t height; /* positive: the rows are bottom-up */
    uint8_t hostMiddle[100];
    int32_t pageCount; /* 1 for PCX, the page count of a DCX container */
    uint8_t hostTail[4];
} IMAGEDESC;

/* The entry points, declared from the list above. */
#define TSFL_DECLARE_(name, ordinal, result, parameters) TSFL_API result name parameters;
TSFL_ENTRY_POINTS(TSFL_DECLARE_)
#undef TSFL_DECLARE_

/* Function-pointer types for GetProcAddress and dlsym: PFN_TSFLinit_image... */
#define TSFL_PFN_(name, ordinal, result, parameters) typedef result(*PFN_##name) parameters;
TSFL_ENTRY_POINTS(TSFL_PFN_)
#undef TSFL_PFN_

/* Ordinals for GetProcAddress(module, MAKEINTRESOURCEA(ORD_TSFLinit_image)),
   and the number of entry points. */
#define TSFL_ORDINAL_(name, ordinal, result, parameters) ORD_##name = ordinal,
#define TSFL_ONE_MORE_(name, ordinal, result, parameters) +1
enum TSFL_ENTRY_POINT {
    TSFL_ENTRY_POINTS(TSFL_ORDINAL_) TSFL_ENTRY_POINT_COUNT = 0 TSFL_ENTRY_POINTS(TSFL_ONE_MORE_)
};
#undef TSFL_ONE_MORE_
#undef TSFL_ORDINAL_

/* The layout every host must see, whatever its packing settings. */
#if defined(__cplusplus) && \
    (__cplusplus >= 201103L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201103L))
#define TSFL_LAYOUT_CHECK(name, condition) static_assert(condition, "tsfl.h layout: " #name)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define TSFL_LAYOUT_CHECK(name, condition) _Static_assert(condition, "tsfl.h layout: " #name)
#else
#define TSFL_LAYOUT_CHECK(name, condition) typedef char tsfl_layout_##name[(condition) ? 1 : -1]
#endif
/* TSFL_LINKED_IN: the filter compiled into the host's own program (the
   32-bit WebAssembly build), where no module boundary has to agree. */
#if !defined(TSFL_LINKED_IN)
TSFL_LAYOUT_CHECK(pointer_size, sizeof(void *) == 8 && sizeof(uintptr_t) == 8);
TSFL_LAYOUT_CHECK(ioprocs_size, sizeof(IOPROCS) == 48);
TSFL_LAYOUT_CHECK(ioprocs_open, offsetof(IOPROCS, open) == 0);
TSFL_LAYOUT_CHECK(ioprocs_close, offsetof(IOPROCS, close) == 8);
TSFL_LAYOUT_CHECK(ioprocs_read, offsetof(IOPROCS, read) == 16);
TSFL_LAYOUT_CHECK(ioprocs_write, offsetof(IOPROCS, write) == 24);
TSFL_LAYOUT_CHECK(ioprocs_seek, offsetof(IOPROCS, seek) == 32);
TSFL_LAYOUT_CHECK(ioprocs_getc, offsetof(IOPROCS, getc) == 40);
TSFL_LAYOUT_CHECK(statusinfo_size, sizeof(STATUSINFO) == 40);
TSFL_LAYOUT_CHECK(statusinfo_callback, offsetof(STATUSINFO, callback) == 0);
TSFL_LAYOUT_CHECK(statusinfo_threshold, offsetof(STATUSINFO, threshold) == 8);
TSFL_LAYOUT_CHECK(statusinfo_totalbytes, offsetof(STATUSINFO, totalBytes) == 12);
TSFL_LAYOUT_CHECK(statusinfo_donebytes, offsetof(STATUSINFO, doneBytes) == 16);
TSFL_LAYOUT_CHECK(statusinfo_sincereport, offsetof(STATUSINFO, sinceReport) == 20);
TSFL_LAYOUT_CHECK(statusinfo_tag, offsetof(STATUSINFO, tag) == 24);
TSFL_LAYOUT_CHECK(statusinfo_reserved, offsetof(STATUSINFO, reserved) == 28);
TSFL_LAYOUT_CHECK(statusinfo_context, offsetof(STATUSINFO, context) == 32);
TSFL_LAYOUT_CHECK(imagedesc_size, sizeof(IMAGEDESC) == 136);
TSFL_LAYOUT_CHECK(imagedesc_dibheader, offsetof(IMAGEDESC, dibHeader) == 8);
TSFL_LAYOUT_CHECK(imagedesc_reserved, offsetof(IMAGEDESC, reserved) == 16);
TSFL_LAYOUT_CHECK(imagedesc_width, offsetof(IMAGEDESC, width) == 20);
TSFL_LAYOUT_CHECK(imagedesc_height, offsetof(IMAGEDESC, height) == 24);
TSFL_LAYOUT_CHECK(imagedesc_pagecount, offsetof(IMAGEDESC, pageCount) == 128);
#endif
#undef TSFL_LAYOUT_CHECK

#ifdef __cplusplus
}
#endif

#endif /* 64-bit target */

#endif /* !RC_INVOKED && !TSFL_MACROS_ONLY */

#endif /* TSFL_H */
