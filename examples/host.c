/*
 * host.c - a minimal host of the PCX/DCX import filter, in plain C.
 *
 * It loads the filter module at run time and binds its entry points from
 * the list in tsfl.h (by ordinal on Windows; by name natively, where the
 * shared library exports names), opens the input with the system's own file
 * API behind a table of stream procedures, and writes every page of the
 * image as a BMP file. docs/host-guide.md explains each step.
 *
 *   usage: host INPUT OUTPUT-STEM [MODULE]
 *
 * Page N (from 1) becomes OUTPUT-STEM-N.bmp. MODULE defaults to tspcx.dll on
 * Windows and libtspcx.so.1 elsewhere. Exit status 0 when every page was
 * written, 1 on a failure, 2 on a usage error.
 *
 * Builds warning-free as C89, C99 and C++ with -Wall -Wextra -pedantic.
 */
#if !defined(_WIN32) && !defined(_POSIX_C_SOURCE)
#define _POSIX_C_SOURCE 200112L
#endif

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tsfl.h"
#include "tsfl_global.h"

/* ------------------------------------------------------------------ */
/* The filter's entry points, bound from the one list in tsfl.h.       */

typedef struct FILTER {
#define HOST_FIELD(name, ordinal, result, parameters) PFN_##name name;
    TSFL_ENTRY_POINTS(HOST_FIELD)
#undef HOST_FIELD
#if !defined(_WIN32)
    /* The native module's own block functions, for the DIB header block
       (on Windows the system's, from <windows.h>). */
    TSFLGLOBAL (*globalHandle)(const void *pointer);
    int (*globalUnlock)(TSFLGLOBAL mem);
    TSFLGLOBAL (*globalFree)(TSFLGLOBAL mem);
#endif
} FILTER;

/* Any procedure address, converted to its real type where it is stored. */
typedef void (*PROCEDURE)(void);

#if defined(_WIN32)
static const char kDefaultModule[] = "tspcx.dll";

static void *load_module(const char *path) { return (void *)LoadLibraryA(path); }

static PROCEDURE find_entry(void *module, const char *name, unsigned ordinal) {
    (void)name;
    return (PROCEDURE)GetProcAddress((HMODULE)module, MAKEINTRESOURCEA(ordinal));
}
#else
static const char kDefaultModule[] = "libtspcx.so.1";

static void *load_module(const char *path) {
    void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "host: %s\n", dlerror());
    }
    return module;
}

static PROCEDURE find_entry(void *module, const char *name, unsigned ordinal) {
    /* dlsym answers a data address; ISO C converts it only through memcpy. */
    void *symbol = dlsym(module, name);
    PROCEDURE procedure;
    (void)ordinal;
    memcpy(&procedure, &symbol, sizeof procedure);
    return procedure;
}
#endif

/* Binds every entry point; names the first one missing. */
static int bind_filter(void *module, FILTER *filter) {
    PROCEDURE found;
#define HOST_BIND(name, ordinal, result, parameters)                        \
    found = find_entry(module, #name, ORD_##name);                          \
    if (found == NULL) {                                                    \
        fprintf(stderr, "host: the filter has no entry point %s\n", #name); \
        return 0;                                                           \
    }                                                                       \
    filter->name = (PFN_##name)found;
    TSFL_ENTRY_POINTS(HOST_BIND)
#undef HOST_BIND
#if !defined(_WIN32)
    filter->globalHandle = (TSFLGLOBAL(*)(const void *))find_entry(module, "GlobalHandle", 0);
    filter->globalUnlock = (int (*)(TSFLGLOBAL))find_entry(module, "GlobalUnlock", 0);
    filter->globalFree = (TSFLGLOBAL(*)(TSFLGLOBAL))find_entry(module, "GlobalFree", 0);
    if (filter->globalHandle == NULL || filter->globalUnlock == NULL ||
        filter->globalFree == NULL) {
        fprintf(stderr, "host: the filter has no block functions\n");
        return 0;
    }
#endif
    return 1;
}

/* The DIB header block is handed over locked: unlock it, then free it. */
static void free_dib_header(const FILTER *filter, void *dibHeader) {
#if defined(_WIN32)
    HGLOBAL block = GlobalHandle(dibHeader);
    (void)filter;
    GlobalUnlock(block);
    GlobalFree(block);
#else
    TSFLGLOBAL block = filter->globalHandle(dibHeader);
    filter->globalUnlock(block);
    filter->globalFree(block);
#endif
}

/* ------------------------------------------------------------------ */
/* The stream procedures, over the system's own file API.              */

/* A file with a read buffer: the filter calls getc once per byte of pixel
   data, so getc must be cheap. The system's file position is always
   bufferStart + filled. */
typedef struct STREAM {
#if defined(_WIN32)
    HANDLE file;
#else
    int file;
#endif
    unsigned long size;        /* below 4 GiB: positions are 32-bit */
    unsigned long bufferStart; /* stream position of buffer[0] */
    unsigned long filled;      /* bytes in the buffer */
    unsigned long next;        /* next byte to deliver */
    unsigned char buffer[65536];
} STREAM;

static STREAM *stream_of(TSFLFILE file) { return (STREAM *)file; }

#if defined(_WIN32)
/* `source` is the address of the file's wide-character name. */
static int system_open(STREAM *stream, uintptr_t source) {
    DWORD high = 0;
    DWORD low;
    stream->file = CreateFileW((const wchar_t *)source, GENERIC_READ, FILE_SHARE_READ, NULL,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (stream->file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    low = GetFileSize(stream->file, &high);
    if (low == INVALID_FILE_SIZE || high != 0) {
        CloseHandle(stream->file);
        return 0;
    }
    stream->size = low;
    return 1;
}

static void system_close(STREAM *stream) { CloseHandle(stream->file); }

static unsigned long system_read(STREAM *stream, void *buffer, unsigned long count) {
    DWORD got = 0;
    if (!ReadFile(stream->file, buffer, (DWORD)count, &got, NULL)) {
        return 0;
    }
    return got;
}

static int system_seek(STREAM *stream, unsigned long position) {
    return SetFilePointer(stream->file, (LONG)position, NULL, FILE_BEGIN) == position;
}
#else
/* `source` is the address of the file's name. */
static int system_open(STREAM *stream, uintptr_t source) {
    struct stat info;
    stream->file = open((const char *)source, O_RDONLY);
    if (stream->file < 0) {
        return 0;
    }
    if (fstat(stream->file, &info) != 0 || info.st_size < 0 ||
        (unsigned long)info.st_size >= TSFL_SEEK_FAILED) {
        close(stream->file);
        return 0;
    }
    stream->size = (unsigned long)info.st_size;
    return 1;
}

static void system_close(STREAM *stream) { close(stream->file); }

static unsigned long system_read(STREAM *stream, void *buffer, unsigned long count) {
    ssize_t got = read(stream->file, buffer, count);
    return got > 0 ? (unsigned long)got : 0;
}

static int system_seek(STREAM *stream, unsigned long position) {
    return lseek(stream->file, (off_t)position, SEEK_SET) == (off_t)position;
}
#endif

/* open: the filter reopens a kept image with this; the host opens the
   first time with it too. 1 on success, the handle stored at `file`. */
static int32_t proc_open(uintptr_t source, int32_t mode, TSFLFILE *file) {
    STREAM *stream = (STREAM *)calloc(1, sizeof(STREAM));
    (void)mode;
    if (stream == NULL) {
        return 0;
    }
    if (!system_open(stream, source)) {
        free(stream);
        return 0;
    }
    *file = (TSFLFILE)stream;
    return 1;
}

static void proc_close(TSFLFILE file) {
    STREAM *stream = stream_of(file);
    system_close(stream);
    free(stream);
}

static uint32_t proc_read(TSFLFILE file, void *buffer, uint32_t count) {
    STREAM *stream = stream_of(file);
    unsigned char *out = (unsigned char *)buffer;
    unsigned long buffered = stream->filled - stream->next;
    unsigned long take = count < buffered ? count : buffered;
    unsigned long got;
    memcpy(out, stream->buffer + stream->next, take);
    stream->next += take;
    if (take == count) {
        return count;
    }
    /* The rest straight from the system; the buffer starts afresh after it. */
    got = system_read(stream, out + take, count - take);
    stream->bufferStart += stream->filled + got;
    stream->filled = 0;
    stream->next = 0;
    return (uint32_t)(take + got);
}

/* Positions are unsigned 32-bit from the start of the stream; 0xFFFFFFFF
   answers a seek that fails: before the start, or past 0xFFFFFFFE. */
static uint32_t proc_seek(TSFLFILE file, int32_t offset, int32_t origin) {
    STREAM *stream = stream_of(file);
    unsigned long base;
    unsigned long position;
    if (origin == TSFL_SEEK_SET) {
        /* From the start, the offset is an unsigned position. */
        position = (uint32_t)offset;
    } else {
        if (origin == TSFL_SEEK_CUR) {
            base = stream->bufferStart + stream->next;
        } else if (origin == TSFL_SEEK_END) {
            base = stream->size;
        } else {
            return TSFL_SEEK_FAILED;
        }
        if (offset < 0) {
            unsigned long back = (unsigned long)-(offset + 1) + 1;
            if (back > base) {
                return TSFL_SEEK_FAILED;
            }
            position = base - back;
        } else {
            if ((unsigned long)offset > TSFL_SEEK_FAILED - 1 - base) {
                return TSFL_SEEK_FAILED;
            }
            position = base + (unsigned long)offset;
        }
    }
    if (position >= TSFL_SEEK_FAILED) {
        return TSFL_SEEK_FAILED;
    }
    if (position >= stream->bufferStart && position <= stream->bufferStart + stream->filled) {
        stream->next = position - stream->bufferStart;
        return (uint32_t)position;
    }
    if (!system_seek(stream, position)) {
        return TSFL_SEEK_FAILED;
    }
    stream->bufferStart = position;
    stream->filled = 0;
    stream->next = 0;
    return (uint32_t)position;
}

static int32_t proc_getc(TSFLFILE file) {
    STREAM *stream = stream_of(file);
    if (stream->next == stream->filled) {
        stream->bufferStart += stream->filled;
        stream->next = 0;
        stream->filled = system_read(stream, stream->buffer, sizeof stream->buffer);
        if (stream->filled == 0) {
            return -1;
        }
    }
    return stream->buffer[stream->next++];
}

/* The filter keeps the table's address: it must outlive the image. */
static const IOPROCS kProcs = {proc_open, proc_close, proc_read, NULL, proc_seek, proc_getc};

/* ------------------------------------------------------------------ */
/* Pages to BMP files.                                                 */

#define INFO_HEADER_BYTES 40ul
#define FILE_HEADER_BYTES 14ul
#define BAND_BYTES (1ul << 20)

static unsigned long read_le32(const unsigned char *bytes) {
    return (unsigned long)bytes[0] | (unsigned long)bytes[1] << 8 | (unsigned long)bytes[2] << 16 |
           (unsigned long)bytes[3] << 24;
}

static void write_le32(unsigned char *bytes, unsigned long value) {
    bytes[0] = (unsigned char)(value & 0xFF);
    bytes[1] = (unsigned char)(value >> 8 & 0xFF);
    bytes[2] = (unsigned char)(value >> 16 & 0xFF);
    bytes[3] = (unsigned char)(value >> 24 & 0xFF);
}

/* The text of this thread's last filter error. */
static void report_filter_error(const FILTER *filter, const char *input, int page) {
    char text[256];
    text[0] = '\0';
    filter->TSFLerror_string(text, sizeof text);
    fprintf(stderr, "host: %s: page %d: %s\n", input, page, text);
}

/* Progress: the filter calls this on our thread while it reads rows;
   the tag carries the page number. */
static void on_progress(uintptr_t context, uint32_t percent, uint32_t tag) {
    (void)context;
    fprintf(stderr, "\rpage %lu: %3lu%%", (unsigned long)tag, (unsigned long)percent);
}

/* A page's bitmap as the DIB header block describes it. */
typedef struct PAGE {
    unsigned char head[FILE_HEADER_BYTES + INFO_HEADER_BYTES + 256 * 4];
    unsigned long headBytes; /* file header, info header and colour table */
    unsigned long width;
    unsigned long height;
    unsigned long stride; /* bytes per row, a multiple of 4 */
} PAGE;

/* Builds the DIB header of the current page into a BMP file header and
   frees the block. */
static int describe_page(const FILTER *filter, TSFLIMAGE image, PAGE *page, int32_t *pageCount,
                         const char *input, int number) {
    IMAGEDESC desc;
    const unsigned char *info;
    unsigned long bitCount;
    unsigned long colours;
    unsigned long imageBytes;

    memset(&desc, 0, sizeof desc);
    if (filter->TSFLbuildDIBhead(image, &desc) != ST_OK) {
        report_filter_error(filter, input, number);
        return 0;
    }
    *pageCount = desc.pageCount;
    info = (const unsigned char *)desc.dibHeader;
    if (info == NULL) {
        fprintf(stderr, "host: %s: page %d has no DIB header\n", input, number);
        return 0;
    }
    bitCount = (unsigned long)info[14] | (unsigned long)info[15] << 8;
    colours = read_le32(info + 32);
    if (desc.width <= 0 || desc.height <= 0 || colours > 256) {
        fprintf(stderr, "host: %s: page %d describes no image\n", input, number);
        free_dib_header(filter, desc.dibHeader);
        return 0;
    }
    page->width = (unsigned long)desc.width;
    page->height = (unsigned long)desc.height;
    page->stride = (page->width * bitCount + 31) / 32 * 4;
    page->headBytes = FILE_HEADER_BYTES + INFO_HEADER_BYTES + 4 * colours;

    memset(page->head, 0, sizeof page->head);
    memcpy(page->head + FILE_HEADER_BYTES, info, INFO_HEADER_BYTES + 4 * colours);
    free_dib_header(filter, desc.dibHeader);

    /* A BMP file holds at most 4 GiB; fseek reaches 2 GiB everywhere. */
    if (page->stride > (0x7FFFFFFFul - page->headBytes) / page->height) {
        fprintf(stderr, "host: %s: page %d is too large for a BMP file\n", input, number);
        return 0;
    }
    imageBytes = page->stride * page->height;
    page->head[0] = 'B';
    page->head[1] = 'M';
    write_le32(page->head + 2, page->headBytes + imageBytes);
    write_le32(page->head + 10, page->headBytes);
    write_le32(page->head + FILE_HEADER_BYTES + 20, imageBytes); /* biSizeImage */
    return 1;
}

/* Reads the current page band by band, top down, and writes each band at
   its place in the bottom-up BMP file. */
static int write_rows(const FILTER *filter, TSFLIMAGE image, const PAGE *page, FILE *out,
                      const char *input, int number) {
    unsigned long bandRows = BAND_BYTES / page->stride;
    unsigned long first;
    unsigned long totalBytes = page->stride * page->height;
    unsigned char *band;
    STATUSINFO progress;

    if (bandRows == 0) {
        bandRows = 1;
    }
    if (bandRows > page->height) {
        bandRows = page->height;
    }
    band = (unsigned char *)malloc(bandRows * page->stride);
    if (band == NULL) {
        fprintf(stderr, "host: out of memory\n");
        return 0;
    }
    /* One record for the whole page: the filter carries its counters over
       from one call to the next, and never sets them up itself. */
    memset(&progress, 0, sizeof progress);
    progress.callback = on_progress;
    progress.threshold = (uint32_t)(totalBytes / 100 + 1); /* never 0 */
    progress.totalBytes = (uint32_t)totalBytes;
    progress.tag = (uint32_t)number;

    if (filter->TSFLset_row(image, 0) != ST_OK) {
        report_filter_error(filter, input, number);
        free(band);
        return 0;
    }
    for (first = 0; first < page->height; first += bandRows) {
        unsigned long rows = page->height - first < bandRows ? page->height - first : bandRows;
        unsigned long fileRow = page->height - first - rows; /* counted from the bottom */
        /* The filter writes only the pixels of each row: clear the padding. */
        memset(band, 0, rows * page->stride);
        if (filter->TSFLread_rows(image, band, (uint32_t)rows, (uint32_t)page->stride, 0,
                                  &progress) != ST_OK) {
            report_filter_error(filter, input, number);
            free(band);
            return 0;
        }
        if (fseek(out, (long)(page->headBytes + fileRow * page->stride), SEEK_SET) != 0 ||
            fwrite(band, page->stride, rows, out) != rows) {
            fprintf(stderr, "host: cannot write page %d\n", number);
            free(band);
            return 0;
        }
    }
    /* The last report may come before the last row: 100 percent is ours. */
    on_progress(0, 100, (uint32_t)number);
    fputc('\n', stderr);
    free(band);
    return 1;
}

static int convert_page(const FILTER *filter, TSFLIMAGE image, const PAGE *page, const char *input,
                        const char *stem, int number) {
    char *path = (char *)malloc(strlen(stem) + 24);
    FILE *out;
    int ok;
    if (path == NULL) {
        fprintf(stderr, "host: out of memory\n");
        return 0;
    }
    sprintf(path, "%s-%d.bmp", stem, number);
    out = fopen(path, "wb");
    if (out == NULL) {
        fprintf(stderr, "host: cannot create %s\n", path);
        free(path);
        return 0;
    }
    ok = fwrite(page->head, 1, page->headBytes, out) == page->headBytes &&
         write_rows(filter, image, page, out, input, number);
    if (fclose(out) != 0) {
        ok = 0;
    }
    if (!ok) {
        remove(path);
    } else {
        printf("%s: %lu x %lu pixels\n", path, page->width, page->height);
    }
    free(path);
    return ok;
}

/* Opens the input, checks its first bytes with the filter and hands the
   open file over. */
static int open_image(const FILTER *filter, uintptr_t source, const char *input, TSFLIMAGE *image) {
    TSFLFILE file = 0;
    unsigned char probe[128];
    uint32_t got;
    if (proc_open(source, 0, &file) != 1) {
        fprintf(stderr, "host: %s: cannot open\n", input);
        return 0;
    }
    memset(probe, 0, sizeof probe);
    got = proc_read(file, probe, sizeof probe);
    if (got < 4 || filter->TSFLverify_img(probe) != 1) {
        fprintf(stderr, "host: %s: not a PCX or DCX file\n", input);
        proc_close(file);
        return 0;
    }
    proc_seek(file, 0, TSFL_SEEK_SET);
    /* From here on the file is the filter's: it closes it on failure. */
    if (filter->TSFLinit_image(source, image, file, 0, 0, &kProcs) != ST_OK) {
        report_filter_error(filter, input, 1);
        return 0;
    }
    return 1;
}

int main(int argc, char **argv) {
    const char *input;
    const char *stem;
    void *module;
    FILTER filter;
    TSFLIMAGE image = NULL;
    uintptr_t source;
    int32_t pageCount = 1;
    int32_t page;
    int ok = 1;
#if defined(_WIN32)
    wchar_t widePath[MAX_PATH];
#endif

    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: host INPUT OUTPUT-STEM [MODULE]\n");
        return 2;
    }
    input = argv[1];
    stem = argv[2];
    module = load_module(argc == 4 ? argv[3] : kDefaultModule);
    if (module == NULL) {
        fprintf(stderr, "host: cannot load %s\n", argc == 4 ? argv[3] : kDefaultModule);
        return 1;
    }
    if (!bind_filter(module, &filter)) {
        return 1;
    }

    /* `source` identifies the stream to our own open procedure, which the
       filter calls with it to reopen a kept image. */
#if defined(_WIN32)
    if (MultiByteToWideChar(CP_ACP, 0, input, -1, widePath, MAX_PATH) == 0) {
        fprintf(stderr, "host: %s: name too long\n", input);
        return 1;
    }
    source = (uintptr_t)widePath;
#else
    source = (uintptr_t)input;
#endif
    if (!open_image(&filter, source, input, &image)) {
        return 1;
    }
    for (page = 0; ok && page < pageCount; ++page) {
        PAGE layout;
        /* Page 0 is current after opening; the DIB header tells the count. */
        if (page > 0 && filter.TSFLset_page(image, page) != ST_OK) {
            report_filter_error(&filter, input, page + 1);
            ok = 0;
        }
        ok = ok && describe_page(&filter, image, &layout, &pageCount, input, page + 1) &&
             convert_page(&filter, image, &layout, input, stem, page + 1);
    }
    filter.TSFLclose_image(image);
    return ok ? 0 : 1;
}
