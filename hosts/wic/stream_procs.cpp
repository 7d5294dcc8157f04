#include "stream_procs.h"

namespace {

// A refill (the lock, a seek and a read of the IStream) every 64 KiB; small
// enough that a program holding every frame of a 1024-page DCX holds 64 MiB.
constexpr uint32_t kBufferBytes = 64u << 10;

uint32_t read_shared(void *context, uint64_t position, void *destination, uint32_t count) {
    return shared_read_at(static_cast<SharedStream *>(context), position, destination, count);
}

}  // namespace

uint32_t shared_read_at(SharedStream *shared, uint64_t position, void *destination,
                        uint32_t count) {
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

InputFile *stream_file_open(SharedStream *shared) {
    return input_open_reader(read_shared, shared, shared->size, kBufferBytes);
}
