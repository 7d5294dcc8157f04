// Reads of the decoder's shared IStream at a position, under its lock.
#include "stream_procs.h"

uint32_t shared_read_at(void *context, uint64_t position, void *destination, uint32_t count) {
    auto *shared = static_cast<SharedStream *>(context);
    EnterCriticalSection(&shared->lock);
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(position);
    ULONG got = 0;
    if (SUCCEEDED(shared->stream->Seek(to, STREAM_SEEK_SET, nullptr))) {
        // S_FALSE with fewer bytes at the end of the stream.
        if (FAILED(shared->stream->Read(destination, count, &got))) got = 0;
    }
    LeaveCriticalSection(&shared->lock);
    return got > count ? count : got;
}
