// The filter's stream procedures over a COM stream. A decoder's frames each
// have a file of their own (a position and a buffer) over the decoder's one
// IStream, whose seek pointer they share: every refill seeks and reads under
// the decoder's lock, so frames read on different threads at once.
#ifndef TSPCX_WIC_STREAM_PROCS_H
#define TSPCX_WIC_STREAM_PROCS_H

#include <windows.h>
#include <objidl.h>

#include <cstdint>

#include "pcx_format.h"
#include "tsfl.h"

// The decoder's stream: the IStream, its length and the lock around its
// seek pointer.
struct SharedStream {
    IStream *stream;
    uint64_t size;
    CRITICAL_SECTION lock;
};

struct StreamFile {
    SharedStream *shared;
    uint8_t *buffer;
    uint32_t capacity;
    uint32_t filled;                 // bytes of the buffer that hold stream data
    uint32_t next;                   // index of the next byte to deliver
    uint64_t bufferStart;            // stream position of buffer[0]
    uint8_t header[kPcxHeaderSize];  // the last header-sized read of the filter
    bool headerSeen;                 // it delivered the whole header
};

// Reads `count` bytes at `position` under the stream's lock; the bytes read.
uint32_t shared_read_at(SharedStream *shared, uint64_t position, void *destination, uint32_t count);

// A file at position 0 of `shared`; null without memory.
StreamFile *stream_file_open(SharedStream *shared);
void stream_file_close(StreamFile *file);

// The table for TSFLinit_image; a TSFLFILE is a StreamFile pointer. The
// decoder never keeps an image closed, so `open` answers failure.
const IOPROCS *stream_procs();

#endif
