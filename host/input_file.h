// A read-only file with a large buffer of its own, and the IOPROCS table
// through which the filter reads it. `getc` is a pointer bump inside the
// buffer; the buffer is refilled by big reads, and a seek that lands inside
// it only moves the pointer. The file also keeps the last page header the
// filter read through it, and where it stood: the page as the filter sees it.
// The same stream can stand over bytes in memory (a host that was handed the
// file's bytes): the buffer is then those bytes, and nothing is refilled.
// Or over a stream the host reads its own way (a COM stream): the buffer is
// refilled through the host's reading procedure.
#ifndef TSPCX_HOST_INPUT_FILE_H
#define TSPCX_HOST_INPUT_FILE_H

#include <cstdint>
#include <cstdio>

#include "pcx_format.h"
#include "tsfl.h"

// Reads up to `count` bytes at `position` of a host's own stream into
// `destination`; the bytes read, fewer at its end and 0 on failure.
using InputReadAt = uint32_t (*)(void *context, uint64_t position, void *destination,
                                 uint32_t count);

struct InputFile {
    // The bytes of the buffer yet to deliver, [cursor, end): first, so that
    // getc (once a byte) compares two pointers at the record's start.
    const uint8_t *cursor;
    const uint8_t *end;  // past the last byte of the buffer that holds file data
    std::FILE *file;  // null for bytes in memory and for a host's own stream
    InputReadAt readAt;  // a host's own stream: how its bytes are read
    void *readContext;
    uint64_t size;  // the file's length, taken when it was opened
    uint8_t *buffer;                 // the host's bytes, for a stream in memory
    bool ownsBuffer;
    uint32_t capacity;
    uint64_t bufferStart;            // file position of buffer[0]
    uint8_t header[kPcxHeaderSize];  // the last header-sized read of the filter
    uint64_t headerPosition;         // where that read began
    bool headerSeen;                 // it delivered the whole header
    // Since the last header read: a read of a 256-colour table's size
    // delivered it all; a getc met the end of the data.
    bool coloursSeen;
    bool endSeen;
};

// Opens `path` (UTF-8) for reading; null when it cannot be opened.
InputFile *input_open(const char *path);
// A stream over `size` bytes at `data`, which stay valid until it is closed;
// null without memory for the record or when `size` is beyond the filter's
// 32-bit positions.
InputFile *input_open_memory(const uint8_t *data, uint64_t size);
// A stream of `size` bytes read through `readAt` with `context`, a buffer of
// `bufferBytes` at a time; null without memory.
InputFile *input_open_reader(InputReadAt readAt, void *context, uint64_t size,
                             uint32_t bufferBytes);
void input_close(InputFile *input);

int32_t input_getc(InputFile *input);
// The tables' getc, under a C name that a build linking the filter into its
// host hands the filter (-DTSFL_LINKED_GETC=tspcx_input_getc), so that the
// filter's byte loops call it directly rather than through the table.
extern "C" int32_t tspcx_input_getc(TSFLFILE file);
uint32_t input_read(InputFile *input, void *destination, uint32_t count);
// `origin` is TSFL_SEEK_SET, TSFL_SEEK_CUR or TSFL_SEEK_END.
// Returns the new position, or UINT64_MAX when it would lie before the start.
uint64_t input_seek(InputFile *input, int64_t offset, int origin);
uint64_t input_position(const InputFile *input);

// The table handed to TSFLinit_image. A TSFLFILE is an InputFile pointer;
// `source` is the address of the NUL-terminated file name, so that `open`
// can reopen the file by its name.
const IOPROCS *input_procs();

// Bytes in memory as the filter's `source`: the memory table's `open`
// (TSFLopen of a kept image) opens a new stream over them.
struct MemorySource {
    const uint8_t *data;
    uint64_t size;
};
// The table for streams from input_open_memory; `source` is the address of
// a MemorySource that lives as long as the image.
const IOPROCS *input_memory_procs();
// The table for streams from input_open_reader: `open` answers failure, as
// such a stream has no name or bytes to open it again from.
const IOPROCS *input_reader_procs();

#endif
