// TIFF output through libtiff, over the output file; a file's pages encoded on the ordered
// pool's threads (tiff_writer.h).
#include "tiff_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include <tiffio.h>

#include "files.h"
#include "ordered_pool.h"
#include "palette.h"
#include "writer.h"

namespace {

// Raw bytes per Deflate strip, about: large enough to compress as well as one
// strip a page, small enough for readers that hold a strip at a time.
constexpr uint64_t kStripBytes = 256u << 10;
// Pages are encoded side by side only up to this size in the TIFF's row
// form (an A4 page at 300 dpi in 24 bits is 26 MB); a larger page streams
// row by row, so memory stays a few pages, never a few huge ones.
constexpr uint64_t kMostPageBytes = 32u << 20;
// A repeated page's strips are copied from the file this much at a time.
constexpr uint64_t kCopyBytes = 1u << 20;

}  // namespace

// What a page's directory says, kept until the page is written out.
struct PageFields {
    uint32_t width;
    uint32_t height;
    uint16_t bitCount;
    uint32_t rowBytes;
    uint32_t rowsPerStrip;
    uint16_t compression;
    uint16_t photometric;
    bool invert;  // 1-bit white-is-zero from the DIB's black-is-zero
    std::vector<uint16_t> red, green, blue;  // palette pages
    PageInfo info;
};

// A page encoded on an encoder thread: its rows in the TIFF's row form, top
// down, then the scratch file libtiff encoded them into, whose strips are
// copied into the output as they are.
struct EncodedPage {
    PageFields fields;
    std::vector<uint8_t> rows;
    std::vector<uint8_t> scratch;
    uint64_t scratchPosition;
    std::vector<uint64_t> stripOffsets;
    std::vector<uint64_t> stripBytes;
    bool encoded;
};

// A page in the file, for the pages that repeat it: its directory's fields
// and where its strips went.
struct WrittenPage {
    bool known;
    PageFields fields;
    std::vector<uint64_t> stripOffsets;
    std::vector<uint64_t> stripBytes;
};

struct TiffState {
    OutputFile *output;
    TIFF *tiff;
    uint64_t position;  // of libtiff's stream
    uint64_t size;
    uint32_t threads;  // 1: every page streams row by row into the file
    TiffCompression compression;
    // The page being received: streamed (rows go to libtiff as they come)
    // or gathered (into `gathering`, then handed to the encoders).
    bool pageOpen;
    PageFields fields;
    uint32_t row;  // the next row of the page
    uint64_t stride;
    std::vector<uint8_t> line;
    std::unique_ptr<EncodedPage> gathering;
    // Pages handed to the encoders, in page order; the oldest is written
    // out first. The encoders start with the first gathered page.
    OrderedPool encoders;
    bool encodersStarted;
    std::deque<std::unique_ptr<EncodedPage>> inFlight;
    std::vector<WrittenPage> written;  // by page index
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

// The scratch file of an encoded page, in memory.
EncodedPage *page_of(thandle_t handle) { return static_cast<EncodedPage *>(handle); }

tsize_t scratch_read(thandle_t, tdata_t, tsize_t) { return -1; }

tsize_t scratch_write(thandle_t handle, tdata_t data, tsize_t bytes) {
    EncodedPage *page = page_of(handle);
    uint64_t end = page->scratchPosition + static_cast<uint64_t>(bytes);
    if (end > page->scratch.size()) {
        // Out of memory is libtiff's write failure: nothing may throw through it.
        try {
            page->scratch.resize(static_cast<size_t>(end));
        } catch (const std::bad_alloc &) {
            return -1;
        }
    }
    std::memcpy(page->scratch.data() + page->scratchPosition, data, static_cast<size_t>(bytes));
    page->scratchPosition = end;
    return bytes;
}

toff_t scratch_seek(thandle_t handle, toff_t offset, int whence) {
    EncodedPage *page = page_of(handle);
    uint64_t base = whence == SEEK_CUR   ? page->scratchPosition
                    : whence == SEEK_END ? page->scratch.size()
                                         : 0;
    page->scratchPosition = base + offset;
    return page->scratchPosition;
}

toff_t scratch_size(thandle_t handle) { return page_of(handle)->scratch.size(); }

std::string failure(const TiffState &tiff, const char *what) {
    if (tiff.output->errorNumber != 0) {
        return "cannot write: " + system_error_text(tiff.output->errorNumber);
    }
    return std::string("the TIFF library could not ") + what;
}

// libtiff's own messages would go to stderr, mid-progress; its failures
// are reported here through the calls that fail. Once per run: the handlers
// are the library's globals, and jobs begin TIFFs side by side.
void silence_libtiff() {
    static const bool silenced = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)silenced;
}

// A palette page whose entries are the grey levels in order (0, 17, ... 255
// for 4 bits): its indices are its greys, written as such.
bool is_grey_ramp(const DibImage &dib) {
    if (dib.bitCount != 4 && dib.bitCount != 8) return false;
    uint32_t count = 1u << dib.bitCount;
    if (palette_of(dib).count != count) return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (!palette_entry_is(dib, i, static_cast<uint8_t>(i * 255 / (count - 1)))) return false;
    }
    return true;
}

uint16_t compression_code(TiffCompression compression, bool blackAndWhite) {
    switch (compression) {
        case TiffCompression::G4:
            return blackAndWhite ? COMPRESSION_CCITTFAX4 : COMPRESSION_ADOBE_DEFLATE;
        case TiffCompression::G3:
            return blackAndWhite ? COMPRESSION_CCITTFAX3 : COMPRESSION_ADOBE_DEFLATE;
        case TiffCompression::Lzw:
            return COMPRESSION_LZW;
        case TiffCompression::None:
            return COMPRESSION_NONE;
        case TiffCompression::Deflate:
            break;
    }
    return COMPRESSION_ADOBE_DEFLATE;
}

PageFields page_fields(const DibImage &dib, const PageInfo &page, TiffCompression compression) {
    PageFields fields{};
    fields.width = static_cast<uint32_t>(dib.width);
    fields.height = static_cast<uint32_t>(dib.height);
    fields.bitCount = dib.bitCount;
    fields.rowBytes = static_cast<uint32_t>((static_cast<uint64_t>(dib.width) * dib.bitCount + 7) / 8);
    fields.info = page;
    bool blackAndWhite =
        dib.bitCount == 1 && ((palette_entry_is(dib, 0, 0) && palette_entry_is(dib, 1, 255)) ||
                              (palette_entry_is(dib, 0, 255) && palette_entry_is(dib, 1, 0)));
    if (dib.bitCount == 24) {
        fields.photometric = PHOTOMETRIC_RGB;
    } else if (blackAndWhite) {
        // Fax pages are white-is-zero, as Group 4 readers expect.
        fields.invert = palette_entry_is(dib, 0, 0);
        fields.photometric = PHOTOMETRIC_MINISWHITE;
    } else if (is_grey_ramp(dib)) {
        fields.photometric = PHOTOMETRIC_MINISBLACK;
    } else {
        // TIFF's colour map: 16-bit levels, every entry of the depth.
        Palette palette = palette_of(dib);
        uint32_t count = 1u << dib.bitCount;
        fields.red.assign(count, 0);
        fields.green.assign(count, 0);
        fields.blue.assign(count, 0);
        for (uint32_t i = 0; i < count && i < palette.count; ++i) {
            fields.red[i] = static_cast<uint16_t>(palette.rgb[3 * i] * 257);
            fields.green[i] = static_cast<uint16_t>(palette.rgb[3 * i + 1] * 257);
            fields.blue[i] = static_cast<uint16_t>(palette.rgb[3 * i + 2] * 257);
        }
        fields.photometric = PHOTOMETRIC_PALETTE;
    }
    fields.compression = compression_code(compression, blackAndWhite);
    if (fields.compression == COMPRESSION_CCITTFAX4 ||
        fields.compression == COMPRESSION_CCITTFAX3) {
        fields.rowsPerStrip = fields.height;
    } else {
        uint64_t rows = kStripBytes / (fields.rowBytes > 0 ? fields.rowBytes : 1);
        if (rows < 1) rows = 1;
        if (rows > fields.height) rows = fields.height;
        fields.rowsPerStrip = static_cast<uint32_t>(rows);
    }
    return fields;
}

// The fields the encoder needs: the same on the output and on a scratch file.
void set_encoding_fields(TIFF *t, const PageFields &fields) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, fields.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, fields.height);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, fields.bitCount == 24 ? 8 : fields.bitCount);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, fields.bitCount == 24 ? 3 : 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, fields.photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, fields.compression);
    if (fields.bitCount == 24 && fields.compression != COMPRESSION_NONE) {
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    }
    // Group 3 as fax software reads it most widely: one-dimensional coding.
    if (fields.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, 0);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, fields.rowsPerStrip);
}

void set_page_fields(TIFF *t, const PageFields &fields) {
    set_encoding_fields(t, fields);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    const PageInfo &page = fields.info;
    if (page.count > 1) {
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(page.index),
                     static_cast<uint16_t>(page.count));
    }
    if (fields.photometric == PHOTOMETRIC_PALETTE) {
        TIFFSetField(t, TIFFTAG_COLORMAP, fields.red.data(), fields.green.data(),
                     fields.blue.data());
    }
    if (page.hDpi > 0 && page.vDpi > 0) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(page.hDpi));
        TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(page.vDpi));
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    TIFFSetField(t, TIFFTAG_SOFTWARE, "pcxconv");
}

// A DIB row (BGR, black-is-zero) in the TIFF's row form.
void convert_row(const PageFields &fields, const uint8_t *row, uint8_t *line) {
    if (fields.bitCount == 24) {
        for (uint32_t i = 0; i + 3 <= fields.rowBytes; i += 3) {
            line[i] = row[i + 2];
            line[i + 1] = row[i + 1];
            line[i + 2] = row[i];
        }
    } else if (fields.invert) {
        for (uint32_t i = 0; i < fields.rowBytes; ++i) line[i] = static_cast<uint8_t>(~row[i]);
    } else {
        std::memcpy(line, row, fields.rowBytes);
    }
}

// Where the open directory's strips went, kept before the directory is
// written (which forgets them), for a later page that repeats this one.
void remember_page(TiffState *tiff, const PageFields &fields) {
    auto index = static_cast<size_t>(fields.info.index);
    if (index >= tiff->written.size()) tiff->written.resize(index + 1);
    WrittenPage &page = tiff->written[index];
    page.fields = fields;
    uint32_t strips = TIFFNumberOfStrips(tiff->tiff);
    for (uint32_t s = 0; s < strips; ++s) {
        page.stripOffsets.push_back(TIFFGetStrileOffset(tiff->tiff, s));
        page.stripBytes.push_back(TIFFGetStrileByteCount(tiff->tiff, s));
    }
    page.known = true;
}

// Strip `strip` of the open directory from `bytes` bytes of the file at
// `offset` (an earlier page's strip), read back a piece at a time.
bool copy_strip(TiffState *tiff, uint32_t strip, uint64_t offset, uint64_t bytes,
                std::string *error) {
    std::vector<uint8_t> piece(static_cast<size_t>(std::min(bytes, kCopyBytes)));
    std::FILE *file = tiff->output->file;
    uint64_t done = 0;
    do {
        auto wanted = static_cast<size_t>(std::min(bytes - done, kCopyBytes));
        errno = 0;
        if (std::fflush(file) != 0 || !file_seek(file, offset + done) ||
            std::fread(piece.data(), 1, wanted, file) != wanted) {
            *error =
                "cannot read back a page to repeat: " + system_error_text(errno != 0 ? errno : EIO);
            return false;
        }
        if (TIFFWriteRawStrip(tiff->tiff, strip, piece.data(), static_cast<tmsize_t>(wanted)) < 0) {
            *error = failure(*tiff, "write a page's strips");
            return false;
        }
        done += wanted;
    } while (done < bytes);
    return true;
}

// On an encoder thread: the page's strips into its scratch file, through
// the same codec the output would use, fed row by row as a streamed page
// is: libtiff deflates a whole strip given at once through another library
// than a strip given in rows, and the file must not depend on the threads.
bool encode_strips(EncodedPage *page) {
    const PageFields &fields = page->fields;
    TIFF *t = TIFFClientOpen("page", "w", page, scratch_read, scratch_write, scratch_seek,
                             stream_close, scratch_size, stream_map, stream_unmap);
    if (t == nullptr) return false;
    set_encoding_fields(t, fields);
    bool ok = true;
    for (uint32_t row = 0; ok && row < fields.height; ++row) {
        uint8_t *line = page->rows.data() + static_cast<size_t>(row) * fields.rowBytes;
        ok = TIFFWriteScanline(t, line, row, 0) >= 0;
    }
    // The last strip goes out to the scratch file.
    ok = ok && TIFFFlushData(t) != 0;
    uint32_t strips = TIFFNumberOfStrips(t);
    for (uint32_t s = 0; ok && s < strips; ++s) {
        page->stripOffsets.push_back(TIFFGetStrileOffset(t, s));
        page->stripBytes.push_back(TIFFGetStrileByteCount(t, s));
    }
    TIFFCleanup(t);
    std::vector<uint8_t>().swap(page->rows);
    return ok;
}

// The ordered pool's job: nothing may throw on its threads, so the strips'
// list running out of memory is a page that failed to encode.
void encode_page(void *job, uint32_t) {
    auto *page = static_cast<EncodedPage *>(job);
    try {
        page->encoded = encode_strips(page);
    } catch (const std::bad_alloc &) {
        page->encoded = false;
    }
}

// The oldest page in flight into the file: its strips as they were
// encoded, then its directory.
bool write_encoded(TiffState *tiff, EncodedPage *page, std::string *error) {
    if (!page->encoded) {
        *error = "the TIFF library could not compress a page";
        return false;
    }
    TIFF *t = tiff->tiff;
    set_page_fields(t, page->fields);
    for (size_t s = 0; s < page->stripOffsets.size(); ++s) {
        uint8_t *strip = page->scratch.data() + page->stripOffsets[s];
        if (TIFFWriteRawStrip(t, static_cast<uint32_t>(s), strip,
                              static_cast<tmsize_t>(page->stripBytes[s])) < 0) {
            *error = failure(*tiff, "write a page's strips");
            return false;
        }
    }
    remember_page(tiff, page->fields);
    if (!TIFFWriteDirectory(t)) {
        *error = failure(*tiff, "write a page's directory");
        return false;
    }
    return true;
}

// Writes out the encoded pages in flight, oldest first, that `until` asks
// for.
bool write_in_flight(TiffState *tiff, TakeUntil until, std::string *error) {
    while (ordered_pool_take(&tiff->encoders, until) != nullptr) {
        // The pool gives the pages back in the order they went in.
        std::unique_ptr<EncodedPage> page = std::move(tiff->inFlight.front());
        tiff->inFlight.pop_front();
        if (!write_encoded(tiff, page.get(), error)) return false;
    }
    return true;
}

// The encoders, as many as the settings and the file's pages call for; in
// flight, a page for each and one more gathered.
bool start_encoders(TiffState *tiff, std::string *error) {
    if (tiff->encodersStarted) return true;
    uint32_t count = tiff->threads;
    if (count > static_cast<uint32_t>(tiff->fields.info.count)) {
        count = static_cast<uint32_t>(tiff->fields.info.count);
    }
    if (!ordered_pool_start(&tiff->encoders, count, tiff->threads + 1, encode_page, error)) {
        return false;
    }
    tiff->encodersStarted = true;
    return true;
}

// Ends the open page: a streamed page's directory goes out; a gathered one
// goes to the encoders, and whatever is already encoded goes out.
bool end_page(TiffState *tiff, std::string *error) {
    if (!tiff->pageOpen) return true;
    tiff->pageOpen = false;
    if (tiff->row != tiff->fields.height) {
        *error = "the page ended before its last row";
        return false;
    }
    if (tiff->gathering == nullptr) {
        // The last strip goes out first (as writing the directory would send
        // it), so that the page's strips are all where they stay.
        if (TIFFFlushData(tiff->tiff) == 0) {
            *error = failure(*tiff, "write a page's strips");
            return false;
        }
        remember_page(tiff, tiff->fields);
        if (!TIFFWriteDirectory(tiff->tiff)) {
            *error = failure(*tiff, "write a page's directory");
            return false;
        }
        return true;
    }
    if (!start_encoders(tiff, error)) return false;
    EncodedPage *page = tiff->gathering.get();
    tiff->inFlight.push_back(std::move(tiff->gathering));
    ordered_pool_submit(&tiff->encoders, page);
    return write_in_flight(tiff, TakeUntil::Done, error);
}

// A page goes to the encoders when there are threads for it, the file has
// pages for them, and it is small enough to hold whole.
bool page_is_gathered(const TiffState &tiff, const PageFields &fields) {
    uint64_t bytes = static_cast<uint64_t>(fields.rowBytes) * fields.height;
    return tiff.threads > 1 && fields.info.count > 1 && bytes <= kMostPageBytes;
}

}  // namespace

bool tiff_begin(TiffWriter *writer, OutputFile *output, int threads, TiffCompression compression,
                std::string *error) {
    silence_libtiff();
    auto *tiff = new (std::nothrow) TiffState{};
    writer->state = tiff;
    if (tiff == nullptr) {
        *error = "out of memory for the TIFF writer";
        return false;
    }
    tiff->output = output;
    tiff->threads = ordered_pool_threads(threads);
    tiff->compression = compression;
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
    tiff->fields = page_fields(dib, page, tiff->compression);
    tiff->row = 0;
    tiff->stride = dib.stride;
    if (page_is_gathered(*tiff, tiff->fields)) {
        // The pages in flight are bounded: the encoders' and one waiting.
        if (!write_in_flight(tiff, TakeUntil::Room, error)) return false;
        tiff->gathering.reset(new (std::nothrow) EncodedPage{});
        if (tiff->gathering == nullptr) {
            *error = "out of memory for a page";
            return false;
        }
        tiff->gathering->fields = tiff->fields;
        tiff->gathering->rows.assign(
            static_cast<size_t>(tiff->fields.rowBytes) * tiff->fields.height, 0);
    } else {
        // A streamed page follows every page before it into the file.
        if (!write_in_flight(tiff, TakeUntil::All, error)) return false;
        tiff->line.assign(tiff->fields.rowBytes, 0);
        set_page_fields(tiff->tiff, tiff->fields);
    }
    tiff->pageOpen = true;
    return true;
}

bool tiff_repeat_page(TiffWriter *writer, int32_t earlier, const PageInfo &page,
                      std::string *error) {
    TiffState *tiff = writer->state;
    // The earlier page's strips must be in the file: every page before this
    // one goes out first.
    if (!end_page(tiff, error) || !write_in_flight(tiff, TakeUntil::All, error)) return false;
    auto index = static_cast<size_t>(earlier);
    if (earlier < 0 || index >= tiff->written.size() || !tiff->written[index].known) {
        *error = "the page to repeat is not in the file";
        return false;
    }
    const WrittenPage &source = tiff->written[index];
    tiff->fields = source.fields;
    tiff->fields.info.index = page.index;
    tiff->fields.info.count = page.count;
    set_page_fields(tiff->tiff, tiff->fields);
    for (size_t s = 0; s < source.stripOffsets.size(); ++s) {
        if (!copy_strip(tiff, static_cast<uint32_t>(s), source.stripOffsets[s],
                        source.stripBytes[s], error)) {
            return false;
        }
    }
    if (!TIFFWriteDirectory(tiff->tiff)) {
        *error = failure(*tiff, "write a page's directory");
        return false;
    }
    return true;
}

bool tiff_write_band(TiffWriter *writer, uint32_t rows, const uint8_t *band, std::string *error) {
    TiffState *tiff = writer->state;
    const PageFields &fields = tiff->fields;
    EncodedPage *gathering = tiff->gathering.get();
    for (uint32_t k = rows; k-- > 0;) {
        if (tiff->row == fields.height) {
            *error = "more rows than the page has";
            return false;
        }
        const uint8_t *row = band + k * tiff->stride;
        if (gathering != nullptr) {
            convert_row(fields, row, gathering->rows.data() +
                                         static_cast<size_t>(tiff->row) * fields.rowBytes);
        } else {
            convert_row(fields, row, tiff->line.data());
            if (TIFFWriteScanline(tiff->tiff, tiff->line.data(), tiff->row, 0) < 0) {
                *error = failure(*tiff, "compress a row");
                return false;
            }
        }
        ++tiff->row;
    }
    return true;
}

bool tiff_finish(TiffWriter *writer, std::string *error) {
    TiffState *tiff = writer->state;
    if (!end_page(tiff, error) || !write_in_flight(tiff, TakeUntil::All, error)) return false;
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
    ordered_pool_stop(&tiff->encoders);
    if (tiff->tiff != nullptr) TIFFCleanup(tiff->tiff);
    delete tiff;
    writer->state = nullptr;
}

bool tiff_encode_g4(uint32_t width, uint32_t height, std::vector<uint8_t> rows,
                    std::vector<uint8_t> *coded) {
    EncodedPage page{};
    page.fields.width = width;
    page.fields.height = height;
    page.fields.bitCount = 1;
    page.fields.rowBytes = (width + 7) / 8;
    page.fields.rowsPerStrip = height;
    page.fields.compression = COMPRESSION_CCITTFAX4;
    page.fields.photometric = PHOTOMETRIC_MINISWHITE;
    page.rows = std::move(rows);
    if (!encode_strips(&page) || page.stripOffsets.size() != 1) return false;
    auto first = page.scratch.begin() + static_cast<std::ptrdiff_t>(page.stripOffsets[0]);
    coded->assign(first, first + static_cast<std::ptrdiff_t>(page.stripBytes[0]));
    return true;
}
