#include "fast_host.h"

#include <cstring>

namespace bench {

namespace {

FastStream *stream_of(TSFLFILE file) { return reinterpret_cast<FastStream *>(file); }

int32_t fast_open(uintptr_t source, int32_t, TSFLFILE *file) {
    auto *stream = reinterpret_cast<FastStream *>(source);
    stream->pos = stream->begin;
    *file = fast_handle(stream);
    return 1;
}

void fast_close(TSFLFILE) {}

uint32_t fast_read(TSFLFILE file, void *buffer, uint32_t count) {
    FastStream *stream = stream_of(file);
    const auto left = static_cast<size_t>(stream->end - stream->pos);
    const size_t delivered = count < left ? count : left;
    std::memcpy(buffer, stream->pos, delivered);
    stream->pos += delivered;
    return static_cast<uint32_t>(delivered);
}

uint32_t fast_seek(TSFLFILE file, int32_t offset, int32_t origin) {
    FastStream *stream = stream_of(file);
    const int64_t size = stream->end - stream->begin;
    int64_t base = 0;
    if (origin == TSFL_SEEK_CUR) base = stream->pos - stream->begin;
    if (origin == TSFL_SEEK_END) base = size;
    const int64_t target = base + offset;
    if (target < 0 || target > size) return TSFL_SEEK_FAILED;
    stream->pos = stream->begin + target;
    return static_cast<uint32_t>(target);
}

int32_t fast_getc(TSFLFILE file) {
    FastStream *stream = stream_of(file);
    if (stream->pos == stream->end) return -1;
    return *stream->pos++;
}

}  // namespace

const IOPROCS kFastProcs = {fast_open, fast_close, fast_read, nullptr, fast_seek, fast_getc};

}  // namespace bench
