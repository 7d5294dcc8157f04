// The buffered stream procedures the filter reads through, over a file,
// bytes in memory or a host's own stream (input_file.h).
#include "input_file.h"

#include <cstdlib>
#include <cstring>

#include "system.h"

namespace {

constexpr uint32_t kBufferBytes = 1u << 20;

// Bytes of the buffer that hold file data.
uint32_t filled(const InputFile *input) {
    return static_cast<uint32_t>(input->end - input->buffer);
}

// Drops the buffer and places the file at `position`; the next read refills.
void restart_at(InputFile *input, uint64_t position) {
    input->bufferStart = position;
    input->cursor = input->buffer;
    input->end = input->buffer;
}

// A stream in memory holds all of its bytes in the buffer; a position past
// the end leaves it empty there, as a file would read nothing.
void place_in_memory(InputFile *input, uint64_t position) {
    if (position <= input->size) {
        input->bufferStart = 0;
        input->cursor = input->buffer + position;
        input->end = input->buffer + input->size;
    } else {
        restart_at(input, position);
    }
}

bool refill(InputFile *input) {
    uint64_t position = input->bufferStart + filled(input);
    restart_at(input, position);
    if (position >= input->size) {
        return false;
    }
    size_t got = 0;
    if (input->file != nullptr) {
        got = std::fread(input->buffer, 1, input->capacity, input->file);
    } else if (input->readAt != nullptr) {
        got = input->readAt(input->readContext, position, input->buffer, input->capacity);
    }
    input->end = input->buffer + (got < input->capacity ? got : input->capacity);
    return got > 0;
}

InputFile *from_handle(TSFLFILE file) { return reinterpret_cast<InputFile *>(file); }

int32_t proc_open(uintptr_t source, int32_t /*mode*/, TSFLFILE *file) {
    InputFile *input = input_open(reinterpret_cast<const char *>(source));
    if (input == nullptr) {
        return 0;
    }
    *file = reinterpret_cast<TSFLFILE>(input);
    return 1;
}

void proc_close(TSFLFILE file) { input_close(from_handle(file)); }

uint32_t proc_read(TSFLFILE file, void *buffer, uint32_t count) {
    InputFile *input = from_handle(file);
    uint64_t position = input_position(input);
    uint32_t got = input_read(input, buffer, count);
    // The filter reads each page header in one read of its size; what the
    // search for the page's colour table meets is yet to come.
    if (count == kPcxHeaderSize) {
        input->headerPosition = position;
        input->headerSeen = got == count;
        input->coloursSeen = false;
        input->endSeen = false;
        if (input->headerSeen) {
            std::memcpy(input->header, buffer, kPcxHeaderSize);
        }
    }
    // ... and the colours of a 256-colour table in one read of theirs.
    if (count == kTrailerColoursSize) {
        input->coloursSeen = got == count;
    }
    return got;
}

// The filter's positions are unsigned 32-bit: an offset from the start is
// taken as such, the others as signed distances.
uint32_t proc_seek(TSFLFILE file, int32_t offset, int32_t origin) {
    int64_t distance =
        origin == TSFL_SEEK_SET ? static_cast<int64_t>(static_cast<uint32_t>(offset)) : offset;
    uint64_t position = input_seek(from_handle(file), distance, origin);
    return position >= TSFL_SEEK_FAILED ? TSFL_SEEK_FAILED : static_cast<uint32_t>(position);
}

// The filter calls getc once for every byte of pixel data: the buffered case
// compares the two pointers at the record's start, loads the byte and moves
// the cursor, with the refill out of line (and no call through the module's
// PLT to input_getc).
__attribute__((noinline)) int32_t getc_refill(InputFile *input) {
    if (!refill(input)) {
        input->endSeen = true;
        return -1;
    }
    return *input->cursor++;
}

inline int32_t next_byte(InputFile *input) {
    const uint8_t *cursor = input->cursor;
    if (cursor != input->end) {
        input->cursor = cursor + 1;
        return *cursor;
    }
    return getc_refill(input);
}

}  // namespace

int32_t tspcx_input_getc(TSFLFILE file) { return next_byte(from_handle(file)); }

namespace {

const IOPROCS kProcs = {proc_open, proc_close, proc_read, nullptr, proc_seek, tspcx_input_getc};

int32_t proc_open_memory(uintptr_t source, int32_t /*mode*/, TSFLFILE *file) {
    const auto *bytes = reinterpret_cast<const MemorySource *>(source);
    InputFile *input = bytes == nullptr ? nullptr : input_open_memory(bytes->data, bytes->size);
    if (input == nullptr) {
        return 0;
    }
    *file = reinterpret_cast<TSFLFILE>(input);
    return 1;
}

const IOPROCS kMemoryProcs = {proc_open_memory, proc_close, proc_read,
                              nullptr,          proc_seek,  tspcx_input_getc};

int32_t proc_open_none(uintptr_t, int32_t, TSFLFILE *) { return 0; }

const IOPROCS kReaderProcs = {proc_open_none, proc_close, proc_read,
                              nullptr,        proc_seek,  tspcx_input_getc};

}  // namespace

InputFile *input_open(const char *path) {
    std::FILE *file = file_open(path, "rb");
    if (file == nullptr) {
        return nullptr;
    }
    // The buffer below replaces stdio's: reads go straight to the system.
    std::setvbuf(file, nullptr, _IONBF, 0);
    auto *input = static_cast<InputFile *>(std::calloc(1, sizeof(InputFile)));
    auto *buffer = static_cast<uint8_t *>(std::malloc(kBufferBytes));
    uint64_t size = 0;
    if (input == nullptr || buffer == nullptr || !file_length(file, &size)) {
        std::free(buffer);
        std::free(input);
        std::fclose(file);
        return nullptr;
    }
    input->file = file;
    input->size = size;
    input->buffer = buffer;
    input->ownsBuffer = true;
    input->capacity = kBufferBytes;
    restart_at(input, 0);
    return input;
}

InputFile *input_open_memory(const uint8_t *data, uint64_t size) {
    if (size >= TSFL_SEEK_FAILED || (data == nullptr && size != 0)) {
        return nullptr;
    }
    auto *input = static_cast<InputFile *>(std::calloc(1, sizeof(InputFile)));
    if (input == nullptr) {
        return nullptr;
    }
    input->size = size;
    input->buffer = const_cast<uint8_t *>(data);  // read only, never written
    input->capacity = static_cast<uint32_t>(size);
    input->cursor = input->buffer;
    input->end = input->buffer + size;
    return input;
}

InputFile *input_open_reader(InputReadAt readAt, void *context, uint64_t size,
                             uint32_t bufferBytes) {
    if (readAt == nullptr || bufferBytes == 0) {
        return nullptr;
    }
    auto *input = static_cast<InputFile *>(std::calloc(1, sizeof(InputFile)));
    auto *buffer = static_cast<uint8_t *>(std::malloc(bufferBytes));
    if (input == nullptr || buffer == nullptr) {
        std::free(buffer);
        std::free(input);
        return nullptr;
    }
    input->readAt = readAt;
    input->readContext = context;
    input->size = size;
    input->buffer = buffer;
    input->ownsBuffer = true;
    input->capacity = bufferBytes;
    restart_at(input, 0);
    return input;
}

void input_close(InputFile *input) {
    if (input == nullptr) {
        return;
    }
    if (input->file != nullptr) {
        std::fclose(input->file);
    }
    if (input->ownsBuffer) {
        std::free(input->buffer);
    }
    std::free(input);
}

int32_t input_getc(InputFile *input) { return next_byte(input); }

uint32_t input_read(InputFile *input, void *destination, uint32_t count) {
    auto *out = static_cast<uint8_t *>(destination);
    uint32_t delivered = 0;
    while (delivered < count) {
        auto available = static_cast<uint32_t>(input->end - input->cursor);
        if (available == 0) {
            uint32_t wanted = count - delivered;
            if (wanted >= input->capacity && input->file != nullptr) {
                // A large request bypasses the buffer.
                uint64_t position = input_position(input);
                restart_at(input, position);
                if (!file_seek(input->file, position)) {
                    break;
                }
                size_t got = std::fread(out + delivered, 1, wanted, input->file);
                delivered += static_cast<uint32_t>(got);
                restart_at(input, position + got);
                break;
            }
            if (!refill(input)) {
                break;
            }
            available = filled(input);
        }
        uint32_t take = count - delivered < available ? count - delivered : available;
        std::memcpy(out + delivered, input->cursor, take);
        input->cursor += take;
        delivered += take;
    }
    return delivered;
}

uint64_t input_seek(InputFile *input, int64_t offset, int origin) {
    int64_t base = 0;
    if (origin == TSFL_SEEK_CUR) {
        base = static_cast<int64_t>(input_position(input));
    } else if (origin == TSFL_SEEK_END) {
        base = static_cast<int64_t>(input->size);
    }
    int64_t target = base + offset;
    if (target < 0) {
        return UINT64_MAX;
    }
    auto position = static_cast<uint64_t>(target);
    if (position >= input->bufferStart && position <= input->bufferStart + filled(input)) {
        input->cursor = input->buffer + (position - input->bufferStart);
        return position;
    }
    if (input->readAt != nullptr) {
        restart_at(input, position);  // the next refill reads from there
        return position;
    }
    if (input->file == nullptr) {
        place_in_memory(input, position);
        return position;
    }
    if (!file_seek(input->file, position)) {
        return UINT64_MAX;
    }
    restart_at(input, position);
    return position;
}

uint64_t input_position(const InputFile *input) {
    return input->bufferStart + static_cast<uint64_t>(input->cursor - input->buffer);
}

const IOPROCS *input_procs() { return &kProcs; }

const IOPROCS *input_memory_procs() { return &kMemoryProcs; }

const IOPROCS *input_reader_procs() { return &kReaderProcs; }
