// The PNG writer: the head, then each row into the deflated stream, whose
// chunks go out as IDATs in order, then IEND.
#include "png_writer.h"

#include <cstring>
#include <new>

#include "png_chunks.h"
#include "png_deflate.h"

// Writes one page as a PNG through a state that png_begin allocates and the later calls share.
// Rows from png_write_band go top first into the deflater, which hands finished chunks to a
// callback that writes them as IDATs. rowsReceived guards the order: a band stops at a row beyond
// the page's height, and png_finish refuses a short page before flushing the deflater and writing
// the end. A failed call leaves the state allocated, so png_release must still follow.
struct PngState {
    OutputFile *output;
    uint32_t height;
    uint64_t stride;
    uint32_t rowsReceived;
    PngDeflate deflate;
};

namespace {

std::string write_failure(const OutputFile &output) {
    return std::string("cannot write: ") + std::strerror(output.errorNumber);
}

}  // namespace

bool png_begin(PngWriter *writer, OutputFile *output, const DibImage &dib, int level, int threads,
               std::string *error) {
    auto *png = new (std::nothrow) PngState{};
    writer->state = png;
    if (png == nullptr) {
        *error = "out of memory for the PNG writer";
        return false;
    }
    png->output = output;
    png->height = static_cast<uint32_t>(dib.height);
    png->stride = dib.stride;
    // Holds the output pointer by value, so it still works after png_begin returns, for as long as
    // the OutputFile lives.
    auto write_idat = [output](const DeflatedChunk &chunk, std::string *failure) {
        if (png_write_idat(output, chunk.data, chunk.bytes, chunk.crc)) return true;
        *failure = write_failure(*output);
        return false;
    };
    if (!png_deflate_begin(&png->deflate, dib, level, threads, write_idat, error)) return false;
    if (!png_write_head(output, dib)) {
        *error = write_failure(*output);
        return false;
    }
    return true;
}

bool png_write_band(PngWriter *writer, uint32_t rows, const uint8_t *band, std::string *error) {
    PngState *png = writer->state;
    // Counts down without wrapping below 0: of 3 rows, those at 2, 1 and 0 strides go in turn.
    for (uint32_t k = rows; k-- > 0;) {
        if (png->rowsReceived == png->height) {
            *error = "more rows than the page has";
            return false;
        }
        if (!png_deflate_row(&png->deflate, band + k * png->stride, error)) return false;
        ++png->rowsReceived;
    }
    return true;
}

bool png_finish(PngWriter *writer, std::string *error) {
    PngState *png = writer->state;
    if (png->rowsReceived != png->height) {
        *error = "the page ended before its last row";
        return false;
    }
    if (!png_deflate_finish(&png->deflate, error)) return false;
    if (!png_write_end(png->output)) {
        *error = write_failure(*png->output);
        return false;
    }
    return true;
}

void png_release(PngWriter *writer) {
    PngState *png = writer->state;
    if (png == nullptr) return;
    png_deflate_release(&png->deflate);
    delete png;
    writer->state = nullptr;
}
