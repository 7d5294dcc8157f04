// The plain-C face of the host layer's stream procedures and page rules
// (host_c.h): thin wrappers over input_file and page_rules, with the same
// tables pcxconv hands the filter.
#include "host_c.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "dib.h"
#include "filter_api.h"
#include "image.h"
#include "input_file.h"
#include "page_rules.h"
#include "pixels.h"
#include "row_index.h"

static_assert(sizeof(TSPCX_MEMORY_SOURCE) == sizeof(MemorySource) &&
                  offsetof(TSPCX_MEMORY_SOURCE, data) == offsetof(MemorySource, data) &&
                  offsetof(TSPCX_MEMORY_SOURCE, size) == offsetof(MemorySource, size),
              "the memory table's source record is the host layer's MemorySource");

namespace {

InputFile *from_handle(TSFLFILE file) { return reinterpret_cast<InputFile *>(file); }

RowIndex *from_index(TSPCX_ROW_INDEX *index) { return reinterpret_cast<RowIndex *>(index); }

// `text` cut to `size` bytes with its NUL; 1 when there was text, else 0.
int32_t copy_text(const std::string &text, char *out, uint32_t size) {
    if (out != nullptr && size > 0) {
        size_t length = text.size() < size - 1 ? text.size() : size - 1;
        std::memcpy(out, text.data(), length);
        out[length] = '\0';
    }
    return text.empty() ? 0 : 1;
}

// A depth the pixel conversions know: 1, 4, 8 or 24 bits.
bool pixel_depth(uint32_t bitCount) {
    return bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 24;
}

int32_t refusal_code(PageRefusal refusal) {
    switch (refusal) {
        case PageRefusal::NoImage:
            return TSPCX_PAGE_NO_IMAGE;
        case PageRefusal::ShortLines:
            return TSPCX_PAGE_SHORT_LINES;
        case PageRefusal::ShortData:
            return TSPCX_PAGE_SHORT_DATA;
        default:
            return TSPCX_PAGE_ACCEPTED;
    }
}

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

TSPCX_ROW_INDEX *tspcx_host_row_index_new(TSFLFILE file, const char *path, const uint8_t *data,
                                          uint64_t size, uint32_t bandRows) {
    const InputFile *input = from_handle(file);
    if (input == nullptr) return nullptr;
    return reinterpret_cast<TSPCX_ROW_INDEX *>(row_index_new(*input, path, data, size, bandRows));
}

void tspcx_host_row_index_free(TSPCX_ROW_INDEX *index) { row_index_free(from_index(index)); }

void tspcx_host_row_index_note(TSPCX_ROW_INDEX *index, TSFLFILE stream, uint32_t row) {
    if (stream != 0) row_index_note(from_index(index), *from_handle(stream), row);
}

TSFLFILE tspcx_host_row_index_resume(TSPCX_ROW_INDEX *index, uint32_t row, uint32_t *firstRow) {
    if (index == nullptr || row >= from_index(index)->height) return 0;
    RowCheckpoint checkpoint = row_index_checkpoint(*from_index(index), row);
    if (firstRow != nullptr) *firstRow = checkpoint.row;
    return reinterpret_cast<TSFLFILE>(row_index_resume(from_index(index), checkpoint));
}

TSFLFILE tspcx_host_row_index_resume_apart(TSPCX_ROW_INDEX *index, uint32_t row,
                                           uint32_t *firstRow) {
    if (index == nullptr || row >= from_index(index)->height) return 0;
    RowCheckpoint checkpoint = row_index_checkpoint(*from_index(index), row);
    if (firstRow != nullptr) *firstRow = checkpoint.row;
    return reinterpret_cast<TSFLFILE>(row_index_resume_apart(from_index(index), checkpoint));
}

const IOPROCS *tspcx_host_reader_procs(void) { return input_reader_procs(); }

uint32_t tspcx_host_read_pixels(TSFLIMAGE image, PFN_TSFLread_rows readRows, uint32_t bitCount,
                                uint32_t width, const uint8_t *colours, uint32_t rows, uint8_t *out,
                                uint64_t outStride) {
    if (readRows == nullptr || (out == nullptr && rows > 0) || !pixel_depth(bitCount)) {
        return ST_BADPTR;
    }
    PixelRows pixels = pixel_rows(static_cast<uint16_t>(bitCount), width, colours);
    return read_pixel_rows(readRows, image, pixels, rows, out, outStride);
}

int32_t tspcx_host_row_index_decode_parts(TSPCX_ROW_INDEX *index, TSPCX_ROW_INDEX *kept,
                                          const char *filterPath, TSFLIMAGE image, TSFLFILE file,
                                          uint32_t bitCount, uint32_t width, const uint8_t *colours,
                                          uint32_t threads, uint8_t *out, uint64_t outStride) {
    if (index == nullptr || filterPath == nullptr || file == 0 || out == nullptr ||
        !pixel_depth(bitCount)) {
        return 0;
    }
    std::string error;
    const FilterApi *api = kept_filter(filterPath, &error);
    if (api == nullptr) return 0;
    PixelRows pixels = pixel_rows(static_cast<uint16_t>(bitCount), width, colours);
    return row_index_decode_parts(from_index(index), from_index(kept), *api, image,
                                  *from_handle(file), pixels, threads, out, outStride)
               ? 1
               : 0;
}

int32_t tspcx_host_rule_page(TSFLFILE file, TSFLIMAGE image, PFN_TSFLset_row setRow,
                             void *dibHeader, int32_t lenient, TSPCX_PAGE_RULING *ruling) {
    const InputFile *input = from_handle(file);
    DibImage dib;
    std::string error;
    if (input == nullptr || setRow == nullptr || dibHeader == nullptr || ruling == nullptr ||
        !read_dib_header(dibHeader, &dib, &error)) {
        return 0;
    }
    std::memset(ruling, 0, sizeof *ruling);
    ruling->status = ST_OK;
    PageFacts facts = page_facts(*input);
    settle_colours(facts, static_cast<uint8_t *>(dibHeader) + kInfoHeaderBytes);
    PageRefusal refusal = rule_page(setRow, image, facts, dib, input->size,
                                    PageRules{lenient != 0, false}, &error, &ruling->status);
    if (refusal != PageRefusal::ShortData) {
        copy_text(error, ruling->message, sizeof ruling->message);
    }
    ruling->refusal = refusal_code(refusal);
    ruling->dpi[0] = whole_dpi(dib.xPelsPerMeter);
    ruling->dpi[1] = whole_dpi(dib.yPelsPerMeter);
    // A page refused has nothing to warn of.
    if (refusal == PageRefusal::None) {
        copy_text(colour_table_warning(facts), ruling->warning, sizeof ruling->warning);
    }
    return 1;
}

void tspcx_host_unrecognised_text(const uint8_t *first, uint32_t count, char *text, uint32_t size) {
    copy_text(unrecognised_file_message(first, first == nullptr ? 0 : count), text, size);
}

int32_t tspcx_host_open_failure_text(const uint8_t *first, uint32_t count, uint64_t fileSize,
                                     char *text, uint32_t size) {
    return copy_text(dcx_open_message(first, first == nullptr ? 0 : count, fileSize), text, size);
}

int32_t tspcx_host_page_failure_text(TSFLFILE file, char *text, uint32_t size) {
    const InputFile *input = from_handle(file);
    if (input == nullptr) return 0;
    return copy_text(dcx_page_message(page_facts(*input), input->size), text, size);
}

int32_t tspcx_host_directory_warning(int32_t pageCount, char *text, uint32_t size) {
    return copy_text(directory_warning(pageCount), text, size);
}
