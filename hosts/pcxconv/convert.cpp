#include "convert.h"

#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "page.h"
#include "output_file.h"

namespace {

// The palette entry a row's missing part is filled with: the brightest for
// a 1-bit page (white paper), else the darkest (black), as a byte of
// packed pixels; 0 (black) for 24 bits.
uint8_t fill_byte(const DibImage &dib) {
    if (dib.bitCount == 24 || dib.colourCount == 0) return 0;
    uint32_t best = 0;
    int bestLevel = -1;
    for (uint32_t i = 0; i < dib.colourCount && i < 256; ++i) {
        const uint8_t *quad = dib.colourTable + 4 * i;
        int level = quad[0] + quad[1] + quad[2];
        if (dib.bitCount != 1) level = 765 - level;
        if (level > bestLevel) {
            bestLevel = level;
            best = i;
        }
    }
    switch (dib.bitCount) {
        case 1:
            return best != 0 ? 0xFF : 0x00;
        case 4:
            return static_cast<uint8_t>(best << 4 | best);
        default:
            return static_cast<uint8_t>(best);
    }
}

// Where the page's data ended (--partial): the band's rows are read again
// one by one up to the failing one, into their places (bottom-up), and the
// rest of the band is filled. Returns the rows that were delivered.
uint32_t recover_band(const FilterApi &api, const OpenImage &image, uint8_t *band,
                      uint32_t firstRow, uint32_t rows, uint8_t fill) {
    auto stride = static_cast<uint32_t>(image.dib.stride);
    uint32_t good = 0;
    if (api.set_row(image.handle, firstRow) == ST_OK) {
        for (; good < rows; ++good) {
            STATUSINFO status{};
            uint8_t *row = band + static_cast<size_t>(rows - 1 - good) * stride;
            if (api.read_rows(image.handle, row, 1, stride, 0, &status) != ST_OK) break;
        }
    }
    std::memset(band, fill, static_cast<size_t>(rows - good) * stride);
    return good;
}

struct PageOutcome {
    bool ok;
    bool partial;  // the data ended early, and the rows after it were filled
};

// Reads the page band by band and passes each band on. A band is cleared
// first: the filter leaves bytes that a row does not fill as they were, and
// the padding of a row must not carry an earlier band's pixels. With a
// second band (`spare`, for pages of more than one band) each band is
// written on a thread of its own while the next is read into the other, so
// that copying into the file overlaps decoding; the writer still takes the
// bands one at a time and in order. Messages name the page for the filter's
// failures, the file for the writer's, and the first failure in the order
// of the bands counts.
PageOutcome stream_rows(const FilterApi &api, const OpenImage &image, uint8_t *band,
                        uint8_t *spare, uint32_t rowsPerBand, Writer *writer,
                        const ConvertSettings &settings, ProgressSlot *progress,
                        const std::string &pageLabel, const std::string &outputName,
                        std::string *error) {
    auto height = static_cast<uint32_t>(image.dib.height);
    auto stride = static_cast<uint32_t>(image.dib.stride);
    std::string message;
    std::thread writing;
    bool written = true;
    auto write_failed = [&] {
        if (writing.joinable()) writing.join();
        if (!written) *error = outputName + ": " + message;
        return !written;
    };
    bool ended = false;  // the data ended: every band from here on is filled
    uint8_t fill = fill_byte(image.dib);
    for (uint32_t first = 0; first < height; first += rowsPerBand) {
        uint32_t rows = height - first < rowsPerBand ? height - first : rowsPerBand;
        if (ended) {
            std::memset(band, fill, static_cast<size_t>(rows) * stride);
        } else {
            std::memset(band, 0, static_cast<size_t>(rows) * stride);
            STATUSINFO status;
            progress_band(progress, &status, first, rows, stride);
            if (api.read_rows(image.handle, band, rows, stride, 0, &status) != ST_OK) {
                std::string filterMessage = filter_error(api);
                if (!settings.partial) {
                    if (!write_failed()) *error = pageLabel + ": " + filterMessage;
                    return PageOutcome{false, false};
                }
                uint32_t good = recover_band(api, image, band, first, rows, fill);
                uint32_t row = first + good + 1;  // 1-based, the first row not in the data
                *error = pageLabel + ": " + filterMessage + " Rows " + std::to_string(row) +
                         " to " + std::to_string(height) + " of " + std::to_string(height) +
                         " are " + (image.dib.bitCount == 1 ? "white" : "black") +
                         " (--partial)";
                ended = true;
            }
        }
        if (write_failed()) return PageOutcome{false, false};
        if (spare == nullptr) {
            if (!writer_band(writer, first, rows, band, &message)) {
                *error = outputName + ": " + message;
                return PageOutcome{false, false};
            }
            continue;
        }
        writing = std::thread([writer, first, rows, band, &written, &message] {
            written = writer_band(writer, first, rows, band, &message);
        });
        std::swap(band, spare);
    }
    if (write_failed()) return PageOutcome{false, false};
    return PageOutcome{true, ended};
}

// The bands of one page, allocated for it.
struct Bands {
    uint8_t *band;
    uint8_t *spare;  // for pages of more than one band
    uint32_t rowsPerBand;
};

bool allocate_bands(const DibImage &dib, Bands *bands) {
    bands->rowsPerBand = rows_per_band(kBandBytes, dib.stride, static_cast<uint32_t>(dib.height));
    auto bytes = static_cast<size_t>(bands->rowsPerBand * dib.stride);
    bands->band = static_cast<uint8_t *>(std::malloc(bytes));
    // A page of one band has nothing to overlap.
    bool twoBands = bands->rowsPerBand < static_cast<uint32_t>(dib.height);
    bands->spare = twoBands ? static_cast<uint8_t *>(std::malloc(bytes)) : nullptr;
    return bands->band != nullptr && (!twoBands || bands->spare != nullptr);
}

void free_bands(Bands *bands) {
    std::free(bands->band);
    std::free(bands->spare);
    *bands = Bands{};
}

void warn(const ConvertSettings &settings, ProgressSlot *progress, const std::string &message) {
    if (!settings.quiet) progress_report(progress->run, message);
}

// Makes page `page` current, refuses what pcxconv does not convert, notes
// what it converts with a warning, and positions at row 0.
bool prepare_page(const FilterApi &api, OpenImage *image, int32_t page,
                  const ConvertSettings &settings, ProgressSlot *progress,
                  const std::string &label, std::string *error) {
    std::string message;
    if (!image_select(api, image, page, &message) ||
        !check_page(image->facts, image->dib, settings.lenient, &message)) {
        *error = label + ": " + message;
        return false;
    }
    std::string warning = colour_table_warning(image->facts);
    if (!warning.empty()) {
        if (settings.strict) {
            *error = label + ": " + warning + " (--strict)";
            return false;
        }
        warn(settings, progress, label + ": " + warning);
    }
    if (api.set_row(image->handle, 0) != ST_OK) {
        *error = label + ": " + filter_error(api);
        return false;
    }
    return true;
}

}  // namespace

std::string colour_table_warning(const PageFacts &facts) {
    // A page whose data ends before its table fails (or is partial) anyway.
    if (facts.read && facts.version == 5 && facts.bitsPerPixel == 8 && facts.planes == 1 &&
        !facts.coloursRead && !facts.dataEnded) {
        return "no 256-colour table (the file may be cut short); colours from the header";
    }
    return std::string();
}

JobResult convert_page(const FilterApi &api, const PageJob &job, const ConvertSettings &settings,
                       ProgressSlot *progress, std::string *error) {
    OpenImage image;
    std::string message;
    if (!image_open(api, job.source->path, &image, &message)) {
        *error = job.source->name + ": " + message;
        return JobResult::Failed;
    }
    std::string outputName = job.output == kStandardStream ? "standard output" : job.output;
    const std::string &path = job.target.empty() ? job.output : job.target;
    OutputFile output{};
    output.cleanupSlot = -1;
    Writer writer{};
    bool opened = false;
    bool ok = true;
    bool partial = false;
    auto count = static_cast<int32_t>(job.pages.size());
    for (int32_t i = 0; ok && i < count; ++i) {
        int32_t page = job.pages[static_cast<size_t>(i)];
        std::string label = page_label(job.source->name, job.pageCount, page);
        if (!prepare_page(api, &image, page, settings, progress, label, error)) {
            ok = false;
            break;
        }
        const DibImage &dib = image.dib;
        PageInfo info{i, count, image.facts.hDpi, image.facts.vDpi};
        Bands bands{};
        if (!allocate_bands(dib, &bands)) {
            free_bands(&bands);
            *error = label + ": out of memory for a band of rows";
            ok = false;
            break;
        }
        if (!opened) {
            opened = true;
            if (!output_open(&output, path, format_random_access(job.format), settings.noClobber,
                             &message)) {
                *error = outputName + ": " + message;
                ok = false;
            } else if (!writer_begin(&writer, job.format, &output, dib, info, settings.writer,
                                     &message)) {
                *error = outputName + ": " + message;
                ok = false;
            }
        } else if (!writer_next_page(&writer, dib, info, &message)) {
            *error = outputName + ": " + message;
            ok = false;
        }
        if (ok) {
            progress_start_page(progress, static_cast<uint64_t>(dib.height));
            std::string pageError;
            PageOutcome outcome = stream_rows(api, image, bands.band, bands.spare,
                                              bands.rowsPerBand, &writer, settings, progress,
                                              label, outputName, &pageError);
            ok = outcome.ok;
            if (!ok) {
                *error = pageError;
            } else if (outcome.partial) {
                // Not a warning: the run fails, so it is reported under -q too.
                progress_report(progress->run, pageError);
                partial = true;
            }
        }
        free_bands(&bands);
    }
    if (ok && !writer_finish(&writer, &message)) {
        *error = outputName + ": " + message;
        ok = false;
    }
    if (ok && !output_commit(&output, &message)) {
        *error = outputName + ": " + message;
        ok = false;
    }
    writer_release(&writer);
    output_discard(&output);
    image_close(api, &image);
    if (!ok && output.kept) {
        return JobResult::Kept;
    }
    if (!ok) return JobResult::Failed;
    return partial ? JobResult::Partial : JobResult::Written;
}
