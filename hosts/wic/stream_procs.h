// The filter's stream procedures over a COM stream. A decoder's frames each
// have a file of their own (the host layer's buffered stream: a position and
// a buffer) over the decoder's one IStream, whose seek pointer they share:
// every refill seeks and reads under the decoder's lock, so frames read on
// different threads at once.
#ifndef TSPCX_WIC_STREAM_PROCS_H
#define TSPCX_WIC_STREAM_PROCS_H

#include <windows.h>
#include <objidl.h>

#include <cstdint>

#include "input_file.h"

// The decoder's stream: the IStream, its length and the lock around its
// seek pointer.
struct SharedStream {
    IStream *stream;
    uint64_t size;
    CRITICAL_SECTION lock;
};

// Reads `count` bytes at `position` under the stream's lock; the bytes read.
uint32_t shared_read_at(SharedStream *shared, uint64_t position, void *destination, uint32_t count);

// A file at position 0 of `shared`, for TSFLinit_image with
// input_reader_procs() (the decoder never keeps an image closed, so `open`
// answers failure); null without memory.
InputFile *stream_file_open(SharedStream *shared);

#endif
