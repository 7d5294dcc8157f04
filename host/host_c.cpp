// The plain-C face of the host layer's stream procedures (host_c.h): thin
// wrappers over input_file, with the same tables pcxconv hands the filter.
#include "host_c.h"

#include <cstddef>
#include <cstring>

#include "input_file.h"

static_assert(sizeof(TSPCX_MEMORY_SOURCE) == sizeof(MemorySource) &&
                  offsetof(TSPCX_MEMORY_SOURCE, data) == offsetof(MemorySource, data) &&
                  offsetof(TSPCX_MEMORY_SOURCE, size) == offsetof(MemorySource, size),
              "the memory table's source record is the host layer's MemorySource");

namespace {

InputFile *from_handle(TSFLFILE file) { return reinterpret_cast<InputFile *>(file); }

}  // namespace

TSFLFILE tspcx_host_open_file(const char *path) {
    return path == nullptr ? 0 : reinterpret_cast<TSFLFILE>(input_open(path));
}

const IOPROCS *tspcx_host_file_procs(void) { return input_procs(); }

TSFLFILE tspcx_host_open_memory(const uint8_t *data, uint64_t size) {
    return reinterpret_cast<TSFLFILE>(input_open_memory(data, size));
}

const IOPROCS *tspcx_host_memory_procs(void) { return input_memory_procs(); }

void tspcx_host_close(TSFLFILE file) { input_close(from_handle(file)); }

int32_t tspcx_host_last_header(TSFLFILE file, uint8_t header[128], uint64_t *position) {
    const InputFile *input = from_handle(file);
    if (input == nullptr || header == nullptr || !input->headerSeen) {
        return 0;
    }
    std::memcpy(header, input->header, kPcxHeaderSize);
    if (position != nullptr) {
        *position = input->headerPosition;
    }
    return 1;
}
