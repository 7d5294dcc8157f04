/*
 * tsfl.h - the host-facing interface of the PCX/DCX import filter.
 *
 * Plain C, usable from C and C++ hosts. The filter reads PCX images and DCX
 * containers only through the host's IOPROCS table and delivers each page as
 * a DIB: a BITMAPINFOHEADER with its colour table, and bottom-up rows of
 * 1, 4, 8 or 24 bits per pixel.
 */
#ifndef TSFL_H
#define TSFL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* On Windows the module's .def file names the exports and their ordinals. */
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

/* The image handle: the global-memory handle of the filter's image record. */
typedef void *TSFLIMAGE;

/* An opaque, pointer-sized host file handle; 0 marks a file kept closed. */
typedef uintptr_t TSFLFILE;

/* The host's stream procedures: six 8-byte slots in this order. */
typedef struct IOPROCS {
    /* Reopens `source` (mode 0); stores the new handle at `file`; 1 on success. */
    int32_t (*open)(uintptr_t source, int32_t mode, TSFLFILE *file);
    void (*close)(TSFLFILE file);
    /* Returns the number of bytes delivered. */
    uint32_t (*read)(TSFLFILE file, void *buffer, uint32_t count);
    /* Never called by the filter. */
    void *write;
    /* origin: 0 from the start, 1 from the current position, 2 from the end.
       Returns the new position from the stream's start. */
    uint32_t (*seek)(TSFLFILE file, int32_t offset, int32_t origin);
    /* Next byte in the low 8 bits; negative when no byte is left. */
    int32_t (*getc)(TSFLFILE file);
} IOPROCS;

/* Progress procedure: (context, percentage 0..100, tag). */
typedef void (*TSFLPROGRESSPROC)(uintptr_t context, uint32_t percent, uint32_t tag);

/* The host's progress record; the filter never initialises or resets it. */
typedef struct STATUSINFO {
    TSFLPROGRESSPROC callback; /* null: no reports */
    uint32_t threshold;        /* report when more than this many bytes are new */
    uint32_t totalBytes;       /* bytes that count as 100 percent */
    uint32_t doneBytes;        /* bytes counted as done at the last report */
    uint32_t sinceReport;      /* bytes delivered since the last report */
    uint32_t tag;              /* third argument of the callback */
    uintptr_t context;         /* first argument of the callback */
} STATUSINFO;

/* The host's image description; the filter writes five fields by byte
   offset (8, 16, 20, 24, 128) and leaves every other byte alone. */
typedef struct IMAGEDESC {
    uint8_t hostHead[8];
    void *dibHeader;   /* the locked DIB header block, now the host's */
    uint32_t reserved; /* written as 0 */
    int32_t width;
    int32_t height;
    uint8_t hostMiddle[100];
    int32_t pageCount;
} IMAGEDESC;

/* Identity, verification and option queries. */
TSFL_API uint32_t TSFLverify_img(const uint8_t *bytes);
TSFL_API const char *TSFLget_ver(void);
TSFL_API uint32_t TSFLimg_name(TSFLIMAGE image, char *name);
TSFL_API uint32_t TSFLescape(TSFLIMAGE image, uint32_t code, void *data);
TSFL_API uint32_t TSFLprint(TSFLIMAGE image, void *printInfo);
TSFL_API uint32_t TSFLrender(TSFLIMAGE image, void *renderInfo);
TSFL_API uint32_t TSFLset_ext(uintptr_t value, const char *ext);
TSFL_API uint32_t TSFLOptionNames(uintptr_t reserved, char *namesBuf, uint32_t *size);
TSFL_API uint32_t TSFLOptionValue(uintptr_t reserved, const char *name, void *valueBuf,
                                  uint32_t *type, uint32_t *size);

/* The message text of the calling thread's last error. */
TSFL_API uint32_t TSFLerror_string(char *buffer, uint32_t size);

/* Image records, pages and lifetime. */
TSFL_API uint32_t TSFLinit_image(uintptr_t source, TSFLIMAGE *outHandle, TSFLFILE file,
                                 uint32_t baseOffset, uint32_t streamLength, const IOPROCS *io);
TSFL_API uint32_t TSFLset_page(TSFLIMAGE image, int32_t page);
TSFL_API uint32_t TSFLget_page(TSFLIMAGE image, int32_t *outPage);
TSFL_API uint32_t TSFLclose_keep(TSFLIMAGE image);
TSFL_API uint32_t TSFLopen(TSFLIMAGE image);
TSFL_API uint32_t TSFLclose_image(TSFLIMAGE image);

/* Pixel decoding. */
TSFL_API uint32_t TSFLset_row(TSFLIMAGE image, uint32_t row);
TSFL_API uint32_t TSFLread_rows(TSFLIMAGE image, void *buffer, uint32_t rows, uint32_t stride,
                                uint32_t startByte, STATUSINFO *progress);
TSFL_API uint32_t TSFLbuildDIBhead(TSFLIMAGE image, IMAGEDESC *desc);

#ifdef __cplusplus
}
#endif

#endif /* TSFL_H */
