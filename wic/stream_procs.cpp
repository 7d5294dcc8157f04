#include "stream_procs.h"

#include <cstdlib>
#include <cstring>

namespace {

// A refill (the lock, a seek and a read of the IStream) every 64 KiB; small
// enough that a program holding every frame of a 1024-page DCX holds 64 MiB.
constexpr uint32_t kBufferBytes = 64u << 10;

StreamFile *from_handle(TSFLFILE file) { return reinterpret_cast<StreamFile *>(file); }

bool refill(StreamFile *file) {
    uint64_t position = file->bufferStart + file->filled;
    file->bufferStart = position;
    file->filled = 0;
    file->next = 0;
    if (position >= file->shared->size) {
        return false;
    }
    file->filled = shared_read_at(file->shared, position, file->buffer, file->capacity);
    return file->filled > 0;
}

int32_t proc_open(uintptr_t, int32_t, TSFLFILE *) { return 0; }

void proc_close(TSFLFILE file) { stream_file_close(from_handle(file)); }

uint32_t proc_read(TSFLFILE handle, void *destination, uint32_t count) {
    StreamFile *file = from_handle(handle);
    auto *out = static_cast<uint8_t *>(destination);
    uint32_t delivered = 0;
    while (delivered < count) {
        uint32_t available = file->filled - file->next;
        if (available == 0) {
            if (!refill(file)) break;
            available = file->filled;
        }
        uint32_t take = count - delivered < available ? count - delivered : available;
        std::memcpy(out + delivered, file->buffer + file->next, take);
        file->next += take;
        delivered += take;
    }
    // The filter reads each page header in one read of its size.
    if (count == kPcxHeaderSize) {
        file->headerSeen = delivered == count;
        if (file->headerSeen) std::memcpy(file->header, destination, kPcxHeaderSize);
    }
    return delivered;
}

// Positions are unsigned 32-bit: an offset from the start is taken as such,
// the others as signed distances. A seek only moves the position; the next
// read refills from there.
uint32_t proc_seek(TSFLFILE handle, int32_t offset, int32_t origin) {
    StreamFile *file = from_handle(handle);
    int64_t base = 0;
    int64_t distance = offset;
    if (origin == TSFL_SEEK_SET) {
        distance = static_cast<int64_t>(static_cast<uint32_t>(offset));
    } else if (origin == TSFL_SEEK_CUR) {
        base = static_cast<int64_t>(file->bufferStart + file->next);
    } else if (origin == TSFL_SEEK_END) {
        base = static_cast<int64_t>(file->shared->size);
    } else {
        return TSFL_SEEK_FAILED;
    }
    int64_t target = base + distance;
    if (target < 0 || target >= static_cast<int64_t>(TSFL_SEEK_FAILED)) {
        return TSFL_SEEK_FAILED;
    }
    auto position = static_cast<uint64_t>(target);
    if (position >= file->bufferStart && position <= file->bufferStart + file->filled) {
        file->next = static_cast<uint32_t>(position - file->bufferStart);
    } else {
        file->bufferStart = position;
        file->filled = 0;
        file->next = 0;
    }
    return static_cast<uint32_t>(position);
}

__attribute__((noinline)) int32_t getc_refill(StreamFile *file) {
    if (!refill(file)) return -1;
    return file->buffer[file->next++];
}

// Called once per byte of pixel data: a bounds test and an index bump.
int32_t proc_getc(TSFLFILE handle) {
    StreamFile *file = from_handle(handle);
    if (file->next != file->filled) return file->buffer[file->next++];
    return getc_refill(file);
}

const IOPROCS kProcs = {proc_open, proc_close, proc_read, nullptr, proc_seek, proc_getc};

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

StreamFile *stream_file_open(SharedStream *shared) {
    auto *file = static_cast<StreamFile *>(std::calloc(1, sizeof(StreamFile)));
    auto *buffer = static_cast<uint8_t *>(std::malloc(kBufferBytes));
    if (file == nullptr || buffer == nullptr) {
        std::free(file);
        std::free(buffer);
        return nullptr;
    }
    file->shared = shared;
    file->buffer = buffer;
    file->capacity = kBufferBytes;
    return file;
}

void stream_file_close(StreamFile *file) {
    if (file == nullptr) return;
    std::free(file->buffer);
    std::free(file);
}

const IOPROCS *stream_procs() { return &kProcs; }
