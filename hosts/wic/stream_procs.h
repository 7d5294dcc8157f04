// The decoder's COM stream as the host layer's reading procedure. A
// decoder's frames each have a file of their own (the host layer's buffered
// stream: a position and a buffer) over the decoder's one IStream, whose
// seek pointer they share: every refill seeks and reads under the decoder's
// lock, so frames read on different threads at once.
#ifndef TSPCX_WIC_STREAM_PROCS_H
#define TSPCX_WIC_STREAM_PROCS_H

#include <windows.h>
#include <objidl.h>

#include <cstdint>

// The decoder's stream: the IStream, its length and the lock around its
// seek pointer.
struct SharedStream {
    IStream *stream;
    uint64_t size;
    CRITICAL_SECTION lock;
};

// Reads `count` bytes at `position` of the SharedStream at `context` under
// its lock; the bytes read. The reading procedure of image_open_reader.
uint32_t shared_read_at(void *context, uint64_t position, void *destination, uint32_t count);

#endif
