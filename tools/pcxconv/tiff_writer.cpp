#include "tiff_writer.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include <tiffio.h>

#include "writer.h"

namespace {

// Raw bytes per Deflate strip, about: large enough to compress as well as one
// strip a page, small enough for readers that hold a strip at a time.
constexpr uint64_t kStripBytes = 256u << 10;

}  // namespace

struct TiffState {
    OutputFile *output;
    TIFF *tiff;
    uint64_t position;  // of libtiff's stream
    uint64_t size;
    bool pageOpen;
    uint32_t width;
    uint32_t height;
    uint32_t row;  // the next row of the page
    uint16_t bitCount;
    uint32_t rowBytes;
    uint64_t stride;
    bool invert;  // 1-bit white-is-zero from the DIB's black-is-zero
    std::vector<uint8_t> line;
};

namespace {

TiffState *state_of(thandle_t handle) { return static_cast<TiffState *>(handle); }

tsize_t stream_read(thandle_t handle, tdata_t data, tsize_t bytes) {
    TiffState *tiff = state_of(handle);
    std::FILE *file = tiff->output->file;
    if (std::fflush(file) != 0 || !file_seek(file, tiff->position)) {
        return -1;
    }
    size_t got = std::fread(data, 1, static_cast<size_t>(bytes), file);
    tiff->position += got;
    return static_cast<tsize_t>(got);
}

tsize_t stream_write(thandle_t handle, tdata_t data, tsize_t bytes) {
    TiffState *tiff = state_of(handle);
    if (!output_write_at(tiff->output, tiff->position, data, static_cast<size_t>(bytes))) {
        return -1;
    }
    tiff->position += static_cast<uint64_t>(bytes);
    if (tiff->position > tiff->size) tiff->size = tiff->position;
    return bytes;
}

toff_t stream_seek(thandle_t handle, toff_t offset, int whence) {
    TiffState *tiff = state_of(handle);
    uint64_t base = whence == SEEK_CUR ? tiff->position : whence == SEEK_END ? tiff->size : 0;
    tiff->position = base + offset;
    return tiff->position;
}

int stream_close(thandle_t) { return 0; }
toff_t stream_size(thandle_t handle) { return state_of(handle)->size; }
int stream_map(thandle_t, tdata_t *, toff_t *) { return 0; }
void stream_unmap(thandle_t, tdata_t, toff_t) {}

std::string failure(const TiffState &tiff, const char *what) {
    if (tiff.output->errorNumber != 0) {
        return "cannot write: " + system_error_text(tiff.output->errorNumber);
    }
    return std::string("the TIFF library could not ") + what;
}

bool colour_is(const uint8_t *quad, uint8_t value) {
    return quad[0] == value && quad[1] == value && quad[2] == value;
}

// Ends the open page: its directory goes out.
bool end_page(TiffState *tiff, std::string *error) {
    if (!tiff->pageOpen) return true;
    tiff->pageOpen = false;
    if (tiff->row != tiff->height) {
        *error = "the page ended before its last row";
        return false;
    }
    if (!TIFFWriteDirectory(tiff->tiff)) {
        *error = failure(*tiff, "write a page's directory");
        return false;
    }
    return true;
}

}  // namespace

bool tiff_begin(TiffWriter *writer, OutputFile *output, std::string *error) {
    // libtiff's own messages would go to stderr, mid-progress; its failures
    // are reported here through the calls that fail.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    auto *tiff = new (std::nothrow) TiffState{};
    writer->state = tiff;
    if (tiff == nullptr) {
        *error = "out of memory for the TIFF writer";
        return false;
    }
    tiff->output = output;
    tiff->tiff = TIFFClientOpen(output->path.c_str(), "w", tiff, stream_read, stream_write,
                                stream_seek, stream_close, stream_size, stream_map, stream_unmap);
    if (tiff->tiff == nullptr) {
        *error = failure(*tiff, "start the file");
        return false;
    }
    return true;
}

bool tiff_begin_page(TiffWriter *writer, const DibImage &dib, const PageInfo &page,
                     std::string *error) {
    TiffState *tiff = writer->state;
    if (!end_page(tiff, error)) return false;
    TIFF *t = tiff->tiff;
    tiff->width = static_cast<uint32_t>(dib.width);
    tiff->height = static_cast<uint32_t>(dib.height);
    tiff->row = 0;
    tiff->bitCount = dib.bitCount;
    tiff->stride = dib.stride;
    tiff->rowBytes = static_cast<uint32_t>((static_cast<uint64_t>(dib.width) * dib.bitCount + 7) / 8);
    tiff->invert = false;
    tiff->line.assign(tiff->rowBytes, 0);

    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, tiff->width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, tiff->height);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    if (page.count > 1) {
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(page.index),
                     static_cast<uint16_t>(page.count));
    }
    const uint8_t *table = dib.colourTable;
    bool blackAndWhite = dib.bitCount == 1 && ((colour_is(table, 0) && colour_is(table + 4, 255)) ||
                                               (colour_is(table, 255) && colour_is(table + 4, 0)));
    if (dib.bitCount == 24) {
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    } else if (blackAndWhite) {
        // Fax pages are white-is-zero, as Group 4 readers expect.
        tiff->invert = colour_is(table, 0);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    } else {
        uint32_t count = 1u << dib.bitCount;
        std::vector<uint16_t> red(count), green(count), blue(count);
        for (uint32_t i = 0; i < count && i < dib.colourCount; ++i) {
            red[i] = static_cast<uint16_t>(table[4 * i + 2] * 257);
            green[i] = static_cast<uint16_t>(table[4 * i + 1] * 257);
            blue[i] = static_cast<uint16_t>(table[4 * i] * 257);
        }
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, dib.bitCount);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        TIFFSetField(t, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    if (blackAndWhite) {
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, tiff->height);
    } else {
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        if (dib.bitCount == 24) TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        uint64_t rows = kStripBytes / (tiff->rowBytes > 0 ? tiff->rowBytes : 1);
        if (rows < 1) rows = 1;
        if (rows > tiff->height) rows = tiff->height;
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rows));
    }
    if (page.hDpi > 0 && page.vDpi > 0) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(page.hDpi));
        TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(page.vDpi));
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    TIFFSetField(t, TIFFTAG_SOFTWARE, "pcxconv");
    tiff->pageOpen = true;
    return true;
}

bool tiff_write_band(TiffWriter *writer, uint32_t rows, const uint8_t *band, std::string *error) {
    TiffState *tiff = writer->state;
    uint8_t *line = tiff->line.data();
    for (uint32_t k = rows; k-- > 0;) {
        if (tiff->row == tiff->height) {
            *error = "more rows than the page has";
            return false;
        }
        const uint8_t *row = band + k * tiff->stride;
        if (tiff->bitCount == 24) {
            for (uint32_t i = 0; i + 3 <= tiff->rowBytes; i += 3) {
                line[i] = row[i + 2];
                line[i + 1] = row[i + 1];
                line[i + 2] = row[i];
            }
        } else if (tiff->invert) {
            for (uint32_t i = 0; i < tiff->rowBytes; ++i) line[i] = static_cast<uint8_t>(~row[i]);
        } else {
            std::memcpy(line, row, tiff->rowBytes);
        }
        if (TIFFWriteScanline(tiff->tiff, line, tiff->row, 0) < 0) {
            *error = failure(*tiff, "compress a row");
            return false;
        }
        ++tiff->row;
    }
    return true;
}

bool tiff_finish(TiffWriter *writer, std::string *error) {
    TiffState *tiff = writer->state;
    if (!end_page(tiff, error)) return false;
    TIFFClose(tiff->tiff);
    tiff->tiff = nullptr;
    if (tiff->output->errorNumber != 0) {
        *error = failure(*tiff, "finish the file");
        return false;
    }
    return true;
}

void tiff_release(TiffWriter *writer) {
    TiffState *tiff = writer->state;
    if (tiff == nullptr) return;
    if (tiff->tiff != nullptr) TIFFCleanup(tiff->tiff);
    delete tiff;
    writer->state = nullptr;
}
