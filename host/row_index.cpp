// The row index of a page (row_index.h): checkpoints noted as the page is
// read, the stream that restarts the page at one of them, and a page
// decoded in parts from them on several threads.
#include "row_index.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "image.h"  // page_end

namespace {

// Restarted streams are read in pieces of this size.
constexpr uint32_t kResumeBufferBytes = 1u << 20;
// ... and parts of bytes in memory in smaller ones, which stay in cache.
constexpr uint32_t kPartBufferBytes = 64u << 10;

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

// A resumed part's bytes: its header, then its data; nothing but the part
// is touched, so that parts are read on different threads at once.
uint32_t read_part(void *context, uint64_t position, void *destination, uint32_t count) {
    const auto *part = static_cast<const ResumedPart *>(context);
    auto *out = static_cast<uint8_t *>(destination);
    uint32_t done = 0;
    if (position < kPcxHeaderSize) {
        done = std::min<uint32_t>(count, static_cast<uint32_t>(kPcxHeaderSize - position));
        std::memcpy(out, part->header + position, done);
        position += done;
    }
    uint64_t at = part->start + (position - kPcxHeaderSize);
    if (done == count || at >= part->end) return done;
    uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(count - done, part->end - at));
    std::memcpy(out + done, part->data + static_cast<size_t>(at), wanted);
    return done + wanted;
}

// The page's header with its rows cut to those from `row` on.
void cut_header(const uint8_t *header, uint32_t height, uint32_t row, uint8_t *cut) {
    if (cut != header) std::memcpy(cut, header, kPcxHeaderSize);
    auto ymin = static_cast<int16_t>(read_le16(header + pcx_field::kYmin));
    write_le16(cut + pcx_field::kYmax,
               static_cast<uint16_t>(ymin + static_cast<int32_t>(height - row) - 1));
}

// A part of a page to decode: its stream apart, first row and row count.
struct Part {
    InputFile *stream;
    uint32_t first;
    uint32_t rows;
};

// The parts found, handed to the threads that decode them.
struct PartQueue {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Part> parts;
    bool closed = false;

    void push(const Part &part) {
        std::lock_guard<std::mutex> held(lock);
        parts.push_back(part);
        ready.notify_one();
    }
    void close() {
        std::lock_guard<std::mutex> held(lock);
        closed = true;
        ready.notify_all();
    }
    // The next part; false once closed and empty.
    bool pop(Part *part) {
        std::unique_lock<std::mutex> held(lock);
        ready.wait(held, [this] { return !parts.empty() || closed; });
        if (parts.empty()) return false;
        *part = parts.front();
        parts.pop_front();
        return true;
    }
};

// One part through an image of its own; the filter's status.
uint32_t decode_part(const FilterApi &api, const Part &part, const PixelRows &pixels, uint8_t *out,
                     uint64_t outStride) {
    TSFLIMAGE image = nullptr;
    uint32_t status = api.init_image(0, &image, reinterpret_cast<TSFLFILE>(part.stream), 0, 0,
                                     input_reader_procs());
    if (status != ST_OK) {
        if (status == ST_BADPTR) input_close(part.stream);  // still ours
        return status;
    }
    IMAGEDESC desc{};
    status = api.build_dib_head(image, &desc);
    free_dib_header(api, desc.dibHeader);
    if (status == ST_OK) status = api.set_row(image, 0);
    if (status == ST_OK) {
        status = read_pixel_rows(api.read_rows, image, pixels, part.rows,
                                 out + part.first * static_cast<size_t>(outStride), outStride);
    }
    api.close_image(image);
    return status;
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
    cut_header(index->header, index->height, checkpoint.row, index->header);
    index->resumedStart = checkpoint.position;
    uint64_t size =
        kPcxHeaderSize + (index->dataEnd - std::min(index->dataEnd, checkpoint.position));
    InputFile *stream = input_open_reader(read_resumed, index, size, kResumeBufferBytes);
    index->resumed = stream;
    return stream;
}

InputFile *row_index_resume_apart(RowIndex *index, const RowCheckpoint &checkpoint) {
    if (index == nullptr || !index->path.empty() || checkpoint.row >= index->height) return nullptr;
    if (index->parts.empty()) {
        InputFile *bytes = input_open_memory(index->data, index->size);
        if (bytes == nullptr) return nullptr;
        index->dataEnd =
            source_page_end(bytes, index->checkpoints.front().position - kPcxHeaderSize);
        input_close(bytes);
    }
    auto part = std::make_unique<ResumedPart>();
    cut_header(index->header, index->height, checkpoint.row, part->header);
    part->data = index->data;
    part->start = std::min(index->dataEnd, checkpoint.position);
    part->end = index->dataEnd;
    uint64_t size = kPcxHeaderSize + (part->end - part->start);
    InputFile *stream = input_open_reader(read_part, part.get(), size, kPartBufferBytes);
    if (stream != nullptr) index->parts.push_back(std::move(part));
    return stream;
}

bool row_index_decode_parts(RowIndex *index, RowIndex *kept, const FilterApi &api, TSFLIMAGE image,
                            const InputFile &stream, const PixelRows &pixels, uint32_t threads,
                            uint8_t *out, uint64_t outStride) {
    if (index == nullptr || !index->path.empty() || threads == 0) return false;
    if (api.set_row(image, 0) != ST_OK) return false;
    const uint32_t height = index->height;
    const uint32_t partRows = index->bandRows;
    PartQueue queue;
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    bool queuedAll = false;
    auto work = [&] {
        Part part;
        while (queue.pop(&part)) {
            if (failed.load()) {
                input_close(part.stream);
            } else if (decode_part(api, part, pixels, out, outStride) != ST_OK) {
                failed.store(true);
            }
        }
    };
    try {
        const uint32_t parts = (height + partRows - 1) / partRows;
        for (uint32_t i = 0; i < std::min(threads, parts); ++i) workers.emplace_back(work);
        for (uint32_t first = 0; first < height && !failed.load(); first += partRows) {
            if (first > 0) {
                if (api.set_row(image, first) != ST_OK) break;
                row_index_note(index, stream, first);
                row_index_note(kept, stream, first);
            }
            RowCheckpoint checkpoint = row_index_checkpoint(*index, first);
            InputFile *part =
                checkpoint.row == first ? row_index_resume_apart(index, checkpoint) : nullptr;
            if (part == nullptr) break;
            queue.push(Part{part, first, std::min(partRows, height - first)});
            queuedAll = first + partRows >= height;
        }
    } catch (...) {
        failed.store(true);  // no thread or no memory: the caller reads on instead
    }
    queue.close();
    for (std::thread &worker : workers) worker.join();
    for (const Part &left : queue.parts) input_close(left.stream);  // no thread was made
    return queuedAll && workers.size() > 0 && !failed.load();
}
