// A read-only file with a large buffer of its own, and the IOPROCS table
// through which the filter reads it. `getc` is a pointer bump inside the
// buffer; the buffer is refilled by big reads, and a seek that lands inside
// it only moves the pointer. The file also keeps the last page header the
// filter read through it, and where it stood: the page as the filter sees it.
// The same stream can stand over bytes in memory (a host that was handed the
// file's bytes): the buffer is then those bytes, and nothing is refilled.
#ifndef TSPCX_HOST_INPUT_FILE_H
#define TSPCX_HOST_INPUT_FILE_H

#include <cstdint>
#include <cstdio>

#include "pcx_format.h"
#include "tsfl.h"

struct InputFile {
    std::FILE *file;  // null for bytes in memory
    uint64_t size;  // the file's length, taken when it was opened
    uint8_t *buffer;                 // the host's bytes, for a stream in memory
    bool ownsBuffer;
    uint32_t capacity;
    uint32_t filled;                 // bytes of the buffer that hold file data
    uint32_t next;                   // index of the next byte to deliver
    uint64_t bufferStart;            // file position of buffer[0]
    uint8_t header[kPcxHeaderSize];  // the last header-sized read of the filter
    uint64_t headerPosition;         // where that read began
    bool headerSeen;                 // it delivered the whole header
    bool coloursSeen;                // a read of a 256-colour table's size delivered it all
    bool endSeen;                    // a getc met the end of the data
};

// Opens `path` (UTF-8) for reading; null when it cannot be opened.
InputFile *input_open(const char *path);
// A stream over `size` bytes at `data`, which stay valid until it is closed;
// null without memory for the record or when `size` is beyond the filter's
// 32-bit positions.
InputFile *input_open_memory(const uint8_t *data, uint64_t size);
void input_close(InputFile *input);

int32_t input_getc(InputFile *input);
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

#endif
