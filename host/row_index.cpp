// The row index of a page (row_index.h): checkpoints noted as the page is
// read, and the stream that restarts the page at one of them.
#include "row_index.h"

#include <algorithm>
#include <cstring>

#include "image.h"  // page_end

namespace {

// Restarted streams are read in pieces of this size.
constexpr uint32_t kResumeBufferBytes = 1u << 20;

// Reads `count` bytes at `position` of `input` without moving any stream
// but the index's own.
uint32_t read_source(InputFile *input, uint64_t position, void *destination, uint32_t count) {
    if (input_seek(input, static_cast<int64_t>(position), TSFL_SEEK_SET) != position) return 0;
    return input_read(input, destination, count);
}

// Where the page whose header is at `headerPosition` ends: the next page of
// a DCX container, else the end of the bytes.
uint64_t source_page_end(InputFile *source, uint64_t headerPosition) {
    uint8_t directory[kDcxDirectorySize] = {};
    uint32_t got = read_source(source, 0, directory, kDcxDirectorySize);
    if (got < 8 || read_le32(directory) != kDcxIdentifier) return source->size;
    uint64_t starts[kDcxMaxPages];
    size_t count = 0;
    for (uint32_t entry = 4; entry + 4 <= got && count < static_cast<size_t>(kDcxMaxPages); entry += 4) {
        uint32_t offset = read_le32(directory + entry);
        if (offset == 0) break;
        starts[count++] = offset;
    }
    return ::page_end(starts, count, headerPosition, source->size);
}

// The restarted stream's bytes: the header with its rows cut, then the data
// from the checkpoint on.
uint32_t read_resumed(void *context, uint64_t position, void *destination, uint32_t count) {
    auto *index = static_cast<RowIndex *>(context);
    auto *out = static_cast<uint8_t *>(destination);
    uint32_t done = 0;
    if (position < kPcxHeaderSize) {
        done = std::min<uint32_t>(count, static_cast<uint32_t>(kPcxHeaderSize - position));
        std::memcpy(out, index->header + position, done);
        position += done;
    }
    uint64_t at = index->resumedStart + (position - kPcxHeaderSize);
    if (done == count || at >= index->dataEnd) return done;
    uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(count - done, index->dataEnd - at));
    return done + read_source(index->source, at, out + done, wanted);
}

}  // namespace

RowIndex *row_index_new(const InputFile &image, const char *path, const uint8_t *data,
                        uint64_t size, uint32_t bandRows) {
    if (!image.headerSeen) return nullptr;
    auto *index = new RowIndex{};
    if (path != nullptr) index->path = path;
    index->data = data;
    index->size = size;
    std::memcpy(index->header, image.header, kPcxHeaderSize);
    auto ymin = static_cast<int16_t>(read_le16(image.header + pcx_field::kYmin));
    auto ymax = static_cast<int16_t>(read_le16(image.header + pcx_field::kYmax));
    index->height = ymax >= ymin ? static_cast<uint32_t>(ymax - ymin) + 1 : 0;
    index->bandRows = std::max<uint32_t>(1, bandRows);
    index->checkpoints.push_back({0, image.headerPosition + kPcxHeaderSize});
    return index;
}

void row_index_free(RowIndex *index) {
    if (index == nullptr) return;
    input_close(index->source);
    delete index;
}

void row_index_note(RowIndex *index, const InputFile &stream, uint32_t row) {
    if (index == nullptr || row >= index->height) return;
    uint64_t position = input_position(&stream);
    if (&stream == index->resumed) {
        if (position < kPcxHeaderSize) return;
        position = index->resumedStart + (position - kPcxHeaderSize);
    }
    auto &points = index->checkpoints;
    auto after = std::upper_bound(points.begin(), points.end(), row,
                                  [](uint32_t r, const RowCheckpoint &c) { return r < c.row; });
    const RowCheckpoint &before = *(after - 1);  // row 0's is always there
    if (row - before.row < index->bandRows) return;
    if (after != points.end() && after->row - row < index->bandRows / 2 + 1) return;
    points.insert(after, RowCheckpoint{row, position});
}

RowCheckpoint row_index_checkpoint(const RowIndex &index, uint32_t row) {
    auto after = std::upper_bound(index.checkpoints.begin(), index.checkpoints.end(), row,
                                  [](uint32_t r, const RowCheckpoint &c) { return r < c.row; });
    return *(after - 1);
}

InputFile *row_index_resume(RowIndex *index, const RowCheckpoint &checkpoint) {
    if (index == nullptr || checkpoint.row >= index->height) return nullptr;
    if (index->source == nullptr) {
        index->source = index->path.empty() ? input_open_memory(index->data, index->size)
                                            : input_open(index->path.c_str());
        if (index->source == nullptr) return nullptr;
        index->dataEnd =
            source_page_end(index->source, index->checkpoints.front().position - kPcxHeaderSize);
    }
    auto ymin = static_cast<int16_t>(read_le16(index->header + pcx_field::kYmin));
    write_le16(
        index->header + pcx_field::kYmax,
        static_cast<uint16_t>(ymin + static_cast<int32_t>(index->height - checkpoint.row) - 1));
    index->resumedStart = checkpoint.position;
    uint64_t size =
        kPcxHeaderSize + (index->dataEnd - std::min(index->dataEnd, checkpoint.position));
    InputFile *stream = input_open_reader(read_resumed, index, size, kResumeBufferBytes);
    index->resumed = stream;
    return stream;
}
